/*
 * Collects a streamed payload in memory as a list of equal blocks, copied in raw or decoded from
 * LZMA as it arrives. Each feeder makes sure the blocks exist, copies its bytes and only then
 * raises its counter, so the counter never covers bytes that are not there yet. The directory is
 * read from the first block and lists only files that are complete. The LZMA side also shares one
 * large block between decoders, guarded by a lock of its own.
 */
#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr size_t kSharedDictionarySize = 8388608;

// A function-local static is constructed on first use, so the lock is ready even for a call made
// during static initialization.
Mutex& SharedBlockLock()
{
    static Mutex lock;
    return lock;
}
void* g_SharedBlock = nullptr;
bool g_SharedBlockInUse = false;

// Lends the shared block to one user at a time. While it is lent out, or if it cannot be
// allocated, a request of the same size falls through to an ordinary allocation, as other sizes
// do.
void* LzmaAlloc(const ISzAlloc*, size_t size)
{
    if (size == kSharedDictionarySize)
    {
        Mutex::AutoLock lock(SharedBlockLock());
        if (!g_SharedBlockInUse)
        {
            if (!g_SharedBlock)
                g_SharedBlock = ZARVO_MALLOC_NULL(kMemFile, kSharedDictionarySize);
            if (g_SharedBlock)
            {
                g_SharedBlockInUse = true;
                return g_SharedBlock;
            }
        }
    }
    return size == 0 ? nullptr : ZARVO_MALLOC_NULL(kMemFile, size);
}

void LzmaFree(const ISzAlloc*, void* address)
{
    if (!address)
        return;
    {
        Mutex::AutoLock lock(SharedBlockLock());
        // The address alone tells the two kinds apart. The shared block is only marked free and
        // stays allocated for the next decoder until ReleaseLzmaSharedBlock.
        if (address == g_SharedBlock)
        {
            g_SharedBlockInUse = false;
            return;
        }
    }
    ZARVO_FREE(address, kMemFile);
}

const ISzAlloc kLzmaAllocator = {&LzmaAlloc, &LzmaFree};
} // namespace

const ISzAlloc* GetLzmaAllocator()
{
    return &kLzmaAllocator;
}

void ReleaseLzmaSharedBlock()
{
    Mutex::AutoLock lock(SharedBlockLock());
    // A block in use is left alone, since a decoder is still working in it; a later call can
    // release it.
    if (g_SharedBlock && !g_SharedBlockInUse)
    {
        ZARVO_FREE(g_SharedBlock, kMemFile);
        g_SharedBlock = nullptr;
    }
}

StreamFileStore::~StreamFileStore()
{
    FreeBlocks();
}

void StreamFileStore::FreeBlocks()
{
    for (std::uint8_t* block : m_Blocks)
        ZARVO_FREE(block, kMemFile);
    m_Blocks.clear();
}

bool StreamFileStore::EnsureBlocksFor(std::uint64_t end)
{
    // Blocks are taken as the payload reaches them, so a header that claims a
    // huge payload costs nothing until its bytes arrive.
    const size_t needed = static_cast<size_t>((end + kWebStreamBlockSize - 1) / kWebStreamBlockSize);
    // The count is rounded up: an end one byte past a block boundary needs one more block, an end
    // of 0 none. When an allocation fails, the blocks already taken stay in the list and are freed
    // with it.
    while (m_Blocks.size() < needed)
    {
        std::uint8_t* block = static_cast<std::uint8_t*>(ZARVO_MALLOC_NULL(kMemFile, kWebStreamBlockSize));
        if (!block)
        {
            PrintConsole("Could not allocate small decompress buffer block (size %d)\n", int(kWebStreamBlockSize));
            return false;
        }
        m_Blocks.push_back(block);
    }
    return true;
}

// EnsureBlocksFor must have succeeded for the end of this run, as the index is not checked here. A
// run of 30 bytes starting 10 before a block boundary is copied as 10 bytes, then 20 at the start
// of the next block.
void StreamFileStore::CopyToBlocks(std::uint64_t position, const std::uint8_t* bytes, size_t length)
{
    while (length > 0)
    {
        const size_t block = static_cast<size_t>(position / kWebStreamBlockSize);
        const size_t offset = static_cast<size_t>(position % kWebStreamBlockSize);
        const size_t count = std::min(length, kWebStreamBlockSize - offset);
        std::memcpy(m_Blocks[block] + offset, bytes, count);
        bytes += count;
        position += count;
        length -= count;
    }
}

bool StreamFileStore::UpdateDirectory(bool clearError)
{
    Mutex::AutoLock lock(m_Lock);
    if (m_Blocks.empty())
        return true;
    const bool hadNoError = m_Error.empty();
    // Only the first block is parsed, so the directory has to fit in it.
    const size_t available = std::min<size_t>(GetProcessedSize(), kWebStreamBlockSize);
    std::vector<WebStreamDirectoryEntry> entries;
    const bool read = ReadWebStreamDirectory(m_Blocks[0], available, GetExpectedSize(), entries, m_Error);
    // With clearError, a directory that is still incomplete leaves no lasting error, while an
    // error from before this call is kept.
    if (clearError && hadNoError)
        m_Error.clear();
    if (!read)
        return false;
    // Only files whose bytes are all here are usable; later re-reads add the rest.
    m_Entries.clear();
    // With 500 bytes processed, a file ending at 400 is listed and one ending at 900 is not.
    for (WebStreamDirectoryEntry& entry : entries)
        if (GetProcessedSize() >= entry.endOffset)
            m_Entries.push_back(std::move(entry));
    return true;
}

// The checksum runs over the contents of the listed files in directory order, not over the
// directory itself. It relies on UpdateDirectory having filled m_Entries. An expected value of 0
// turns the check off.
bool StreamFileStore::VerifyCrc()
{
    if (m_ExpectedCrc == 0)
        return true;
    std::uint32_t crc = Crc32Start();
    for (const WebStreamDirectoryEntry& entry : m_Entries)
    {
        std::uint64_t position = entry.startOffset;
        while (position < entry.endOffset)
        {
            const size_t block = static_cast<size_t>(position / kWebStreamBlockSize);
            const size_t offset = static_cast<size_t>(position % kWebStreamBlockSize);
            const size_t count =
                static_cast<size_t>(std::min<std::uint64_t>(entry.endOffset - position, kWebStreamBlockSize - offset));
            if (block >= m_Blocks.size())
                break;
            crc = Crc32Update(crc, m_Blocks[block] + offset, count);
            position += count;
        }
    }
    crc = Crc32Finish(crc);
    if (crc == m_ExpectedCrc)
        return true;
    SetError(Format("CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                    m_ExpectedCrc, crc));
    return false;
}

void StreamFileStore::Finish()
{
    if (m_Blocks.empty())
        return;
    // The checksum is skipped when the directory cannot be read, so that error is the one
    // reported.
    if (UpdateDirectory(false))
        VerifyCrc();
}

void RawMemoryFileStore::Feed(const std::uint8_t* bytes, size_t length)
{
    // Added in 64 bits, because a 32-bit sum could wrap: 0xFFFFFFF0 received plus 0x20 gives
    // 0x100000010, which the size check then refuses.
    const std::uint64_t end = std::uint64_t(m_Received.load(std::memory_order_relaxed)) + length;
    if (end > m_ExpectedSize)
    {
        ErrorString(Format("Processing more than expected, %d < %d", int(m_ExpectedSize), int(end)));
        return;
    }
    {
        Mutex::AutoLock lock(m_Lock);
        if (!EnsureBlocksFor(end))
        {
            m_Error = "WWW: out of memory";
            return;
        }
    }
    // Copying needs no lock: the block list has already grown, and these bytes lie beyond the
    // published count until the store below.
    CopyToBlocks(m_Received.load(std::memory_order_relaxed), bytes, length);
    m_Received.store(static_cast<std::uint32_t>(end), std::memory_order_release);
}

LzmaMemoryFileStore::LzmaMemoryFileStore()
{
    LzmaDec_Construct(&m_Decoder);
}

LzmaMemoryFileStore::~LzmaMemoryFileStore()
{
    FreeDecoder();
}

// Can be called repeatedly, as Finish and the destructor both do. Afterwards Feed would take its
// next bytes for a new header, so nothing may be fed after Finish.
void LzmaMemoryFileStore::FreeDecoder()
{
    if (m_Output)
    {
        ZARVO_FREE(m_Output, kMemFile);
        m_Output = nullptr;
    }
    if (m_DecoderReady)
    {
        LzmaDec_Free(&m_Decoder, GetLzmaAllocator());
        m_DecoderReady = false;
    }
}

void LzmaMemoryFileStore::Finish()
{
    StreamFileStore::Finish();
    FreeDecoder();
}

void LzmaMemoryFileStore::Feed(const std::uint8_t* bytes, size_t length)
{
    if (HasError())
        return;
    if (!m_DecoderReady)
    {
        // The header is not gathered across calls, so the first run must contain all of it.
        if (length < kLzmaHeaderSize)
        {
            SetError(Format("Invalid Zarvo Web File (LZMA header to short, got %d, needed %d).", int(length),
                            int(kLzmaHeaderSize)));
            return;
        }
        const SRes result = LzmaDec_Allocate(&m_Decoder, bytes, LZMA_PROPS_SIZE, GetLzmaAllocator());
        if (result != SZ_OK)
        {
            SetError(Format("Invalid Zarvo Web File (Couldn't Decode LZMA Header, Error %d, props: "
                            "%02x%02x%02x%02x%02x)",
                            result, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]));
            return;
        }
        m_DecoderReady = true;
        // The size field is 64 bits; all ones means "unknown", which a
        // payload of at most 4 GB never needs.
        std::uint64_t size = 0;
        // The size is stored lowest byte first, so the loop starts at the highest. The bytes 00 00
        // 10 00 00 00 00 00 give 0x100000, or 1048576.
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | bytes[5 + i];
        if (size > 0xFFFFFFFFu)
        {
            SetError("Invalid Zarvo Web File (Decompression Failure).");
            FreeDecoder();
            return;
        }
        m_ExpectedSize = static_cast<std::uint32_t>(size);
        // Must be set before LzmaDec_Init, which builds the size into the decoder. If that start
        // fails, the first decode call below reports it.
        m_Decoder.uncompressedSize = size;
        LzmaDec_Init(&m_Decoder);
        m_Output = static_cast<std::uint8_t*>(ZARVO_MALLOC_NULL(kMemFile, kOutputBufferSize));
        if (!m_Output)
        {
            SetError("WWW: out of memory");
            FreeDecoder();
            return;
        }
        bytes += kLzmaHeaderSize;
        length -= kLzmaHeaderSize;
    }
    for (;;)
    {
        const std::uint32_t rest = m_ExpectedSize - m_Decoded.load(std::memory_order_relaxed);
        size_t outLength = rest < kOutputBufferSize ? rest : kOutputBufferSize;
        const ELzmaFinishMode mode = rest < kOutputBufferSize ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        // The payload is complete, or its size is 0; input that is left over is ignored.
        if (outLength == 0)
            return;
        size_t inLength = length;
        ELzmaStatus status;
        if (LzmaDec_DecodeToBuf(&m_Decoder, m_Output, &outLength, bytes, &inLength, mode, &status) != SZ_OK)
        {
            SetError("Invalid Zarvo Web File (Decompression Failure).");
            return;
        }
        bytes += inLength;
        length -= inLength;
        // No output means more input is needed. The loop does not stop just because the input is
        // used up, as the decoder may still hold output that did not fit the buffer.
        if (outLength == 0)
            return;
        WriteDecoded(outLength);
        if (HasError())
            return;
        // Raised only after WriteDecoded has stored the run, since WriteDecoded uses the old count
        // as the run's position.
        m_Decoded.fetch_add(static_cast<std::uint32_t>(outLength), std::memory_order_release);
    }
}

void LzmaMemoryFileStore::WriteDecoded(size_t count)
{
    {
        Mutex::AutoLock lock(m_Lock);
        // Only growing the block list and setting the error need the lock; the copy below works on
        // bytes not yet counted.
        if (!EnsureBlocksFor(std::uint64_t(m_Decoded.load(std::memory_order_relaxed)) + count))
        {
            m_Error = "WWW: out of memory";
            return;
        }
    }
    CopyToBlocks(m_Decoded.load(std::memory_order_relaxed), m_Output, count);
}
