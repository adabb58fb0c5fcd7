// Seeds: small blocks of the layout the runtime reads (objects, gates,
// clusters, one tile of two cells), of version 18 and of the neighbouring
// versions, each through both loaders; and blocks of the data builder's
// baker: two rooms through a walled doorway with a gate in it, a grid of 40
// cells in tiles of 8, cells with gaps in k-d leaves and in one BSP, and a
// pinwheel whose cells the tile split cuts, the camera tests' four rooms
// (walls, a window, a door with a gate) and their corridor over two tiles. The byte-swapping selector bit
// runs every one in the other byte order too.

#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/BlockWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdio>

namespace
{
std::vector<uint8_t> Seed(uint8_t selector, const std::vector<unsigned char>& block)
{
    std::vector<uint8_t> seed = {selector};
    seed.insert(seed.end(), block.begin(), block.end());
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: VisibilityDataSeeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (std::uint32_t version : {17u, 18u, 19u})
    {
        occltest::SmallBlock block(version);
        for (uint8_t selector = 0; selector < 2; ++selector)
            ok = WriteSeed(folder, "small-v" + std::to_string(version) + "-" + std::to_string(selector),
                           Seed(selector, block.writer.Bytes())) && ok;
    }
    occltest::SmallBlock swapped;
    ok = WriteSeed(folder, "small-other-order", Seed(0, swapped.writer.Bytes(true))) && ok;

    using occltest::Bounds;
    databuilder::OcclusionBakeDescription doorway = occltest::TwoRooms();
    doorway.objects = {Bounds(1, 1, 1, 2, 2, 2), Bounds(9, 0, 4, 11, 1, 5)};
    doorway.gates = {Bounds(9.8f, 0, 4, 10.2f, 3, 6)};
    databuilder::OcclusionBakeDescription pinwheel;
    pinwheel.cells = {Bounds(0, 0, 0, 6, 1, 2), Bounds(6, 0, 0, 8, 1, 6), Bounds(2, 0, 6, 8, 1, 8), Bounds(0, 0, 2, 2, 1, 8),
                      Bounds(2, 0, 2, 6, 1, 6)};
    pinwheel.cellsPerTile = 3;
    const std::pair<const char*, databuilder::OcclusionBakeDescription> scenes[] = {
        {"doorway", doorway},
        {"grid", occltest::Grid(40, 8)},
        {"gaps", occltest::Gaps(2, -1)},
        {"gaps-bsp", occltest::Gaps(64, 0)},
        {"pinwheel", pinwheel},
        {"rooms", occltest::RoomsScene({5, 2, 5})},
        {"corridor", occltest::Corridor()},
    };
    for (const auto& [name, scene] : scenes)
    {
        databuilder::OcclusionBakeResult baked;
        std::string error;
        if (!databuilder::BakeOcclusion(scene, baked, &error))
        {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            ok = false;
            continue;
        }
        for (uint8_t selector = 0; selector < 2; ++selector)
            ok = WriteSeed(folder, std::string("baked-") + name + "-" + std::to_string(selector), Seed(selector, baked.block)) && ok;
    }
    return ok ? 0 : 1;
}
