/*
 * Turns world-space triangles into walkable polygons, one square tile at a time, by running
 * Recast's pipeline from voxels to polygon and detail meshes. BakeNavMesh checks the settings, has
 * GatherScene merge the meshes into one Scene, converts world units to cells in an rcConfig and
 * then calls BakeTile across the x/z grid. The Scene and the base config are read-only while tiles
 * bake, and BakeTile works on its own copy of the config. One BakeContext is shared by the whole
 * bake and collects Recast's error text, which Fail passes on as the reason.
 */
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"

#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include <recastnavigation/Recast.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>

namespace databuilder
{
namespace
{
// Recast's errors become the reason the bake gives.
class BakeContext : public rcContext
{
public:
    BakeContext() : rcContext(true) { enableTimer(false); }
    std::string m_Errors;

protected:
    void doLog(const rcLogCategory category, const char* message, const int length) override
    {
        // Warnings and progress messages are dropped. The text is not cleared between steps or
        // tiles, so a reason can also carry errors logged earlier in the same bake, joined as
        // "first; second".
        if (category != RC_LOG_ERROR)
            return;
        if (!m_Errors.empty())
            m_Errors += "; ";
        m_Errors.append(message, std::size_t(length));
    }
};

// Recast objects come from its rcAlloc functions and must go back through the matching rcFree
// function, not plain delete. With these deleters each early return in BakeTile still frees what
// was built so far.
struct HeightfieldDeleter
{
    void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
};
struct CompactDeleter
{
    void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
};
struct ContourDeleter
{
    void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
};
struct PolyMeshDeleter
{
    void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
};
struct DetailDeleter
{
    void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};

// The scene in world space. Recast's area 0 is "nothing walkable", so
// walkable areas are stored one up, and blocking triangles as 0.
struct Scene
{
    // Flat x, y, z triples of all meshes together; tris indexes this merged list, not a single
    // mesh.
    std::vector<float> verts;
    std::vector<int> tris;
    // One entry per triangle, so tris holds three times as many values. Rasterising relies on
    // that, as it takes its triangle count from here.
    std::vector<unsigned char> areas;
    float bmin[3] = {0, 0, 0};
    float bmax[3] = {0, 0, 0};
};


// Returns false so that a caller can set the reason and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool GatherScene(BakeContext& ctx, const std::vector<NavMeshBakeMesh>& meshes, const NavMeshBakeSettings& settings,
                 Scene* scene, std::string* error)
{
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
        const NavMeshBakeMesh& mesh = meshes[m];
        const std::string which = "mesh " + std::to_string(m) + ": ";
        if (mesh.area < 0 || mesh.area >= 32)
            return Fail(error, which + "area " + std::to_string(mesh.area) + " is not 0 to 31");
        if (mesh.triangles.size() % 3 != 0)
            return Fail(error, which + "the triangle list is not a multiple of 3 indices");
        // Taken before this mesh's vertices are added, so its indices can be shifted into the
        // merged list. After a first mesh of 4 vertices base is 4, and the second mesh's index 2
        // becomes 6.
        const int base = int(scene->verts.size() / 3);
        for (const Vector3f& v : mesh.vertices)
        {
            const Vector3f world = mesh.transform.MultiplyPoint3(v);
            // Checked after the transform, which can itself yield such values. An infinite
            // coordinate would otherwise spread into the scene bounds and the tile count.
            if (!std::isfinite(world.x) || !std::isfinite(world.y) || !std::isfinite(world.z))
                return Fail(error, which + "a vertex is not finite");
            scene->verts.push_back(world.x);
            scene->verts.push_back(world.y);
            scene->verts.push_back(world.z);
        }
        const int count = int(mesh.triangles.size() / 3);
        // Triangles start as blocking and stay so unless the slope test below raises them. Steep
        // ones are therefore still rasterised, as obstacles.
        std::vector<unsigned char> areas(std::size_t(count), RC_NULL_AREA);
        // Recast does not check indices itself, so each one is tested before the mesh's triangles
        // join the scene.
        for (int index : mesh.triangles)
            if (index < 0 || std::size_t(index) >= mesh.vertices.size())
                return Fail(error, which + "triangle index " + std::to_string(index) + " names no vertex");
        for (int index : mesh.triangles)
            scene->tris.push_back(base + index);
        if (mesh.area != kNotWalkableArea)
        {
            // Passes just this mesh's triangles, the last ones added, but all vertices, because
            // the indices are already shifted. The test uses the triangle's normal, so winding
            // matters: a floor wound to face down is not marked walkable.
            rcMarkWalkableTriangles(&ctx, settings.agentSlope, scene->verts.data(), int(scene->verts.size() / 3),
                                    &scene->tris[scene->tris.size() - std::size_t(count) * 3], count, areas.data());
            // Recast marks with its own walkable value, which is replaced by the mesh's area plus
            // one: area 0 becomes 1 and area 31 becomes 32. Triangles that failed the slope test
            // keep 0.
            for (unsigned char& area : areas)
                if (area == RC_WALKABLE_AREA)
                    area = static_cast<unsigned char>(mesh.area + 1);
        }
        scene->areas.insert(scene->areas.end(), areas.begin(), areas.end());
    }
    // Tests for any triangles, not for walkable ones; a scene of blocking meshes alone passes.
    if (scene->tris.empty())
        return Fail(error, "there are no triangles to bake");
    rcCalcBounds(scene->verts.data(), int(scene->verts.size() / 3), scene->bmin, scene->bmax);
    return true;
}

// One tile's polygons, or none when it has nothing walkable.
bool BakeTile(BakeContext& ctx, const Scene& scene, const NavMeshBakeSettings& s, const rcConfig& base, int tx,
              int ty, NavMeshTileDescription* tile, NavMeshBakedPolyMesh* raw, std::string* error)
{
    // The copy brings the scene's height range, shared by all tiles; x and z are set here per
    // tile. With 64 cells of 0.1 a tile is 6.4 wide, so tile 2 starts 12.8 from the scene's
    // minimum.
    rcConfig cfg = base;
    const float tileWorld = float(s.tileSize) * s.cellSize;
    cfg.bmin[0] = scene.bmin[0] + float(tx) * tileWorld;
    cfg.bmin[2] = scene.bmin[2] + float(ty) * tileWorld;
    cfg.bmax[0] = cfg.bmin[0] + tileWorld;
    cfg.bmax[2] = cfg.bmin[2] + tileWorld;
    // Kept before the border widens the bounds, since the description needs the tile's true
    // extent.
    const float tileMin[3] = {cfg.bmin[0], cfg.bmin[1], cfg.bmin[2]};
    const float tileMax[3] = {cfg.bmax[0], cfg.bmax[1], cfg.bmax[2]};
    // A border of cells around the tile, so that erosion and regions see past its sides.
    cfg.bmin[0] -= float(cfg.borderSize) * cfg.cs;
    cfg.bmin[2] -= float(cfg.borderSize) * cfg.cs;
    cfg.bmax[0] += float(cfg.borderSize) * cfg.cs;
    cfg.bmax[2] += float(cfg.borderSize) * cfg.cs;

    // The widened bounds must span exactly cfg.width by cfg.height cells: a border of 8 cells
    // makes 64 + 2 * 8 = 80.
    std::unique_ptr<rcHeightfield, HeightfieldDeleter> solid(rcAllocHeightfield());
    if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return Fail(error, "Recast could not make a heightfield: " + ctx.m_Errors);
    // The whole scene is handed over for every tile and Recast clips it to the bounds, so bake
    // time grows with triangles times tiles.
    if (!rcRasterizeTriangles(&ctx, scene.verts.data(), int(scene.verts.size() / 3), scene.tris.data(),
                              scene.areas.data(), int(scene.areas.size()), *solid, cfg.walkableClimb))
        return Fail(error, "Recast could not rasterise the triangles: " + ctx.m_Errors);
    // This filter must come before the ledge filter, because it can make spans walkable again that
    // the ledge filter has ruled out.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

    std::unique_ptr<rcCompactHeightfield, CompactDeleter> chf(rcAllocCompactHeightfield());
    if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf))
        return Fail(error, "Recast could not compact the heightfield: " + ctx.m_Errors);
    // The compact heightfield holds its own data, so the voxel spans can be released early to
    // lower peak memory.
    solid.reset();
    if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf))
        return Fail(error, "Recast could not erode the walkable area: " + ctx.m_Errors);
    // Regions are grown from the distance field, so it has to be built first, and after erosion so
    // that it sees the shrunken area.
    if (!rcBuildDistanceField(&ctx, *chf) ||
        !rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
        return Fail(error, "Recast could not build regions: " + ctx.m_Errors);

    std::unique_ptr<rcContourSet, ContourDeleter> contours(rcAllocContourSet());
    if (!contours || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours))
        return Fail(error, "Recast could not build contours: " + ctx.m_Errors);
    // An empty tile is a success: tile keeps no polygons and BakeNavMesh skips it.
    if (contours->nconts == 0)
        return true;
    std::unique_ptr<rcPolyMesh, PolyMeshDeleter> polys(rcAllocPolyMesh());
    if (!polys || !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *polys))
        return Fail(error, "Recast could not build polygons: " + ctx.m_Errors);
    std::unique_ptr<rcPolyMeshDetail, DetailDeleter> detail(rcAllocPolyMeshDetail());
    if (!detail ||
        !rcBuildPolyMeshDetail(&ctx, *polys, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail))
        return Fail(error, "Recast could not build detail meshes: " + ctx.m_Errors);

    tile->x = tx;
    tile->y = ty;
    tile->boundsMin = Vector3f(tileMin);
    tile->boundsMax = Vector3f(tileMax);
    tile->walkableHeight = s.agentHeight;
    tile->walkableRadius = s.agentRadius;
    tile->walkableClimb = s.agentClimb;
    tile->bvQuantFactor = 1.0f / cfg.cs;
    const int nvp = polys->nvp;
    for (int i = 0; i < polys->npolys; ++i)
    {
        // Recast's null area has no counterpart in the description; the others go back down by one
        // to the caller's numbering.
        if (polys->areas[i] == RC_NULL_AREA)
            continue;
        // Each polygon takes nvp * 2 values, its vertex indices and then its neighbours. With nvp
        // 6, polygon 2 starts at 24.
        const unsigned short* p = &polys->polys[i * nvp * 2];
        NavMeshPolygonDescription poly;
        poly.area = polys->areas[i] - 1;
        int n = 0;
        // Shorter polygons are padded with the null index, so n ends as the real corner count.
        // Corners are in cells from the mesh's minimum: (10, 4, 20) with cells 0.1 wide and 0.05
        // high lies 1.0, 0.2 and 2.0 from it.
        for (; n < nvp && p[n] != RC_MESH_NULL_IDX; ++n)
        {
            const unsigned short* v = &polys->verts[p[n] * 3];
            poly.vertices.push_back(Vector3f(polys->bmin[0] + float(v[0]) * polys->cs,
                                             polys->bmin[1] + float(v[1]) * polys->ch,
                                             polys->bmin[2] + float(v[2]) * polys->cs));
        }
        // A detail mesh's first n vertices are the polygon's own.
        const unsigned int* sub = &detail->meshes[i * 4];
        const unsigned int vertBase = sub[0], vertCount = sub[1], triBase = sub[2], triCount = sub[3];
        // Starting at n leaves out the repeated corners. Triangle indices stay as they are, so in
        // a polygon of 4 corners index 5 means detailVertices[1].
        for (unsigned int j = unsigned(n); j < vertCount; ++j)
            poly.detailVertices.push_back(Vector3f(&detail->verts[(vertBase + j) * 3]));
        for (unsigned int j = 0; j < triCount; ++j)
        {
            const unsigned char* t = &detail->tris[(triBase + j) * 4];
            poly.detailTriangles.push_back({t[0], t[1], t[2]});
            poly.detailTriangleFlags.push_back(t[3]);
        }
        tile->polygons.push_back(std::move(poly));
    }
    // Unlike the description, the raw copy keeps null-area polygons too: neighbour values and
    // detailMeshes go by Recast's polygon numbers, which skipping would shift.
    if (raw)
    {
        raw->tx = tx;
        raw->ty = ty;
        raw->nvp = nvp;
        std::copy(polys->bmin, polys->bmin + 3, raw->bmin);
        std::copy(polys->bmax, polys->bmax + 3, raw->bmax);
        raw->cellSize = polys->cs;
        raw->cellHeight = polys->ch;
        raw->verts.assign(polys->verts, polys->verts + polys->nverts * 3);
        raw->polys.assign(polys->polys, polys->polys + polys->npolys * nvp * 2);
        raw->areas.resize(std::size_t(polys->npolys));
        for (int i = 0; i < polys->npolys; ++i)
            raw->areas[std::size_t(i)] = polys->areas[i] == RC_NULL_AREA ? 0 : std::uint8_t(polys->areas[i] - 1);
        raw->detailMeshes.assign(detail->meshes, detail->meshes + detail->nmeshes * 4);
        raw->detailVerts.assign(detail->verts, detail->verts + detail->nverts * 3);
        raw->detailTris.assign(detail->tris, detail->tris + detail->ntris * 4);
    }
    return true;
}
} // namespace

bool BakeNavMesh(const std::vector<NavMeshBakeMesh>& meshes, const NavMeshBakeSettings& s,
                 NavMeshTileSetDescription* set, std::string* error, std::vector<NavMeshBakedPolyMesh>* polyMeshes)
{
    // Written as negated comparisons so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(s.cellSize > 0.0f) || !(s.cellHeight > 0.0f) || s.tileSize < 8 || s.tileSize > 4096)
        return Fail(error, "the cell size and height must be above 0 and a tile 8 to 4096 cells wide");
    if (!(s.agentRadius >= 0.0f) || !(s.agentHeight > 0.0f) || !(s.agentClimb >= 0.0f) ||
        !(s.agentSlope >= 0.0f && s.agentSlope < 90.0f))
        return Fail(error, "the agent needs a radius and climb of at least 0, a height above 0 and a slope below 90");
    BakeContext ctx;
    Scene scene;
    if (!GatherScene(ctx, meshes, s, &scene, error))
        return false;

    rcConfig cfg{};
    cfg.cs = s.cellSize;
    cfg.ch = s.cellHeight;
    cfg.walkableSlopeAngle = s.agentSlope;
    // Height and radius round up and climb rounds down, so the voxel agent is never less demanding
    // than the real one. The defaults give 40 cells of height, 8 of climb and 5 of radius.
    cfg.walkableHeight = int(std::ceil(s.agentHeight / s.cellHeight));
    cfg.walkableClimb = int(std::floor(s.agentClimb / s.cellHeight));
    cfg.walkableRadius = int(std::ceil(s.agentRadius / s.cellSize));
    // Recast needs at least 3 cells of clearance; an agent 0.1 high with cells of 0.05 would give
    // 2.
    cfg.walkableHeight = std::max(cfg.walkableHeight, 3);
    if (cfg.walkableRadius > 254)
        return Fail(error, "the agent radius is more than 254 cells");
    // Recast wants cells here, so 12 world units become 120 at a cell size of 0.1. The region
    // areas below divide by the cell's area instead, as they count cells.
    cfg.maxEdgeLen = int(12.0f / s.cellSize);
    cfg.maxSimplificationError = s.maxEdgeError;
    cfg.minRegionArea = int(s.minRegionArea / (s.cellSize * s.cellSize));
    cfg.mergeRegionArea = int(20.0f / (s.cellSize * s.cellSize));
    cfg.maxVertsPerPoly = 6;
    cfg.tileSize = s.tileSize;
    // Erosion reaches walkableRadius cells inwards from an edge, so the border must be wider than
    // that for the tile's own cells to come out right.
    cfg.borderSize = cfg.walkableRadius + 3;
    cfg.width = cfg.tileSize + cfg.borderSize * 2;
    cfg.height = cfg.tileSize + cfg.borderSize * 2;
    // Zero turns off height sampling inside polygons, used when the distance is under about one
    // cell.
    cfg.detailSampleDist = s.detailSampleDistance < 0.9f * s.cellSize ? 0.0f : s.detailSampleDistance;
    cfg.detailSampleMaxError = s.detailSampleMaxError;
    cfg.bmin[1] = scene.bmin[1];
    cfg.bmax[1] = scene.bmax[1];

    const float tileWorld = float(s.tileSize) * s.cellSize;
    // A scene with no extent along an axis, such as a wall in one plane, would give 0 tiles, hence
    // the minimum of 1. A width of 20 with tiles of 6.4 gives 4.
    const int tilesX = std::max(1, int(std::ceil((scene.bmax[0] - scene.bmin[0]) / tileWorld)));
    const int tilesZ = std::max(1, int(std::ceil((scene.bmax[2] - scene.bmin[2]) / tileWorld)));
    // Multiplied in 64 bits so that two large counts cannot wrap round and pass the limit.
    if (std::int64_t(tilesX) * tilesZ > 4096)
        return Fail(error, "the level needs more than 4096 tiles: make the tiles larger");

    *set = NavMeshTileSetDescription();
    // Refusals up to here leave the caller's outputs untouched. A Recast failure in the loop below
    // leaves the tiles finished before it in them.
    if (polyMeshes)
        polyMeshes->clear();
    set->origin = Vector3f(scene.bmin);
    set->tileWidth = tileWorld;
    set->tileHeight = tileWorld;
    // ty counts along world z, not height.
    for (int ty = 0; ty < tilesZ; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
        {
            NavMeshTileDescription tile;
            NavMeshBakedPolyMesh raw;
            if (!BakeTile(ctx, scene, s, cfg, tx, ty, &tile, polyMeshes ? &raw : nullptr, error))
                return false;
            // Skipping before both lists are appended to keeps set->tiles and polyMeshes matched
            // index by index.
            if (tile.polygons.empty())
                continue;
            set->tiles.push_back(std::move(tile));
            if (polyMeshes)
                polyMeshes->push_back(std::move(raw));
        }
    return true;
}
} // namespace databuilder
