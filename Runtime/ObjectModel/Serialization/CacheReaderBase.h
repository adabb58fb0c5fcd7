#pragma once
// The back ends behind the block-cached reader and writer. A back end presents
// its source or destination as a sequence of equal-sized blocks; the
// BlockCacheReader and BlockCacheWriter lock one block at a time and copy
// scalars against it inline, calling the back end only at block boundaries.
//
// Readers: FileCacheReader (a file through a bounded cache of blocks) and
// MemoryCacheReader (data already in memory). Writer: MemoryCacheWriter (a
// growable byte vector).

#include <cstddef>
#include <cstdint>

class CacheReaderBase
{
public:
    virtual ~CacheReaderBase();

    // Copies size bytes at an absolute position, bypassing the blocks. Returns
    // the number of bytes copied; fewer than size when the source ended or
    // failed (the caller decides what the missing bytes become).
    virtual size_t ReadUncached(void* destination, size_t position, size_t size) = 0;
    // Makes block blockIndex resident and gives the range of its valid bytes.
    // A block past the end of the source is valid and empty (begin == end).
    virtual void LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end) = 0;
    virtual void UnlockBlock(size_t blockIndex) = 0;
    // A multiple of 4, so aligning inside a block aligns the absolute position.
    virtual size_t GetBlockSize() const = 0;
    // For messages: a path, or a fixed name for memory sources.
    virtual const char* GetSourceName() const = 0;
    virtual size_t GetSourceLength() const = 0;
    // The whole source when it is one piece of memory. The base logs
    // "GetAddressOfMemory called on CacheReaderBase which does not support it"
    // and returns null.
    virtual const uint8_t* GetAddressOfMemory();
};

class CacheWriterBase
{
public:
    virtual ~CacheWriterBase();

    // The writer is done; size is the number of bytes written. False when the
    // destination could not keep them.
    virtual bool FinishWriting(size_t size) = 0;
    // Makes block blockIndex writable (growing the destination) and gives its range.
    virtual void LockBlock(size_t blockIndex, uint8_t** begin, uint8_t** end) = 0;
    virtual void UnlockBlock(size_t blockIndex) = 0;
    // A multiple of 4.
    virtual size_t GetBlockSize() const = 0;
    // The whole output when it is one piece of memory. Neither engine writer
    // keeps it in one piece while writing: the base logs
    // "GetAddressOfMemory called on CacheWriterBase which does not support it"
    // and returns null.
    virtual uint8_t* GetAddressOfMemory();
};
