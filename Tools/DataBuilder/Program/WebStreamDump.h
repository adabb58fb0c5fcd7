#pragma once
// The dump of a streamed web file: its header and the directory of the files
// it packs, read by the player's own parsers (a compressed payload is
// unpacked first). The files themselves are not decoded.

#include <cstdint>
#include <string>
#include <vector>

// False when `bytes` do not start with a streamed web file's signature.
bool IsWebStreamFile(const std::vector<std::uint8_t>& bytes);

// Appends the dump to `out`; false when the header or directory is refused.
bool DumpWebStreamFile(const std::vector<std::uint8_t>& bytes, std::string& out);
