#pragma once
// ResourceImage: a companion file of an asset file that holds large arrays. A
// streamed read takes such an array straight from the image (borrowing its
// memory) instead of from the object's own data; a class whose data is
// streamed from disk later asks only where it lies (StreamingInfo).
//
// An asset file has up to three images, one per slot of its
// ResourceImageGroup, from companion files with the extensions "resG", "res"
// and "resS"; the first two are read into memory whole, the third is kept
// only as a path and read on demand.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstddef>
#include <cstdint>

enum ResourceImageSlot
{
    kResourceImageSlotResG = 0,
    kResourceImageSlotRes = 1,
    kResourceImageSlotResS = 2,
    kResourceImageSlotCount = 3,
};

class ResourceImage
{
public:
    // Not streamed: the whole file is read into memory; an incomplete read logs
    // "Resource image couldn't be loaded completely" and leaves the image
    // without data. Streamed: only the path and the length are kept.
    ResourceImage(const EngineString& path, bool streamed);
    ~ResourceImage();
    ResourceImage(const ResourceImage&) = delete;
    ResourceImage& operator=(const ResourceImage&) = delete;

    // Null for a streamed image and for one that could not be read.
    const uint8_t* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }
    const EngineString& GetPath() const { return m_Path; }
    bool IsStreamed() const { return m_Streamed; }
    // Whether [offset, offset + size) lies inside the image (64-bit arithmetic).
    bool ContainsRange(uint64_t offset, uint64_t size) const { return offset <= m_Size && size <= m_Size - offset; }

private:
    uint8_t* m_Data;
    size_t m_Size;
    EngineString m_Path;
    bool m_Streamed;
};

// The images of one asset file, by slot; empty slots are null. Supplied by the object store.
struct ResourceImageGroup
{
    ResourceImage* resourceImages[kResourceImageSlotCount] = {nullptr, nullptr, nullptr};
};

// Where a class's streamed data lies: a byte range of the file at path.
struct StreamingInfo
{
    UInt32 offset = 0;
    UInt32 size = 0;
    EngineString path;
};
