/*
 * Keeps per-pixel visibility masks as bits, one 32-bit word for each unit of 8 x 4 pixels, in
 * granules handed out by a first-fit search over a bitmap. AllocateCoverage, GrowCoverage and
 * ReleaseCoverage manage the words behind a CoverageRect, while OrCoverage and
 * RasterisePortalCoverage carry open pixels from one rectangle into another, block by block.
 * Growing has to come before writing, because the writers clip to the units the destination
 * already has. A rectangle that finds no room points at the store's shared full mask, which owns
 * no granules and has to keep all its bits set.
 */
#include "Runtime/OcclusionCulling/Traversal/CoverageStore.h"

#include "Runtime/OcclusionCulling/Query/QueryAccess.h"

#include <cmath>
#include <cstring>

namespace occlusion
{
CoverageStore* CreateCoverageStore(QueryAccessScope& scope)
{
    // The store lives as long as the scope's scratch memory and is set up only when that memory
    // was granted; a null result is passed on to the caller.
    CoverageStore* store = static_cast<CoverageStore*>(ScopeAllocate(scope, sizeof(CoverageStore)));
    if (store)
        ResetCoverageStore(*store);
    return store;
}

void ResetCoverageStore(CoverageStore& store)
{
    // The granules themselves keep whatever the scratch held, so whoever takes some has to clear
    // or overwrite them before reading.
    std::memset(store.bitmap, 0, sizeof(store.bitmap));
    store.endMarker = 0xFFFFFFFFu;
    std::memset(store.fullMask, 0xFF, sizeof(store.fullMask));
}

int FindFreeGranules(const CoverageStore& store, int count)
{
    // A count above the whole store is refused here, as is zero or less, so the search below deals
    // only with runs that could exist.
    if (count <= 0 || count > kCoverageGranules)
        return -1;
    int start = 0, run = 0;
    // The bitmap's words, then the end marker, which no run passes.
    for (int w = 0; w <= kCoverageGranules / 32; ++w)
    {
        const std::uint32_t word = w < kCoverageGranules / 32 ? store.bitmap[w] : store.endMarker;
        if (word == 0)
        {
            // An all-free word extends the run without looking at its bits. With granules 12 to 31
            // free at the end of word 0 the run is 20; a free word 1 makes 52, so a request for 40
            // returns 12.
            if (run + 32 >= count)
                return start;
            run += 32;
            continue;
        }
        if (word == 0xFFFFFFFFu)
        {
            // A word in full use breaks the run, and the next candidate starts at the following
            // word. The end marker takes this branch too, after which the loop ends.
            run = 0;
            start = 32 * (w + 1);
            continue;
        }
        for (int b = 0; b < 32; ++b)
        {
            if (word & (1u << b))
            {
                // A granule in use moves the candidate start just past it; the run counts only
                // free granules that follow each other.
                run = 0;
                start = 32 * w + b + 1;
            }
            else if (++run >= count)
                return start;
        }
    }
    return -1;
}

std::uint32_t* AllocateGranules(CoverageStore& store, int count)
{
    const int first = FindFreeGranules(store, count);
    if (first < 0)
        return nullptr;
    // Granule g has bit g & 31 of word g >> 5: granule 37 is bit 5 of word 1. The words are
    // returned uncleared.
    for (int g = first; g < first + count; ++g)
        store.bitmap[g >> 5] |= 1u << (g & 31);
    return store.granules[first];
}

void FreeGranules(CoverageStore& store, const std::uint32_t* words, int count)
{
    // The granule number is recovered from the address, eight words to a granule. The store keeps
    // no record of how long an allocation was, so count has to equal the one it was taken with.
    const std::ptrdiff_t first = (words - store.granules[0]) / (kGranuleBytes / 4);
    if (words == nullptr || first < 0 || first + count > kCoverageGranules)
        return;
    for (std::ptrdiff_t g = first; g < first + count; ++g)
        store.bitmap[g >> 5] &= ~(1u << (g & 31));
}

CoverageRect CoverageUnits(const PixelRect& p)
{
    // The start is rounded down and the exclusive end up, so partly touched units are included: x
    // from 5 to 17 gives units 0 to 3, y from 5 to 9 gives 1 to 3. The mask stays null until words
    // are assigned.
    CoverageRect rect = {};
    rect.x0 = static_cast<std::uint8_t>(p.x0 / 8);
    rect.x1 = static_cast<std::uint8_t>((p.x1 + 7) / 8);
    rect.y0 = static_cast<std::uint8_t>(p.y0 / 4);
    rect.y1 = static_cast<std::uint8_t>((p.y1 + 3) / 4);
    return rect;
}

bool AllocateCoverage(CoverageStore& store, CoverageRect& rect, const PixelRect& pixels)
{
    rect = CoverageUnits(pixels);
    rect.mask = AllocateGranules(store, GranulesFor(rect));
    if (rect.mask)
        return true;
    // One mask serves rectangles of every size, since with all bits set the row length used to
    // index it makes no difference.
    rect.mask = store.fullMask;
    return false;
}

void ReleaseCoverage(CoverageStore& store, CoverageRect& rect)
{
    // The granule count is worked out again from the rectangle's units, so these must not change
    // between taking the words and giving them back.
    if (rect.mask && rect.mask != store.fullMask)
        FreeGranules(store, rect.mask, GranulesFor(rect));
    rect = {};
}

void CopyCoverage(CoverageRect& destination, const CoverageRect& source)
{
    const int x0 = destination.x0 > source.x0 ? destination.x0 : source.x0;
    const int x1 = destination.x1 < source.x1 ? destination.x1 : source.x1;
    const int y0 = destination.y0 > source.y0 ? destination.y0 : source.y0;
    const int y1 = destination.y1 < source.y1 ? destination.y1 : source.y1;
    if (source.mask == nullptr || x0 >= x1)
        return;
    // Each rectangle has its own row length, so the shared part is copied row by row with separate
    // offsets. Rows that do not overlap leave the loop without a pass.
    const int dw = destination.x1 - destination.x0, sw = source.x1 - source.x0;
    for (int y = y0; y < y1; ++y)
        std::memcpy(destination.mask + (y - destination.y0) * dw + (x0 - destination.x0),
                    source.mask + (y - source.y0) * sw + (x0 - source.x0), std::size_t(x1 - x0) * 4);
}

bool GrowCoverage(CoverageStore& store, CoverageRect& rect, const PixelRect& pixels)
{
    if (rect.mask == nullptr)
    {
        // Only words taken for this rectangle are cleared. Clearing the shared full mask would
        // close the pixels of every other rectangle that refers to it.
        const bool taken = AllocateCoverage(store, rect, pixels);
        if (taken)
            std::memset(rect.mask, 0, std::size_t(CoverageWords(rect)) * 4);
        return taken;
    }
    const CoverageRect wanted = CoverageUnits(pixels);
    // This answer is true for a rectangle on the full mask as well, so a caller that needs to know
    // must compare the mask itself, as FollowPortal does.
    if (wanted.x0 >= rect.x0 && wanted.x1 <= rect.x1 && wanted.y0 >= rect.y0 && wanted.y1 <= rect.y1)
        return true;
    CoverageRect grown = {};
    grown.x0 = wanted.x0 < rect.x0 ? wanted.x0 : rect.x0;
    grown.x1 = wanted.x1 > rect.x1 ? wanted.x1 : rect.x1;
    grown.y0 = wanted.y0 < rect.y0 ? wanted.y0 : rect.y0;
    grown.y1 = wanted.y1 > rect.y1 ? wanted.y1 : rect.y1;
    const bool full = rect.mask == store.fullMask;
    // A full rectangle grows as a full one: every pixel it had stays open.
    grown.mask = full ? nullptr : AllocateGranules(store, GranulesFor(grown));
    if (grown.mask == nullptr)
    {
        // With no room for the union, the old granules go back as well and their finer mask is
        // given up for the full one.
        ReleaseCoverage(store, rect);
        grown.mask = store.fullMask;
        rect = grown;
        return false;
    }
    // The union has units that neither the old rectangle nor a later write may touch, and those
    // must read as closed. The old words are released only after the copy, so for a moment both
    // sets have to fit in the store.
    std::memset(grown.mask, 0, std::size_t(CoverageWords(grown)) * 4);
    CopyCoverage(grown, rect);
    ReleaseCoverage(store, rect);
    rect = grown;
    return true;
}

namespace
{
// The 16-bit mask of block (bx, by) in a coverage rectangle; 0 outside it.
inline unsigned BlockMask(const CoverageRect& c, int bx, int by)
{
    // A block is 4 x 4 pixels and a word holds two side by side: the even one in the low 16 bits,
    // the odd one in the high 16.
    const int ux = bx >> 1;
    if (c.mask == nullptr || ux < c.x0 || ux >= c.x1 || by < c.y0 || by >= c.y1)
        return 0;
    return (c.mask[(by - c.y0) * (c.x1 - c.x0) + (ux - c.x0)] >> (16 * (bx & 1))) & 0xFFFF;
}

// ORs bits into block (bx, by) of the destination (which holds it); true when one was new.
inline bool OrBlock(CoverageRect& c, int bx, int by, unsigned bits)
{
    // No bounds are tested here; callers clip to the destination's units first.
    std::uint32_t& word = c.mask[(by - c.y0) * (c.x1 - c.x0) + ((bx >> 1) - c.x0)];
    const std::uint32_t shifted = std::uint32_t(bits) << (16 * (bx & 1));
    const bool changed = (shifted & ~word) != 0;
    word |= shifted;
    return changed;
}

// The pixels both rectangles hold: the destination's and the source's units.
PixelRect ClipToCoverage(const PixelRect& pixels, const CoverageRect& a, const CoverageRect& b)
{
    // Units are turned back into pixels, 8 across and 4 down, so that the result can be walked
    // without leaving either mask.
    PixelRect r = ClampRect(pixels, {8 * a.x0, 4 * a.y0, 8 * a.x1, 4 * a.y1});
    return ClampRect(r, {8 * b.x0, 4 * b.y0, 8 * b.x1, 4 * b.y1});
}

// The mask of the pixels of block (bx, by) inside the rectangle.
inline unsigned EdgeMask(const PixelRect& r, int bx, int by)
{
    unsigned mask = 0xFFFF;
    if (bx == r.x0 >> 2)
        mask &= kLeftEdgeMask[r.x0 & 3];
    // The right end is exclusive, so the last block comes from x1 - 1 while the table is indexed
    // by x1 itself: x1 = 8 gives block 1 and index 0. A narrow rectangle may have its left and
    // right ends in one block, which is then cut by both masks.
    if (bx == (r.x1 - 1) >> 2)
        mask &= kRightEdgeMask[r.x1 & 3];
    if (by == r.y0 >> 2)
        mask &= kTopEdgeMask[r.y0 & 3];
    if (by == (r.y1 - 1) >> 2)
        mask &= kBottomEdgeMask[r.y1 & 3];
    return mask;
}
} // namespace

bool OrCoverage(CoverageRect& destination, const PixelRect& pixels, const CoverageRect& source)
{
    if (IsEmpty(destination) || IsEmpty(source))
        return false;
    const PixelRect r = ClipToCoverage(pixels, destination, source);
    if (IsEmpty(r))
        return false;
    bool changed = false;
    for (int by = r.y0 >> 2; by <= (r.y1 - 1) >> 2; ++by)
        for (int bx = r.x0 >> 2; bx <= (r.x1 - 1) >> 2; ++bx)
        {
            const unsigned bits = BlockMask(source, bx, by) & EdgeMask(r, bx, by);
            if (bits)
                changed |= OrBlock(destination, bx, by, bits);
        }
    return changed;
}

namespace
{
// Four edge functions e(x, y) = a x + b y + c over pixel centres, each moved
// outwards so that a pixel the quadrilateral touches gives e >= 0.
struct EdgeSet
{
    // Edge i is e(x, y) = a[i] x + b[i] y + c[i], with positive values on the inner side.
    float a[4], b[4], c[4];

    float At(int i, float x, float y) const { return a[i] * x + b[i] * y + c[i]; }
    // 1 inside every edge, 0 outside some edge, for the pixel centre.
    bool Inside(int x, int y) const
    {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        for (int i = 0; i < 4; ++i)
            if (At(i, px, py) < 0.0f)
                return false;
        return true;
    }
    // The pixel centres of the square x0..x1 - 1, y0..y1 - 1: 2 all inside,
    // 0 all outside one edge, 1 otherwise. The inside region is convex, so
    // its four corner centres decide both answers exactly.
    int Classify(int x0, int y0, int x1, int y1) const
    {
        const float xs[2] = {float(x0) + 0.5f, float(x1) - 0.5f}, ys[2] = {float(y0) + 0.5f, float(y1) - 0.5f};
        bool all = true;
        for (int i = 0; i < 4; ++i)
        {
            int inside = 0;
            for (float x : xs)
                for (float y : ys)
                    inside += At(i, x, y) >= 0.0f;
            // A square wholly beyond one edge is settled at once. One that lies outside the
            // quadrilateral without being wholly beyond a single edge gets 1 and is decided by its
            // pixels.
            if (inside == 0)
                return 0;
            all &= inside == 4;
        }
        return all ? 2 : 1;
    }
    // Bit 4 r + c stands for column c of row r, the layout that BlockMask and OrBlock use.
    unsigned BlockBits(int bx, int by) const
    {
        unsigned bits = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (Inside(4 * bx + c, 4 * by + r))
                    bits |= 1u << (4 * r + c);
        return bits;
    }
};

bool MakeEdges(const PortalEdges& q, EdgeSet& edges)
{
    float area = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) & 3;
        area += q.x[i] * q.y[j] - q.x[j] * q.y[i];
    }
    // The sum is twice the signed area. The negated comparison also turns away an area that is not
    // a number.
    if (!(std::fabs(area) > 1e-6f))
        return false;
    const float s = area > 0.0f ? 1.0f : -1.0f;
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) & 3;
        // Positive on the inner side of edge i -> j for either winding.
        const float a = s * (q.y[i] - q.y[j]), b = s * (q.x[j] - q.x[i]);
        edges.a[i] = a;
        edges.b[i] = b;
        // For the square (0,0), (8,0), (8,8), (0,8) the first edge becomes 8 y + 4.01, so the row
        // with centre y = -0.5 still passes with 0.01. Two equal corners give a = b = 0 and c =
        // 0.01, an edge that lets everything through, so a triangle works too.
        edges.c[i] = -(a * q.x[i] + b * q.y[i]) + 0.5f * (std::fabs(a) + std::fabs(b)) + 0.01f;
    }
    return true;
}
} // namespace

bool RasterisePortalCoverage(CoverageRect& destination, const PortalEdges& quad, const PixelRect& pixels,
                             const CoverageRect& source, RasterPath path)
{
    if (IsEmpty(destination) || IsEmpty(source))
        return false;
    EdgeSet edges;
    if (!MakeEdges(quad, edges))
        return OrCoverage(destination, pixels, source);
    const PixelRect r = ClipToCoverage(pixels, destination, source);
    if (IsEmpty(r))
        return false;
    if (path == kRasterAutomatic)
    {
        // The path depends on the number of 8 x 4 units: up to 10 test every pixel, 11 to 40
        // classify each block first, more go by tiles. A rectangle of 64 x 32 pixels has 64 units
        // and takes the tiles.
        const CoverageRect units = CoverageUnits(r);
        const int count = CoverageWords(units);
        path = count <= 10 ? kRasterDirect : count > 40 ? kRasterTiles : kRasterBlockShortcut;
    }
    bool changed = false;
    // One block: inside bits by the path's rule, cut by the rectangle and the source.
    auto block = [&](int bx, int by, int known) {
        // Closed source pixels are removed before any edge is evaluated, so blocks with nothing
        // open cost no geometry.
        const unsigned open = BlockMask(source, bx, by) & EdgeMask(r, bx, by);
        if (open == 0)
            return;
        int kind = known;
        // A negative kind means not classified yet. The direct path skips the classification and
        // treats the block as partly inside.
        if (kind < 0)
            kind = path == kRasterDirect ? 1 : edges.Classify(4 * bx, 4 * by, 4 * bx + 4, 4 * by + 4);
        if (kind == 0)
            return;
        const unsigned bits = kind == 2 ? open : open & edges.BlockBits(bx, by);
        if (bits)
            changed |= OrBlock(destination, bx, by, bits);
    };
    const int bx0 = r.x0 >> 2, bx1 = (r.x1 - 1) >> 2, by0 = r.y0 >> 2, by1 = (r.y1 - 1) >> 2;
    if (path != kRasterTiles)
    {
        for (int by = by0; by <= by1; ++by)
            for (int bx = bx0; bx <= bx1; ++bx)
                block(bx, by, -1);
        return changed;
    }
    // 16 x 16-pixel tiles: skipped, taken whole, or their blocks one by one.
    for (int ty = by0 >> 2; ty <= by1 >> 2; ++ty)
        for (int tx = bx0 >> 2; tx <= bx1 >> 2; ++tx)
        {
            const int kind = edges.Classify(16 * tx, 16 * ty, 16 * tx + 16, 16 * ty + 16);
            if (kind == 0)
                continue;
            // Tiles on the border can reach beyond the rectangle, so their blocks are checked
            // against its block range. A tile wholly inside passes 2 on and spares its blocks the
            // edge tests; otherwise each block is classified by itself.
            for (int by = 4 * ty; by < 4 * ty + 4; ++by)
                for (int bx = 4 * tx; bx < 4 * tx + 4; ++bx)
                    if (bx >= bx0 && bx <= bx1 && by >= by0 && by <= by1)
                        block(bx, by, kind == 2 ? 2 : -1);
        }
    return changed;
}
} // namespace occlusion
