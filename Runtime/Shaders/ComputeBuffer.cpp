/*
 * Pairs a device buffer with a record that can outlive it. The constructor links the record into a
 * global list and asks the device for a buffer; Release gives that buffer back but leaves the
 * record linked until the destructor. A zero handle marks a record without a device buffer, and
 * the data calls test it before using the device.
 */
#include "Runtime/Shaders/ComputeBuffer.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"

#include <algorithm>

namespace
{
// Made and destroyed on the main thread only, as every script call is.
ComputeBuffer* s_FirstBuffer = nullptr;
} // namespace

ComputeBuffer::ComputeBuffer(int count, int stride, uint32_t kind)
    : m_Count(std::max(count, 0)), m_Stride(std::max(stride, 0)), m_Kind(kind)
{
    // Linking comes before the device check, so the destructor can unlink a record made without a
    // device too.
    m_NextBuffer = s_FirstBuffer;
    if (s_FirstBuffer)
        s_FirstBuffer->m_PreviousBuffer = this;
    s_FirstBuffer = this;
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    m_Handle = device.CreateComputeBufferID();
    device.CreateComputeBuffer(m_Handle, size_t(m_Count), size_t(m_Stride), m_Kind);
}

ComputeBuffer::~ComputeBuffer()
{
    Release();
    if (m_PreviousBuffer)
        m_PreviousBuffer->m_NextBuffer = m_NextBuffer;
    else
        s_FirstBuffer = m_NextBuffer;
    if (m_NextBuffer)
        m_NextBuffer->m_PreviousBuffer = m_PreviousBuffer;
}

void ComputeBuffer::ReleaseAll()
{
    for (ComputeBuffer* buffer = s_FirstBuffer; buffer; buffer = buffer->m_NextBuffer)
        buffer->Release();
}

void ComputeBuffer::Release()
{
    if (m_Handle == 0)
        return;
    if (IsGfxDevice())
    {
        GetGfxDevice().DestroyComputeBuffer(m_Handle);
        GetGfxDevice().FreeComputeBufferID(m_Handle);
    }
    // Cleared even when the device is gone, so the destructor's Release after ReleaseAll does
    // nothing.
    m_Handle = 0;
}

size_t ComputeBuffer::ClampedByteCount(size_t byteCount) const
{
    if (m_Stride == 0)
        return 0;
    const uint64_t amount = std::min<uint64_t>(GetByteSize(), uint64_t(byteCount));
    // The division drops a partial element: with a stride of 12 and 120 bytes in the buffer, a
    // request for 50 gives 4 elements, 48 bytes.
    return size_t(amount / uint64_t(m_Stride) * uint64_t(m_Stride));
}

void ComputeBuffer::SetData(const void* data, size_t byteCount)
{
    const size_t amount = ClampedByteCount(byteCount);
    if (!data || amount == 0 || m_Handle == 0 || !IsGfxDevice())
        return;
    GetGfxDevice().SetComputeBufferData(m_Handle, data, amount);
}

void ComputeBuffer::GetData(void* data, size_t byteCount)
{
    const size_t amount = ClampedByteCount(byteCount);
    if (!data || amount == 0 || m_Handle == 0 || !IsGfxDevice())
        return;
    GetGfxDevice().GetComputeBufferData(m_Handle, data, amount);
}

void ComputeBuffer::CopyCount(const ComputeBuffer* source, const ComputeBuffer* destination, uint32_t destOffset)
{
    if (!source || !destination || source->m_Handle == 0 || destination->m_Handle == 0 || !IsGfxDevice())
        return;
    if ((source->m_Kind & (kAppend | kCounter)) == 0)
        return;
    GetGfxDevice().CopyComputeBufferCount(source->m_Handle, destination->m_Handle, destOffset);
}
