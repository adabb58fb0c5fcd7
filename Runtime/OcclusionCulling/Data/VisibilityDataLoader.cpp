/*
 * Turns stored bytes into a visibility data block that is read in place, and answers simple
 * questions about it. A load reads three words to learn byte order, version and size, allocates a
 * 16-byte aligned block, reads the rest and hands it to FixUpVisibilityData, which swaps foreign
 * words and has the layout checked. The getters go through WithLayout, so null data or a block
 * without a layout gives zero, -1 or a bare 12-byte size instead of a read of later header words.
 * A loaded block must go back through ReleaseVisibilityData with the allocator that made it.
 */
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataCheck.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <cstdlib>
#include <cstring>

using namespace occlusion;

namespace
{
// The loader keeps the block's distance from its allocation in the word
// before it, so the block can sit on a 16-byte boundary whatever the
// allocator returned.
constexpr std::size_t kAllocationSlack = 20;

std::uint32_t Swap32(std::uint32_t w)
{
    return __builtin_bswap32(w);
}
std::uint16_t Swap16(std::uint16_t h)
{
    // The shifts run in int, so the cast is what drops the bits pushed above 16: 0x1200 becomes
    // 0x0012.
    return static_cast<std::uint16_t>(h << 8 | h >> 8);
}

// What the first three words say: whether they start a block, in which byte
// order, its version and its size word.
struct StoredHeader
{
    bool swapped;
    std::uint32_t version;
    std::uint32_t size;
};

bool ReadStoredHeader(const std::uint32_t head[3], StoredHeader& out)
{
    if ((head[0] >> 16) == kVisibilityMagic)
    {
        out = {false, head[0] & 0xFFFF, head[2]};
        return true;
    }
    // A reversed word carries the magic in its low half with the bytes exchanged. Version 18 is
    // 0xD6000012 and reads here as 0x120000D6: the low half 0x00D6 swaps to 0xD600, the high half
    // 0x1200 to 18.
    if (Swap16(static_cast<std::uint16_t>(head[0])) == kVisibilityMagic)
    {
        out = {true, Swap16(static_cast<std::uint16_t>(head[0] >> 16)), Swap32(head[2])};
        return true;
    }
    return false;
}

// Versions 0 and 1 (and the empty marker) hold no layout: their size word is not a size.
bool HoldsLayout(std::uint32_t formatWord)
{
    // The empty marker needs its own test, since its low half 0xC0DE would pass for a version
    // above 1.
    return formatWord != kEmptyVisibilityData && (formatWord & 0xFFFF) > 1;
}

// The bytes the loader reads for a block: its size word, or just the header
// words for a block whose size word is not a size.
bool BlockBytes(const StoredHeader& header, std::size_t& bytes)
{
    if (header.version <= 1)
    {
        // At least 12, so that taking off the three words already read cannot wrap below zero.
        bytes = header.size < 12 ? 12 : header.size;
        return true;
    }
    bytes = header.size;
    return header.size >= kVisibilityDataHeaderBytes;
}

void* Allocate(VisibilityAllocator* allocator, std::size_t bytes)
{
    return allocator ? allocator->allocate(bytes, 0) : std::malloc(bytes);
}

void Free(VisibilityAllocator* allocator, void* address)
{
    if (allocator)
        allocator->free(address);
    else
        std::free(address);
}

unsigned char* AllocationOf(VisibilityData* data)
{
    // Only blocks placed by LoadVisibilityData have this word in front. Memory that a caller
    // passed straight to FixUpVisibilityData must not be released this way.
    std::uint32_t distance;
    std::memcpy(&distance, reinterpret_cast<unsigned char*>(data) - 4, 4);
    return reinterpret_cast<unsigned char*>(data) - distance;
}
} // namespace

std::size_t MemoryInputStream::read(void* destination, std::size_t count)
{
    // Asking for more than is left gives a short count, which callers compare with what they
    // wanted. A null destination still advances the position.
    const std::size_t n = count < m_Remaining ? count : m_Remaining;
    if (destination && n)
        std::memcpy(destination, m_Position, n);
    m_Position += n;
    m_Remaining -= n;
    return n;
}

VisibilityData* LoadVisibilityData(VisibilityInputStream& stream, VisibilityAllocator* allocator)
{
    std::uint32_t head[3];
    if (stream.read(head, sizeof(head)) != sizeof(head))
        return nullptr;
    StoredHeader header;
    std::size_t bytes = 0;
    if (!ReadStoredHeader(head, header) || !BlockBytes(header, bytes))
        return nullptr;

    unsigned char* allocation = static_cast<unsigned char*>(Allocate(allocator, bytes + kAllocationSlack));
    if (allocation == nullptr)
        return nullptr;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(allocation);
    // Adding 20 before rounding down puts the block 5 to 20 bytes into the allocation, which
    // leaves room for the distance word in front and never uses more than the slack. An allocation
    // at 0x1008 gives 0x101C, rounded down to 0x1010, so the distance is 8.
    unsigned char* block = reinterpret_cast<unsigned char*>((address + kAllocationSlack) & ~std::uintptr_t(15));
    const std::uint32_t distance = static_cast<std::uint32_t>(block - allocation);
    std::memcpy(block - 4, &distance, 4);

    // The head goes in as stored, even in foreign byte order, because FixUpVisibilityData decides
    // from the format word whether to swap the whole block.
    std::memcpy(block, head, sizeof(head));
    const std::size_t rest = bytes - sizeof(head);
    VisibilityData* data = reinterpret_cast<VisibilityData*>(block);
    // The fix-up runs only on a block that arrived whole; a short read or a refused layout frees
    // the allocation, not the aligned address inside it.
    if (stream.read(block + sizeof(head), rest) != rest || FixUpVisibilityData(data, bytes) == nullptr)
    {
        Free(allocator, allocation);
        return nullptr;
    }
    return data;
}

VisibilityData* LoadVisibilityDataFromMemory(const void* bytes, std::size_t count, VisibilityAllocator* allocator)
{
    if (bytes == nullptr || count < 12)
        return nullptr;
    std::uint32_t head[3];
    std::memcpy(head, bytes, sizeof(head));
    StoredHeader header;
    std::size_t needed = 0;
    if (!ReadStoredHeader(head, header) || !BlockBytes(header, needed) || needed > count)
        return nullptr;
    // The stream starts at the first byte again, since LoadVisibilityData reads the head itself.
    MemoryInputStream stream(bytes, count);
    return LoadVisibilityData(stream, allocator);
}

void ReleaseVisibilityData(VisibilityData* data, VisibilityAllocator* allocator)
{
    if (data)
        Free(allocator, AllocationOf(data));
}

VisibilityDataStatus GetFormatWordStatus(std::uint32_t formatWord)
{
    // A reversed word is reported as such without a look at its version, so too old and too new
    // are told apart only in native order.
    if ((formatWord >> 16) != kVisibilityMagic)
        return Swap16(static_cast<std::uint16_t>(formatWord)) == kVisibilityMagic ? kVisibilityDataOtherByteOrder
                                                                                 : kVisibilityDataNotVisibilityData;
    const std::uint32_t version = formatWord & 0xFFFF;
    if (version > kVisibilityVersion)
        return kVisibilityDataTooNew;
    if (version < kVisibilityVersion)
        return kVisibilityDataTooOld;
    return kVisibilityDataUsable;
}

VisibilityDataStatus GetVisibilityDataStatus(const VisibilityData* data)
{
    if (data == nullptr)
        return kVisibilityDataMissing;
    const VisibilityDataStatus status = GetFormatWordStatus(data->formatWord);
    if (status != kVisibilityDataUsable)
        return status;
    // Alignment is tested last, so a misaligned answer also means that magic and version are
    // right.
    return reinterpret_cast<std::uintptr_t>(data) % 16 == 0 ? kVisibilityDataUsable : kVisibilityDataMisaligned;
}

void SwapWordBytes(void* words, std::size_t byteCount)
{
    unsigned char* p = static_cast<unsigned char*>(words);
    // Stops before an incomplete word, so one to three trailing bytes stay as they are.
    for (std::size_t i = 0; i + 4 <= byteCount; i += 4)
    {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        w = Swap32(w);
        std::memcpy(p + i, &w, 4);
    }
}

VisibilityData* FixUpVisibilityData(VisibilityData* data, std::size_t byteCount)
{
    if (data == nullptr || byteCount < 12)
        return nullptr;
    // Covers byteCount because the size word is itself still reversed at this point. Afterwards
    // the magic reads natively, so a second call does not swap back.
    if (GetFormatWordStatus(data->formatWord) == kVisibilityDataOtherByteOrder)
        SwapWordBytes(data, byteCount);
    // Such blocks are handed back without a layout check; WithLayout later keeps the getters away
    // from their other header fields.
    if (!HoldsLayout(data->formatWord))
        return data;
    // A block of a known magic must also hold what its header promises, so
    // that nothing reading it can leave it.
    if (data->size > byteCount || byteCount < kVisibilityDataHeaderBytes ||
        GetFormatWordStatus(data->formatWord) == kVisibilityDataNotVisibilityData ||
        !CheckVisibilityDataLayout(*data))
        return nullptr;
    return data;
}

namespace
{
// The header words past the first three exist only in a checked layout.
const VisibilityData* WithLayout(const VisibilityData* data)
{
    return data && HoldsLayout(data->formatWord) && (data->formatWord >> 16) == kVisibilityMagic ? data : nullptr;
}
} // namespace

std::size_t GetVisibilityDataSize(const VisibilityData* data)
{
    if (data == nullptr || data->formatWord == kEmptyVisibilityData)
        return 0;
    // A block of version 0 or 1 loaded only its first three words.
    return WithLayout(data) ? data->size : 12;
}

int GetStaticObjectCount(const VisibilityData* data)
{
    data = WithLayout(data);
    return data ? static_cast<int>(data->objectCount) : 0;
}

int GetObjectUserIndex(const VisibilityData* data, int object)
{
    data = WithLayout(data);
    // A block with alternativeObjects set gives -1 for every index.
    if (data == nullptr || data->alternativeObjects != 0 || object < 0 ||
        static_cast<std::uint32_t>(object) >= data->objectCount)
        return -1;
    return static_cast<int>(At<std::uint32_t>(data, data->objectIndices)[object]);
}

int GetGateCount(const VisibilityData* data)
{
    data = WithLayout(data);
    return data ? static_cast<int>(data->gateCount) : 0;
}

std::size_t GetGateStateBytes(const VisibilityData* data)
{
    // One bit per gate in whole 32-bit words: 33 gates give (33 + 31) / 32 = 2 words, 8 bytes.
    // Going through uint32 keeps a count above the int range from being sign-extended.
    return (static_cast<std::size_t>(static_cast<std::uint32_t>(GetGateCount(data))) + 31) / 32 * 4;
}

int GetGateUserIndex(const VisibilityData* data, int gate)
{
    data = WithLayout(data);
    if (data == nullptr || gate < 0 || static_cast<std::uint32_t>(gate) >= data->gateCount)
        return -1;
    return static_cast<int>(At<std::uint32_t>(data, data->gateIndices)[gate]);
}

int GetClusterCount(const VisibilityData* data)
{
    data = WithLayout(data);
    return data ? static_cast<int>(data->clusterCount) : 0;
}
