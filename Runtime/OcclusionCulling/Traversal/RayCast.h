#pragma once
// The camera query's ray-cast mode: one ray per pixel centre of the job's
// part of the grid, from the eye's cell from cell to cell through the
// portals it crosses. The cells it enters give the clusters, the objects its
// line hits in them the objects, and the parameter at which it leaves the
// last of them the depth (1.0 when it leaves the baked volume). Box portals
// (gates) are followed whenever their gates are open, without testing the
// ray against them.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalSupport.h"

#include <cstdint>

struct LevelOfDetailParameters;
struct VisibilityData;
struct VisibilityQuery;

namespace occlusion
{
struct QueryAccessScope;
struct ResultWriter;
struct ViewRecord;

struct RayStackEntry
{
    int tag;  // the ray's pixel
    int tile;
    int cell;
    int global;  // the cell's index over all tiles (the cell base table)
};
constexpr int kRayStackEntries = 256;

struct RayContext
{
    QueryAccessScope* scope;
    VisibilityQuery* query;
    const VisibilityData* data;
    const ViewRecord* view;
    Vec3 eye;
    DistanceRule distances;
    Matrix inverseClip;
    Vec3 halfPixel[2];  // half a pixel across and up, at the far plane
    float depthRows[2][4];  // clip z and w
    PoolRegistration objectBoxPool;
    PoolRegistration distancePool;
    const float* objectBoxes;
    std::uint32_t* visited;  // one bit per global cell
    std::uint32_t visitedWords;
    RayStackEntry stack[kRayStackEntries];
    int stackCount;
    // The ray: the eye to its far-plane point at t = 1.
    Vec3 direction;
    Vec3 inverse;
    float inverseLengthSquared;
    float t;
    RayStackEntry start;
    ContextMark mark;
};

// The context for the view's camera, its visited bits sized by the data's
// total cell count; null when the scratch cannot hold it.
RayContext* CreateRayContext(QueryAccessScope& scope, const ViewRecord& view,
                             const LevelOfDetailParameters* parameters);
void ReleaseRayContext(RayContext& ray);
// Aims the context's ray from the eye through a point.
void AimRay(RayContext& ray, const Vec3& farPoint);

// Slab test of the ray against the box, grown in proportion to its distance
// from the eye: entry becomes the larger of itself and the box's entry, exit
// the box's exit (at most 3.4028235e38); true when entry <= exit.
bool RayBoxInterval(const RayContext& ray, const Box& box, float& entry, float& exit);

// One ray's walk over the cells: the cell base table, the current tile and
// cell, and the portal records of the cell it entered last.
struct RayWalk
{
    RayContext* ray;
    Vec3 origin;
    const std::uint32_t* cellBases;
    std::uint32_t tileCount;
    PoolRegistration cellPool;
    PoolRegistration extraPool;
    PoolRegistration wordPool;
    PooledRange<PortalRecord> portals;
    const CellRecord* cell;
    int cellsEntered;
    int tile;
    const TileBlock* block;
    Box tileBox;
    float tolerance;
    int eyeQuantised[3];  // the eye in the tile's 16-bit coordinates (may lie outside 0..65535)
};
void InitRayWalk(RayWalk& walk, RayContext& ray, const Vec3& origin, const VisibilityData& data);
// Makes the entry's tile the walk's current one; false for a node without a tile.
bool SelectRayTile(RayWalk& walk, int tile);
// Enters the entry's cell of the current tile once per ray: false when the
// ray has been there (its visited bit was set).
bool VisitCell(RayWalk& walk, const RayStackEntry& entry);

// Runs the mode for the query (the writer open on its result); returns the
// error: 5 for an eye outside every cell, 3 for an eye in a tile without
// cell records, 2 when the scratch runs out.
int RunRayCast(QueryAccessScope& scope, ResultWriter& writer, const ViewRecord& view,
               const LevelOfDetailParameters* parameters);
} // namespace occlusion
