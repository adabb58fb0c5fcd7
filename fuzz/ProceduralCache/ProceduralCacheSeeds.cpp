// Seeds: a complete cache folder of 4 x 4 RGBA32 outputs with their mip
// chains, one of DXT5 outputs, and one whose second file is cut short.

#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/ProceduralCache/ProceduralCacheLayout.h"

#include <string>

namespace
{
// A cache file: the 12-byte head, the byte count, the pixels.
std::string CacheFile(int side, int mips, size_t bytes)
{
    std::string file(16 + bytes, '\x40');
    const char head[12] = {0, 0, 0, 0, char(side), 0, char(side), 0, 0, 0, char(mips), 0};
    file.replace(0, 12, head, 12);
    for (int i = 0; i < 4; ++i)
        file[size_t(12 + i)] = char(uint32_t(bytes) >> (8 * i));
    return file;
}

std::string Info()
{
    return "-1\n1700000000\n3\n10.cache\n11.cache\n12.cache\n";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = true;
    const struct
    {
        const char* name;
        uint8_t selector;
        size_t bytes;
        bool cut;
    } seeds[] = {{"rgba", 0, 84, false}, {"dxt5", 1, 48, false}, {"cut", 0, 84, true}};
    for (const auto& seed : seeds)
    {
        std::vector<uint8_t> input = {seed.selector};
        proceduralcache::AppendPiece(input, Info());
        for (int t = 0; t < proceduralcache::kTextureCount; ++t)
        {
            std::string file = CacheFile(4, 0, seed.bytes);
            if (seed.cut && t == 1)
                file.resize(file.size() / 2);
            proceduralcache::AppendPiece(input, file);
        }
        ok &= WriteSeed(folder, seed.name, input.data(), input.size());
    }
    return ok ? 0 : 1;
}
