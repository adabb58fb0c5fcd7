/*
 * Casts one ray through each pixel of the job rectangle and walks it depth-first over the cells,
 * reporting clusters and objects to the writer and a depth per pixel. RunRayCast creates one
 * RayContext in the query's scratch, has RayCaster locate the eye's cell once, then reuses both
 * for each pixel. A cast aims the ray, seeds the stack with the start cell and pops cells, whose
 * portals push further cells, until the stack is empty. The stack, the visited bits and t live in
 * the context, so one ray must be finished before the next is aimed.
 */
#include "Runtime/OcclusionCulling/Traversal/RayCast.h"

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"

#include <cstring>

namespace occlusion
{
namespace
{
// Boxes grow by this much per unit of their distance from the eye, so that
// rounding never lets a ray slip between two boxes that share a face.
constexpr float kRaySpread = 1e-5f;
// Rays whose cells are cleared one by one; longer walks clear all bits.
constexpr int kRememberedCells = 64;

// Takes a point from clip space back to the world; u and v run from -1 to 1 and z = 1 is the far
// plane. A homogeneous w of zero leaves the coordinates undivided.
Vec3 Unproject(const Matrix& inverse, float u, float v, float z)
{
    float h[4];
    TransformPoint4(inverse, {u, v, z}, h);
    const float w = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
    return {h[0] * w, h[1] * w, h[2] * w};
}

// Projects a world point with just the clip z and w rows and returns z / w. A clip z that is zero,
// negative or NaN gives 0, and so does a negative quotient.
float DepthAt(const RayContext& ray, const Vec3& p)
{
    const float* z = ray.depthRows[0];
    const float* w = ray.depthRows[1];
    const float clipZ = z[0] * p.x + z[1] * p.y + z[2] * p.z + z[3];
    const float clipW = w[0] * p.x + w[1] * p.y + w[2] * p.z + w[3];
    if (!(clipZ > 0.0f))
        return 0.0f;
    const float d = clipZ / clipW;
    return d > 0.0f ? d : 0.0f;
}

// Index 70 is bit 6 of word 2. There is no range check here, so the index must lie within the
// visited words.
bool Visited(const RayContext& ray, int global)
{
    return (ray.visited[unsigned(global) >> 5] & (1u << (unsigned(global) & 31))) != 0;
}
} // namespace

RayContext* CreateRayContext(QueryAccessScope& scope, const ViewRecord& view, const LevelOfDetailParameters* parameters)
{
    // Taken before the first allocation, so that tearing down to this mark covers the context
    // itself as well as what follows it.
    const ContextMark mark = MarkContext(scope);
    RayContext* ray = static_cast<RayContext*>(ScopeAllocate(scope, sizeof(RayContext)));
    if (ray == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(ray), 0, sizeof(RayContext));
    ray->mark = mark;
    ray->scope = &scope;
    ray->query = scope.query;
    ray->data = scope.query->data;
    ray->view = &view;
    ray->eye = view.eye;
    ray->distances = MakeDistanceRule(*ray->data, view.eye, parameters);
    InvertMatrix(ray->inverseClip, view.clip);
    const Vec3 centre = Unproject(ray->inverseClip, 0.0f, 0.0f, 1.0f);
    // A pixel is 2 / kGridSize wide in clip space, so 1 / kGridSize from the centre is half a
    // pixel.
    ray->halfPixel[0] = Unproject(ray->inverseClip, 1.0f / kGridSize, 0.0f, 1.0f) - centre;
    ray->halfPixel[1] = Unproject(ray->inverseClip, 0.0f, 1.0f / kGridSize, 1.0f) - centre;
    for (int c = 0; c < 4; ++c)
    {
        ray->depthRows[0][c] = view.rows[2][c];
        ray->depthRows[1][c] = view.rows[3][c];
    }
    const VisibilityData& data = *ray->data;
    ray->objectBoxes = Section<float>(data, data.objectBoxes);
    RegisterPool(scope, ray->objectBoxPool, 24, ray->objectBoxes, ray->objectBoxes ? data.objectCount : 0);
    RegisterPool(scope, ray->distancePool, 32, ray->distances.records, ray->distances.records ? data.objectCount : 0);

    // One bit per cell of the data: the cell base table's last entry is the total.
    const std::uint32_t* bases = Section<std::uint32_t>(data, data.cellBases);
    const std::uint64_t cells = bases ? bases[data.tileCount] : 0;
    // Rounds up to whole words: 100 cells need (100 + 31) / 32 = 4. The extra word allocated below
    // keeps the size above zero when there are no cells.
    ray->visitedWords = static_cast<std::uint32_t>((cells + 31) / 32);
    ray->visited = static_cast<std::uint32_t*>(ScopeAllocate(scope, std::size_t(ray->visitedWords) * 4 + 4));
    if (ray->visited == nullptr)
    {
        TearDownContext(scope, mark);
        return nullptr;
    }
    std::memset(ray->visited, 0, std::size_t(ray->visitedWords) * 4 + 4);
    for (RayStackEntry& entry : ray->stack)
        entry = {-1, -1, -1, -1};
    const float s = LevelOfDetailScale(parameters);
    ray->distances.scaleSquared = s * s;
    return ray;
}

void ReleaseRayContext(RayContext& ray)
{
    TearDownContext(*ray.scope, ray.mark);
}

// The direction keeps its full length, so t = 1 is farPoint itself. A zero component gets
// kFloatMax as its inverse, but the box and portal tests handle that case before they would use
// it. Resetting t makes each ray's depth start again from the eye.
void AimRay(RayContext& ray, const Vec3& farPoint)
{
    ray.direction = farPoint - ray.eye;
    for (int a = 0; a < 3; ++a)
        ray.inverse[a] = ray.direction[a] != 0.0f ? 1.0f / ray.direction[a] : kFloatMax;
    const float squared = Dot(ray.direction, ray.direction);
    ray.inverseLengthSquared = squared > 0.0f ? 1.0f / squared : 0.0f;
    ray.t = 0.0f;
}

// Intersects the t intervals of the three axes. The caller must set entry, and starting it at 0
// rejects boxes wholly behind the eye; exit is overwritten. With the eye at x = 0 and a direction
// of 10 along x, a box from 20 to 30 gives about t = 2 to 3. After false, both may be only partly
// updated.
bool RayBoxInterval(const RayContext& ray, const Box& box, float& entry, float& exit)
{
    float reach = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float far = std::fmax(std::fabs(box.min[a] - ray.eye[a]), std::fabs(box.max[a] - ray.eye[a]));
        reach = far > reach ? far : reach;
    }
    // reach is the largest distance along one axis from the eye to a box face, so a box reaching
    // 1000 units away grows by 0.01 on each side.
    const float grow = kRaySpread * reach;
    exit = kFloatMax;
    for (int a = 0; a < 3; ++a)
    {
        const float low = box.min[a] - grow, high = box.max[a] + grow;
        const float origin = ray.eye[a];
        // A ray parallel to these two faces misses unless the eye lies between them; if it does,
        // this axis puts no limit on the interval.
        if (ray.direction[a] == 0.0f)
        {
            if (!(origin >= low && origin <= high))
                return false;
            continue;
        }
        float t0 = (low - origin) * ray.inverse[a];
        float t1 = (high - origin) * ray.inverse[a];
        // A negative direction component meets the high face first.
        if (t0 > t1)
        {
            const float swap = t0;
            t0 = t1;
            t1 = swap;
        }
        entry = t0 > entry ? t0 : entry;
        exit = t1 < exit ? t1 : exit;
    }
    return entry <= exit;
}

void InitRayWalk(RayWalk& walk, RayContext& ray, const Vec3& origin, const VisibilityData& data)
{
    walk = {};
    walk.ray = &ray;
    walk.origin = origin;
    walk.cellBases = Section<std::uint32_t>(data, data.cellBases);
    walk.tileCount = data.tileCount;
    // No entry has tile -1, so the first one popped forces a SelectRayTile.
    walk.tile = -1;
    QueryAccessScope& scope = *ray.scope;
    RegisterPool(scope, walk.wordPool, 4, walk.cellBases, walk.cellBases ? data.tileCount + 1 : 0);
    // Registered empty; SelectRayTile points it at the records of the tile it enters.
    RegisterPool(scope, walk.cellPool, sizeof(CellRecord), nullptr, 0);
    RegisterPool(scope, walk.extraPool, 8, nullptr, 0);
    InitPooledRange(walk.portals, scope, nullptr, 0, 0);
}

bool SelectRayTile(RayWalk& walk, int tile)
{
    const TileBlock* block = FetchTile(*walk.ray->query, tile).block;
    // The walk keeps its previous tile and block on failure, so the caller must skip the entry.
    if (block == nullptr)
        return false;
    walk.tile = tile;
    walk.block = block;
    walk.tileBox = TileBox(*block);
    walk.tolerance = block->tolerance;
    for (int a = 0; a < 3; ++a)
    {
        const float extent = walk.tileBox.max[a] - walk.tileBox.min[a];
        // Puts the eye on the same integer scale as the portal planes: 50 units into a tile 200
        // wide is 16383.75, truncated to 16383.
        walk.eyeQuantised[a] = TruncateClamped(65535.0f / extent * (walk.origin[a] - walk.tileBox.min[a]));
    }
    walk.cellPool.base = TileSection<CellRecord>(*block, block->cellRecords);
    walk.cellPool.count = walk.cellPool.base ? std::uint32_t(TileCellCount(*block)) : 0;
    return true;
}

bool VisitCell(RayWalk& walk, const RayStackEntry& entry)
{
    RayContext& ray = *walk.ray;
    // A cell can be on the stack twice, pushed through two portals before it was entered, so its
    // bit is tested again here. The range tests come first because they guard the read in Visited.
    if (entry.global < 0 || std::uint32_t(entry.global >> 5) >= ray.visitedWords || Visited(ray, entry.global))
        return false;
    ray.visited[unsigned(entry.global) >> 5] |= 1u << (unsigned(entry.global) & 31);
    const CellRecord* cells = TileSection<CellRecord>(*walk.block, walk.block->cellRecords);
    if (cells == nullptr || entry.cell < 0 || entry.cell >= TileCellCount(*walk.block))
        return false;
    walk.cell = &cells[entry.cell];
    // Portal records take 16 bytes each and a cell's records are contiguous, so a firstPortal of 5
    // starts 80 bytes into the section. A tile without the section gets an empty range.
    SetPooledRange(walk.portals, walk.block, walk.block->portalRecords + 16 * walk.cell->firstPortal,
                   walk.block->portalRecords ? walk.cell->portalCount : 0);
    ++walk.cellsEntered;
    return true;
}

namespace
{
// Where the ray meets an ordinary (or exit) portal's plane, inside its
// rectangle grown in-plane by the tile's tolerance.
bool RayCrossesPortal(const RayWalk& walk, const PortalRecord& portal)
{
    const RayContext& ray = *walk.ray;
    const int axis = PortalAxis(portal);
    if (ray.direction[axis] == 0.0f)
        return false;
    Vec3 quad[4];
    PortalQuad(portal, walk.tileBox, walk.tolerance, quad);
    const float t = (quad[0][axis] - ray.eye[axis]) * ray.inverse[axis];
    // Written as a negation so that a NaN is rejected along with planes behind the eye.
    if (!(t >= 0.0f))
        return false;
    const Vec3 p = ray.eye + ray.direction * t;
    // The two in-plane axes follow the portal's axis cyclically: axis 1 gives u = 2 and v = 0. The
    // test below relies on corners 0 and 2 being the low and high ones on both.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    return p[u] >= quad[0][u] && p[u] <= quad[2][u] && p[v] >= quad[0][v] && p[v] <= quad[2][v];
}

// Casts rays one after another on a shared context. Start must return kQueryOK before the first
// Cast, which copies the entry it stored; Depth and Draw read the ray as the latest Cast left it.
// The walk's current tile carries over between casts, so a ray starting in the tile where the last
// one ended needs no new selection.
class RayCaster
{
public:
    RayCaster(QueryAccessScope& scope, ResultWriter& writer, RayContext& ray)
        : m_Scope(scope), m_Writer(writer), m_Ray(ray), m_Data(*ray.data)
    {
        InitRayWalk(m_Walk, ray, ray.eye, m_Data);
    }

    // The eye's cell, found once.
    int Start()
    {
        const CellLocation at = LocateCell(m_Scope, m_Ray.eye);
        if (at.tile < 0 || at.cell < 0)
            return kQueryOutsideVolume;
        const TileBlock* block = TileBlockOf(*m_Scope.query, at.tile);
        if (block == nullptr || TileClusterCount(*block) == 0)
            return kQueryInvalidArgument;
        // FollowPortal indexes this table without a test of its own and relies on this one.
        if (m_Walk.cellBases == nullptr)
            return kQueryMissingTile;
        // The tag of 0 is replaced with the pixel in Cast. Cell 7 of a tile whose base is 120 has
        // the global index 127.
        m_Ray.start = {0, at.tile, at.cell, int(m_Walk.cellBases[at.tile] + std::uint32_t(at.cell))};
        return kQueryOK;
    }

    void Cast(int x, int y)
    {
        // Adding 0.5 aims at the pixel's centre: x = 0 gives u = 1 / kGridSize - 1, half a pixel
        // inside the grid's edge.
        const float u = (float(x) + 0.5f) / float(kGridSize) * 2.0f - 1.0f;
        const float v = (float(y) + 0.5f) / float(kGridSize) * 2.0f - 1.0f;
        AimRay(m_Ray, Unproject(m_Ray.inverseClip, u, v, 1.0f));
        m_Ray.stack[0] = m_Ray.start;
        m_Ray.stack[0].tag = y * kGridSize + x;
        m_Ray.stackCount = 1;
        m_Walk.cellsEntered = 0;
        Walk();
        ForgetCells();
    }

    float Depth() const
    {
        // A t of 1 or more lies on or past the far plane, or was set by an exit portal. Below
        // that, t is a fraction of the ray and not a depth, so the point has to be projected.
        if (m_Ray.t >= 1.0f)
            return 1.0f;
        return DepthAt(m_Ray, m_Ray.eye + m_Ray.direction * m_Ray.t);
    }

    void Draw(DiagnosticsSink& sink) const
    {
        static const float kRay[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        static const float kHit[4] = {0.5f, 1.0f, 0.5f, 1.0f};
        const float t = m_Ray.t;
        const Vec3 hit = m_Ray.eye + m_Ray.direction * t;
        sink.DrawLine(&m_Ray.eye.x, &hit.x, kRay);
        // The offsets were measured at t = 1 and shrink linearly towards the eye, so at t = 0.5
        // the square is half as wide as at the far plane.
        const Vec3 across = m_Ray.halfPixel[0] * t, up = m_Ray.halfPixel[1] * t;
        const Vec3 corners[4] = {hit - across - up, hit + across - up, hit + across + up, hit - across + up};
        float quad[4][3];
        for (int i = 0; i < 4; ++i)
            for (int a = 0; a < 3; ++a)
                quad[i][a] = corners[i][a];
        sink.DrawQuadrilateral(quad, kHit);
    }

private:
    void Walk()
    {
        while (m_Ray.stackCount > 0)
        {
            // Copied, not referenced, because the portals followed below push over the slot just
            // popped while the tag is still needed.
            const RayStackEntry entry = m_Ray.stack[--m_Ray.stackCount];
            if (entry.tile != m_Walk.tile && !SelectRayTile(m_Walk, entry.tile))
                continue;
            if (!VisitCell(m_Walk, entry))
                continue;
            // cellsEntered already counts this cell, hence the - 1. Cells past the limit go
            // unrecorded, since ForgetCells then clears the whole array.
            if (m_Walk.cellsEntered <= kRememberedCells)
                m_Entered[m_Walk.cellsEntered - 1] = entry.global;
            const CellRecord& cell = *m_Walk.cell;
            if (m_Writer.clusters)
                ForEachCellCluster(m_Data, *m_Walk.block, cell, [&](int cluster) { ReportCluster(m_Writer, cluster); });
            if (m_Writer.objects)
                ForEachCellObject(m_Data, cell, [&](int object) { TestObject(object); });
            std::uint16_t q[6];
            UnpackCellBox(cell, q);
            float entryT = 0.0f, exitT;
            // t only grows, so it ends at the farthest exit among the cells entered, whatever
            // order the stack yields them in.
            if (RayBoxInterval(m_Ray, DequantiseBox(q, m_Walk.tileBox), entryT, exitT) && exitT > m_Ray.t)
                m_Ray.t = exitT;
            // FollowPortal only pushes entries and does not switch tile or cell, so this range
            // stays valid throughout the loop.
            for (const PortalRecord& portal : m_Walk.portals)
                FollowPortal(portal, entry.tag);
        }
    }

    void TestObject(int object)
    {
        if (!ObjectOpen(m_Writer, object) || m_Ray.objectBoxes == nullptr)
            return;
        // Six floats per object, the minimum corner first: object 10 starts at float 60.
        const float* f = m_Ray.objectBoxes + 6 * std::size_t(object);
        const Box box = {{f[0], f[1], f[2]}, {f[3], f[4], f[5]}};
        float entry = 0.0f, exit;
        // The hit is not compared with the cell's own interval, so an object listed in the cell
        // counts wherever the ray meets its box. The ray is not cut off at t = 1 either; the view
        // test below is a separate condition.
        if (!RayBoxInterval(m_Ray, box, entry, exit))
            return;
        if (!ObjectInDistanceRange(m_Ray.distances, object) || !BoxIntersectsView(*m_Ray.view, box))
            return;
        ReportObject(m_Writer, object);
    }

    void FollowPortal(const PortalRecord& portal, int tag)
    {
        if (portal.word[0] & kPortalRaySkip)
            return;
        const int axis = PortalAxis(portal);
        // A larger value names no coordinate axis and would index past the three-element arrays
        // used below.
        if (axis > 2)
            return;
        if (!IsBoxPortal(portal))
        {
            // Only portals the eye looks through (or lies on).
            const int eye = m_Walk.eyeQuantised[axis], plane = PortalPlane(portal);
            // A positive portal is followed while the eye is at or below its plane, another while
            // it is at or above. With eye and plane both at 16383, either kind passes.
            if (PortalPositive(portal) ? eye > plane : eye < plane)
                return;
            if (!RayCrossesPortal(m_Walk, portal))
                return;
        }
        if (IsExitPortal(portal))
        {
            // Every face of a tile is open: the ray leaves the volume.
            if (m_Ray.t < 1.0f)
                m_Ray.t = 1.0f;
            return;
        }
        if (IsBoxPortal(portal) && !GatesOpen(*m_Scope.query, portal))
            return;
        const int tile = int(PortalTarget(portal)), cell = int(PortalTargetCell(portal));
        const int global = int(m_Walk.cellBases[tile] + std::uint32_t(cell));
        // This saves pushing cells already entered. When the stack is full the target is dropped
        // and the walk goes on with the entries it holds.
        if (Visited(m_Ray, global) || m_Ray.stackCount == kRayStackEntries)
            return;
        m_Ray.stack[m_Ray.stackCount++] = {tag, tile, cell, global};
    }

    // Clears the ray's visited bits: one by one after a short walk.
    void ForgetCells()
    {
        if (m_Walk.cellsEntered > kRememberedCells)
        {
            std::memset(m_Ray.visited, 0, std::size_t(m_Ray.visitedWords) * 4);
            return;
        }
        // Zeroing the whole word is enough, because any other bits in it were set by this same
        // ray.
        for (int i = 0; i < m_Walk.cellsEntered; ++i)
            m_Ray.visited[unsigned(m_Entered[i]) >> 5] = 0;
    }

    QueryAccessScope& m_Scope;
    ResultWriter& m_Writer;
    RayContext& m_Ray;
    const VisibilityData& m_Data;
    RayWalk m_Walk;
    // Global indices of the cells the current ray entered; only the first cellsEntered entries are
    // meaningful.
    int m_Entered[kRememberedCells];
};
} // namespace

int RunRayCast(QueryAccessScope& scope, ResultWriter& writer, const ViewRecord& view,
               const LevelOfDetailParameters* parameters)
{
    RayContext* ray = CreateRayContext(scope, view, parameters);
    if (ray == nullptr)
        return kQueryOutOfMemory;
    RayCaster caster(scope, writer, *ray);
    const int error = caster.Start();
    // From here on each return has to release the context, which the caster refers to but does not
    // own.
    if (error != kQueryOK)
    {
        ReleaseRayContext(*ray);
        return error;
    }
    const PixelRect job = JobRect(view);
    if (writer.outputDepth)
        FillDepthRect(writer.outputDepth, job, 0.0f);
    DiagnosticsSink* sink = (scope.flags & 0x40) ? scope.query->sink : nullptr;
    for (int y = job.y0; y < job.y1; ++y)
        for (int x = job.x0; x < job.x1; ++x)
        {
            caster.Cast(x, y);
            if (writer.outputDepth)
                writer.outputDepth[PixelIndex(x, y)] = caster.Depth();
            if (sink)
                caster.Draw(*sink);
        }
    ReleaseRayContext(*ray);
    return kQueryOK;
}
} // namespace occlusion
