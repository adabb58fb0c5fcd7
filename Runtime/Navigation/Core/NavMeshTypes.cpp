/*
 * Turns a tile header's counts into the byte offset of each section, and an index count into the
 * bits that hold it.
 */
#include "Runtime/Navigation/Core/NavMeshTypes.h"

bool ComputeNavMeshTileLayout(const NavMeshTileHeader& header, NavMeshTileLayout* layout)
{
    // Checked before the unsigned casts below, which would turn -1 into a huge count; on failure
    // the layout is left unwritten.
    if (header.vertCount < 0 || header.polyCount < 0 || header.maxLinkCount < 0 || header.detailMeshCount < 0 ||
        header.detailVertCount < 0 || header.detailTriCount < 0 || header.bvNodeCount < 0 ||
        header.offMeshConCount < 0)
        return false;
    std::uint64_t at = sizeof(NavMeshTileHeader);
    layout->verts = at;
    at += std::uint64_t(header.vertCount) * 12;
    layout->polys = at;
    at += std::uint64_t(header.polyCount) * sizeof(NavMeshPoly);
    layout->links = at;
    at += std::uint64_t(header.maxLinkCount) * sizeof(NavMeshLink);
    layout->detailMeshes = at;
    at += std::uint64_t(header.detailMeshCount) * sizeof(NavMeshPolyDetail);
    layout->detailVerts = at;
    at += std::uint64_t(header.detailVertCount) * 12;
    layout->detailTris = at;
    at += std::uint64_t(header.detailTriCount) * sizeof(NavMeshDetailTri);
    layout->bvTree = at;
    at += std::uint64_t(header.bvNodeCount) * sizeof(NavMeshBVNode);
    layout->offMeshCons = at;
    at += std::uint64_t(header.offMeshConCount) * sizeof(NavMeshOffMeshConnection);
    layout->totalSize = at;
    return true;
}

std::uint32_t NavMeshIndexBits(std::int32_t count)
{
    // Also keeps zero out of __builtin_clz, whose result is undefined for it.
    if (count <= 1)
        return 0;
    // The largest index decides: for count 5 it is 4, with 29 leading zeros, so 3 bits; count 4
    // needs 2.
    return 32u - std::uint32_t(__builtin_clz(std::uint32_t(count) - 1));
}
