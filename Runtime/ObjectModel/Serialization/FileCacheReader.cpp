/*
 * Serves a file in fixed-size blocks, which are read when a lock finds them missing and then kept
 * in a map until evicted. LockBlock counts the locks on a block and stamps it from a running
 * counter, and EvictOneBlock picks its victim by both, so the pointers a lock gives out hold only
 * while that lock is held. ReadUncached goes straight to the file and leaves the map alone.
 */
#include "Runtime/ObjectModel/Serialization/FileCacheReader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>

FileCacheReader::FileCacheReader(const EngineString& path, size_t blockSize, size_t maximumCachedBlocks)
    : m_BlockSize(blockSize), m_MaximumCachedBlocks(maximumCachedBlocks), m_FileLength(0), m_UsageCounter(0),
      m_Path(path)
{
    m_FileLength = GetFileLength(path);
    if (!m_File.Open(path, kReadPermission))
        ErrorString(Format("Could not open file %s for read", path.c_str()));
}

FileCacheReader::~FileCacheReader()
{
    // Blocks that are still locked are freed as well, so no pointer from LockBlock may outlive the
    // reader.
    for (BlockMap::iterator i = m_Blocks.begin(); i != m_Blocks.end(); ++i)
        ZARVO_FREE(i->second.data, kMemFile);
    m_Blocks.clear();
    if (m_File.IsOpen())
        m_File.Close();
}

size_t FileCacheReader::ValidBytesOfBlock(size_t blockIndex) const
{
    const size_t start = blockIndex * m_BlockSize;
    // This test also keeps the subtraction below from wrapping. With 7168-byte blocks and a
    // 10000-byte file, block 0 has 7168 valid bytes, block 1 has 2832 and block 2 has none.
    if (start >= m_FileLength)
        return 0;
    return std::min(m_BlockSize, m_FileLength - start);
}

size_t FileCacheReader::ReadFromFile(void* destination, size_t position, size_t size)
{
    // The accessor addresses files with signed 32-bit positions.
    if (!m_File.IsOpen() || position > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    // One read may deliver less than was asked, so reading goes on until the request is met or a
    // read returns nothing.
    while (done < size)
    {
        const size_t got = m_File.Read(static_cast<int32_t>(position + done), out + done, size - done);
        if (got == 0)
            break;
        done += got;
        // The next position would no longer fit the int32_t cast above, so the bytes read so far
        // are returned as a short count.
        if (position + done > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            break;
    }
    return done;
}

size_t FileCacheReader::ReadUncached(void* destination, size_t position, size_t size)
{
    if (position > m_FileLength || m_FileLength - position < size)
        AssertString("m_FileSize - position < size");
    return ReadFromFile(destination, position, size);
}

void FileCacheReader::EvictOneBlock()
{
    // Scans for the smallest lastUse among the unlocked blocks. The end iterator means that no
    // candidate has been found yet.
    BlockMap::iterator oldest = m_Blocks.end();
    for (BlockMap::iterator i = m_Blocks.begin(); i != m_Blocks.end(); ++i)
    {
        if (i->second.lockCount != 0)
            continue;
        if (oldest == m_Blocks.end() || i->second.lastUse < oldest->second.lastUse)
            oldest = i;
    }
    if (oldest == m_Blocks.end())
        return;
    ZARVO_FREE(oldest->second.data, kMemFile);
    m_Blocks.erase(oldest);
}

void FileCacheReader::LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end)
{
    const size_t valid = ValidBytesOfBlock(blockIndex);
    BlockMap::iterator found = m_Blocks.find(blockIndex);
    if (found == m_Blocks.end())
    {
        // Room is made before the new block is inserted; its lock count is still 0 then, so it
        // could otherwise be chosen itself.
        if (m_Blocks.size() >= m_MaximumCachedBlocks)
            EvictOneBlock();
        CachedBlock block;
        block.data = static_cast<uint8_t*>(ZARVO_MALLOC(kMemFile, m_BlockSize));
        if (!block.data)
        {
            // Out of memory (already reported): an empty block, so reads come up as out of bounds.
            static uint8_t s_NoBytes[4];
            *begin = s_NoBytes;
            *end = s_NoBytes;
            // Nothing was put into the map, so the matching UnlockBlock finds no entry and
            // returns, and the next lock of this block tries again.
            return;
        }
        block.lockCount = 0;
        block.lastUse = 0;
        size_t got = 0;
        if (valid > 0)
            got = ReadFromFile(block.data, blockIndex * m_BlockSize, valid);
        // A file that shrank since it was measured, or a failed read: the
        // missing bytes read as zeros instead of whatever the block held.
        if (got < m_BlockSize)
            std::memset(block.data + got, 0, m_BlockSize - got);
        if (got < valid)
            ErrorString(Format("Could not read %zu bytes at position %zu of file %s", valid - got,
                               blockIndex * m_BlockSize + got, m_Path.c_str()));
        found = m_Blocks.insert(std::make_pair(blockIndex, block)).first;
    }
    // Counting up before stamping gives this lock a higher number than all earlier ones. Unlocking
    // does not stamp, so age is measured from the last lock.
    ++m_UsageCounter;
    ++found->second.lockCount;
    found->second.lastUse = m_UsageCounter;
    *begin = found->second.data;
    *end = found->second.data + valid;
}

void FileCacheReader::UnlockBlock(size_t blockIndex)
{
    BlockMap::iterator found = m_Blocks.find(blockIndex);
    if (found == m_Blocks.end() || found->second.lockCount == 0)
        return;
    --found->second.lockCount;
    // Trims only an excess that arose while no block could be evicted; within the limit, an
    // unlocked block stays cached for the next lock.
    if (found->second.lockCount == 0 && m_Blocks.size() > m_MaximumCachedBlocks)
        EvictOneBlock();
}
