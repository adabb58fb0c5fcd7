/*
 * Grows the caller's vector as blocks are locked. Once growth fails, all later locks give the
 * scratch block, so the writer can carry on and learns of the failure from FinishWriting.
 */
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"

#include <algorithm>

namespace
{
// Where a writer whose vector could not grow writes instead; its bytes are discarded.
uint8_t s_ScratchBlock[MemoryCacheWriter::kBlockSize];
}

MemoryCacheWriter::MemoryCacheWriter(dynamic_array<uint8_t>& bytes) : m_Bytes(bytes), m_Failed(false)
{
    m_Bytes.clear();
}

void MemoryCacheWriter::LockBlock(size_t blockIndex, uint8_t** begin, uint8_t** end)
{
    const size_t needed = (blockIndex + 1) * kBlockSize;
    if (m_Bytes.size() < needed)
    {
        // Growing can move the bytes, which ends the use of pointers from earlier locks. With a
        // capacity of 512, block 2 needs 768 bytes and 1024 are reserved.
        if (m_Bytes.capacity() < needed && !m_Bytes.reserve(std::max(m_Bytes.capacity() * 2, needed)))
            m_Failed = true;
        if (!m_Failed && !m_Bytes.resize(needed))
            m_Failed = true;
    }
    if (m_Failed)
    {
        *begin = s_ScratchBlock;
        *end = s_ScratchBlock + kBlockSize;
        return;
    }
    *begin = m_Bytes.data() + blockIndex * kBlockSize;
    *end = *begin + kBlockSize;
}

void MemoryCacheWriter::UnlockBlock(size_t)
{
}

bool MemoryCacheWriter::FinishWriting(size_t size)
{
    if (m_Failed || size > m_Bytes.size())
        return false;
    return m_Bytes.resize(size);
}
