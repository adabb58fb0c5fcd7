#pragma once
// MemoryCacheReader: serves data that already lies in memory to the
// block-cached reader, as a list of equal-sized blocks. The memory stays the
// caller's and must outlive the reader.
//
//   MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
//   BlockCacheReader reader;
//   reader.Open(&memory, 0, bytes.size());
//
// The object store reads its in-memory files with 102400-byte blocks;
// in-memory object streams use 256.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"

class MemoryCacheReader : public CacheReaderBase
{
public:
    // blocks[i] holds bytes [i * blockSize, (i + 1) * blockSize) of a source of
    // length bytes; the list is copied, the blocks are not.
    MemoryCacheReader(const dynamic_array<const uint8_t*>& blocks, size_t length, size_t blockSize,
                      const char* sourceName = "none");
    // One contiguous piece of memory, served in blocks of blockSize.
    MemoryCacheReader(const void* data, size_t length, size_t blockSize, const char* sourceName = "none");

    size_t ReadUncached(void* destination, size_t position, size_t size) override;
    void LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end) override;
    void UnlockBlock(size_t blockIndex) override;
    size_t GetBlockSize() const override { return m_BlockSize; }
    const char* GetSourceName() const override { return m_SourceName; }
    size_t GetSourceLength() const override { return m_Length; }
    const uint8_t* GetAddressOfMemory() override;

private:
    dynamic_array<const uint8_t*> m_Blocks;
    size_t m_Length;
    size_t m_BlockSize;
    const char* m_SourceName;
};
