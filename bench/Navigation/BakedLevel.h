/*
 * Builds the level's triangles in code, bakes them once and loads the result into two navigation
 * meshes, one per library. GetBakedLevel drives it all: BenchBox supplies the solids, the bake
 * returns both tile descriptions and raw polygon meshes, the descriptions become the blob that our
 * mesh loads, and AddDetourTile turns each raw mesh into a Detour tile. Our mesh must load first,
 * because Detour's grid parameters are copied from it. Any step that reports failure ends the
 * program through Fail, so callers get a complete level and need no checks. The level lives until
 * the program exits.
 */
#pragma once
// The navigation benchmarks' level, baked once per program: a floor 76.7
// across (8 × 8 tiles of 64 cells of 0.15) with rows of pillars and three
// long walls across, each open in a different place. The baker hands
// Recast's polygon meshes to Detour's own tile builder and their description
// to our writer, so that both libraries work on the very same polygons, with
// the same areas and flags.

#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace navbench
{
struct BakedLevel
{
    // Just under 8 * 64 * 0.15 = 76.8, so the floor needs eight tiles a side and does not spill
    // into a ninth.
    static constexpr float kSize = 76.7f;
    // The walls' z (each 0.8 deep) and where each opens (3 wide).
    static constexpr float kWallZ[3] = {19.0f, 38.0f, 57.0f};
    // The left edge of each opening: the first wall is open from x = 10 to 13, the second from 60
    // to 63, the third from 35 to 38. A path across all three has to swing from side to side.
    static constexpr float kGapX[3] = {10.0f, 60.0f, 35.0f};

    databuilder::NavMeshBakeSettings settings;
    std::vector<unsigned char> blob;
    TiledNavMesh ours;
    dtNavMesh* detour = nullptr;
};

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "navigation benchmark: %s\n", what);
    std::exit(1);
}

// An axis-aligned box standing on y = 0. The bits of a corner's index choose its coordinates: bit
// 0 takes x1, bit 1 the height, bit 2 z1. Corner 5 is therefore (x1, 0, z1).
inline databuilder::NavMeshBakeMesh BenchBox(float x0, float z0, float x1, float z1, float height, int area)
{
    databuilder::NavMeshBakeMesh box;
    for (int i = 0; i < 8; ++i)
        box.vertices.push_back(Vector3f(i & 1 ? x1 : x0, i & 2 ? height : 0.0f, i & 4 ? z1 : z0));
    // Two triangles a face, wound so that the normals point outwards. The top, 2-6-7 and 2-7-3,
    // faces up, and Recast judges by the normal's upward part whether a surface can be walked on.
    box.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                     2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    box.area = area;
    return box;
}

// Detour's tile from the polygons Recast made for ours.
inline void AddDetourTile(dtNavMesh* mesh, const databuilder::NavMeshBakedPolyMesh& raw,
                          const databuilder::NavMeshBakeSettings& settings)
{
    const int polyCount = int(raw.areas.size());
    // Detour filters by polygon flags, so an area becomes one bit: area 3 gives 8. The flags are
    // 16 bits wide, so areas must stay below 16; a higher one would lose its bit and leave a
    // polygon that no Detour filter accepts.
    std::vector<unsigned short> flags(static_cast<std::size_t>(polyCount));
    for (int i = 0; i < polyCount; ++i)
        flags[std::size_t(i)] = static_cast<unsigned short>(1u << raw.areas[std::size_t(i)]);
    // Zeroed first, so the optional inputs not set below, such as off-mesh connections, stay
    // empty. The pointers are only borrowed: the builder copies what it needs into its own buffer,
    // and the local flags may go afterwards.
    dtNavMeshCreateParams create{};
    create.verts = raw.verts.data();
    create.vertCount = int(raw.verts.size() / 3);
    create.polys = raw.polys.data();
    create.polyAreas = raw.areas.data();
    create.polyFlags = flags.data();
    create.polyCount = polyCount;
    create.nvp = raw.nvp;
    create.detailMeshes = raw.detailMeshes.data();
    create.detailVerts = raw.detailVerts.data();
    create.detailVertsCount = int(raw.detailVerts.size() / 3);
    create.detailTris = raw.detailTris.data();
    // A detail triangle takes four bytes, three vertex indices and one of edge flags, hence the
    // division by 4 where vertices divide by 3.
    create.detailTriCount = int(raw.detailTris.size() / 4);
    create.walkableHeight = settings.agentHeight;
    create.walkableRadius = settings.agentRadius;
    create.walkableClimb = settings.agentClimb;
    create.tileX = raw.tx;
    create.tileY = raw.ty;
    for (int i = 0; i < 3; ++i)
    {
        create.bmin[i] = raw.bmin[i];
        create.bmax[i] = raw.bmax[i];
    }
    create.cs = raw.cellSize;
    create.ch = raw.cellHeight;
    // With the tree, Detour's box queries skip whole groups of polygons; without it they would
    // test each polygon of a tile in turn.
    create.buildBvTree = true;
    unsigned char* data = nullptr;
    int dataSize = 0;
    if (!dtCreateNavMeshData(&create, &data, &dataSize))
        Fail("Detour's builder refused a tile");
    // DT_TILE_FREE_DATA passes ownership of the buffer to the mesh, so it must not be freed here
    // once the tile is added.
    if (dtStatusFailed(mesh->addTile(data, dataSize, DT_TILE_FREE_DATA, 0, nullptr)))
        Fail("Detour's mesh refused a tile");
}

inline BakedLevel& GetBakedLevel()
{
    static BakedLevel* level = nullptr;
    if (level)
        return *level;
    level = new BakedLevel();
    const float size = BakedLevel::kSize;
    std::vector<databuilder::NavMeshBakeMesh> meshes;
    databuilder::NavMeshBakeMesh floor;
    floor.vertices = {Vector3f(0, 0, 0), Vector3f(0, 0, size), Vector3f(size, 0, size), Vector3f(size, 0, 0)};
    floor.triangles = {0, 1, 2, 0, 2, 3};
    meshes.push_back(floor);
    // Starts run 4, 10, up to 70 in both directions: 12 * 12 = 144 pillars, 1.5 wide and 2 high.
    for (float z = 4.0f; z < size - 2.0f; z += 6.0f)
        for (float x = 4.0f; x < size - 2.0f; x += 6.0f)
            meshes.push_back(BenchBox(x, z, x + 1.5f, z + 1.5f, 2.0f, 1));
    for (int w = 0; w < 3; ++w)
    {
        const float z = BakedLevel::kWallZ[w];
        // Two boxes make a wall with a gap 3 wide between them. For the first wall they cover x =
        // 0 to 10 and 13 to 76.7.
        meshes.push_back(BenchBox(0.0f, z, BakedLevel::kGapX[w], z + 0.8f, 3.0f, 1));
        meshes.push_back(BenchBox(BakedLevel::kGapX[w] + 3.0f, z, size, z + 0.8f, 3.0f, 1));
    }
    level->settings.cellSize = 0.15f;
    level->settings.tileSize = 64;
    databuilder::NavMeshTileSetDescription set;
    std::vector<databuilder::NavMeshBakedPolyMesh> polyMeshes;
    std::string error;
    // One bake fills both the tile descriptions and the raw polygon meshes, which is what gives
    // the two libraries identical polygons.
    if (!databuilder::BakeNavMesh(meshes, level->settings, &set, &error, &polyMeshes))
        Fail(error.c_str());
    // Eight by eight. Another count would mean that the size, cell size and tile size no longer
    // agree.
    if (set.tiles.size() != 64)
        Fail("the level did not bake into 64 tiles");
    level->blob = databuilder::WriteNavMeshTileSet(set, databuilder::NavMeshByteOrder::Little, &error);
    if (level->blob.empty() || NavStatusFailed(level->ours.LoadTileSet(level->blob.data(), int(level->blob.size()))))
        Fail("our mesh did not load");

    const NavMeshParams& ours = level->ours.GetParams();
    dtNavMeshParams params{};
    // Origin and tile size have to equal ours, since the raw meshes carry tile coordinates counted
    // on that grid. The tile and polygon limits are taken over as well.
    for (int i = 0; i < 3; ++i)
        params.orig[i] = ours.origin[i];
    params.tileWidth = ours.tileWidth;
    params.tileHeight = ours.tileHeight;
    params.maxTiles = ours.maxTiles;
    params.maxPolys = ours.maxPolys;
    level->detour = dtAllocNavMesh();
    if (dtStatusFailed(level->detour->init(&params)))
        Fail("Detour's mesh did not initialise");
    for (const databuilder::NavMeshBakedPolyMesh& raw : polyMeshes)
        AddDetourTile(level->detour, raw, level->settings);
    return *level;
}
} // namespace navbench
