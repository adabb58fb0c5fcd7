/*
 * Turns the serialized tile-set blob into a run-time mesh, a query object and, when needed, a
 * height provider, then answers path, ray and nearest-point questions on them. Reading clears
 * m_Built, and FinishLoading calls Create unless someone built the mesh since. Create starts with
 * Cleanup, so at most one set of the three objects exists. The point queries first snap their
 * source to a polygon with FindNearestPoly, where reference 0 means none was found. CalculatePath
 * leaves snapped end points and polygons in the path, from which CalculateCorners later derives
 * the corners.
 */
#include "Runtime/Navigation/Assets/NavMesh.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Navigation/Assets/NavMeshHeightProvider.h"
#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshSwap.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <cmath>

IMPLEMENT_CLASS(NavMesh)

namespace
{
// The budget of the single UpdatePathSearch call in CalculatePath, which runs the search in one go
// rather than in slices.
constexpr int kMaxPathIterations = 65535;
// How much the provider raises a point before it looks for the ground under it, in climbs.
constexpr float kVerticalRangeInClimbs = 1.05f;

bool IsFinitePoint(const Vector3f& p)
{
    return IsFinite(p.x) && IsFinite(p.y) && IsFinite(p.z);
}

float Distance(const Vector3f& a, const Vector3f& b)
{
    const Vector3f d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}
} // namespace

// The null pointers matter: Create begins with Cleanup, which reads all three.
NavMesh::NavMesh(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_QueryExtents(0, 0, 0), m_MeshData(kMemDynamicArray), m_Heightmaps(kMemDynamicArray),
      m_Mesh(nullptr), m_Query(nullptr), m_HeightProvider(nullptr), m_Built(false)
{
}

NavMesh::~NavMesh()
{
    Cleanup();
}

template <class TransferFunction>
void NavMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MeshData, "m_MeshData");
    // Data of the other byte order becomes the machine's once read; an absent
    // field leaves the blob as it was (already converted).
    if constexpr (TransferFunction::IsReading())
    {
        // Only the safe binary reader can tell that the field was absent; for the other readers it
        // counts as stored. Swapping a blob that was not just read would turn converted data back
        // into the wrong byte order.
        bool stored = true;
        if constexpr (TransferFunction::IsSafeBinaryRead())
            stored = transfer.ActiveTypeHasField("m_MeshData");
        if (stored && transfer.ConvertEndianess() && !m_MeshData.empty() &&
            !dtNavMeshSetSwapEndian(m_MeshData.data(), int(m_MeshData.size())))
            ErrorString("!dtNavMeshSetSwapEndian (&data[0], data.size ())");
    }
    transfer.Transfer(m_Heightmaps, "m_Heightmaps");
    // The blob may have changed, so FinishLoading must build again. Objects of an earlier build
    // stay until Create cleans them up.
    if constexpr (TransferFunction::IsReading())
        m_Built = false;
}
IMPLEMENT_OBJECT_SERIALIZE(NavMesh)

void NavMesh::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The level's settings finish loading first and may have built it already:
    // building again would drop the crowd they just made on it.
    if (!m_Built)
        Create();
}

void NavMesh::SetMeshData(const std::uint8_t* data, size_t size)
{
    // Changes the blob only. Neither m_Built nor the built objects are touched, so the caller has
    // to run Create, and the bytes must already be in the machine's order.
    m_MeshData.assign(data, data + size);
}

const HeightProvider* NavMesh::GetHeightProvider() const
{
    return m_HeightProvider;
}

void NavMesh::Cleanup()
{
    // The manager is told while the mesh still exists, because it has to find and drop what it
    // made on it.
    if (m_Mesh)
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->OnNavMeshDestroyed(m_Mesh);
    // The query goes first, since it was given pointers to both the provider and the mesh.
    // Resetting each pointer lets Cleanup run again, as it does when Create fails and the
    // destructor follows.
    DestroyNavMeshQuery(m_Query);
    m_Query = nullptr;
    ZARVO_DELETE(m_HeightProvider, kMemNavigation);
    m_HeightProvider = nullptr;
    ZARVO_DELETE(m_Mesh, kMemNavigation);
    m_Mesh = nullptr;
}

void NavMesh::Create()
{
    Cleanup();
    // Set before the outcome is known, so an empty or unreadable blob also counts as built and
    // FinishLoading does not try it again.
    m_Built = true;
    if (m_MeshData.empty())
        return;
    m_Mesh = ZARVO_NEW(TiledNavMesh, kMemNavigation)();
    // The size is checked before the cast, as LoadTileSet takes an int and a larger size would not
    // fit.
    if (m_Mesh == nullptr || m_MeshData.size() > size_t(0x7FFFFFFF) ||
        NavStatusFailed(m_Mesh->LoadTileSet(m_MeshData.data(), int(m_MeshData.size()))))
    {
        ErrorString("Creating NavMesh failed");
        Cleanup();
        return;
    }
    if (m_Mesh->GetMaxTiles() == 0)
    {
        Cleanup();
        return;
    }
    m_Query = CreateNavMeshQuery(m_Mesh, kQueryNodes);
    if (m_Query == nullptr)
    {
        ErrorString("Creating NavMesh failed");
        Cleanup();
        return;
    }
    // Slot 0 exists because GetMaxTiles is not zero here, but it may hold no tile, which shows as
    // a null header. The query stays usable then, with default extents and no provider.
    const NavMeshTileHeader* header = m_Mesh->GetTile(0)->header;
    if (header == nullptr)
    {
        m_QueryExtents = Vector3f(1, 1, 1);
        return;
    }
    // With a radius of 0.5 and a height of 2, a point finds polygons up to 0.5 away sideways and 2
    // above or below.
    m_QueryExtents = Vector3f(header->walkableRadius, header->walkableHeight, header->walkableRadius);
    // Tile 0 decides for the whole set. A provider is made when its flag says that detail heights
    // are missing, or when there are terrains to ask.
    if (!(header->flags & kNavMeshTileNoDetailHeights) && m_Heightmaps.empty())
    {
        m_Query->SetHeightProvider(nullptr);
        return;
    }
    // The provider gets the address of m_Heightmaps, not a copy, so it must not outlive this
    // object. A climb of 0.4 gives a vertical range of 0.42.
    m_HeightProvider =
        ZARVO_NEW(NavMeshHeightProvider, kMemNavigation)(&m_Heightmaps, header->walkableClimb * kVerticalRangeInClimbs);
    m_Query->SetHeightProvider(m_HeightProvider);
}

void NavMesh::Triangulate(dynamic_array<Vector3f>& vertices, dynamic_array<std::int32_t>& indices,
                          dynamic_array<std::int32_t>& areas) const
{
    vertices.clear();
    indices.clear();
    areas.clear();
    if (m_Mesh == nullptr || m_Query == nullptr)
        return;
    for (int t = 0; t < m_Mesh->GetMaxTiles(); ++t)
    {
        const NavMeshTile* tile = m_Mesh->GetTile(t);
        if (tile->header == nullptr)
            continue;
        // Combining this base with a polygon's index gives that polygon's reference.
        const PolyRef base = m_Mesh->GetTileRef(tile);
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            const NavMeshPoly& poly = tile->polys[p];
            if (poly.vertCount <= 2)
                continue;
            // Vertices are not shared between polygons: each polygon appends its own, and its
            // indices count from here.
            const std::int32_t first = std::int32_t(vertices.size());
            for (int v = 0; v < poly.vertCount; ++v)
            {
                Vector3f point(&tile->verts[poly.verts[v] * 3]);
                float height;
                // When no height is found, the vertex keeps the y stored in the tile.
                if (NavStatusSucceeded(m_Query->GetPolyHeight(base | PolyRef(p), &point.x, &height)))
                    point.y = height;
                vertices.push_back(point);
            }
            // A fan around the first vertex gives vertCount - 2 triangles. Five vertices starting
            // at 10 give (10, 11, 12), (10, 12, 13) and (10, 13, 14), with the area pushed once
            // for each.
            for (int k = 2; k < poly.vertCount; ++k)
            {
                indices.push_back(first);
                indices.push_back(first + k - 1);
                indices.push_back(first + k);
                areas.push_back(poly.GetArea());
            }
        }
    }
}

int NavMesh::CalculatePath(NavMeshPath& path, const Vector3f& source, const Vector3f& target,
                           const QueryFilter& filter) const
{
    if (m_Query == nullptr || !IsFinitePoint(source) || !IsFinitePoint(target))
        return 0;
    PolyRef startRef = 0, endRef = 0;
    Vector3f start, end;
    m_Query->FindNearestPoly(&source.x, &m_QueryExtents.x, filter, &startRef, &start.x);
    m_Query->FindNearestPoly(&target.x, &m_QueryExtents.x, filter, &endRef, &end.x);
    if (startRef == 0 || endRef == 0)
        return 0;

    // The layers' costs, whatever the caller's filter holds; its mask stays.
    QueryFilter search = filter;
    if (const NavMeshLayers* layers = GetNavMeshLayers())
        for (int area = 0; area < kNavMeshMaxAreas; ++area)
            search.SetAreaCost(area, layers->GetLayerCost(area));

    int count = 0;
    // Each step runs only if the one before did not fail; otherwise count stays 0 and the path
    // ends up invalid below.
    NavStatus status = m_Query->BeginPathSearch(startRef, endRef, &start.x, &end.x, &search);
    if (!NavStatusFailed(status))
        status = m_Query->UpdatePathSearch(kMaxPathIterations, nullptr);
    if (!NavStatusFailed(status))
        status = m_Query->EndPathSearch(path.polygons, &count, NavMeshPath::kMaxPolygons);
    // From here on the path is overwritten, even if the search failed. The stamp records the mesh
    // state it was searched on.
    path.stamp = m_Mesh->GetChangeCounter();
    path.source = start;
    path.target = end;
    path.polygonCount = count;
    if (NavStatusFailed(status) || count == 0)
    {
        path.status = kPathInvalid;
        return 0;
    }
    // The search stopped short of the target's polygon. The end moves to the point of the last
    // reached polygon closest to the target, so that the corners end inside the polygons found.
    if (NavStatusDetail(status, NavStatusPartialResult))
    {
        Vector3f nearest;
        if (NavStatusFailed(m_Query->ClosestPointOnPoly(path.polygons[count - 1], &end.x, &nearest.x)))
        {
            path.status = kPathInvalid;
            return 0;
        }
        path.target = nearest;
        path.status = kPathPartial;
        return count;
    }
    path.status = kPathComplete;
    return count;
}

bool NavMesh::Raycast(NavMeshHit& hit, const Vector3f& source, const Vector3f& target, const QueryFilter& filter) const
{
    PolyRef ref = 0;
    Vector3f start;
    // Without a query the reference stays 0, which the test below treats like a source with no
    // polygon nearby.
    if (m_Query)
        m_Query->FindNearestPoly(&source.x, &m_QueryExtents.x, filter, &ref, &start.x);
    float t = 0.0f, cost = 0.0f, height = 0.0f;
    std::uint32_t mask = 0;
    Vector3f normal(0, 0, 0);
    if (ref == 0 ||
        NavStatusFailed(m_Query->RaycastWithCost(ref, &start.x, &target.x, filter, &t, &normal.x, &mask, &cost, &height)))
    {
        ResetNavMeshHit(hit);
        return false;
    }
    // t is the fraction of the way covered: from x = 0 toward x = 10, a t of 0.3 stops at x = 3.
    // The y comes from the ray's own height result, not from this interpolation.
    const bool blocked = t < 1.0f;
    const Vector3f end = blocked ? start + (target - start) * t : target;
    hit.position = Vector3f(end.x, height, end.z);
    hit.normal = normal;
    hit.mask = mask;
    // Measured from the caller's source, not the snapped start, so it includes the snapping
    // offset.
    hit.distance = Distance(hit.position, source);
    hit.hit = blocked ? 1 : 0;
    // False means either that the way was free, with hit filled in, or that the ray could not be
    // cast, with hit reset.
    return blocked;
}

bool NavMesh::SamplePosition(NavMeshHit& hit, const Vector3f& source, float maxDistance,
                             const QueryFilter& filter) const
{
    PolyRef ref = 0;
    Vector3f nearest;
    // The search box reaches farther than maxDistance at its corners: for 1, a point offset by
    // (0.9, 0.9, 0) lies inside but is about 1.27 away. The distance test below rejects it.
    const Vector3f extents(maxDistance, maxDistance, maxDistance);
    if (m_Query)
        m_Query->FindNearestPoly(&source.x, &extents.x, filter, &ref, &nearest.x);
    const float distance = ref ? Distance(nearest, source) : 0.0f;
    // Not "distance > maxDistance" alone: a distance that is not a number finds nothing either.
    if (ref == 0 || !(distance <= maxDistance))
    {
        ResetNavMeshHit(hit);
        return false;
    }
    hit.position = nearest;
    hit.normal = Vector3f(0, 0, 0);
    hit.distance = distance;
    hit.mask = m_Query->GetPolyFlags(ref);
    hit.hit = 1;
    return true;
}

bool NavMesh::FindClosestEdge(NavMeshHit& hit, const Vector3f& source, const QueryFilter& filter) const
{
    PolyRef ref = 0;
    Vector3f start;
    if (m_Query)
        m_Query->FindNearestPoly(&source.x, &m_QueryExtents.x, filter, &ref, &start.x);
    std::uint32_t mask = 0;
    Vector3f normal(0, 0, 0), wall;
    if (ref == 0 || NavStatusFailed(m_Query->FindNearestBoundary(ref, &start.x, filter, &mask, &normal.x, &wall.x)))
    {
        ResetNavMeshHit(hit);
        return false;
    }
    hit.position = wall;
    hit.normal = normal;
    hit.mask = mask;
    hit.distance = Distance(wall, source);
    hit.hit = 1;
    return true;
}

int NavMesh::CalculateCorners(const NavMeshPath& path, Vector3f* corners, int maxCorners) const
{
    // The path must have been filled by CalculatePath, whose snapped or shortened end points are
    // used here.
    if (m_Query == nullptr || maxCorners < 1 || path.polygonCount <= 0)
        return 0;
    int count = 0;
    // Keeps the count within the path's fixed polygon array.
    const int polygons = path.polygonCount < NavMeshPath::kMaxPolygons ? path.polygonCount : NavMeshPath::kMaxPolygons;
    // The corners are written as consecutive floats, so this relies on Vector3f being exactly
    // three of them.
    const NavStatus status = m_Query->FindStraightPath(&path.source.x, &path.target.x, path.polygons, polygons,
                                                       &corners->x, nullptr, nullptr, &count, maxCorners);
    return NavStatusFailed(status) ? 0 : count;
}
