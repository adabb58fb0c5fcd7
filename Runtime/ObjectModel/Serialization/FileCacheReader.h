#pragma once
// FileCacheReader: reads a file through a bounded set of cached blocks, for the
// block-cached reader. Asset files are read with 7168-byte blocks.
//
//   FileCacheReader file(path, 7168, 16);
//   BlockCacheReader reader;
//   reader.Open(&file, objectStart, objectSize);
//
// The file's length is taken when it is opened. At most the configured number
// of blocks stays resident: locking a new block first evicts the least
// recently used unlocked one (none when every block is locked, and then the
// cache holds more for a while). Bytes the file no longer delivers (it shrank
// after it was opened, or a read failed) read as zeros. One thread at a time.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"

#include <map>

class FileCacheReader : public CacheReaderBase
{
public:
    // A file that cannot be opened is logged ("Could not open file %s for
    // read"); it then reads as zeros of the length GetFileLength reports.
    FileCacheReader(const EngineString& path, size_t blockSize, size_t maximumCachedBlocks);
    ~FileCacheReader() override;
    FileCacheReader(const FileCacheReader&) = delete;
    FileCacheReader& operator=(const FileCacheReader&) = delete;

    size_t ReadUncached(void* destination, size_t position, size_t size) override;
    void LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end) override;
    void UnlockBlock(size_t blockIndex) override;
    size_t GetBlockSize() const override { return m_BlockSize; }
    const char* GetSourceName() const override { return m_Path.c_str(); }
    size_t GetSourceLength() const override { return m_FileLength; }

    bool IsOpen() const { return m_File.IsOpen(); }
    size_t GetCachedBlockCount() const { return m_Blocks.size(); }
    bool IsBlockCached(size_t blockIndex) const { return m_Blocks.count(blockIndex) != 0; }

private:
    struct CachedBlock
    {
        uint8_t* data;
        int lockCount;
        uint64_t lastUse;
    };
    typedef std::map<size_t, CachedBlock, std::less<size_t>, stl_allocator<std::pair<const size_t, CachedBlock>, kMemFile>>
        BlockMap;

    // Bytes of the block that lie inside the file.
    size_t ValidBytesOfBlock(size_t blockIndex) const;
    // Frees the least recently used unlocked block; nothing when all are locked.
    void EvictOneBlock();
    // Reads up to size bytes at position; the bytes read.
    size_t ReadFromFile(void* destination, size_t position, size_t size);

    size_t m_BlockSize;
    size_t m_MaximumCachedBlocks;
    size_t m_FileLength;
    uint64_t m_UsageCounter;
    FileAccessor m_File;
    EngineString m_Path;
    BlockMap m_Blocks;
};
