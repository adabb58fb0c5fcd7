/*
 * Writes a stream from position 0 through one locked back-end block at a time. Write copies inline
 * while the data ends before the block does, and otherwise cuts it into pieces of at most one
 * block. FinishWriting must be called to complete the output, as the destructor only releases the
 * block.
 */
#include "Runtime/ObjectModel/Serialization/BlockCacheWriter.h"

#include <algorithm>

namespace
{
uint8_t s_NoWrittenBytes[4];
}

BlockCacheWriter::BlockCacheWriter()
    : m_Current(s_NoWrittenBytes), m_Begin(s_NoWrittenBytes), m_End(s_NoWrittenBytes), m_Block(0), m_CacheWriter(nullptr), m_BlockSize(4),
      m_Locked(false)
{
}

BlockCacheWriter::~BlockCacheWriter()
{
    if (m_Locked)
        m_CacheWriter->UnlockBlock(m_Block);
}

void BlockCacheWriter::LockBlockAt(size_t blockIndex)
{
    m_CacheWriter->LockBlock(blockIndex, &m_Begin, &m_End);
    m_Block = blockIndex;
    m_Locked = true;
    m_Current = m_Begin;
}

void BlockCacheWriter::Open(CacheWriterBase* backEnd)
{
    if (m_Locked)
        m_CacheWriter->UnlockBlock(m_Block);
    m_Locked = false;
    m_CacheWriter = backEnd;
    m_BlockSize = backEnd->GetBlockSize();
    LockBlockAt(0);
}

// Takes at most one block, so that the rest fits the next one. With 16-byte blocks, 4 bytes at
// position 14 put 2 in block 0 and 2 at the start of block 1.
void BlockCacheWriter::WriteSmall(const void* source, size_t size)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const size_t position = GetPosition();
    const size_t fits = std::min(size, static_cast<size_t>(m_End - m_Current));
    std::memcpy(m_Current, in, fits);
    const size_t newPosition = position + size;
    const size_t newBlock = newPosition / m_BlockSize;
    if (newBlock != m_Block)
    {
        m_CacheWriter->UnlockBlock(m_Block);
        m_Locked = false;
        LockBlockAt(newBlock);
    }
    // The rest of a write that crossed the boundary begins the new block.
    const size_t rest = size - fits;
    std::memcpy(m_Begin, in + fits, rest);
    m_Current = m_Begin + (newPosition - newBlock * m_BlockSize);
}

void BlockCacheWriter::Write(const void* source, size_t size)
{
    // Strictly less: a write that exactly fills the block must take the path that locks the next
    // one.
    if (m_Current + size < m_End)
    {
        std::memcpy(m_Current, source, size);
        m_Current += size;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (size > 0)
    {
        const size_t piece = std::min(size, m_BlockSize);
        WriteSmallInline(in, piece);
        in += piece;
        size -= piece;
    }
}

void BlockCacheWriter::Align()
{
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    // Position 5 needs 3 bytes; at position 8 the outer remainder turns 4 into 0.
    const size_t padding = (4 - GetPosition() % 4) % 4;
    if (padding != 0)
        WriteSmallInline(kZeros, padding);
}

bool BlockCacheWriter::FinishWriting()
{
    // Read while the block pointers still describe the end of the data, then handed to the back
    // end after the unlock.
    const size_t position = GetPosition();
    if (m_Locked)
        m_CacheWriter->UnlockBlock(m_Block);
    m_Locked = false;
    return m_CacheWriter->FinishWriting(position);
}
