// Seeds: uploads of the shapes textures come in (a plain 2D chain, a DXT5
// level, a cube, a 16-bit volume, a sub-rectangle) with data of their size.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Seed(std::vector<uint8_t> header, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        header.push_back(uint8_t(i * 37));
    return header;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    // format index, width - 1, height - 1, mips - 1, skip, usage, colour space, flags
    bool ok = WriteSeed(folder, "rgba32-chain", Seed({3, 15, 15, 4, 0, 0, 0, 0}, 16 * 16 * 4 * 2));
    ok &= WriteSeed(folder, "dxt5-decoded", Seed({10, 7, 7, 0, 0, 0, 0, 0}, 64));
    ok &= WriteSeed(folder, "dxt5-kept", Seed({10, 7, 7, 0, 0, 0, 0, 1}, 64));
    ok &= WriteSeed(folder, "cube", Seed({5, 7, 7, 0, 0, 0, 0, 4}, 6 * 8 * 8 * 4));
    ok &= WriteSeed(folder, "volume-l16", Seed({7, 3, 3, 0, 1, 0, 0, 8}, 4 * 4 * 2 * 2));
    ok &= WriteSeed(folder, "sub-rectangle", Seed({4, 7, 7, 0, 0, 0, 0, 12}, 64 * 64 * 4));
    ok &= WriteSeed(folder, "reduced", Seed({3, 63, 63, 6, 0, 0, 0, 2}, 64 * 64 * 4 * 2));
    return ok ? 0 : 1;
}
