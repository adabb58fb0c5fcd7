#pragma once
// A bitmap file of one colour: 24 bits per pixel, rows bottom-up, as picture
// files for dialogs are written.

#include <cstdint>
#include <string>

inline std::string MakeBitmapFile(int width, int height, char fill)
{
    const int row = ((width * 3 + 3) / 4) * 4;
    std::string bmp = "BM";
    auto le = [&bmp](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    le(54 + row * height, 4), le(0, 4), le(54, 4);
    le(40, 4), le(width, 4), le(height, 4), le(1, 2), le(24, 2), le(0, 4), le(row * height, 4);
    le(0, 4), le(0, 4), le(0, 4), le(0, 4);
    bmp.append(static_cast<size_t>(row * height), fill);
    return bmp;
}
