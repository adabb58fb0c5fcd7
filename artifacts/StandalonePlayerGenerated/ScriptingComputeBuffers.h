#pragma once
// Compute buffers as script arguments: the managed ComputeBuffer keeps its
// engine record in its first field. Until compute shaders exist no script can
// make a buffer with a record, so every argument gives handle 0 (unbound).

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

// The device handle of the buffer; 0 for null or a buffer without a record.
inline ComputeBufferID ComputeBufferHandleOf(ScriptingObjectPtr buffer)
{
    (void)buffer;
    return 0;
}
