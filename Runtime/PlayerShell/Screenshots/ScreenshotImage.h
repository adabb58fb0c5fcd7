#pragma once
// A captured frame: 32-bit pixels, 8 bits per channel in the order R, G, B, A.
// Row 0 is the bottom row of the screen, as the graphics device reads frames
// back; the PNG writer turns it the right way up.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

class ScreenshotImage
{
public:
    // Zero-filled. A size the memory cannot hold gives an empty image (IsValid false).
    ScreenshotImage(int width, int height);

    bool IsValid() const { return m_Width > 0 && m_Height > 0 && !m_Pixels.empty(); }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_Width * 4; }
    uint8_t* GetRow(int y) { return m_Pixels.data() + static_cast<size_t>(y) * GetRowBytes(); }
    const uint8_t* GetRow(int y) const { return m_Pixels.data() + static_cast<size_t>(y) * GetRowBytes(); }
    uint8_t* GetPixel(int x, int y) { return GetRow(y) + static_cast<size_t>(x) * 4; }
    const uint8_t* GetPixel(int x, int y) const { return GetRow(y) + static_cast<size_t>(x) * 4; }

private:
    int m_Width;
    int m_Height;
    dynamic_array<uint8_t> m_Pixels;
};
