/*
 * Moves command items through a shared ring: the writer half copies into space the ring gives it,
 * the reader half returns pointers into that space or copies out of it. Neither half adds a size
 * or tag to an item, so the reader must ask for the same items, sizes and alignments in the order
 * they were written. Large blocks lie inline or travel in chunks, a choice each side works out for
 * itself from the ring and its own recording or replaying flag.
 */
#include "Runtime/GraphicsDevice/GfxCommandStream.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kItemAlignment = CrossThreadRingBuffer::kValueAlignment;

// Both sides apply the same rule, or they would disagree on the form.
bool IsStreamedSize(const CrossThreadRingBuffer& stream, uint32_t size, bool recordingOrReplaying)
{
    // The comparison is strict: with a current size of 65536, a block of 32768 bytes stays inline
    // and one of 32769 is streamed.
    return !recordingOrReplaying && stream.GetMode() != kRingBufferGrowable && size > stream.GetCurrentSize() / 2;
}
} // namespace

uint32_t GfxCommandWriter::StreamChunkSize(const CrossThreadRingBuffer& stream)
{
    // Every chunk is one hand-over, and a hand-over may cost a wake-up of the other thread (far more than
    // copying 4 KiB on a busy machine), so chunks are large; an eighth of the ring still lets the writer
    // fill some while the reader empties others. A ring smaller than the least chunk streams it whole.
    const uint32_t eighth = (stream.GetStorageSize() / 8) & ~(kItemAlignment - 1);
    // A 1 MiB ring gives 128 KiB chunks; a 16 KiB ring has an eighth of 2 KiB, raised to 4 KiB; a
    // 64 MiB ring is capped at 1 MiB.
    const uint32_t chunk = std::min(std::max(eighth, kMinStreamChunkSize), kMaxStreamChunkSize);
    return std::min(chunk, std::max(stream.GetStorageSize() & ~(kItemAlignment - 1), kItemAlignment));
}

bool GfxCommandWriter::WritePointer(const void* pointer)
{
    void* p = m_Stream->GetWritePointer(sizeof(pointer), alignof(void*));
    if (!p)
        return false;
    std::memcpy(p, &pointer, sizeof(pointer));
    return true;
}

bool GfxCommandWriter::WriteBlock(const void* data, uint32_t size)
{
    return WriteBlock(data, size, kItemAlignment);
}

void* GfxCommandWriter::Reserve(uint32_t size, uint32_t alignment)
{
    return m_Stream->GetWritePointer(size, alignment);
}

bool GfxCommandWriter::WriteBlock(const void* data, uint32_t size, uint32_t alignment)
{
    void* p = m_Stream->GetWritePointer(size, alignment);
    if (!p)
        return false;
    // An empty block still goes through the ring with its alignment, matching the reader's call;
    // only the copy is skipped, so data may be null then.
    if (size)
        std::memcpy(p, data, size);
    return true;
}

bool GfxCommandWriter::WriteUnaligned(const void* data, uint32_t size)
{
    // Three bytes written at position 8 end at 11, and a following 4-aligned item starts at 12.
    // The reader must take them with ReadUnaligned and the same size.
    void* p = m_Stream->GetWritePointer(size, 1);
    if (!p)
        return false;
    if (size)
        std::memcpy(p, data, size);
    return true;
}

bool GfxCommandWriter::WillStream(uint32_t size) const
{
    return IsStreamedSize(*m_Stream, size, m_Recording);
}

bool GfxCommandWriter::WriteBulkData(const void* data, uint32_t size)
{
    if (WillStream(size))
        return m_Stream->WriteStreamingData(data, size, kItemAlignment, StreamChunkSize(*m_Stream));
    // Publishing first lets the reader work on while this block is copied.
    m_Stream->WriteSubmitData();
    const bool written = WriteBlock(data, size);
    m_Stream->WriteSubmitData();
    return written;
}

bool GfxCommandWriter::WriteStreamedData(const void* data, uint32_t size)
{
    if (m_Recording || m_Stream->GetMode() == kRingBufferGrowable)
        return WriteBlock(data, size);
    return m_Stream->WriteStreamingData(data, size, kItemAlignment, StreamChunkSize(*m_Stream));
}

void GfxCommandWriter::Submit()
{
    m_Stream->WriteSubmitData();
}

const void* GfxCommandReader::ReadPointer()
{
    const void* p = m_Stream->GetReadPointer(sizeof(void*), alignof(void*));
    // A null result means either that the stream ended or that a null pointer was written; callers
    // cannot tell the two apart.
    if (!p)
        return nullptr;
    const void* pointer;
    std::memcpy(&pointer, p, sizeof(pointer));
    return pointer;
}

const void* GfxCommandReader::ReadUnaligned(uint32_t size)
{
    return m_Stream->GetReadPointer(size, 1);
}

const void* GfxCommandReader::ReadBulkData(uint32_t size)
{
    if (IsStreamedSize(*m_Stream, size, m_Replaying))
    {
        m_StreamedData.resize(size);
        if (!m_Stream->ReadStreamingData(m_StreamedData.data(), size, kItemAlignment,
                                         GfxCommandWriter::StreamChunkSize(*m_Stream)))
            return nullptr;
        return m_StreamedData.data();
    }
    // Space of finished commands goes back before the wait for this block, since the writer may
    // need up to half the ring to place it.
    m_Stream->ReadReleaseData();
    return ReadBlock(size);
}

bool GfxCommandReader::ReadStreamedData(void* destination, uint32_t size)
{
    if (m_Replaying)
    {
        const void* data = ReadBlock(size);
        if (!data)
            return false;
        // ReadBlock has already moved past the bytes, so a null destination discards them simply
        // by skipping the copy.
        if (destination && size)
            std::memcpy(destination, data, size);
        return true;
    }
    return m_Stream->ReadStreamingData(destination, size, kItemAlignment,
                                       GfxCommandWriter::StreamChunkSize(*m_Stream));
}

const void* GfxCommandReader::ReadStreamedData(uint32_t size)
{
    if (m_Replaying)
        return ReadBlock(size);
    m_StreamedData.resize(size);
    if (!ReadStreamedData(m_StreamedData.data(), size))
        return nullptr;
    return m_StreamedData.data();
}

void GfxCommandReader::Release()
{
    m_Stream->ReadReleaseData();
}
