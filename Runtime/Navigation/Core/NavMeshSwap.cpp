/*
 * Reverses the bytes of stored navigation mesh tiles and tile sets in place. The set routine works
 * out the stored order from the magic, then walks the entries and hands each non-empty tile to the
 * header and body routines. The body routine takes its counts and section offsets from the header,
 * so it has to run while that header is in the machine's order, and the direction of the
 * conversion decides which of the two goes first.
 */
#include "Runtime/Navigation/Core/NavMeshSwap.h"

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>
#include <cstring>

namespace
{
// Stored bytes need not be aligned for their type: every access goes through memcpy.
std::uint32_t Load32(const unsigned char* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void Swap32(unsigned char* at)
{
    std::uint32_t value = Load32(at);
    value = __builtin_bswap32(value);
    std::memcpy(at, &value, 4);
}

void Swap16(unsigned char* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    value = __builtin_bswap16(value);
    std::memcpy(at, &value, 2);
}

void Swap32Run(unsigned char* at, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        Swap32(at + i * 4);
}

void Swap16Run(unsigned char* at, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        Swap16(at + i * 2);
}

// The value of a 32-bit word stored in the given order.
std::int32_t Read32(const unsigned char* at, bool reversed)
{
    const std::uint32_t value = Load32(at);
    return std::int32_t(reversed ? __builtin_bswap32(value) : value);
}
} // namespace

bool SwapNavMeshTileHeader(unsigned char* data, int size)
{
    if (data == nullptr || size < int(sizeof(NavMeshTileHeader)))
        return false;
    // Both words are read as they lie and compared with the constants and their reversed forms.
    // They must agree on the order: a native magic with a reversed version is refused.
    const std::int32_t magic = Read32(data, false);
    const std::int32_t version = Read32(data + 4, false);
    const bool native = magic == kNavMeshMagic && version == kNavMeshVersion;
    const bool reversed = magic == std::int32_t(__builtin_bswap32(kNavMeshMagic)) &&
                          version == std::int32_t(__builtin_bswap32(kNavMeshVersion));
    if (!native && !reversed)
        return false;
    // Treats the header as nothing but 32-bit words, so a narrower field added to it would come
    // out scrambled. A second run gives the first bytes back, which dtNavMeshSetSwapEndian uses to
    // undo a tile.
    Swap32Run(data, sizeof(NavMeshTileHeader) / 4);
    return true;
}

bool SwapNavMeshTileBody(unsigned char* data, int size)
{
    if (data == nullptr || size < int(sizeof(NavMeshTileHeader)))
        return false;
    NavMeshTileHeader header;
    std::memcpy(&header, data, sizeof(header));
    if (header.magic != kNavMeshMagic || header.version != kNavMeshVersion)
        return false;
    NavMeshTileLayout layout;
    // The offsets are known and the total has matched exactly before the first byte changes, which
    // is why a refusal leaves the tile untouched.
    if (!ComputeNavMeshTileLayout(header, &layout) || layout.totalSize != std::uint64_t(size))
        return false;

    // Three words a vertex, so 10 vertices make 30 swaps; the count is widened first so that the
    // product cannot overflow 32 bits.
    Swap32Run(data + layout.verts, std::uint64_t(header.vertCount) * 3);
    for (std::int32_t i = 0; i < header.polyCount; ++i)
    {
        unsigned char* poly = data + layout.polys + std::uint64_t(i) * sizeof(NavMeshPoly);
        // firstLink is run-time state; vertCount, areaAndType and the spare bytes are single bytes.
        Swap16Run(poly + offsetof(NavMeshPoly, verts), kNavMeshMaxVertsPerPoly);
        Swap16Run(poly + offsetof(NavMeshPoly, neis), kNavMeshMaxVertsPerPoly);
        Swap32(poly + offsetof(NavMeshPoly, flags));
    }
    // Link slots are run-time state, rebuilt when the tile is added.
    for (std::int32_t i = 0; i < header.detailMeshCount; ++i)
    {
        unsigned char* detail = data + layout.detailMeshes + std::uint64_t(i) * sizeof(NavMeshPolyDetail);
        Swap32(detail + offsetof(NavMeshPolyDetail, vertBase));
        Swap32(detail + offsetof(NavMeshPolyDetail, triBase));
        Swap16(detail + offsetof(NavMeshPolyDetail, vertCount));
        Swap16(detail + offsetof(NavMeshPolyDetail, triCount));
    }
    Swap32Run(data + layout.detailVerts, std::uint64_t(header.detailVertCount) * 3);
    Swap16Run(data + layout.detailTris, std::uint64_t(header.detailTriCount) * 4);
    for (std::int32_t i = 0; i < header.bvNodeCount; ++i)
    {
        unsigned char* node = data + layout.bvTree + std::uint64_t(i) * sizeof(NavMeshBVNode);
        // Six 16-bit values lead the node; the 32-bit i needs its own swap.
        Swap16Run(node, 6);
        Swap32(node + offsetof(NavMeshBVNode, i));
    }
    for (std::int32_t i = 0; i < header.offMeshConCount; ++i)
    {
        unsigned char* con = data + layout.offMeshCons + std::uint64_t(i) * sizeof(NavMeshOffMeshConnection);
        Swap32Run(con, 8);  // the six positions, rad, costOverride
        Swap16(con + offsetof(NavMeshOffMeshConnection, poly));
        Swap32(con + offsetof(NavMeshOffMeshConnection, userId));
    }
    return true;
}

bool dtNavMeshSetSwapEndian(unsigned char* blob, int size)
{
    if (blob == nullptr || size < int(sizeof(NavMeshSetHeader)))
        return false;
    const std::int32_t magic = Read32(blob, false);
    bool reversed;
    if (magic == kNavMeshSetMagic)
        reversed = false;
    else if (magic == std::int32_t(__builtin_bswap32(kNavMeshSetMagic)))
        reversed = true;
    else
        return false;
    const std::int32_t version = Read32(blob + 4, false);
    if (version != kNavMeshSetVersion && version != std::int32_t(__builtin_bswap32(kNavMeshSetVersion)))
        return false;
    // Read in the stored order now, because the run below reverses these bytes.
    const std::int32_t tileCount = Read32(blob + 8, reversed);
    if (tileCount < 0)
        return false;
    Swap32Run(blob, sizeof(NavMeshSetHeader) / 4);

    // Offset of the current entry. It is kept in 64 bits, and the checks subtract it from size
    // rather than add to it, so a huge dataSize cannot overflow them.
    std::int64_t at = sizeof(NavMeshSetHeader);
    for (std::int32_t i = 0; i < tileCount; ++i)
    {
        if (size - at < std::int64_t(sizeof(NavMeshSetTileHeader)))
            return false;
        // Taken before the entry's own words are reversed at the foot of the loop, and kept for
        // the step to the next entry.
        const std::int32_t dataSize = Read32(blob + at + 4, reversed);
        if (dataSize < 0 || size - at - std::int64_t(sizeof(NavMeshSetTileHeader)) < dataSize)
            return false;
        unsigned char* data = blob + at + sizeof(NavMeshSetTileHeader);
        // The body is converted while its header is in the machine's order: before
        // the header on the way out, after it on the way in. An empty entry has no tile.
        if (dataSize != 0)
        {
            if (!reversed && !SwapNavMeshTileBody(data, dataSize))
                return false;
            if (!SwapNavMeshTileHeader(data, dataSize))
                return false;
            if (reversed && !SwapNavMeshTileBody(data, dataSize))
            {
                SwapNavMeshTileHeader(data, dataSize);  // leave this tile as it came
                return false;
            }
        }
        Swap32Run(blob + at, 2);
        at += std::int64_t(sizeof(NavMeshSetTileHeader)) + dataSize;
    }
    // Bytes left over after the last entry make the result false, although every entry has been
    // converted by then.
    return at == size;
}
