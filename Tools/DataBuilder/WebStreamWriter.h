#pragma once
// Writes streamed web files: "ZarvoWeb" (the payload LZMA-compressed in one
// stream, its real size in the LZMA header) or "ZarvoRaw" (stored plain).
// The header has one level covering the whole payload, version 3 fields and
// the two header texts the player's own builds write.

#include <cstdint>
#include <string>
#include <vector>

namespace databuilder
{
struct WebStreamFileContent
{
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// False with `error` set when the files cannot be packed (a directory past
// the readers' first block, a payload past 4 GB, an encoder failure).
bool WriteWebStreamFile(const std::vector<WebStreamFileContent>& files, bool compressed,
                        std::vector<std::uint8_t>& out, std::string& error);
} // namespace databuilder
