#pragma once
// Where a web stream puts the unpacked payload of a streamed web file: blocks
// of 102,400 bytes in memory, filled as the payload arrives (plain) or is
// decoded (LZMA). The store re-reads the payload's file directory as it
// grows; the entries name the files whose bytes are complete. Fed on the
// stream's decompression thread; the directory is read under the store's lock.

#include "Runtime/AssetLoading/WebStream/LzmaDec.h"
#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

enum StreamFileStoreType
{
    kLzmaMemoryFileStore = 0,
    kLzmaCacheFileStore = 1,
    kRawMemoryFileStore = 2,
    kRawCacheFileStore = 3,
};

class StreamFileStore
{
public:
    StreamFileStore() = default;
    virtual ~StreamFileStore();
    StreamFileStore(const StreamFileStore&) = delete;
    StreamFileStore& operator=(const StreamFileStore&) = delete;

    virtual void Finish();
    virtual void Abort() {}
    virtual void Feed(const std::uint8_t* bytes, size_t length) = 0;
    virtual int GetType() const = 0;
    virtual std::uint32_t GetExpectedSize() const = 0;
    virtual std::uint32_t GetProcessedSize() const = 0;

    // Re-reads the directory from the payload at hand; with clearError a
    // directory that cannot be read yet leaves no error behind.
    bool UpdateDirectory(bool clearError);
    // Applies the expected CRC to the files' bytes; false (and the error) on a mismatch.
    bool VerifyCrc();

    Mutex& GetLock() { return m_Lock; }
    // The complete files; read under GetLock().
    const std::vector<WebStreamDirectoryEntry>& GetEntries() const { return m_Entries; }
    // The decoding thread sets the error while the main thread re-reads the
    // directory, so it is read and written under the lock.
    EngineString GetError() const
    {
        Mutex::AutoLock lock(m_Lock);
        return m_Error;
    }
    void SetExpectedCrc(std::uint32_t crc) { m_ExpectedCrc = crc; }
    // Blocks of kWebStreamBlockSize bytes holding the payload; empty before the first bytes.
    const std::vector<std::uint8_t*>& GetBlocks() const { return m_Blocks; }

protected:
    // Allocates the blocks for a payload of the size as the bytes reach them.
    bool EnsureBlocksFor(std::uint64_t end);
    void CopyToBlocks(std::uint64_t position, const std::uint8_t* bytes, size_t length);
    void FreeBlocks();
    void SetError(EngineString text)
    {
        Mutex::AutoLock lock(m_Lock);
        m_Error = std::move(text);
    }
    bool HasError() const
    {
        Mutex::AutoLock lock(m_Lock);
        return !m_Error.empty();
    }

    std::vector<WebStreamDirectoryEntry> m_Entries;
    mutable Mutex m_Lock;
    EngineString m_Error;
    std::uint32_t m_ExpectedCrc = 0;
    std::vector<std::uint8_t*> m_Blocks;
    bool m_BlockTableMade = false;
};

class RawMemoryFileStore : public StreamFileStore
{
public:
    explicit RawMemoryFileStore(std::uint32_t expectedSize) : m_ExpectedSize(expectedSize) {}
    void Feed(const std::uint8_t* bytes, size_t length) override;
    int GetType() const override { return kRawMemoryFileStore; }
    std::uint32_t GetExpectedSize() const override { return m_ExpectedSize; }
    std::uint32_t GetProcessedSize() const override { return m_Received.load(std::memory_order_acquire); }

protected:
    std::uint32_t m_ExpectedSize;
    // Published after the bytes are in their blocks.
    std::atomic<std::uint32_t> m_Received{0};
};

class LzmaMemoryFileStore : public StreamFileStore
{
public:
    static constexpr size_t kOutputBufferSize = 262144;
    static constexpr size_t kLzmaHeaderSize = 13;

    LzmaMemoryFileStore();
    ~LzmaMemoryFileStore() override;
    void Finish() override;
    void Abort() override { FreeDecoder(); }
    void Feed(const std::uint8_t* bytes, size_t length) override;
    int GetType() const override { return kLzmaMemoryFileStore; }
    std::uint32_t GetExpectedSize() const override { return m_ExpectedSize; }
    std::uint32_t GetProcessedSize() const override { return m_Decoded.load(std::memory_order_acquire); }

protected:
    // Takes count decoded bytes from the output buffer at the decoded position.
    virtual void WriteDecoded(size_t count);
    void FreeDecoder();
    std::uint32_t GetDecodedSoFar() const { return m_Decoded.load(std::memory_order_relaxed); }
    const std::uint8_t* GetOutput() const { return m_Output; }

private:

    bool m_DecoderReady = false;
    CLzmaDec m_Decoder;
    std::uint32_t m_ExpectedSize = 0;
    // Published after the bytes are in their blocks.
    std::atomic<std::uint32_t> m_Decoded{0};
    std::uint8_t* m_Output = nullptr;
};

// The allocator LZMA decoders take their memory from: an 8 MB dictionary
// reuses one shared block while no other decoder holds it.
const ISzAlloc* GetLzmaAllocator();
// Frees the shared block at shutdown.
void ReleaseLzmaSharedBlock();
