#pragma once
// BlockCacheReader: the reader under every streamed and type-tree-checked
// read. It sees one object's byte range of a source (a file, memory) through
// the source's cache blocks and copies scalars from the locked block inline;
// only a read that crosses a block boundary, or leaves the readable range,
// takes the slow path.
//
//   FileCacheReader file(path, 7168, 16);
//   BlockCacheReader reader;
//   reader.Open(&file, objectStart, objectSize);
//   int value; reader.Read(value);
//   size_t end = reader.Finish();          // compare with objectStart + objectSize
//
// Bad data never reads outside the range. The first access outside it (past
// the source, past the range, or before it) logs "The file '<source>' is
// corrupted! Remove it and launch zarvo again!" with the bound it broke, and
// marks the reader out of bounds; from then on every value reads as zero and
// nothing more is logged. Element counts read from the data are checked with
// CheckElementCount before any container is sized by them.

#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class BlockCacheReader
{
public:
    BlockCacheReader();
    ~BlockCacheReader();
    BlockCacheReader(const BlockCacheReader&) = delete;
    BlockCacheReader& operator=(const BlockCacheReader&) = delete;

    // Reads [position, position + size) of the back end (which must outlive
    // the reader); positions at position.
    void Open(CacheReaderBase* backEnd, size_t position, size_t size);
    // The absolute position reached; checks it and releases the block.
    size_t Finish();

    // ---- Reading.
    template <class T>
    void Read(T& data)
    {
        Read(&data, sizeof(T));
    }
    // A small read (at most one block): inline when it lies in the locked block.
    void Read(void* destination, size_t size)
    {
        if (m_Current + size <= m_End)
        {
            std::memcpy(destination, m_Current, size);
            m_Current += size;
        }
        else
        {
            ReadSlow(destination, size);
        }
    }
    // A bulk read of any size; whole blocks bypass the cache.
    void ReadDirect(void* destination, size_t size);
    void Skip(size_t size);
    // To the next multiple of 4 of the absolute position.
    void Align() { m_Current = m_Begin + ((static_cast<size_t>(m_Current - m_Begin) + 3) & ~static_cast<size_t>(3)); }

    void SetPosition(size_t position);
    size_t GetPosition() const { return m_Block * m_BlockSize + static_cast<size_t>(m_Current - m_Begin); }
    // The readable range.
    size_t GetRangeStart() const { return m_MinimumPosition; }
    size_t GetRangeEnd() const { return m_MaximumPosition; }

    // ---- Bounds.
    bool IsOutOfBounds() const { return m_OutOfBoundsRead; }
    // Checks that count elements of at least minimumElementSize bytes each can
    // follow position inside the range (64-bit arithmetic). False, with the
    // corruption message and the reader out of bounds, when they cannot; also
    // false once the reader is out of bounds, so that no container is sized
    // from data read after the damage.
    bool CheckElementCount(size_t position, uint64_t count, uint64_t minimumElementSize);
    // Logs the corruption message for [position, position + size) when it
    // leaves the range and marks the reader out of bounds; nothing once marked.
    void CheckRange(uint64_t position, uint64_t size);

    // ---- Resource images.
    void SetResourceImageGroup(const ResourceImageGroup& group) { m_ResourceImageGroup = group; }
    const ResourceImageGroup& GetResourceImageGroup() const { return m_ResourceImageGroup; }
    // Selects one slot of the group for the next array (null when the slot is empty).
    void SetActiveResourceImage(int slot);
    void SetActiveResourceImage(ResourceImage* image) { m_ActiveResourceImage = image; }
    ResourceImage* GetActiveResourceImage() const { return m_ActiveResourceImage; }
    void ClearActiveResourceImage() { m_ActiveResourceImage = nullptr; }
    // The active image's bytes at offset: null with an error when there is no
    // active image, when it holds no data, or when [offset, offset + size)
    // does not lie inside it.
    const uint8_t* GetResourceImagePointer(uint64_t offset, uint64_t size);

    CacheReaderBase* GetBackEnd() const { return m_CacheReader; }

private:
    void ReadSlow(void* destination, size_t size);
    void LockBlockAt(size_t blockIndex);
    void MarkOutOfBounds();

    const uint8_t* m_Current;
    const uint8_t* m_Begin;
    const uint8_t* m_End;
    CacheReaderBase* m_CacheReader;
    size_t m_Block;
    size_t m_BlockSize;
    size_t m_MinimumPosition;
    size_t m_MaximumPosition;
    bool m_OutOfBoundsRead;
    ResourceImage* m_ActiveResourceImage;
    ResourceImageGroup m_ResourceImageGroup;
    bool m_Locked;  // whether m_Block is locked in the back end
};
