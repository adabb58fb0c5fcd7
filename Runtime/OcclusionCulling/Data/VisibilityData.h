#pragma once
// Baked visibility data: one relocatable block of 32-bit words (the header
// below, then its sections, reached by byte offsets from the block's start),
// loaded, converted to this machine's byte order and checked by the loader:
//
//   VisibilityData* data = LoadVisibilityDataFromMemory(bytes, size, nullptr);
//   if (GetVisibilityDataStatus(data) != kVisibilityDataUsable)
//       ...  // not usable: release it and run without occlusion culling
//   int objects = GetStaticObjectCount(data);
//   ReleaseVisibilityData(data, nullptr);
//
// Every load answers null, keeping nothing, for a block that does not hold
// what its header promises: a section outside the block, a table that
// disagrees with its tree, a reference past its table. Whatever the loader
// accepts, the walkers and queries can read without leaving the block. The
// empty-block marker (format word 0xBAADC0DE) and blocks of format versions 0
// and 1 hold no such layout: they load unchecked, and the status check refuses
// them. Blocks of other versions are checked by the layout of version 18 and
// refused by the status check unless they are version 18.
//
// The runtime takes memory from the caller's VisibilityAllocator, or malloc and
// free without one, and never logs.

#include <cstddef>
#include <cstdint>

// The header; the block goes on past it. Offsets are bytes from the block's
// start, 0 for an absent section.
struct VisibilityData
{
    std::uint32_t formatWord;           // 0x00 magic 0xD600 << 16 | version
    std::uint32_t carried04;            // 0x04 kept as stored
    std::uint32_t size;                 // 0x08 bytes of the block, header included
    float baseDistance;                 // 0x0C level-of-detail distance of the traversal
    std::uint32_t unused10;             // 0x10
    float worldMin[3];                  // 0x14
    float worldMax[3];                  // 0x20
    std::uint32_t tileTreeNodeBits;     // 0x2C tile-tree nodes × 32
    std::uint32_t tileTreeCodes;        // 0x30 2-bit codes, then the rank directory
    std::uint32_t unused34;             // 0x34
    std::uint32_t unused38;             // 0x38
    std::uint32_t tileTreeSplits;       // 0x3C one float per node
    std::uint32_t objectCount;          // 0x40
    std::uint32_t objectBoxes;          // 0x44 24 bytes per object
    std::uint32_t objectDistances;      // 0x48 32 bytes per object
    std::uint32_t alternativeObjects;   // 0x4C non-zero: no object index table
    std::uint32_t objectIndices;        // 0x50 one user index per object
    std::uint32_t streamWidths;         // 0x54 four 5-bit widths
    std::uint32_t objectStream;         // 0x58
    std::uint32_t objectStreamEntries;  // 0x5C
    std::uint32_t clusterStream;        // 0x60
    std::uint32_t clusterStreamEntries; // 0x64
    std::uint32_t gateCount;            // 0x68
    std::uint32_t gateIndices;          // 0x6C one user index per gate
    std::uint32_t boxPortalRecords;     // 0x70 floats, addressed in 12-byte units
    std::uint32_t unused74;             // 0x74
    std::uint32_t gateLists;            // 0x78 gate indices listed by box portals
    std::uint32_t clusterCount;         // 0x7C
    std::uint32_t clusterRecords;       // 0x80 8 bytes per cluster
    std::uint32_t clusterPortals;       // 0x84 16-byte portal records
    std::uint32_t cellBases;            // 0x88 tile count + 1 ints
    std::uint32_t unused8C;             // 0x8C
    std::uint32_t tileCount;            // 0x90
    std::uint32_t tilePathBits;         // 0x94 width of a path entry
    std::uint32_t tilePaths;            // 0x98
    std::uint32_t distanceFactors;      // 0x9C one float per tile-tree node
    std::uint32_t tileTable;            // 0xA0 one tile-block offset per tile-tree node
};

// Bytes of the header: no block that holds a layout is smaller.
constexpr std::size_t kVisibilityDataHeaderBytes = 0xA4;
static_assert(sizeof(VisibilityData) == kVisibilityDataHeaderBytes, "the header is 41 words");

enum VisibilityDataStatus
{
    kVisibilityDataUsable = 0,
    kVisibilityDataMissing = 1,         // null
    kVisibilityDataNotVisibilityData = 2,
    kVisibilityDataTooOld = 3,          // version below 18
    kVisibilityDataTooNew = 4,          // version above 18
    kVisibilityDataOtherByteOrder = 5,
    kVisibilityDataMisaligned = 6,      // not on a 16-byte boundary
};

// The input the loader reads. read copies up to count bytes and returns how
// many it copied; with a null destination it skips them instead.
class VisibilityInputStream
{
public:
    virtual ~VisibilityInputStream() = default;
    virtual std::size_t read(void* destination, std::size_t count) = 0;
};

// A stream over bytes in memory.
class MemoryInputStream : public VisibilityInputStream
{
public:
    MemoryInputStream(const void* bytes, std::size_t count)
        : m_Position(static_cast<const unsigned char*>(bytes)), m_Remaining(bytes ? count : 0)
    {
    }
    std::size_t read(void* destination, std::size_t count) override;
    std::size_t GetRemaining() const { return m_Remaining; }

private:
    const unsigned char* m_Position;
    std::size_t m_Remaining;
};

// Memory for loaded blocks. The loader asks for alignment 0 (any) and places
// the block itself.
class VisibilityAllocator
{
public:
    virtual ~VisibilityAllocator() = default;
    virtual void* allocate(std::size_t bytes, std::size_t alignment) = 0;
    virtual void free(void* address) = 0;
};

// The block read from the stream, in this machine's byte order, on a 16-byte
// boundary; null on any failure, with nothing kept.
VisibilityData* LoadVisibilityData(VisibilityInputStream& stream, VisibilityAllocator* allocator);
// The same over bytes in memory; a size word above count is refused before anything is allocated.
VisibilityData* LoadVisibilityDataFromMemory(const void* bytes, std::size_t count, VisibilityAllocator* allocator);
// Frees a loaded block through the allocator it came from (null: nothing).
void ReleaseVisibilityData(VisibilityData* data, VisibilityAllocator* allocator);

// Checked in the order null, magic, byte order, version (newer before older), alignment.
VisibilityDataStatus GetVisibilityDataStatus(const VisibilityData* data);
// The same checks of a format word, without null and alignment.
VisibilityDataStatus GetFormatWordStatus(std::uint32_t formatWord);
// Converts a block of the other byte order, then returns it when its size word
// fits in byteCount (unchecked for the empty marker and versions 0 and 1), else null.
VisibilityData* FixUpVisibilityData(VisibilityData* data, std::size_t byteCount);
// Exchanges the byte order of byteCount / 4 words in place.
void SwapWordBytes(void* words, std::size_t byteCount);

// The accessors answer as for an empty block (0, or -1 for indices) for null,
// for the empty marker and for versions 0 and 1, which hold no layout.
// Bytes to write the block back (0 for the empty marker).
std::size_t GetVisibilityDataSize(const VisibilityData* data);
int GetStaticObjectCount(const VisibilityData* data);
// The caller's number for an object; -1 when the data keeps none, or out of range.
int GetObjectUserIndex(const VisibilityData* data, int object);
int GetGateCount(const VisibilityData* data);
// Bytes of a GateStates bit array for the data: whole 32-bit words.
std::size_t GetGateStateBytes(const VisibilityData* data);
int GetGateUserIndex(const VisibilityData* data, int gate);
int GetClusterCount(const VisibilityData* data);
