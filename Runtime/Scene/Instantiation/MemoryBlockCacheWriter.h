#pragma once
// MemoryBlockCacheWriter: the in-memory stream through which copying an object
// passes its serialized bytes. Bytes go into separately allocated 256-byte
// blocks, so the stream grows without moving what is already written and one
// writer serves every object of a copy; it keeps the blocks of its largest
// object. The bytes are read back over the same blocks:
//
//   MemoryBlockCacheWriter cache(kMemTempAlloc);
//   StreamedBinaryWrite<false> write(flags);
//   write.GetCache().Open(&cache);
//   source.TransferWithStreamedBinaryWrite(write);
//   write.GetCache().FinishWriting();
//   MemoryCacheReader memory(cache.GetBlocks(), cache.GetSize(), MemoryBlockCacheWriter::kBlockSize);

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"

class MemoryBlockCacheWriter : public CacheWriterBase
{
public:
    static constexpr size_t kBlockSize = 256;

    // label: of the blocks and the block list; initialBlockCapacity: room in the list.
    explicit MemoryBlockCacheWriter(MemoryLabel label, size_t initialBlockCapacity = 256);
    ~MemoryBlockCacheWriter() override;
    MemoryBlockCacheWriter(const MemoryBlockCacheWriter&) = delete;
    MemoryBlockCacheWriter& operator=(const MemoryBlockCacheWriter&) = delete;

    // Records the written size and makes sure its blocks exist.
    bool FinishWriting(size_t size) override;
    void LockBlock(size_t blockIndex, uint8_t** begin, uint8_t** end) override;
    void UnlockBlock(size_t blockIndex) override;
    size_t GetBlockSize() const override { return kBlockSize; }

    // Makes sure size / 256 + 1 blocks exist; blocks beyond that are freed.
    bool Resize(size_t size);
    size_t GetSize() const { return m_Size; }
    // The block addresses, for a MemoryCacheReader over the written bytes.
    const dynamic_array<const uint8_t*>& GetBlocks() const { return m_Blocks; }
    int GetLockCount() const { return m_LockCount; }

private:
    // Exactly count blocks; false (list unchanged beyond what could be made) when memory runs out.
    bool SetBlockCount(size_t count);

    dynamic_array<const uint8_t*> m_Blocks;
    MemoryLabel m_Label;
    size_t m_Size;
    int m_LockCount;
    // Set once a block could not be allocated: writing continues into scratch and the result is refused.
    bool m_Failed;
};
