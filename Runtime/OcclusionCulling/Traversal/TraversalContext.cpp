/*
 * Builds the state of a camera traversal in the query's scratch: pools, the tile set, the cell
 * states and values derived once from the view and the data. A context that was created must be
 * handed to ReleaseTraversalContext, which tears the scope down to the mark taken at the start.
 */
#include "Runtime/OcclusionCulling/Traversal/TraversalContext.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <cstring>

namespace occlusion
{
TraversalContext* CreateTraversalContext(QueryAccessScope& scope, const ViewRecord& view, float lodScale,
                                         const LevelOfDetailParameters* parameters)
{
    const ContextMark mark = MarkContext(scope);
    TraversalContext* context = static_cast<TraversalContext*>(ScopeAllocate(scope, sizeof(TraversalContext)));
    if (context == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(context), 0, sizeof(TraversalContext));
    TraversalContext& c = *context;
    c.mark = mark;
    c.scope = &scope;
    c.query = scope.query;
    c.data = scope.query->data;
    c.view = &view;
    const VisibilityData& data = *c.data;

    RegisterPool(scope, c.cellRecords, sizeof(CellRecord), nullptr, 0);
    RegisterPool(scope, c.cellExtras, 8, nullptr, 0);
    for (PoolRegistration& stack : c.stacks)
        RegisterPool(scope, stack, 0, nullptr, 0);

    // The tile set: a 16-byte header holding its word count, then the bits.
    const std::uint32_t words = (std::uint32_t(TileTreeNodeCount(data)) + 31) / 32;
    // 100 nodes need 4 words, so 16 + 16 = 32 bytes; tileSet points just past the header.
    std::uint32_t* header = static_cast<std::uint32_t*>(ScopeAllocate(scope, 16 + std::size_t(words) * 4));
    c.cellStates = static_cast<std::uint16_t*>(ScopeAllocate(scope, (kMaxTileCells + 1) * sizeof(std::uint16_t)));
    // One check covers both allocations, and the teardown also gives up the context allocated
    // before them.
    if (header == nullptr || c.cellStates == nullptr)
    {
        TearDownContext(scope, mark);
        return nullptr;
    }
    header[0] = words;
    header[1] = header[2] = header[3] = 0;
    c.tileSet = header + 4;
    c.tileSetWords = words;
    std::memset(c.tileSet, 0, std::size_t(words) * 4);
    std::memset(c.cellStates, 0, (kMaxTileCells + 1) * sizeof(std::uint16_t));

    const Plane& nearPlane = view.planes[kNearPlane];
    // Records the sign of each component of the near plane's normal, with zero counted as
    // positive.
    for (int a = 0; a < 3; ++a)
        c.directionPositive[a] = nearPlane[a] >= 0.0f;
    // If these three terms are zero, clip w is the same for every point, as in an orthographic
    // projection.
    c.perspective = view.clip(3, 0) != 0.0f || view.clip(3, 1) != 0.0f || view.clip(3, 2) != 0.0f;

    c.objectBoxes = Section<float>(data, data.objectBoxes);
    c.distances = MakeDistanceRule(data, view.eye, parameters);
    const float scale = LevelOfDetailScale(parameters);
    const float base = data.baseDistance / scale;
    // The larger of the scaled base distance and lodScale, unless the test below replaces it.
    c.lodDistance = base > lodScale ? base : lodScale;
    const Vec3 reference = c.distances.reference;
    // When distance records exist and distances are measured from a point other than the eye, -1
    // takes the place of the computed distance.
    if (c.distances.records &&
        (reference.x != view.eye.x || reference.y != view.eye.y || reference.z != view.eye.z))
        c.lodDistance = -1.0f;

    for (int a = 0; a < 3; ++a)
    {
        c.worldMin[a] = data.worldMin[a];
        c.worldMax[a] = data.worldMax[a];
        c.eye[a] = view.eye[a];
        c.reference[a] = reference[a];
    }
    c.worldMin[3] = c.worldMax[3] = c.eye[3] = c.reference[3] = 1.0f;
    // Packs the rectangle into one byte per value, in units of 8 and 4 pixels: 16, 8, 128, 64
    // becomes 2, 2, 16, 16, or 0x10100202. Each quotient must stay below 256 or it would spill
    // into the next byte.
    c.jobUnits = std::uint32_t(view.jobRect[0] / 8) | std::uint32_t(view.jobRect[1] / 4) << 8 |
                 std::uint32_t(view.jobRect[2] / 8) << 16 | std::uint32_t(view.jobRect[3] / 4) << 24;
    return context;
}

void ReleaseTraversalContext(TraversalContext& context)
{
    TearDownContext(*context.scope, context.mark);
}
} // namespace occlusion
