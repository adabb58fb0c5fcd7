#pragma once
// The 128 x 128 depth grid of an OcclusionBuffer and the tests over it: how
// far the view reaches at every pixel (clip z / w; 0 where nothing is seen, 1
// where the view leaves the baked volume), and which boxes can be seen given
// that. Pixels lie in 4 x 4 blocks of 16 floats, blocks in rows of 32, so one
// block row of four pixels is one four-lane load:
//
//   float d = buffer.depthArray[PixelIndex(x, y)];
//
// A 16-bit block mask has bit 4 r + c for column c, row r of its block: the
// same order as the block's floats. The traversal keeps coverage (which
// pixels a cell can be seen through) as such masks, two blocks per 32-bit
// word (CoverageRect).

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"

#include <cstdint>

struct OcclusionBuffer;

namespace occlusion
{
constexpr int kGridPixels = kGridSize * kGridSize;

inline int PixelIndex(int x, int y)
{
    return 512 * (y >> 2) + 16 * (x >> 2) + 4 * (y & 3) + (x & 3);
}

// Pixels x0 <= x < x1, y0 <= y < y1.
struct PixelRect
{
    int x0, y0, x1, y1;
};
inline bool IsEmpty(const PixelRect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}
inline PixelRect ClampRect(const PixelRect& r, const PixelRect& limit)
{
    return {r.x0 > limit.x0 ? r.x0 : limit.x0, r.y0 > limit.y0 ? r.y0 : limit.y0, r.x1 < limit.x1 ? r.x1 : limit.x1,
            r.y1 < limit.y1 ? r.y1 : limit.y1};
}
inline PixelRect JobRect(const ViewRecord& view)
{
    return {view.jobRect[0], view.jobRect[1], view.jobRect[2], view.jobRect[3]};
}

// The block masks of a rectangle's partial border blocks, by the coordinate
// modulo 4 (x1 and y1 exclusive; 0 means the border falls between blocks).
extern const std::uint16_t kLeftEdgeMask[4];
extern const std::uint16_t kRightEdgeMask[4];
extern const std::uint16_t kTopEdgeMask[4];
extern const std::uint16_t kBottomEdgeMask[4];

// Some pixel of the rectangle reaches depth d (d <= its depth); false for an
// empty rectangle. The rectangle is clamped to the grid first.
bool RectangleVisible(const float* depth, PixelRect rect, float d);
// Every pixel of the rectangle reaches depth d; false for an empty rectangle.
bool RectangleFullyVisible(const float* depth, PixelRect rect, float d);

// The box grown by the view's expansion, through the view's matrix, as the
// pixels it may cover: x0 = int(64 + 64 min x), x1 = int(65 + 64 max x) (y
// likewise), clamped into the view's job rectangle. A box that reaches behind
// the eye (a corner with w <= 0) may cover any pixel: the job rectangle.
PixelRect ProjectBoxToGrid(const ViewRecord& view, const Box& box);
// Clip z / w of the box corner nearest along the view (grown by the
// expansion plus margin), and of the farthest one; 0 where z <= 0.
float NearestBoxDepth(const ViewRecord& view, const Box& box, float margin = 0.0f);
float FarthestBoxDepth(const ViewRecord& view, const Box& box, float margin = 0.0f);

// The box against the buffer's view: outside its planes or behind its depth
// at every pixel it covers is hidden (false).
bool BoxVisibleInBuffer(const OcclusionBuffer& buffer, const Box& box);
// The box lies inside every plane and before the depth at every pixel it covers.
bool BoxFullyVisibleInBuffer(const OcclusionBuffer& buffer, const Box& box);

// Coverage: the pixels of a cell's part of the grid, x0 .. x1 in units of 8
// pixels, y0 .. y1 in units of 4, one 32-bit word per unit row by row (the
// left block's mask in the low half). A null mask covers nothing.
struct CoverageRect
{
    std::uint8_t x0, x1, y0, y1;
    std::uint32_t* mask;
};
inline bool IsEmpty(const CoverageRect& c)
{
    return c.mask == nullptr || c.x0 >= c.x1 || c.y0 >= c.y1;
}
inline int CoverageWords(const CoverageRect& c)
{
    return (c.x1 - c.x0) * (c.y1 - c.y0);
}

// Some pixel of the rectangle is open in the coverage and, with a depth
// array, reaches depth d there.
bool CoverageTest(const CoverageRect& coverage, PixelRect rect, const float* depth, float d);

// The depth array a query writes, with the largest depth written to it.
struct DepthTarget
{
    float* depth;
    float maximum;
};
// Every pixel open in the coverage becomes the larger of itself and d.
void WriteDepthUnderCoverage(DepthTarget& target, const CoverageRect& coverage, float d);
// Sets the pixels of a rectangle whose borders are multiples of 4.
void FillDepthRect(float* depth, const PixelRect& rect, float value);
// out = min(out, in) over a rectangle whose borders are multiples of 4.
void MinimumDepthRect(float* out, const float* in, const PixelRect& rect);
} // namespace occlusion

// 0 hidden, 1 visible, 3 fully visible (only when flag bit 0 asks for it), by
// the depth buffer a camera query filled. A buffer no query filled hides
// nothing. Floating-point exceptions are masked for the call.
int TestBoxVisibility(const void* buffer, const float minimum[3], const float maximum[3], int flags);
