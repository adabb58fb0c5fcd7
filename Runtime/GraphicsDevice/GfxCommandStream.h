#pragma once
// Writing and reading the items of a threaded device's command stream over a
// CrossThreadRingBuffer: 32-bit ids and values and fixed blocks at positions
// aligned to 4, a few byte runs left unaligned, and bulk data that travels
// inline (used in place by the reader) or, when larger than half the ring,
// streamed in chunks of an eighth of the ring (4 KiB to 1 MiB) so that writer
// and reader overlap.
//
//   GfxCommandWriter writer(ring);
//   writer.WriteCommand(kGfxCmd_UploadTexture2D);
//   writer.WriteBlock(&args, sizeof(args));
//   writer.WriteBulkData(pixels, size);
//   ...
//   GfxCommandReader reader(ring);
//   GfxCommand id = reader.ReadCommand();
//   const Args* args = reader.ReadBlock<Args>();
//   const void* pixels = reader.ReadBulkData(args->dataSize);

#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/GraphicsDevice/GfxCommands.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// Read-backs through the stream (the capability query, 10155): the client
// writes the chunk capacity, then reserves each chunk with its length word at
// kGfxReadbackPending until the far side answers. Either side gives up on the
// other after the time limit.
constexpr uint32_t kGfxCapabilitiesChunkCapacity = 16384;
constexpr uint32_t kGfxReadbackPending = 0xFFFFFFFFu;
constexpr double kGfxReadbackTimeLimit = 5.0;

template <typename T>
constexpr uint32_t ItemAlignment()
{
    return alignof(T) < 4 ? 4u : static_cast<uint32_t>(alignof(T));
}

class GfxCommandWriter
{
public:
    static constexpr uint32_t kMinStreamChunkSize = 4096;
    static constexpr uint32_t kMaxStreamChunkSize = 1024 * 1024;
    // The chunk size of data streamed through this ring; writer and reader take the same.
    static uint32_t StreamChunkSize(const CrossThreadRingBuffer& stream);

    explicit GfxCommandWriter(CrossThreadRingBuffer& stream) : m_Stream(&stream) {}

    CrossThreadRingBuffer& GetStream() const { return *m_Stream; }
    // While a recording is written every bulk block stays inline, so that a
    // replay finds all its bytes in the recorded buffer.
    void SetRecording(bool recording) { m_Recording = recording; }

    bool WriteCommand(GfxCommand id) { return WriteValue<uint32_t>(id); }
    // A command and its payload as the table in GfxCommands.h gives it.
    template <GfxCommand id>
    bool Write(const typename GfxCommandPayload<id>::Type& payload)
    {
        return WriteCommand(id) && WriteStruct(payload);
    }
    // A command without a fixed payload.
    template <GfxCommand id>
    bool Write()
    {
        static_assert(std::is_void_v<typename GfxCommandPayload<id>::Type>, "the command has a payload");
        return WriteCommand(id);
    }
    // Every draw writes a few of these: inline, with the size known here, they
    // are a few stores rather than calls and a memcpy of a run-time size.
    template <typename T>
    bool WriteValue(const T& value)
    {
        static_assert(sizeof(T) <= 8);
        return WriteFixed(&value, sizeof(T), CrossThreadRingBuffer::kValueAlignment);
    }
    // Pointers are 8 bytes and aligned to 8 on this platform.
    bool WritePointer(const void* pointer);
    bool WriteBlock(const void* data, uint32_t size);
    // A payload block at its own alignment (8 for blocks that hold pointers).
    template <typename T>
    bool WriteStruct(const T& block)
    {
        return WriteFixed(&block, sizeof(T), ItemAlignment<T>());
    }
    bool WriteBlock(const void* data, uint32_t size, uint32_t alignment);
    // Room for an item the caller fills in place; null when the stream refused it.
    void* Reserve(uint32_t size, uint32_t alignment);
    // At the current position without alignment (name bytes, flag bytes);
    // the next item aligns again.
    bool WriteUnaligned(const void* data, uint32_t size);
    bool WriteBulkData(const void* data, uint32_t size);
    // Always in chunks, whatever the size, except into a recording.
    bool WriteStreamedData(const void* data, uint32_t size);
    // Makes what was written visible to the reader.
    void Submit();

    bool WillStream(uint32_t size) const;

private:
    // For sizes the compiler sees (its memcpy becomes plain moves).
    bool WriteFixed(const void* data, uint32_t size, uint32_t alignment)
    {
        void* p = m_Stream->GetWritePointer(size, alignment);
        if (!p)
            return false;
        std::memcpy(p, data, size);
        return true;
    }

    CrossThreadRingBuffer* m_Stream;
    bool m_Recording = false;
};

class GfxCommandReader
{
public:
    explicit GfxCommandReader(CrossThreadRingBuffer& stream) : m_Stream(&stream) {}

    CrossThreadRingBuffer& GetStream() const { return *m_Stream; }
    void SetStream(CrossThreadRingBuffer& stream) { m_Stream = &stream; }
    // A replayed recording holds its bulk data inline whatever the size.
    void SetReplaying(bool replaying) { m_Replaying = replaying; }

    // 0 when the stream has no more data (a stream that cannot wait).
    uint32_t ReadCommand()
    {
        // The commands before this one are done with; their space may go back.
        m_Stream->MarkReadReleasable();
        const uint32_t* id = ReadValue<uint32_t>();
        return id ? *id : 0;
    }
    template <typename T>
    const T* ReadValue()
    {
        return static_cast<const T*>(ReadBlock(sizeof(T)));
    }
    template <typename T>
    const T* ReadBlock()
    {
        return static_cast<const T*>(ReadBlock(sizeof(T), ItemAlignment<T>()));
    }
    const void* ReadBlock(uint32_t size, uint32_t alignment) { return m_Stream->GetReadPointer(size, alignment); }
    // The payload of a command whose id was just read; null when the stream ended early.
    template <GfxCommand id>
    const typename GfxCommandPayload<id>::Type* ReadPayload()
    {
        return ReadBlock<typename GfxCommandPayload<id>::Type>();
    }
    const void* ReadPointer();
    const void* ReadBlock(uint32_t size) { return ReadBlock(size, CrossThreadRingBuffer::kValueAlignment); }
    const void* ReadUnaligned(uint32_t size);
    // Inline data is returned where it lies in the stream; streamed data is
    // copied into the reader's own buffer. Either stays valid until the next
    // bulk read. Null when the stream ended early.
    const void* ReadBulkData(uint32_t size);
    // The counterpart of WriteStreamedData: copies into destination, or
    // discards the bytes when it is null.
    bool ReadStreamedData(void* destination, uint32_t size);
    // Like ReadStreamedData into the reader's own buffer; valid until the next bulk read.
    const void* ReadStreamedData(uint32_t size);
    // Hands the space read so far back to the writer.
    void Release();

private:
    CrossThreadRingBuffer* m_Stream;
    bool m_Replaying = false;
    std::vector<uint8_t> m_StreamedData;
};
