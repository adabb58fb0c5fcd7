// Seeds: a NavMesh over the data builder's writer tiles (a floor of squares
// and, in a second asset, two tiles joined across their border) and one baked
// over a floor around a pillar, the default NavMeshSettings and NavMeshLayers
// with names of their own, each written by the engine's own writer behind
// the selector bytes the target reads; and two off-mesh links, one as made
// and one that follows its transforms over area 2 at a cost of its own.

#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Components/NavMeshAgent.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdio>
#include <string>

using namespace databuilder;

namespace
{
// Builds one object after another, changes some of its fields and saves it as seeds for the record
// target. Square and SquaresTile lay out flat floors, and WriteMesh turns a tile set into a
// NavMesh asset before saving it. The other records follow one pattern: create, adjust, write,
// destroy. Failures only clear a shared flag, so the remaining seeds are still written and the
// exit code tells of the loss.
NavMeshPolygonDescription Square(float x, float z, float size, int area)
{
    NavMeshPolygonDescription poly;
    poly.vertices = {Vector3f(x, 0, z), Vector3f(x, 0, z + size), Vector3f(x + size, 0, z + size), Vector3f(x + size, 0, z)};
    poly.area = area;
    return poly;
}

// Covers the tile with squares of side 2, so a size of 8 gives 4 by 4, or 16 polygons. The size
// should be a multiple of 2; with 9, the last squares would reach 10, past the bounds. Tile 1
// spans x 8 to 16 and meets tile 0 exactly at 8.
NavMeshTileDescription SquaresTile(int tx, float tileSize)
{
    NavMeshTileDescription tile;
    tile.x = tx;
    tile.boundsMin = Vector3f(tx * tileSize, 0, 0);
    tile.boundsMax = Vector3f((tx + 1) * tileSize, 1, tileSize);
    // The area follows the sum of the local x and z: sums of 4 and 10 leave 1 when divided by 3
    // and get area 2, the others area 0. That makes diagonal stripes, the same in every tile.
    for (float z = 0; z < tileSize; z += 2)
        for (float x = 0; x < tileSize; x += 2)
            tile.polygons.push_back(Square(tx * tileSize + x, z, 2, int(x + z) % 3 == 1 ? 2 : 0));
    return tile;
}

// An empty blob means the tile writer failed, and no asset is made then. The asset gets only its
// name and bytes and is destroyed whether or not the seeds could be written.
bool WriteMesh(const std::string& folder, const std::string& name, const NavMeshTileSetDescription& set)
{
    std::string error;
    const std::vector<unsigned char> blob = WriteNavMeshTileSet(set, NavMeshByteOrder::Little, &error);
    if (blob.empty())
    {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    NavMesh* asset = NewResetObject<NavMesh>();
    asset->SetName(name.c_str());
    asset->SetMeshData(blob.data(), blob.size());
    const bool ok = WriteStoredRecordSeeds(folder, name, *asset, 0);
    DestroyOneObject(asset);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    NavMeshTileSetDescription squares;
    squares.origin = Vector3f(0, 0, 0);
    squares.tileWidth = squares.tileHeight = 8.0f;
    squares.tiles.push_back(SquaresTile(0, 8.0f));
    ok &= WriteMesh(folder, "squares", squares);
    // The same description grows by a second tile, so the one-tile seed has to be written before
    // this line.
    squares.tiles.push_back(SquaresTile(1, 8.0f));
    ok &= WriteMesh(folder, "joined", squares);

    NavMeshBakeMesh floor;
    floor.vertices = {{0, 0, 0}, {0, 0, 12}, {12, 0, 12}, {12, 0, 0}};
    floor.triangles = {0, 1, 2, 0, 2, 3};
    floor.transform.SetIdentity();
    NavMeshBakeMesh pillar;
    pillar.vertices = {{5, 0, 5}, {5, 3, 5}, {7, 3, 5}, {7, 0, 5}, {5, 0, 7}, {5, 3, 7}, {7, 3, 7}, {7, 0, 7}};
    // Four sides and the top; the bottom, which rests on the floor, has no triangles.
    pillar.triangles = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1, 3, 2, 6, 3, 6, 7, 1, 5, 6, 1, 6, 2};
    pillar.transform.SetIdentity();
    pillar.area = 1;
    NavMeshBakeSettings bake;
    bake.tileSize = 48;
    NavMeshTileSetDescription baked;
    std::string error;
    // A failed bake clears the flag, and the records below are still written.
    if (BakeNavMesh({floor, pillar}, bake, &baked, &error))
        ok &= WriteMesh(folder, "baked", baked);
    else
    {
        std::fprintf(stderr, "baked: %s\n", error.c_str());
        ok = false;
    }

    NavMeshSettings* settings = NewResetObject<NavMeshSettings>();
    // The shift puts the record number in bits 2 to 4, where the target looks for it: 1 becomes 4.
    // Bits 0 and 1, which pick the reader, are left zero.
    ok &= WriteStoredRecordSeeds(folder, "settings", *settings, 1 << 2);
    DestroyOneObject(settings);

    NavMeshLayers* layers = NewResetObject<NavMeshLayers>();
    ok &= WriteStoredRecordSeeds(folder, "layers", *layers, 2 << 2);
    DestroyOneObject(layers);
    // The first pass saves the link as it was reset, the second with four fields changed.
    for (int follows = 0; follows < 2; ++follows)
    {
        OffMeshLink* link = NewResetObject<OffMeshLink>();
        if (follows)
        {
            link->SetAutoUpdatePositions(true);
            link->SetNavMeshLayer(2);
            link->SetCostOverride(3.5f);
            link->SetBiDirectional(false);
        }
        ok &= WriteStoredRecordSeeds(folder, follows ? "link-following" : "link", *link, 3 << 2);
        DestroyOneObject(link);
    }
    for (int tuned = 0; tuned < 2; ++tuned)
    {
        NavMeshAgent* agent = NewResetObject<NavMeshAgent>();
        if (tuned)
        {
            agent->SetStoppingDistance(1.0f);
            agent->SetAutoTraverseOffMeshLink(false);
            agent->SetObstacleAvoidanceType(0);
            agent->SetBaseOffset(1.0f);
            // Sets bits 0 and 2 only, so the target's cost call for this agent starts from area 5
            // - 16 = -11.
            agent->SetWalkableMask(0x5u);
        }
        ok &= WriteStoredRecordSeeds(folder, tuned ? "agent-tuned" : "agent", *agent, 4 << 2);
        DestroyOneObject(agent);
    }
    for (int carve = 0; carve < 2; ++carve)
    {
        NavMeshObstacle* obstacle = NewResetObject<NavMeshObstacle>();
        // Set in both passes, so neither seed depends on the default.
        obstacle->SetCarving(carve != 0);
        obstacle->SetCarvingMoveThreshold(carve ? 0.5f : 0.0f);
        ok &= WriteStoredRecordSeeds(folder, carve ? "obstacle-carving" : "obstacle", *obstacle, 5 << 2);
        DestroyOneObject(obstacle);
    }
    return ok ? 0 : 1;
}
