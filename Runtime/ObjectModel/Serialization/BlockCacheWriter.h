#pragma once
// BlockCacheWriter: the writer under the streamed write back-end. It writes
// into the blocks of a CacheWriterBase, copying scalars into the locked block
// inline; a write that reaches the block's end moves on to the next block.
//
//   dynamic_array<UInt8> bytes;
//   MemoryCacheWriter memory(bytes);
//   BlockCacheWriter writer;
//   writer.Open(&memory);
//   writer.Write(value);
//   bool ok = writer.FinishWriting();      // bytes holds exactly what was written

#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class BlockCacheWriter
{
public:
    BlockCacheWriter();
    ~BlockCacheWriter();
    BlockCacheWriter(const BlockCacheWriter&) = delete;
    BlockCacheWriter& operator=(const BlockCacheWriter&) = delete;

    // Writes from position 0 of the back end, which must outlive the writer.
    void Open(CacheWriterBase* backEnd);

    template <class T>
    void Write(const T& data)
    {
        WriteSmallInline(&data, sizeof(T));
    }
    // A run of bytes of any size.
    void Write(const void* source, size_t size);
    // Zero bytes up to the next multiple of 4.
    void Align();
    size_t GetPosition() const { return m_Block * m_BlockSize + static_cast<size_t>(m_Current - m_Begin); }
    // Releases the block and hands the written length to the back end; its answer.
    bool FinishWriting();

private:
    // At most one block. A write that would end exactly at the block's end
    // goes the slow way, which moves to the next block.
    void WriteSmallInline(const void* source, size_t size)
    {
        if (m_Current + size < m_End)
        {
            std::memcpy(m_Current, source, size);
            m_Current += size;
        }
        else
        {
            WriteSmall(source, size);
        }
    }
    void WriteSmall(const void* source, size_t size);
    void LockBlockAt(size_t blockIndex);

    uint8_t* m_Current;
    uint8_t* m_Begin;
    uint8_t* m_End;
    size_t m_Block;
    CacheWriterBase* m_CacheWriter;
    size_t m_BlockSize;
    bool m_Locked;
};
