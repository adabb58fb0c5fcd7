/*
 * Builds, strips and caches the triangles of a patch for each stitch mask. BuildTriangles covers
 * the grid in three parts that must fit without gap or overlap: plain cells, fans along the coarse
 * edges, and four 2 x 2 corner blocks. Fans and corners are written once and moved into place by
 * Placement, while Emit keeps the winding the same. Get runs this on a mask's first request and
 * afterwards answers from the slot.
 */
#include "Runtime/Terrain/TerrainPatchIndices.h"

#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/Meshes/Stripifier.h"

#include <memory>

namespace
{
constexpr int kSide = 17;

struct PatchStrip
{
    // Set after the first attempt even if it gave no indices, so an empty list is not by itself a
    // sign of an unbuilt slot.
    bool built = false;
    std::vector<std::uint16_t> indices;
};

std::unique_ptr<PatchStrip[]> s_Strips;

void InitPatchStrips()
{
    s_Strips.reset(new PatchStrip[16]);
}

void CleanupPatchStrips()
{
    s_Strips.reset();
}

RegisterRuntimeInitializeAndCleanup s_PatchStripsRegistration(InitPatchStrips, CleanupPatchStrips);

struct GridPoint
{
    int a, b;
};

// Places triangles given for the corner (0, 0) or the edge a = 0 at another
// corner or edge: mirrored in a and / or b, with a swap of two vertices
// whenever a single mirror would turn the winding.
struct Placement
{
    bool mirrorA = false;
    bool mirrorB = false;
    bool transpose = false;

    GridPoint Map(GridPoint p) const
    {
        // The transpose must come before the mirrors, which act on the final axes: for the edge b
        // = 16, point (0, 4) becomes (4, 0) and then (4, 16).
        if (transpose)
            p = GridPoint{p.b, p.a};
        if (mirrorA)
            p.a = 16 - p.a;
        if (mirrorB)
            p.b = 16 - p.b;
        return p;
    }
    // Each mirror or transpose reverses the winding once, so two cancel out: the edge b = 16 uses
    // a transpose and a mirror and needs no swap, while b = 0 uses the transpose alone and does.
    bool FlipsWinding() const { return (int(mirrorA) + int(mirrorB) + int(transpose)) % 2 == 1; }
};

void Emit(std::vector<std::uint16_t>& out, const Placement& place, GridPoint p0, GridPoint p1, GridPoint p2)
{
    GridPoint q[3] = {place.Map(p0), place.Map(p1), place.Map(p2)};
    if (place.FlipsWinding())
        std::swap(q[1], q[2]);
    for (const GridPoint& p : q)
        out.push_back(std::uint16_t(p.a * kSide + p.b));
}

void FullCell(std::vector<std::uint16_t>& out, int a, int b)
{
    const Placement identity;
    Emit(out, identity, {a, b}, {a, b + 1}, {a + 1, b + 1});
    Emit(out, identity, {a, b}, {a + 1, b + 1}, {a + 1, b});
}

// True for the cells of the four 2 x 2 corner blocks, where two edges meet and the choice for one
// affects the other.
bool InCorner(int a, int b)
{
    return (a <= 1 || a >= 14) && (b <= 1 || b >= 14);
}
} // namespace

namespace TerrainPatchIndices
{
void BuildTriangles(int mask, std::vector<std::uint16_t>& out)
{
    mask &= 15;
    out.clear();
    const bool fullA0 = mask & 1, fullA16 = mask & 2, fullB16 = mask & 4, fullB0 = mask & 8;
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b)
        {
            if (InCorner(a, b))
                continue;
            // Border cells on a coarse edge are left to the fans below; drawing them here too
            // would overlap and bring back the odd edge vertices.
            if ((a == 0 && !fullA0) || (a == 15 && !fullA16) || (b == 0 && !fullB0) || (b == 15 && !fullB16))
                continue;
            FullCell(out, a, b);
        }

    // Fans along each coarse edge, given for a = 0 and placed on the others.
    struct Edge
    {
        bool full;
        Placement place;
    };
    const Edge edges[4] = {{fullA0, {false, false, false}},
                           {fullA16, {true, false, false}},
                           {fullB0, {false, false, true}},
                           {fullB16, {false, true, true}}};
    for (const Edge& edge : edges)
    {
        if (edge.full)
            continue;
        // Each step fills two cells with three triangles and passes over (0, m + 1). The six steps
        // run from b = 2 to b = 14, exactly between the corner blocks. Every skipped edge vertex
        // saves one triangle, so mask 15 gives 512 triangles and mask 0, which skips 32, gives
        // 480.
        for (int k = 1; k <= 6; ++k)
        {
            const int m = 2 * k;
            Emit(out, edge.place, {1, m}, {0, m}, {1, m + 1});
            Emit(out, edge.place, {0, m}, {0, m + 2}, {1, m + 1});
            Emit(out, edge.place, {0, m + 2}, {1, m + 2}, {1, m + 1});
        }
    }

    // Corner blocks, given for (0, 0) with its a-edge (a = 0) and b-edge (b = 0).
    struct Corner
    {
        bool fullA, fullB;
        Placement place;
    };
    const Corner corners[4] = {{fullA0, fullB0, {false, false, false}},
                               {fullA16, fullB0, {true, false, false}},
                               {fullA0, fullB16, {false, true, false}},
                               {fullA16, fullB16, {true, true, false}}};
    for (const Corner& corner : corners)
    {
        const Placement& p = corner.place;
        if (corner.fullA && corner.fullB)
        {
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                {
                    Emit(out, p, {a, b}, {a, b + 1}, {a + 1, b + 1});
                    Emit(out, p, {a, b}, {a + 1, b + 1}, {a + 1, b});
                }
        }
        else if (!corner.fullA && !corner.fullB)
        {
            // Neither (0, 1) nor (1, 0) may appear here, so the long sides (0, 0)-(0, 2) and (0,
            // 0)-(2, 0) take their place: six triangles instead of eight.
            Emit(out, p, {1, 1}, {0, 2}, {1, 2});
            Emit(out, p, {2, 0}, {1, 1}, {2, 1});
            Emit(out, p, {1, 1}, {0, 0}, {0, 2});
            Emit(out, p, {1, 1}, {2, 0}, {0, 0});
            Emit(out, p, {1, 1}, {1, 2}, {2, 2});
            Emit(out, p, {1, 1}, {2, 2}, {2, 1});
        }
        else if (corner.fullA)
        {
            // Only the b-edge is coarse.
            Emit(out, p, {1, 1}, {0, 0}, {0, 1});
            Emit(out, p, {2, 0}, {1, 1}, {2, 1});
            Emit(out, p, {1, 1}, {2, 0}, {0, 0});
            Emit(out, p, {0, 1}, {0, 2}, {1, 2});
            Emit(out, p, {0, 1}, {1, 2}, {1, 1});
            Emit(out, p, {1, 1}, {1, 2}, {2, 2});
            Emit(out, p, {1, 1}, {2, 2}, {2, 1});
        }
        else
        {
            // Only the a-edge is coarse.
            Emit(out, p, {1, 2}, {1, 1}, {0, 2});
            // This long triangle skips (0, 1), while (1, 0) stays in use on the full b-edge.
            Emit(out, p, {1, 1}, {0, 0}, {0, 2});
            Emit(out, p, {0, 0}, {1, 1}, {1, 0});
            Emit(out, p, {1, 0}, {1, 1}, {2, 1});
            Emit(out, p, {1, 0}, {2, 1}, {2, 0});
            Emit(out, p, {1, 1}, {1, 2}, {2, 2});
            Emit(out, p, {1, 1}, {2, 2}, {2, 1});
        }
    }
}

const std::uint16_t* Get(int mask, int& count)
{
    count = 0;
    if (!s_Strips)
        InitPatchStrips();
    PatchStrip& slot = s_Strips[size_t(mask & 15)];
    if (!slot.built)
    {
        std::vector<std::uint16_t> triangles;
        BuildTriangles(mask, triangles);
        Stripifier stripifier;
        StripifierResult result;
        // Only the first strip is kept, since callers draw the list as one strip. If stripping
        // fails, the slot stays empty and is not tried again.
        if (stripifier.Init(std::uint32_t(triangles.size() / 3), nullptr, triangles.data()) && stripifier.Compute(result) &&
            result.stripCount > 0)
            for (std::uint32_t i = 0; i < result.lengths[0]; ++i)
                slot.indices.push_back(std::uint16_t(result.indices[i]));
        slot.built = true;
    }
    count = int(slot.indices.size());
    // The pointer stays valid until the slot array is replaced or cleaned up, because a built slot
    // is not changed again.
    return slot.indices.data();
}
} // namespace TerrainPatchIndices
