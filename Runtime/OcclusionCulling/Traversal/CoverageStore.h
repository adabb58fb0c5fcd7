#pragma once
// The camera traversal's coverage: which pixels of the grid a cell can be
// seen through, as CoverageRect masks (Buffer/DepthBuffer.h) whose words live
// in a store of 1,024 granules of 32 bytes taken from the query's scratch.
// When the store is full a mask falls back to the shared full mask: every
// pixel of its rectangle counts as open, so the answer errs towards visible.
//
//   CoverageStore* store = CreateCoverageStore(scope);
//   CoverageRect target = {};
//   if (GrowCoverage(*store, target, portalRect))
//       added = OrCoverage(target, portalRect, source);

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"

#include <cstdint>

namespace occlusion
{
struct QueryAccessScope;

constexpr int kCoverageGranules = 1024;
constexpr int kGranuleBytes = 32;
// The words of the whole grid: 16 units of 8 pixels by 32 of 4.
constexpr int kFullMaskWords = (kGridSize / 8) * (kGridSize / 4);

struct CoverageStore
{
    // One bit per granule (set: in use), then a word of all ones that ends
    // every search; the rest of the 160-byte header is unused.
    std::uint32_t bitmap[kCoverageGranules / 32];
    std::uint32_t endMarker;
    std::uint32_t headerRest[7];
    alignas(16) std::uint32_t granules[kCoverageGranules][kGranuleBytes / 4];
    alignas(16) std::uint32_t fullMask[kFullMaskWords];
};

// Null when the scratch cannot hold it.
CoverageStore* CreateCoverageStore(QueryAccessScope& scope);
void ResetCoverageStore(CoverageStore& store);

// The first run of count free granules, or -1.
int FindFreeGranules(const CoverageStore& store, int count);
std::uint32_t* AllocateGranules(CoverageStore& store, int count);
void FreeGranules(CoverageStore& store, const std::uint32_t* words, int count);
inline int GranulesFor(const CoverageRect& rect)
{
    return (CoverageWords(rect) * 4 + kGranuleBytes - 1) / kGranuleBytes;
}

// The units of a pixel rectangle: x0 / 8 .. (x1 + 7) / 8, y0 / 4 .. (y1 + 3) / 4.
CoverageRect CoverageUnits(const PixelRect& pixels);
// Sets the rectangle's units and takes its words (not cleared); when the
// store is full, the rectangle refers to the shared full mask and the
// answer is false.
bool AllocateCoverage(CoverageStore& store, CoverageRect& rect, const PixelRect& pixels);
// Makes the rectangle hold the pixels, keeping its open pixels: cleared words
// for a rectangle without any, nothing when they lie inside already, else
// the union's words with the old ones copied in (the old granules given
// back). False when the store is full: the rectangle is then the union over
// the shared full mask.
bool GrowCoverage(CoverageStore& store, CoverageRect& rect, const PixelRect& pixels);
// Copies the source's words over the part of both rectangles they share.
void CopyCoverage(CoverageRect& destination, const CoverageRect& source);
// Gives the rectangle's granules back (not those of the full mask) and empties it.
void ReleaseCoverage(CoverageStore& store, CoverageRect& rect);
// The source's open pixels inside the pixel rectangle, ORed into the
// destination (which holds the rectangle); true when a bit changed.
bool OrCoverage(CoverageRect& destination, const PixelRect& pixels, const CoverageRect& source);

// A portal's screen quadrilateral: corners in grid pixels (x = 64 + 64 x/w).
struct PortalEdges
{
    float x[4];
    float y[4];
};
// How RasterisePortalCoverage walks the rectangle: by its size (automatic),
// or forced, for the tests that compare the three.
enum RasterPath
{
    kRasterAutomatic,
    kRasterDirect,
    kRasterBlockShortcut,
    kRasterTiles,
};
// Sets in the destination every pixel of the rectangle that the source
// covers and whose centre lies inside the quadrilateral, its edges moved
// outwards by half a pixel's gradient and 0.01 so that every pixel it
// touches counts; true when a bit changed. The winding is found from the
// corners; a quadrilateral without area covers the whole rectangle.
bool RasterisePortalCoverage(CoverageRect& destination, const PortalEdges& edges, const PixelRect& pixels,
                             const CoverageRect& source, RasterPath path = kRasterAutomatic);
} // namespace occlusion
