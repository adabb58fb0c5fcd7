// Seeds: plain streamed web files of each header version holding two small
// files, and a compressed file's header alone.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdint>
#include <string>

namespace
{
void Put32(std::string& out, uint32_t value)
{
    // The high byte goes first, so 40 is appended as 00 00 00 28.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
}

std::string MakeFile(const char* signature, uint32_t version)
{
    std::string payload;
    Put32(payload, 2);
    // The added '\0' is stored in the file and ends the name.
    payload += std::string("CAB-a") + '\0';
    Put32(payload, 40);
    Put32(payload, 4);
    payload += std::string("CAB-b") + '\0';
    Put32(payload, 44);
    Put32(payload, 3);
    // The directory takes 32 bytes; zeros pad it to 40, the first entry's offset, so the entries
    // cover "data" and "mor".
    payload.resize(40, '\0');
    payload += "datamore";

    std::string header = std::string(signature) + '\0';
    Put32(header, version);
    header += std::string("3.x.x") + '\0' + "1.0.0" + '\0';
    Put32(header, 0);
    // The size counts its own field and all that follow it, so it must change with them: 49 bytes
    // for version 1, 53 for 2, 57 for 3.
    const uint32_t headerSize = static_cast<uint32_t>(header.size() + 4 + 8 + 8 + (version >= 2 ? 4 : 0) +
                                                      (version >= 3 ? 4 : 0));
    Put32(header, headerSize);
    Put32(header, 1);
    Put32(header, 1);
    Put32(header, static_cast<uint32_t>(payload.size()));
    Put32(header, static_cast<uint32_t>(payload.size()));
    if (version >= 2)
        Put32(header, headerSize + static_cast<uint32_t>(payload.size()));
    if (version >= 3)
        Put32(header, 40);
    return header + payload;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeed(folder, "raw-v1", MakeFile("ZarvoRaw", 1));
    // &= still writes the remaining seeds after one fails.
    ok &= WriteSeed(folder, "raw-v2", MakeFile("ZarvoRaw", 2));
    ok &= WriteSeed(folder, "raw-v3", MakeFile("ZarvoRaw", 3));
    // Only the signature differs from raw-v3; the payload bytes are the same.
    ok &= WriteSeed(folder, "web-v3", MakeFile("ZarvoWeb", 3));
    return ok ? 0 : 1;
}
