// Seeds: what a far side answers the capability query with: its record's
// plain part in one chunk, a chunk skipped before it, a whole chunk followed
// by an empty one, and nothing.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
void AppendChunk(std::vector<uint8_t>& out, uint32_t length, const void* bytes, size_t size)
{
    const uint8_t* word = reinterpret_cast<const uint8_t*>(&length);
    out.insert(out.end(), word, word + sizeof(length));
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), begin, begin + size);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    // Over zeroed bytes, so that the padding the seed carries is zeros too.
    std::vector<uint8_t> plain(sizeof(DeviceCapabilityValues), 0);
    auto* caps = new (plain.data()) DeviceCapabilityValues;
    caps->vendorID = 0x10DE;
    caps->shaderCaps = 50;
    caps->maxTextureSize = 16384;
    caps->hasComputeShaders = true;

    std::vector<uint8_t> record, skipped, whole, empty;
    AppendChunk(record, static_cast<uint32_t>(plain.size()), plain.data(), plain.size());
    AppendChunk(skipped, kGfxCapabilitiesChunkCapacity + 1, nullptr, 0);
    AppendChunk(skipped, static_cast<uint32_t>(plain.size()), plain.data(), plain.size());
    std::vector<uint8_t> full(kGfxCapabilitiesChunkCapacity, 1);
    AppendChunk(whole, kGfxCapabilitiesChunkCapacity, full.data(), full.size());
    AppendChunk(whole, 0, nullptr, 0);
    AppendChunk(empty, 0, nullptr, 0);
    bool ok = WriteSeed(folder, "record", record);
    ok &= WriteSeed(folder, "skipped-chunk", skipped);
    ok &= WriteSeed(folder, "whole-chunk", whole);
    ok &= WriteSeed(folder, "empty", empty);
    return ok ? 0 : 1;
}
