// Bytes as a Direct3D 11 shader container, as shader files bring them: the
// chunk list and the chunk lookups must stay inside the bytes whatever the
// header, the offset table and the chunk sizes say, and a container they
// accept has every chunk's data inside it.

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    DXBCChunkList* list = ParseDXBCChunks(data, size);
    if (list)
    {
        if (list->size > size)
            std::abort();
        for (const uint8_t* chunk : list->chunks)
        {
            const size_t offset = size_t(chunk - data);
            if (offset + kDXBCChunkHeaderSize + GetDXBCChunkDataSize(chunk) > list->size)
                std::abort();
        }
        uint8_t checksum[16];
        ComputeDXBCChecksum(data, list->size, checksum);
    }
    for (uint32_t fourCC : {kFourCC_ISGN, kFourCC_OSGN, kFourCC_SHDR, kFourCC_SHEX, kFourCC_Aon9})
    {
        const uint8_t* chunk = FindDXBCChunk(data, size, fourCC);
        if (chunk && (!list || chunk < data || size_t(chunk - data) + kDXBCChunkHeaderSize > size))
            std::abort();
    }
    DestroyDXBCChunkList(list);
    return 0;
}
