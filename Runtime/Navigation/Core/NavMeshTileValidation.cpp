/*
 * Checks a tile block that is to be used in place, changing nothing in it. The header and section
 * layout are settled first, since the section pointers are only good once the layout fits the
 * block. Polygons, tree nodes and off-mesh connections are then walked in that order, and the
 * first failed test ends the check.
 */
#include "Runtime/Navigation/Core/NavMeshTileValidation.h"

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstring>

namespace
{
constexpr NavStatus kInvalid = NavStatusFailure | NavStatusInvalidParam;

bool DetailMeshIsValid(const NavMeshTileHeader& header, const NavMeshPoly& poly, const NavMeshPolyDetail& detail,
                       const NavMeshDetailTri* tris)
{
    // Summed in 64 bits, where a base near the top of the 32-bit range cannot wrap to a small
    // number. The loop below reads tris only after this has passed.
    if (std::uint64_t(detail.vertBase) + detail.vertCount > std::uint64_t(header.detailVertCount) ||
        std::uint64_t(detail.triBase) + detail.triCount > std::uint64_t(header.detailTriCount))
        return false;
    // Corners share one numbering over the polygon's vertices and the detail ones: 4 and 3 give a
    // limit of 7, so 0 to 6 pass.
    const unsigned limit = unsigned(poly.vertCount) + detail.vertCount;
    for (unsigned t = 0; t < detail.triCount; ++t)
    {
        const NavMeshDetailTri& tri = tris[detail.triBase + t];
        for (int k = 0; k < 3; ++k)
            if (tri.v[k] >= limit)
                return false;
    }
    return true;
}
} // namespace

NavStatus ValidateNavMeshTile(const unsigned char* data, int dataSize, std::uint32_t maxPolys)
{
    if (data == nullptr || dataSize < int(sizeof(NavMeshTileHeader)))
        return kInvalid;
    // Used in place: every record of the block is read through its own type.
    if ((reinterpret_cast<std::uintptr_t>(data) & 3) != 0)
        return kInvalid;
    const NavMeshTileHeader& header = *reinterpret_cast<const NavMeshTileHeader*>(data);
    if (header.magic != kNavMeshMagic)
        return NavStatusFailure | NavStatusWrongMagic;
    if (header.version != kNavMeshVersion)
        return NavStatusFailure | NavStatusWrongVersion;
    NavMeshTileLayout layout;
    // A block longer than its layout is accepted here, while SwapNavMeshTileBody wants the exact
    // size.
    if (!ComputeNavMeshTileLayout(header, &layout) || layout.totalSize > std::uint64_t(dataSize))
        return kInvalid;
    if (std::uint64_t(header.polyCount) > maxPolys)
        return kInvalid;
    // Keeps offMeshBase + k inside polys for the last loop: with 10 polygons and a base of 8, two
    // connections fit and three do not.
    if (header.offMeshBase < 0 || std::int64_t(header.offMeshBase) + header.offMeshConCount > header.polyCount)
        return kInvalid;

    const NavMeshPoly* polys = reinterpret_cast<const NavMeshPoly*>(data + layout.polys);
    const NavMeshPolyDetail* details = reinterpret_cast<const NavMeshPolyDetail*>(data + layout.detailMeshes);
    const NavMeshDetailTri* tris = reinterpret_cast<const NavMeshDetailTri*>(data + layout.detailTris);
    for (std::int32_t i = 0; i < header.polyCount; ++i)
    {
        const NavMeshPoly& poly = polys[i];
        // Has to come before the loop below, which indexes verts and neis up to vertCount.
        if (poly.vertCount < 2 || poly.vertCount > kNavMeshMaxVertsPerPoly)
            return kInvalid;
        // 1 << area must stay a 32-bit flag word and index the 32 area costs.
        if (poly.GetArea() >= kNavMeshMaxAreas)
            return kInvalid;
        const int type = poly.GetType();
        if (type != kNavMeshPolyTypeGround && type != kNavMeshPolyTypeOffMeshConnection)
            return kInvalid;
        for (int k = 0; k < poly.vertCount; ++k)
        {
            if (poly.verts[k] >= header.vertCount)
                return kInvalid;
            // Zero names no polygon. Without the flag, other values are a polygon index plus one,
            // so with 10 polygons 1 to 10 pass and 11 fails.
            const std::uint16_t nei = poly.neis[k];
            if (nei & kNavMeshExtLink)
            {
                if ((nei & 0xFF) > 7)
                    return kInvalid;
            }
            else if (nei != 0 && nei - 1 >= header.polyCount)
                return kInvalid;
        }
        // Ground polygons are measured on their detail meshes.
        if (type == kNavMeshPolyTypeGround &&
            (i >= header.detailMeshCount || !DetailMeshIsValid(header, poly, details[i], tris)))
            return kInvalid;
    }

    const NavMeshBVNode* nodes = reinterpret_cast<const NavMeshBVNode*>(data + layout.bvTree);
    for (std::int32_t n = 0; n < header.bvNodeCount; ++n)
    {
        // Zero or more is a polygon index; a negative value is a step forward of -i nodes. Of 10
        // nodes, node 4 may hold -6, which lands just past the end, but not -7.
        const std::int32_t i = nodes[n].i;
        if (i >= 0)
        {
            // Leaves are searched for ground polygons only.
            if (i >= header.polyCount || polys[i].GetType() != kNavMeshPolyTypeGround)
                return kInvalid;
        }
        else if (std::int64_t(n) - std::int64_t(i) > header.bvNodeCount)
            return kInvalid;
    }

    const NavMeshOffMeshConnection* cons = reinterpret_cast<const NavMeshOffMeshConnection*>(data + layout.offMeshCons);
    for (std::int32_t k = 0; k < header.offMeshConCount; ++k)
    {
        // Connection k belongs to polygon offMeshBase + k, so the stored index has to agree with
        // its position.
        const std::int32_t poly = header.offMeshBase + k;
        if (cons[k].poly != poly || polys[poly].GetType() != kNavMeshPolyTypeOffMeshConnection)
            return kInvalid;
    }
    return NavStatusSuccess;
}
