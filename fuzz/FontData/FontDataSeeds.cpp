// Seeds: fonts-dejavu-core's DejaVu Sans and DejaVu Sans Mono Bold, whole and
// cut after 1 KB and 32 KB.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = true;
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSansMono-Bold.ttf"})
    {
        std::ifstream in(std::string("/usr/share/fonts/truetype/dejavu/") + name, std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A missing font reads as no data, which makes the exit code 1, but the loop goes on and
        // the other font is still written.
        ok &= !data.empty();
        for (size_t cut : {size_t(1024), size_t(32768), data.size()})
        {
            // Cuts past the end shrink to the whole file. A font of 20000 bytes would give lengths
            // 1024, 20000 and 20000, and the last seed would overwrite the second under the same
            // name.
            const size_t length = std::min(cut, data.size());
            ok &= WriteSeed(folder, std::string(name) + "-" + std::to_string(length),
                            std::vector<uint8_t>(data.begin(), data.begin() + long(length)));
        }
    }
    return ok ? 0 : 1;
}
