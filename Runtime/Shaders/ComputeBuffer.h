#pragma once
// ComputeBuffer: a device buffer of count elements of stride bytes that
// scripts fill, hand to compute kernels and read back. Not an engine object:
// a managed object owns it and releases it. Every buffer is in one list, so
// that the engine's shutdown releases the device buffers no script released.
//
//   ComputeBuffer* buffer = ZARVO_NEW(ComputeBuffer, kMemGfxDevice)(1024, 4, 0);
//   buffer->SetData(values, 4096);
//   shader->SetBufferParam(kernel, FastPropertyName("Result"), buffer->GetBufferHandle());

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

class ComputeBuffer
{
public:
    // Kinds (bits): 0 structured; raw byte-address; append; counter;
    // indirect draw arguments. Append and counter buffers keep a hidden count.
    enum : uint32_t
    {
        kRaw = 1u << 0,
        kAppend = 1u << 1,
        kCounter = 1u << 2,
        kDrawIndirect = 1u << 8,
    };

    // Negative counts and strides are taken as 0: the buffer holds nothing.
    ComputeBuffer(int count, int stride, uint32_t kind);
    ~ComputeBuffer();
    ComputeBuffer(const ComputeBuffer&) = delete;
    ComputeBuffer& operator=(const ComputeBuffer&) = delete;

    // Releases the device buffer; the handle becomes 0 and the data calls do nothing.
    void Release();
    // Release for every buffer, before the device goes: their managed owners
    // keep the records (so no call reaches freed memory), which then do nothing.
    static void ReleaseAll();
    // Move whole elements from the buffer's start: the smaller of the
    // buffer's size and byteCount, rounded down to the stride. Nothing for a
    // null pointer, a zero count or a released buffer.
    void SetData(const void* data, size_t byteCount);
    void GetData(void* data, size_t byteCount);
    // The bytes SetData and GetData move for that request.
    size_t ClampedByteCount(size_t byteCount) const;
    // Writes the source's hidden count into the destination at the offset,
    // only for append and counter sources with device buffers on both ends.
    static void CopyCount(const ComputeBuffer* source, const ComputeBuffer* destination, uint32_t destOffset);

    int GetCount() const { return m_Count; }
    int GetStride() const { return m_Stride; }
    uint32_t GetKind() const { return m_Kind; }
    ComputeBufferID GetBufferHandle() const { return m_Handle; }
    // Count × stride, in 64 bits.
    uint64_t GetByteSize() const { return uint64_t(m_Count) * uint64_t(m_Stride); }

private:
    int m_Count = 0;
    int m_Stride = 0;
    uint32_t m_Kind = 0;
    ComputeBufferID m_Handle = 0;
    ComputeBuffer* m_PreviousBuffer = nullptr;
    ComputeBuffer* m_NextBuffer = nullptr;
};
