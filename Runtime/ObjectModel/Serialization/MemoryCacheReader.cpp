/*
 * Presents memory as a list of block pointers, so locking just hands out an address range and
 * unlocking has nothing to release. ReadUncached copies block by block, because neighbours in the
 * list need not be adjacent in memory. Positions are turned into blocks by division, so each block
 * but the last must be full.
 */
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"

#include <algorithm>
#include <cstring>

namespace
{
// Blocks past the end of the source are empty; they still need an address.
uint8_t s_NoMemoryBytes[4];
}

MemoryCacheReader::MemoryCacheReader(const dynamic_array<const uint8_t*>& blocks, size_t length, size_t blockSize,
                                     const char* sourceName)
    : m_Blocks(blocks), m_Length(length), m_BlockSize(blockSize), m_SourceName(sourceName)
{
}

MemoryCacheReader::MemoryCacheReader(const void* data, size_t length, size_t blockSize, const char* sourceName)
    : m_Blocks(kMemSerialization), m_Length(length), m_BlockSize(blockSize), m_SourceName(sourceName)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // A length of 600 with 256-byte blocks gives pointers at 0, 256 and 512; a length of 0 gives
    // an empty list. blockSize must not be 0, or the loop would not advance.
    for (size_t start = 0; start < length; start += blockSize)
        m_Blocks.push_back(bytes + start);
}

size_t MemoryCacheReader::ReadUncached(void* destination, size_t position, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    // Each pass stops at a block's end. With 256-byte blocks and 600 bytes in all, reading 100
    // bytes at position 200 takes 56 from block 0 and 44 from block 1.
    while (done < size && position + done < m_Length)
    {
        const size_t at = position + done;
        const size_t block = at / m_BlockSize;
        if (block >= m_Blocks.size())
            break;
        const size_t offset = at - block * m_BlockSize;
        const size_t blockBytes = std::min(m_BlockSize, m_Length - block * m_BlockSize);
        const size_t count = std::min(size - done, blockBytes - offset);
        std::memcpy(out + done, m_Blocks[block] + offset, count);
        done += count;
    }
    return done;
}

void MemoryCacheReader::LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end)
{
    const size_t start = blockIndex * m_BlockSize;
    if (blockIndex >= m_Blocks.size() || start >= m_Length)
    {
        *begin = s_NoMemoryBytes;
        *end = s_NoMemoryBytes;
        return;
    }
    *begin = m_Blocks[blockIndex];
    *end = *begin + std::min(m_BlockSize, m_Length - start);
}

void MemoryCacheReader::UnlockBlock(size_t)
{
}

const uint8_t* MemoryCacheReader::GetAddressOfMemory()
{
    return m_Blocks.empty() ? nullptr : m_Blocks[0];
}
