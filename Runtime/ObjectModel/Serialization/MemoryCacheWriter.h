#pragma once
// MemoryCacheWriter: a growable byte vector handed to the block-cached writer
// in blocks of 256 bytes. Locking block k grows the vector to at least
// (k + 1) x 256 bytes (doubling its capacity when it must grow); finishing
// cuts it to the bytes written.
//
//   dynamic_array<UInt8> bytes(kMemTempAlloc);
//   MemoryCacheWriter memory(bytes);
//   StreamedBinaryWrite<false> writer(flags);
//   writer.GetCache().Open(&memory);
//   ... writer.Transfer(...) ...
//   writer.GetCache().FinishWriting();     // bytes.size() is now the written length
//
// The vector stays the caller's; it is emptied when the writer is made.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"

class MemoryCacheWriter : public CacheWriterBase
{
public:
    static constexpr size_t kBlockSize = 256;

    explicit MemoryCacheWriter(dynamic_array<uint8_t>& bytes);

    bool FinishWriting(size_t size) override;
    void LockBlock(size_t blockIndex, uint8_t** begin, uint8_t** end) override;
    void UnlockBlock(size_t blockIndex) override;
    size_t GetBlockSize() const override { return kBlockSize; }

private:
    dynamic_array<uint8_t>& m_Bytes;
    // False once the vector could not grow: the writer then wrote into a scratch block.
    bool m_Failed;
};
