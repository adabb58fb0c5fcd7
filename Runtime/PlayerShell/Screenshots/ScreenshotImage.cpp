/*
 * Allocates a capture's pixels, leaving width and height at 0 unless the memory was obtained.
 */
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"

ScreenshotImage::ScreenshotImage(int width, int height) : m_Width(0), m_Height(0), m_Pixels(kMemTexture)
{
    if (width <= 0 || height <= 0)
        return;
    // 64 bits, since 40000 x 40000 x 4 exceeds 32.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    if (bytes > dynamic_array<uint8_t>::kMaxCapacity || !m_Pixels.resize(static_cast<size_t>(bytes)))
        return;
    m_Width = width;
    m_Height = height;
}
