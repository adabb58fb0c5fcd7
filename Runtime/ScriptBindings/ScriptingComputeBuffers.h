#pragma once
// Compute buffers as script arguments: the managed ComputeBuffer keeps its
// engine buffer in its first field (null before InitBuffer and after
// DestroyBuffer).

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Shaders/ComputeBuffer.h"

inline ComputeBuffer*& NativeComputeBuffer(ScriptingObjectPtr buffer)
{
    return ManagedLayout::FieldAt<ComputeBuffer*>(buffer, ManagedLayout::kFirstFieldOffset);
}

// The device handle of the buffer; 0 for null or a buffer without a record.
inline ComputeBufferID ComputeBufferHandleOf(ScriptingObjectPtr buffer)
{
    const ComputeBuffer* native = buffer ? NativeComputeBuffer(buffer) : nullptr;
    return native ? native->GetBufferHandle() : 0;
}
