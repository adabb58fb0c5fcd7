#pragma once
// The geometry of carving: one tile's ground polygons, with each obstacle's
// hull cut out of them and what is left re-tiled into convex polygons of at
// most 6 welded vertices that know their neighbours, ready to be written as
// a new tile block:
//
//   CarveClipContext context;
//   context.Init(1.0f / 512);
//   LoadTile(tile, context, centre);
//   if (CutHulls(context, hulls, hullCount)) { CompactVertices(context); BuildNeighbours(context); }
//
// Coordinates are relative to the tile's centre. Vertex indices are 16 bits:
// a context that would pass 65,536 vertices stops welding and says so
// (HasOverflowed), and its tile must not be written. Temporary memory
// ("TempAlloc"), main thread.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

struct NavMeshTile;

struct CarvePlane
{
    Vector3f normal;
    float offset;  // a point p is inside when normal · p + offset < 0
};

struct CarveHull
{
    static constexpr int kMaxPlanes = 12;
    CarvePlane planes[kMaxPlanes];
    int planeCount;
};

struct CarvePoly
{
    std::uint16_t neis[6];   // 0 none, else polygon index + 1
    std::uint16_t verts[6];
    std::uint8_t vertCount;
    std::uint8_t generated;  // 1: made by carving
};

struct CarveClipContext
{
    static constexpr int kBuckets = 4096;
    static constexpr int kMaxVerts = 65536;
    static constexpr std::uint16_t kEnd = 0xFFFF;

    CarveClipContext();
    // cellSize = 1 / trunc(1 / cellBase).
    void Init(float cellBase);
    // The snapped point and its bucket.
    Vector3f QuantizePoint(const Vector3f& p, std::uint32_t* hash) const;
    // The welded vertex at p (0 once the context is full, which HasOverflowed tells).
    std::uint16_t WeldVertex(const Vector3f& p);
    bool HasOverflowed() const { return overflowed; }

    dynamic_array<CarvePoly> polys;
    dynamic_array<std::int32_t> sources;
    dynamic_array<Vector3f> verts;
    std::uint16_t bucketHeads[kBuckets];
    dynamic_array<std::uint16_t> chain;
    float cellSize;
    bool overflowed;
};

// False without a tile or header.
bool LoadTile(const NavMeshTile* tile, CarveClipContext& context, const Vector3f& centre);
// True when at least one polygon was cut.
bool CutHulls(CarveClipContext& context, const CarveHull* hulls, int hullCount);
void CompactVertices(CarveClipContext& context);
void BuildNeighbours(CarveClipContext& context);

// The convex hull of an obstacle's box (the matrix carries its scale), grown
// by the walkable radius and height, relative to centre, with bevels for
// the world axes no box axis covers. False for a degenerate axis.
bool BuildCarveHull(const float* matrix, const Vector3f& halfExtents, const Vector3f& boundsMin,
                    const Vector3f& boundsMax, const Vector3f& centre, float walkableRadius, float walkableHeight,
                    CarveHull& hull);

// A tile block (label "Navigation") of the context's polygons and the
// restored tile's off-mesh connections; null with the reason logged as a
// carving failure (also when the polygons would not fit the mesh's
// references: maxPolys is the mesh's polygon capacity per tile).
unsigned char* WriteCarvedTile(const CarveClipContext& context, const NavMeshTile& tile, const Vector3f& centre,
                               int* size, std::int64_t maxPolys);
