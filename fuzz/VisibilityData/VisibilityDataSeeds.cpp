// Seeds: small blocks of the layout the runtime reads (objects, gates,
// clusters, one tile of two cells), of version 18 and of the neighbouring
// versions, each through both loaders; the byte-swapping selector bit runs
// every one in the other byte order too.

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
    return ok ? 0 : 1;
}
