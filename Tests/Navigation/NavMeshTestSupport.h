#pragma once
// Meshes for the navigation tests, made by the data builder's tile writer.

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace navtest
{
using databuilder::BakeNavMesh;
using databuilder::NavMeshBakeMesh;
using databuilder::NavMeshBakeSettings;
using databuilder::NavMeshByteOrder;
using databuilder::NavMeshOffMeshConnectionDescription;
using databuilder::NavMeshPolygonDescription;
using databuilder::NavMeshTileDescription;
using databuilder::NavMeshTileSetDescription;

inline NavMeshTileDescription SquareTile(int x, int y, float size, int squares, float y0 = 0.0f)
{
    return databuilder::MakeSquareGridTile(x, y, size, squares, y0);
}

inline NavMeshTileSetDescription SetOf(float size, std::vector<NavMeshTileDescription> tiles)
{
    NavMeshTileSetDescription set;
    set.tileWidth = set.tileHeight = size;
    set.tiles = std::move(tiles);
    return set;
}

inline std::vector<unsigned char> WriteSet(const NavMeshTileSetDescription& set,
                                           NavMeshByteOrder order = NavMeshByteOrder::Little)
{
    std::string error;
    std::vector<unsigned char> blob = databuilder::WriteNavMeshTileSet(set, order, &error);
    EXPECT_FALSE(blob.empty()) << error;
    return blob;
}

inline std::vector<unsigned char> WriteTile(const NavMeshTileDescription& tile,
                                            NavMeshByteOrder order = NavMeshByteOrder::Little)
{
    std::string error;
    std::vector<unsigned char> bytes = databuilder::WriteNavMeshTile(tile, order, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A copy of the bytes in a block the mesh frees (add it with kNavMeshTileFreeData).
inline unsigned char* NewTileBlock(const std::vector<unsigned char>& bytes)
{
    unsigned char* block = static_cast<unsigned char*>(NAV_ALLOC(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Adds a copy the mesh owns; the status of AddTile (the copy is freed when refused).
inline NavStatus AddTileCopy(TiledNavMesh& mesh, const std::vector<unsigned char>& bytes, PolyRef lastRef = 0,
                             PolyRef* result = nullptr)
{
    unsigned char* block = NewTileBlock(bytes);
    const NavStatus status = mesh.AddTile(block, int(bytes.size()), kNavMeshTileFreeData, lastRef, result);
    if (NavStatusFailed(status))
        NAV_FREE(block);
    return status;
}

// The parameters a set of tiles of the given size would store.
inline NavMeshParams ParamsFor(float size, int maxTiles = 16, int maxPolys = 1024)
{
    NavMeshParams params{};
    params.tileWidth = params.tileHeight = size;
    params.maxTiles = maxTiles;
    params.maxPolys = maxPolys;
    return params;
}

inline NavMeshTileHeader& HeaderOf(std::vector<unsigned char>& bytes)
{
    return *reinterpret_cast<NavMeshTileHeader*>(bytes.data());
}

inline NavMeshTileLayout LayoutOf(const std::vector<unsigned char>& bytes)
{
    NavMeshTileLayout layout;
    EXPECT_TRUE(ComputeNavMeshTileLayout(*reinterpret_cast<const NavMeshTileHeader*>(bytes.data()), &layout));
    return layout;
}

inline NavMeshPoly* PolysOf(std::vector<unsigned char>& bytes)
{
    return reinterpret_cast<NavMeshPoly*>(bytes.data() + LayoutOf(bytes).polys);
}

class CollectPolys : public PolyQueryCallback
{
public:
    void Process(const NavMeshTile*, const NavMeshPoly* const*, const PolyRef* refs, int count) override
    {
        batches.push_back(count);
        found.insert(found.end(), refs, refs + count);
    }
    std::vector<int> batches;
    std::vector<PolyRef> found;
};

// Every link of a polygon's list in its tile block.
inline std::vector<NavMeshLink> LinksOf(const NavMeshTile* tile, int poly)
{
    std::vector<NavMeshLink> links;
    for (std::uint32_t i = tile->polys[poly].firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
        links.push_back(tile->links[i]);
    return links;
}

// Links of every polygon of tile that lead into slot tileIndex.
inline int CountLinksInto(const TiledNavMesh& mesh, const NavMeshTile* tile, std::uint32_t tileIndex)
{
    int count = 0;
    for (int p = 0; p < tile->header->polyCount; ++p)
        for (const NavMeshLink& link : LinksOf(tile, p))
            count += mesh.DecodePolyIdTile(link.ref) == tileIndex ? 1 : 0;
    return count;
}

// Equal within 1/16384, as the navigation core compares points.
inline bool Near(const Vector3f& a, const Vector3f& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz < 1.0f / 268435456.0f;
}

// Tile (0, 0) of size × size holding the given polygons, the writer's defaults otherwise.
inline NavMeshTileDescription PolygonTile(const std::vector<std::vector<Vector3f>>& polygons, float size)
{
    NavMeshTileDescription tile;
    tile.boundsMin = Vector3f(0, 0, 0);
    tile.boundsMax = Vector3f(size, 0, size);
    for (const std::vector<Vector3f>& vertices : polygons)
    {
        NavMeshPolygonDescription poly;
        poly.vertices = vertices;
        tile.polygons.push_back(poly);
    }
    return tile;
}

// A tile of unit squares (scaled by cell) where rows[z][x] is not ' ', rows
// from z = 0 up; polygons row by row. index, when given, maps each cell to its
// polygon (-1 for none).
inline NavMeshTileDescription MapTile(const std::vector<std::string>& rows, float cell = 1.0f,
                                      std::vector<std::vector<int>>* index = nullptr, int tx = 0, int ty = 0,
                                      float tileSize = 0.0f)
{
    NavMeshTileDescription tile;
    tile.x = tx;
    tile.y = ty;
    std::size_t width = 0;
    for (const std::string& row : rows)
        width = row.size() > width ? row.size() : width;
    const float size = tileSize > 0.0f ? tileSize : cell * float(width > rows.size() ? width : rows.size());
    const float x0 = float(tx) * size, z0 = float(ty) * size;
    tile.boundsMin = Vector3f(x0, 0, z0);
    tile.boundsMax = Vector3f(x0 + size, 0, z0 + size);
    if (index)
        index->assign(rows.size(), std::vector<int>(width, -1));
    for (std::size_t z = 0; z < rows.size(); ++z)
        for (std::size_t x = 0; x < rows[z].size(); ++x)
        {
            if (rows[z][x] == ' ')
                continue;
            const float ax = x0 + float(x) * cell, az = z0 + float(z) * cell;
            NavMeshPolygonDescription poly;
            poly.vertices = {Vector3f(ax, 0, az), Vector3f(ax, 0, az + cell), Vector3f(ax + cell, 0, az + cell),
                             Vector3f(ax + cell, 0, az)};
            if (rows[z][x] >= '0' && rows[z][x] <= '9')
                poly.area = rows[z][x] - '0';
            if (index)
                (*index)[z][x] = int(tile.polygons.size());
            tile.polygons.push_back(poly);
        }
    return tile;
}

// Level geometry for the baker: a box (area 1 blocks) and a square floor at y = 0 from the origin.
inline NavMeshBakeMesh Box(Vector3f lo, Vector3f hi, int area)
{
    NavMeshBakeMesh box;
    for (int i = 0; i < 8; ++i)
        box.vertices.push_back(Vector3f(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    box.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                     2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    box.area = area;
    return box;
}

inline NavMeshBakeMesh Floor(float size)
{
    NavMeshBakeMesh floor;
    floor.vertices = {Vector3f(0, 0, 0), Vector3f(0, 0, size), Vector3f(size, 0, size), Vector3f(size, 0, 0)};
    floor.triangles = {0, 1, 2, 0, 2, 3};
    return floor;
}
// A loaded set with a query of its own.
class QueryMesh
{
public:
    explicit QueryMesh(const NavMeshTileSetDescription& set, int maxNodes = 2048)
    {
        m_Blob = WriteSet(set);
        EXPECT_EQ(mesh.LoadTileSet(m_Blob.data(), int(m_Blob.size())), NavStatusSuccess);
        query = CreateNavMeshQuery(&mesh, maxNodes);
        EXPECT_NE(query, nullptr);
    }
    explicit QueryMesh(const NavMeshTileDescription& tile, int maxNodes = 2048)
        : QueryMesh(SetOf(tile.boundsMax.x - tile.boundsMin.x, {tile}), maxNodes)
    {
    }
    ~QueryMesh() { DestroyNavMeshQuery(query); }
    QueryMesh(const QueryMesh&) = delete;
    QueryMesh& operator=(const QueryMesh&) = delete;

    // Polygon poly of the tile in slot tile.
    PolyRef Ref(int tile, int poly) const { return mesh.GetTileRef(mesh.GetTile(tile)) | PolyRef(poly); }
    // The polygon under a point (0 when none within 0.1 across and 1 up or down).
    PolyRef At(float x, float z, float y = 0.0f) const
    {
        const float p[3] = {x, y, z}, extents[3] = {0.1f, 1.0f, 0.1f};
        PolyRef ref = 0;
        float nearest[3];
        query->FindNearestPoly(p, extents, QueryFilter(), &ref, nearest);
        return ref;
    }

    TiledNavMesh mesh;
    NavMeshQuery* query = nullptr;

private:
    std::vector<unsigned char> m_Blob;
};
} // namespace navtest
