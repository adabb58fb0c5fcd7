#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"

#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <emmintrin.h>

namespace occlusion
{
const std::uint16_t kLeftEdgeMask[4] = {0xFFFF, 0xEEEE, 0xCCCC, 0x8888};
const std::uint16_t kRightEdgeMask[4] = {0xFFFF, 0x1111, 0x3333, 0x7777};
const std::uint16_t kTopEdgeMask[4] = {0xFFFF, 0xFFF0, 0xFF00, 0xF000};
const std::uint16_t kBottomEdgeMask[4] = {0xFFFF, 0x000F, 0x00FF, 0x0FFF};

namespace
{
const float* Block(const float* depth, int bx, int by)
{
    return depth + 512 * by + 16 * bx;
}

// One bit per float of a block (bit 4 r + c) where d <= depth.
inline unsigned ReachingLanes(const float* block, __m128 d)
{
    const unsigned r0 = unsigned(_mm_movemask_ps(_mm_cmple_ps(d, _mm_load_ps(block))));
    const unsigned r1 = unsigned(_mm_movemask_ps(_mm_cmple_ps(d, _mm_load_ps(block + 4))));
    const unsigned r2 = unsigned(_mm_movemask_ps(_mm_cmple_ps(d, _mm_load_ps(block + 8))));
    const unsigned r3 = unsigned(_mm_movemask_ps(_mm_cmple_ps(d, _mm_load_ps(block + 12))));
    return r0 | r1 << 4 | r2 << 8 | r3 << 12;
}

const PixelRect kGrid = {0, 0, kGridSize, kGridSize};

// Calls visit(bx, by, mask) for every block the rectangle touches, with the
// mask of its pixels inside it, until visit returns true.
template <class Visit>
bool AnyBlock(const PixelRect& r, const Visit& visit)
{
    const int bx0 = r.x0 >> 2, bx1 = (r.x1 + 3) >> 2, by0 = r.y0 >> 2, by1 = (r.y1 + 3) >> 2;
    for (int by = by0; by < by1; ++by)
    {
        unsigned rows = 0xFFFF;
        if (by == by0)
            rows &= kTopEdgeMask[r.y0 & 3];
        if (by == by1 - 1)
            rows &= kBottomEdgeMask[r.y1 & 3];
        for (int bx = bx0; bx < bx1; ++bx)
        {
            unsigned mask = rows;
            if (bx == bx0)
                mask &= kLeftEdgeMask[r.x0 & 3];
            if (bx == bx1 - 1)
                mask &= kRightEdgeMask[r.x1 & 3];
            if (visit(bx, by, mask))
                return true;
        }
    }
    return false;
}

// Clip z and w of the corner picked per axis: the minimum (grown down by
// grow) where the near plane's sign mask is set when nearest, else the maximum.
void CornerDepth(const ViewRecord& view, const Box& box, float grow, bool nearest, float& z, float& w)
{
    Vec3 corner;
    for (int a = 0; a < 3; ++a)
    {
        const bool towardsMinimum = (view.signMasks[kNearPlane][a] != 0) == nearest;
        corner[a] = towardsMinimum ? box.min[a] - grow : box.max[a] + grow;
    }
    z = view.rows[2][0] * corner.x + view.rows[2][1] * corner.y + view.rows[2][2] * corner.z + view.rows[2][3];
    w = view.rows[3][0] * corner.x + view.rows[3][1] * corner.y + view.rows[3][2] * corner.z + view.rows[3][3];
}

float DepthOf(float z, float w)
{
    if (!(z > 0.0f))
        return 0.0f;
    return z / w;
}
} // namespace

namespace
{
// Whether some pixel of the rectangle (clamped to the grid, not empty) has a
// lane set by compare(d, depth). Per block the rows inside the rectangle are
// combined into one vector, and the inner blocks of a block row into one
// more, so a block row costs a few mask extractions; the edge tables' column
// part (their low nibble, the same in every row) cuts the first and last
// block columns.
template <int Rows, class Compare>
inline __m128 BlockLanes(const float* row, int rows, __m128 dv, const Compare& compare)
{
    __m128 lanes = compare(dv, _mm_load_ps(row));
    const int count = Rows ? Rows : rows;
    for (int k = 1; k < count; ++k)
        lanes = _mm_or_ps(lanes, compare(dv, _mm_load_ps(row + 4 * k)));
    return lanes;
}

template <int Rows, class Compare>
inline bool BlockRowHas(const float* row, int bx0, int bx1, int rows, unsigned leftColumns, unsigned rightColumns,
                        __m128 dv, const Compare& compare)
{
    unsigned first = unsigned(_mm_movemask_ps(BlockLanes<Rows>(row + 16 * bx0, rows, dv, compare))) & leftColumns;
    if (bx1 - bx0 == 1)
        return (first & rightColumns) != 0;
    const unsigned last =
        unsigned(_mm_movemask_ps(BlockLanes<Rows>(row + 16 * (bx1 - 1), rows, dv, compare))) & rightColumns;
    if ((first | last) != 0)
        return true;
    __m128 inner = _mm_setzero_ps();
    for (int bx = bx0 + 1; bx < bx1 - 1; ++bx)
        inner = _mm_or_ps(inner, BlockLanes<Rows>(row + 16 * bx, rows, dv, compare));
    return _mm_movemask_ps(inner) != 0;
}

template <class Compare>
bool AnyPixel(const float* depth, const PixelRect& r, float d, const Compare& compare)
{
    const __m128 dv = _mm_set1_ps(d);
    const int bx0 = r.x0 >> 2, bx1 = (r.x1 + 3) >> 2, by0 = r.y0 >> 2, by1 = (r.y1 + 3) >> 2;
    const unsigned leftColumns = kLeftEdgeMask[r.x0 & 3] & 15u, rightColumns = kRightEdgeMask[r.x1 & 3] & 15u;
    for (int by = by0; by < by1; ++by)
    {
        const int firstRow = by == by0 ? (r.y0 & 3) : 0;
        const int endRow = by == by1 - 1 ? ((r.y1 - 1) & 3) + 1 : 4;
        const float* row = depth + 512 * by + 4 * firstRow;
        const int rows = endRow - firstRow;
        const bool found = rows == 4 ? BlockRowHas<4>(row, bx0, bx1, rows, leftColumns, rightColumns, dv, compare)
                                     : BlockRowHas<0>(row, bx0, bx1, rows, leftColumns, rightColumns, dv, compare);
        if (found)
            return true;
    }
    return false;
}
} // namespace

bool RectangleVisible(const float* depth, PixelRect rect, float d)
{
    rect = ClampRect(rect, kGrid);
    if (IsEmpty(rect))
        return false;
    return AnyPixel(depth, rect, d, [](__m128 dv, __m128 depths) { return _mm_cmple_ps(dv, depths); });
}

bool RectangleFullyVisible(const float* depth, PixelRect rect, float d)
{
    rect = ClampRect(rect, kGrid);
    if (IsEmpty(rect))
        return false;
    // A pixel short of d, or not a number, spoils it.
    return !AnyPixel(depth, rect, d, [](__m128 dv, __m128 depths) { return _mm_cmpnle_ps(dv, depths); });
}

PixelRect ProjectBoxToGrid(const ViewRecord& view, const Box& box)
{
    // The eight corners four to a vector: lane k of the low half is corner k
    // (bit 0 the x maximum, bit 1 the y maximum) at the z minimum, of the high half at the z maximum.
    const float e = view.expansion[0];
    const __m128 px = _mm_setr_ps(box.min.x - e, box.max.x + e, box.min.x - e, box.max.x + e);
    const __m128 py = _mm_setr_ps(box.min.y - e, box.min.y - e, box.max.y + e, box.max.y + e);
    const __m128 zLow = _mm_set1_ps(box.min.z - e), zHigh = _mm_set1_ps(box.max.z + e);
    auto row = [&](int r, __m128& low, __m128& high) {
        const float* m = view.rows[r];
        const __m128 base = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[0]), px), _mm_mul_ps(_mm_set1_ps(m[1]), py)),
                                       _mm_set1_ps(m[3]));
        low = _mm_add_ps(base, _mm_mul_ps(_mm_set1_ps(m[2]), zLow));
        high = _mm_add_ps(base, _mm_mul_ps(_mm_set1_ps(m[2]), zHigh));
    };
    __m128 x0, x1, y0, y1, w0, w1;
    row(0, x0, x1);
    row(1, y0, y1);
    row(3, w0, w1);
    const PixelRect job = JobRect(view);
    // A corner on or behind the eye's plane (or not a number): any pixel.
    const __m128 zero = _mm_setzero_ps();
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(w0, zero), _mm_cmpgt_ps(w1, zero))) != 0xF)
        return job;
    const __m128 u0 = _mm_div_ps(x0, w0), u1 = _mm_div_ps(x1, w1);
    const __m128 v0 = _mm_div_ps(y0, w0), v1 = _mm_div_ps(y1, w1);
    const float minX = HorizontalMin(_mm_min_ps(u0, u1)), minY = HorizontalMin(_mm_min_ps(v0, v1));
    const float maxX = -HorizontalMin(_mm_sub_ps(zero, _mm_max_ps(u0, u1)));
    const float maxY = -HorizontalMin(_mm_sub_ps(zero, _mm_max_ps(v0, v1)));
    const PixelRect rect = {TruncateClamped(64.0f + 64.0f * minX), TruncateClamped(64.0f + 64.0f * minY),
                            TruncateClamped(65.0f + 64.0f * maxX), TruncateClamped(65.0f + 64.0f * maxY)};
    return ClampRect(rect, job);
}

float NearestBoxDepth(const ViewRecord& view, const Box& box, float margin)
{
    float z, w;
    CornerDepth(view, box, view.expansion[0] + margin, true, z, w);
    return DepthOf(z, w);
}

float FarthestBoxDepth(const ViewRecord& view, const Box& box, float margin)
{
    float z, w;
    CornerDepth(view, box, view.expansion[0] + margin, false, z, w);
    return DepthOf(z, w);
}

bool BoxVisibleInBuffer(const OcclusionBuffer& buffer, const Box& box)
{
    const ViewRecord& view = buffer.view;
    if (!BoxIntersectsView(view, box))
        return false;
    if (buffer.depth == nullptr)
        return true;
    float z, w;
    CornerDepth(view, box, view.expansion[0], true, z, w);
    // In front of the near plane: seen without a depth test.
    if (!(z > 0.0f))
        return true;
    const float d = z / w;
    if (!(d != 0.0f))
        return true;
    return RectangleVisible(buffer.depth, ProjectBoxToGrid(view, box), d);
}

bool BoxFullyVisibleInBuffer(const OcclusionBuffer& buffer, const Box& box)
{
    const ViewRecord& view = buffer.view;
    if (!BoxInsidePlanes(view, box))
        return false;
    if (buffer.depth == nullptr)
        return true;
    return RectangleFullyVisible(buffer.depth, ProjectBoxToGrid(view, box), FarthestBoxDepth(view, box));
}

bool CoverageTest(const CoverageRect& coverage, PixelRect rect, const float* depth, float d)
{
    if (IsEmpty(coverage))
        return false;
    rect = ClampRect(rect, {8 * coverage.x0, 4 * coverage.y0, 8 * coverage.x1, 4 * coverage.y1});
    if (IsEmpty(rect))
        return false;
    const int width = coverage.x1 - coverage.x0;
    const __m128 dv = _mm_set1_ps(d);
    return AnyBlock(rect, [&](int bx, int by, unsigned mask) {
        const std::uint32_t word = coverage.mask[(by - coverage.y0) * width + (bx >> 1) - coverage.x0];
        mask &= (word >> (16 * (bx & 1))) & 0xFFFF;
        if (mask != 0 && depth != nullptr)
            mask &= ReachingLanes(Block(depth, bx, by), dv);
        return mask != 0;
    });
}

namespace
{
// The lanes of a block row whose bits are set in a 4-bit nibble.
inline __m128 NibbleLanes(unsigned nibble)
{
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(nibble)), bits), bits));
}

void RaiseBlock(float* block, unsigned mask, __m128 d)
{
    for (int r = 0; r < 4; ++r, mask >>= 4)
    {
        const unsigned nibble = mask & 15;
        if (nibble == 0)
            continue;
        float* row = block + 4 * r;
        const __m128 old = _mm_load_ps(row);
        _mm_store_ps(row, Select(NibbleLanes(nibble), _mm_max_ps(old, d), old));
    }
}
} // namespace

void WriteDepthUnderCoverage(DepthTarget& target, const CoverageRect& coverage, float d)
{
    if (IsEmpty(coverage))
        return;
    // Every pixel under the target's maximum so far: a full unit takes d as it is.
    const bool above = d >= target.maximum;
    if (d > target.maximum)
        target.maximum = d;
    const __m128 dv = _mm_set1_ps(d);
    const int width = coverage.x1 - coverage.x0;
    for (int uy = coverage.y0; uy < coverage.y1; ++uy)
        for (int ux = coverage.x0; ux < coverage.x1; ++ux)
        {
            const std::uint32_t word = coverage.mask[(uy - coverage.y0) * width + (ux - coverage.x0)];
            if (word == 0)
                continue;
            float* left = target.depth + 512 * uy + 32 * ux;
            if (word == 0xFFFFFFFFu && above)
            {
                for (int i = 0; i < 32; i += 4)
                    _mm_store_ps(left + i, dv);
                continue;
            }
            RaiseBlock(left, word & 0xFFFF, dv);
            RaiseBlock(left + 16, word >> 16, dv);
        }
}

void FillDepthRect(float* depth, const PixelRect& rect, float value)
{
    const __m128 v = _mm_set1_ps(value);
    for (int by = rect.y0 >> 2; by < rect.y1 >> 2; ++by)
        for (int bx = rect.x0 >> 2; bx < rect.x1 >> 2; ++bx)
        {
            float* block = depth + 512 * by + 16 * bx;
            for (int i = 0; i < 16; i += 4)
                _mm_store_ps(block + i, v);
        }
}

void MinimumDepthRect(float* out, const float* in, const PixelRect& rect)
{
    for (int by = rect.y0 >> 2; by < rect.y1 >> 2; ++by)
        for (int bx = rect.x0 >> 2; bx < rect.x1 >> 2; ++bx)
        {
            float* o = out + 512 * by + 16 * bx;
            const float* i = in + 512 * by + 16 * bx;
            for (int k = 0; k < 16; k += 4)
                _mm_store_ps(o + k, _mm_min_ps(_mm_load_ps(o + k), _mm_load_ps(i + k)));
        }
}
} // namespace occlusion

int TestBoxVisibility(const void* raw, const float minimum[3], const float maximum[3], int flags)
{
    using namespace occlusion;
    if (raw == nullptr || minimum == nullptr || maximum == nullptr)
        return 1;
    const OcclusionBuffer& buffer = *AlignRecord<const OcclusionBuffer>(const_cast<void*>(raw), kBufferAlignment);
    // A buffer no query filled has no view to test against: nothing is hidden.
    if (!buffer.valid)
        return 1;
    ScopedExceptionMasks masks;
    const Box box = {{minimum[0], minimum[1], minimum[2]}, {maximum[0], maximum[1], maximum[2]}};
    if (!BoxVisibleInBuffer(buffer, box))
        return 0;
    if ((flags & 1) && BoxFullyVisibleInBuffer(buffer, box))
        return 3;
    return 1;
}
