/*
 * Collects a serialized stream in fixed-size blocks that are allocated as the stream reaches them
 * and reused for the next stream. Running out of memory does not interrupt the writer: it is
 * handed scratch space until FinishWriting reports the failure and clears it for the next stream.
 */
#include "Runtime/Scene/Instantiation/MemoryBlockCacheWriter.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

namespace
{
// Where a writer that could not get a block writes instead; those bytes are discarded.
uint8_t s_ScratchBlock[MemoryBlockCacheWriter::kBlockSize];
}

MemoryBlockCacheWriter::MemoryBlockCacheWriter(MemoryLabel label, size_t initialBlockCapacity)
    : m_Blocks(label), m_Label(label), m_Size(0), m_LockCount(0), m_Failed(false)
{
    m_Blocks.reserve(initialBlockCapacity);
}

MemoryBlockCacheWriter::~MemoryBlockCacheWriter()
{
    SetBlockCount(0);
}

bool MemoryBlockCacheWriter::SetBlockCount(size_t count)
{
    while (m_Blocks.size() > count)
    {
        ZARVO_FREE(const_cast<uint8_t*>(m_Blocks.back()), m_Label);
        m_Blocks.pop_back();
    }
    while (m_Blocks.size() < count)
    {
        // The list gets its room before the block is allocated, so push_back cannot fail and lose
        // the block; the + 1 lets a capacity of 0 grow.
        if (m_Blocks.size() == m_Blocks.capacity() && !m_Blocks.reserve(m_Blocks.capacity() * 2 + 1))
            return false;
        void* block = ZARVO_MALLOC_NULL(m_Label, kBlockSize);
        if (!block)
            return false;
        m_Blocks.push_back(static_cast<const uint8_t*>(block));
    }
    return true;
}

bool MemoryBlockCacheWriter::Resize(size_t size)
{
    m_Size = size;
    return SetBlockCount(size / kBlockSize + 1);
}

void MemoryBlockCacheWriter::LockBlock(size_t blockIndex, uint8_t** begin, uint8_t** end)
{
    ++m_LockCount;
    if (m_Blocks.size() < blockIndex + 1 && !SetBlockCount(blockIndex + 1))
        m_Failed = true;
    if (m_Failed)
    {
        *begin = s_ScratchBlock;
        *end = s_ScratchBlock + kBlockSize;
        return;
    }
    *begin = const_cast<uint8_t*>(m_Blocks[blockIndex]);
    *end = *begin + kBlockSize;
}

void MemoryBlockCacheWriter::UnlockBlock(size_t)
{
    --m_LockCount;
}

bool MemoryBlockCacheWriter::FinishWriting(size_t size)
{
    // Rounds up to whole blocks: 600 bytes need (600 + 255) / 256 = 3, and 0 bytes need none.
    const bool complete = !m_Failed && m_Blocks.size() >= (size + kBlockSize - 1) / kBlockSize;
    m_Size = size;
    m_Failed = false;
    return complete;
}
