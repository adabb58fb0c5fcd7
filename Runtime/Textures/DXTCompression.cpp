#include "Runtime/Textures/DXTCompression.h"

#include "Runtime/Textures/ImageLibraries.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void CompressImageDXT(int width, int height, const void* sourceRGBA32, void* destination, bool isDXT5, bool highQuality)
{
    // Without the encoder the destination keeps what it held.
    if (width <= 0 || height <= 0 || !sourceRGBA32 || !destination || !Stb())
        return;
    const std::uint32_t* source = static_cast<const std::uint32_t*>(sourceRGBA32);
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    // The library's dithering mode has done nothing since its 1.11 release, so
    // high quality encodes as the normal mode does; its tables are static, so
    // there is nothing to initialise before the first block.
    (void)highQuality;
    const int mode = STB_DXT_NORMAL;
    const int blockBytes = isDXT5 ? 16 : 8;
    std::uint32_t block[16];
    for (int y = 0; y < height; y += 4)
    {
        const int rows = std::min(4, height - y);
        for (int x = 0; x < width; x += 4, out += blockBytes)
        {
            const int columns = std::min(4, width - x);
            for (int r = 0; r < rows; ++r)
            {
                std::uint32_t* row = block + r * 4;
                std::memcpy(row, source + size_t(y + r) * width + x, size_t(columns) * 4);
                if (columns == 1)
                    row[1] = row[2] = row[3] = row[0];
                else if (columns == 2)
                    row[2] = row[0], row[3] = row[1];
                else if (columns == 3)
                    row[3] = row[1];
            }
            for (int r = rows; r < 4; ++r)
                std::memcpy(block + r * 4, block + (r - rows) * 4, 16);
            Stb()->stb_compress_dxt_block(out, reinterpret_cast<const unsigned char*>(block), isDXT5 ? 1 : 0, mode);
        }
    }
}
