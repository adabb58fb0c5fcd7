#pragma once
// NavMesh (class 194): a baked navigation mesh as a level holds it. It keeps
// the tile-set blob ("m_MeshData", in the machine's byte order once read) and
// the terrains the mesh was baked over ("m_Heightmaps"), and builds from them
// after loading the run-time mesh, its query object (2048 search nodes) and,
// where ground heights must come from elsewhere, a height provider:
//
//   NavMesh* asset = settings->GetNavMesh();            // the level's (NavMeshSettings)
//   NavMeshPath path;
//   if (asset->CalculatePath(path, from, to, filter) > 0)
//       count = asset->CalculateCorners(path, corners, 16);
//
// The scripts' NavMesh queries are these; each answers its empty result when
// the asset has no query (no data, or data that did not load). Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

class NavMeshHeightProvider;
class NavMeshQuery;
class TiledNavMesh;
class HeightProvider;
struct NavMeshHit;
struct NavMeshPath;
struct QueryFilter;

// A terrain under the mesh: its position when the mesh was baked and its data.
struct HeightmapData
{
    Vector3f position = Vector3f(0, 0, 0);
    PPtr<Object> terrainData;

    static const char* GetTypeString() { return "HeightmapData"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "position");
        transfer.Transfer(terrainData, "terrainData");
    }
};

class NavMesh : public NamedObject
{
    REGISTER_DERIVED_CLASS(NavMesh, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kQueryNodes = 2048;

    NavMesh(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;

    // (Re)builds mesh, query and provider from the blob: "Creating NavMesh
    // failed" when it does not load; nothing, silently, for a set without tiles.
    void Create();
    // Whether Create ran since the blob was last read (whatever it built).
    bool IsBuilt() const { return m_Built; }
    // Lets the navigation manager drop a crowd on the mesh, then frees the three.
    void Cleanup();

    TiledNavMesh* GetTiledNavMesh() const { return m_Mesh; }
    NavMeshQuery* GetQuery() const { return m_Query; }
    const HeightProvider* GetHeightProvider() const;
    // Half-extents of the box point queries search: tile 0's walkable radius,
    // height and radius, (1, 1, 1) without tile 0, zero before a build.
    const Vector3f& GetQueryExtents() const { return m_QueryExtents; }
    const dynamic_array<std::uint8_t>& GetMeshData() const { return m_MeshData; }
    void SetMeshData(const std::uint8_t* data, size_t size);
    const dynamic_array<HeightmapData>& GetHeightmaps() const { return m_Heightmaps; }
    dynamic_array<HeightmapData>& GetHeightmaps() { return m_Heightmaps; }

    // Every polygon of at least three vertices as a fan, each vertex at the
    // surface's height (the arrays are cleared first): vertices, three indices
    // a triangle, one area a triangle.
    void Triangulate(dynamic_array<Vector3f>& vertices, dynamic_array<std::int32_t>& indices,
                     dynamic_array<std::int32_t>& areas) const;

    // ---- The scripts' queries ----

    // The path between the points nearest to source and target, searched with
    // the filter's mask and the NavMeshLayers' costs: its polygon count (0:
    // none). A source or target that is not finite, or without a polygon near
    // it, leaves the path as it was.
    int CalculatePath(NavMeshPath& path, const Vector3f& source, const Vector3f& target, const QueryFilter& filter) const;
    // A walk along the surface toward target: true when a wall stopped it.
    bool Raycast(NavMeshHit& hit, const Vector3f& source, const Vector3f& target, const QueryFilter& filter) const;
    // The nearest point of the mesh within maxDistance of source.
    bool SamplePosition(NavMeshHit& hit, const Vector3f& source, float maxDistance, const QueryFilter& filter) const;
    // The nearest wall.
    bool FindClosestEdge(NavMeshHit& hit, const Vector3f& source, const QueryFilter& filter) const;
    // The corners of the path into corners (at most maxCorners): their count, 0 on failure.
    int CalculateCorners(const NavMeshPath& path, Vector3f* corners, int maxCorners) const;

protected:
    ~NavMesh() override;

private:
    Vector3f m_QueryExtents;
    dynamic_array<std::uint8_t> m_MeshData;
    dynamic_array<HeightmapData> m_Heightmaps;
    TiledNavMesh* m_Mesh;
    NavMeshQuery* m_Query;
    NavMeshHeightProvider* m_HeightProvider;
    bool m_Built;
};
