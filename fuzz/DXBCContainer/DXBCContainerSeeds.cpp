// Seeds: containers the engine's own writer makes: a vertex shader's
// signatures with a shader chunk, one chunk, and no chunk at all.

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> ShaderChunk()
{
    // A version token (vertex, 4.0), the length in tokens, then a return.
    const uint32_t words[] = {kFourCC_SHDR, 12, 0x00010040, 3, 0x0100003E};
    std::vector<uint8_t> chunk(sizeof(words));
    std::memcpy(chunk.data(), words, sizeof(words));
    return chunk;
}

std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<const uint8_t*> pointers;
    for (const std::vector<uint8_t>& chunk : chunks)
        pointers.push_back(chunk.data());
    std::vector<uint8_t> container;
    BuildDXBCFromChunks(pointers.data(), int(pointers.size()), container);
    return container;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::vector<uint8_t> inputs =
        WriteSignatureChunk(kFourCC_ISGN, {{"POSITION", 0, 0, 0x0F}, {"NORMAL", 0, 1, 0x07}});
    const std::vector<uint8_t> outputs = WriteSignatureChunk(kFourCC_OSGN, {{"SV_POSITION", 0, 0, 0x0F}});
    const bool written = WriteSeed(folder, "vertex-shader", Container({inputs, outputs, ShaderChunk()})) &&
                         WriteSeed(folder, "one-chunk", Container({ShaderChunk()})) &&
                         WriteSeed(folder, "no-chunks", Container({}));
    return written ? 0 : 1;
}
