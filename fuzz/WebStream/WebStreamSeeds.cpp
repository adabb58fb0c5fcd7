// Seeds: small bundles the data builder packs, plain and LZMA-compressed,
// each behind piece-size bytes of 0 (one byte at a time) and 8.

#include "Tools/DataBuilder/WebStreamWriter.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    std::vector<databuilder::WebStreamFileContent> files(2);
    files[0].name = "CAB-first";
    files[0].bytes.assign(300, 'a');
    files[1].name = "CAB-second";
    files[1].bytes.assign(40, 'b');
    bool ok = true;
    for (bool compressed : {false, true})
    {
        std::vector<std::uint8_t> stream;
        std::string error;
        ok &= databuilder::WriteWebStreamFile(files, compressed, stream, error);
        for (char piece : {char(0), char(8)})
            ok &= WriteSeed(folder, std::string(compressed ? "lzma" : "raw") + "-piece" + std::to_string(int(piece)),
                            piece + std::string(stream.begin(), stream.end()));
    }
    return ok ? 0 : 1;
}
