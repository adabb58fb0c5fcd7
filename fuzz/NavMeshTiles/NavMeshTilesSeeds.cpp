// Seeds: tile sets and single tiles from the data builder's writer, in both
// byte orders (the other order with the selector's convert bit): a tile of
// squares, two tiles joined across their border with connections between
// them, a two-layer cell, a tile without tree or detail heights, and a baked
// floor around a pillar. Each is followed by a stream of point bytes.

#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdio>

using namespace databuilder;

namespace
{
// Turns hand-built and baked nav mesh descriptions into framed seed files, one little endian and
// one big endian for each description. The main function builds the descriptions one by one,
// WriteBothOrders serializes each, and Seed wraps the bytes between a two-byte head and a tail of
// points. Results gather in one flag, so a description that can't be written doesn't stop the ones
// after it, but a failed bake ends the program at once.
NavMeshOffMeshConnectionDescription Connection(Vector3f start, Vector3f end, bool bidirectional)
{
    NavMeshOffMeshConnectionDescription con;
    con.start = start;
    con.end = end;
    con.bidirectional = bidirectional;
    con.area = 2;
    return con;
}

// The layout is selector, point count, data, points. The second byte is the tail's length, here
// 20, so the split can be found from the end: 100 data bytes make a seed of 122. The tail must
// stay within 255 bytes to fit that byte.
std::vector<uint8_t> Seed(uint8_t selector, const std::vector<unsigned char>& data)
{
    const uint8_t points[] = {10, 200, 30, 4, 4, 4, 90, 120, 60, 16, 16, 16, 250, 3, 128, 128, 1, 77, 140, 33};
    std::vector<uint8_t> seed = {selector, uint8_t(sizeof(points))};
    seed.insert(seed.end(), data.begin(), data.end());
    seed.insert(seed.end(), points, points + sizeof(points));
    return seed;
}

// Pass either a set or a tile: the set wins if both are given, and the tile is dereferenced when
// the set is null. An empty result from the writer ends the call before the other order is tried.
bool WriteBothOrders(const std::string& folder, const std::string& name, const NavMeshTileSetDescription* set,
                     const NavMeshTileDescription* tile)
{
    bool ok = true;
    for (int big = 0; big < 2; ++big)
    {
        const NavMeshByteOrder order = big ? NavMeshByteOrder::Big : NavMeshByteOrder::Little;
        std::string error;
        const std::vector<unsigned char> data =
            set ? WriteNavMeshTileSet(*set, order, &error) : WriteNavMeshTile(*tile, order, &error);
        if (data.empty())
        {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return false;
        }
        // Bit 0 marks a single tile and bit 1 big endian, so a little-endian tile gets 1 and a
        // big-endian set gets 2.
        const uint8_t selector = uint8_t((set ? 0 : 1) | (big ? 2 : 0));
        ok &= WriteSeed(folder, name + (big ? "-big" : "-little"), Seed(selector, data));
    }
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

    NavMeshTileDescription squares = MakeSquareGridTile(0, 0, 10.0f, 2);
    ok &= WriteBothOrders(folder, "tile-squares", nullptr, &squares);

    NavMeshTileDescription bare = MakeSquareGridTile(0, 0, 10.0f, 3);
    bare.boundingVolumeTree = false;
    bare.detailHeights = false;
    bare.offMeshConnections.push_back(Connection(Vector3f(1, 0, 1), Vector3f(8, 0, 8), true));
    ok &= WriteBothOrders(folder, "tile-bare", nullptr, &bare);

    NavMeshTileSetDescription pair;
    pair.tileWidth = pair.tileHeight = 10.0f;
    pair.tiles = {MakeSquareGridTile(0, 0, 10.0f, 2), MakeSquareGridTile(1, 0, 10.0f, 3, 0.2f)};
    // The second tile starts at x = 10, so going from x 8 to x 12 crosses the border. Each
    // connection is stored in the tile where it starts.
    pair.tiles[0].offMeshConnections.push_back(Connection(Vector3f(8, 0, 5), Vector3f(12, 0.2f, 5), true));
    pair.tiles[1].offMeshConnections.push_back(Connection(Vector3f(12, 0.2f, 8), Vector3f(2, 0, 8), false));
    ok &= WriteBothOrders(folder, "set-pair", &pair, nullptr);

    NavMeshTileSetDescription layers;
    layers.tileWidth = layers.tileHeight = 10.0f;
    NavMeshTileDescription platform = MakeSquareGridTile(0, 0, 10.0f, 1, 3.0f);
    // Both tiles sit at grid position 0, 0; the layer number tells them apart.
    platform.layer = 1;
    platform.polygons[0].vertices = {Vector3f(0, 3, 0), Vector3f(0, 3, 4), Vector3f(4, 3, 4), Vector3f(4, 3, 0)};
    platform.offMeshConnections.push_back(Connection(Vector3f(3.5f, 3, 2), Vector3f(7, 0, 2), true));
    layers.tiles = {MakeSquareGridTile(0, 0, 10.0f, 2), platform};
    ok &= WriteBothOrders(folder, "set-layers", &layers, nullptr);

    NavMeshBakeMesh floor;
    floor.vertices = {Vector3f(0, 0, 0), Vector3f(0, 0, 8), Vector3f(8, 0, 8), Vector3f(8, 0, 0)};
    floor.triangles = {0, 1, 2, 0, 2, 3};
    NavMeshBakeMesh pillar;
    pillar.vertices = {Vector3f(3, 0, 3), Vector3f(3, 0, 5), Vector3f(5, 0, 5), Vector3f(5, 0, 3),
                       Vector3f(3, 2, 3), Vector3f(3, 2, 5), Vector3f(5, 2, 5), Vector3f(5, 2, 3)};
    // The top comes first, then the four sides; the bottom has no triangles.
    pillar.triangles = {4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    pillar.area = 1;
    NavMeshBakeSettings settings;
    settings.cellSize = 0.2f;
    settings.tileSize = 24;
    NavMeshTileSetDescription baked;
    std::string error;
    if (!BakeNavMesh({floor, pillar}, settings, &baked, &error))
    {
        std::fprintf(stderr, "baked: %s\n", error.c_str());
        return 1;
    }
    ok &= WriteBothOrders(folder, "set-baked", &baked, nullptr);
    return ok ? 0 : 1;
}
