#include "Runtime/AudioVideo/Video/YUVConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace
{
struct Tables
{
    int luma[256];
    int vr[256], vg[256], ug[256], ub[256];
    uint8_t clampStorage[1024];  // indices -384 to 639
    const uint8_t* clamp = clampStorage + 384;
};

Tables s_Tables;
std::once_flag s_Built;

void Build()
{
    for (int i = 0; i < 256; ++i)
    {
        s_Tables.luma[i] = (298 * i - 4768) >> 8;
        s_Tables.vr[i] = (409 * i - 52224) >> 8;
        s_Tables.vg[i] = (208 * i - 26496) >> 8;
        s_Tables.ug[i] = (100 * i - 12672) >> 8;
        s_Tables.ub[i] = (516 * i - 65920) >> 8;
    }
    for (int i = -384; i < 640; ++i)
        s_Tables.clampStorage[i + 384] = uint8_t(std::clamp(i, 0, 255));
}

// Which power of two a chroma plane is subsampled by against the luma plane in one direction.
int ChromaShift(int lumaSize, int chromaSize)
{
    return chromaSize > 0 && chromaSize < lumaSize ? 1 : 0;
}

bool PlaneHolds(const YUVPlane& plane, int x, int y)
{
    return plane.data && x >= 0 && y >= 0 && x < plane.width && y < plane.height &&
           std::abs(plane.stride) >= plane.width;
}
} // namespace

void BuildYUVTables()
{
    std::call_once(s_Built, Build);
}

void YUVToRGB(int y, int u, int v, uint8_t& r, uint8_t& g, uint8_t& b)
{
    BuildYUVTables();
    const int luma = s_Tables.luma[y & 255];
    r = s_Tables.clamp[luma + s_Tables.vr[v & 255]];
    g = s_Tables.clamp[luma - s_Tables.ug[u & 255] - s_Tables.vg[v & 255]];
    b = s_Tables.clamp[luma + s_Tables.ub[u & 255]];
}

void ConvertYUVToImage(const YUVFrame& frame, uint32_t* image, int pitch, int imageWidth, int imageHeight)
{
    BuildYUVTables();
    if (!image || pitch < imageWidth || frame.pictureX < 0 || frame.pictureY < 0)
        return;
    const int xShift = ChromaShift(frame.y.width, frame.u.width);
    const int yShift = ChromaShift(frame.y.height, frame.u.height);
    // Only what both the image and every plane hold.
    int width = std::min(frame.pictureWidth, imageWidth);
    int height = std::min(frame.pictureHeight, imageHeight);
    width = std::min(width, frame.y.width - frame.pictureX);
    height = std::min(height, frame.y.height - frame.pictureY);
    if (width <= 0 || height <= 0)
        return;
    const int lastX = frame.pictureX + width - 1, lastY = frame.pictureY + height - 1;
    if (!PlaneHolds(frame.y, lastX, lastY) || !PlaneHolds(frame.u, lastX >> xShift, lastY >> yShift) ||
        !PlaneHolds(frame.v, lastX >> xShift, lastY >> yShift))
        return;

    const Tables& t = s_Tables;
    for (int row = 0; row < height; ++row)
    {
        const int sourceY = frame.pictureY + row;
        const uint8_t* lumaRow = frame.y.data + ptrdiff_t(sourceY) * frame.y.stride + frame.pictureX;
        const ptrdiff_t chromaY = sourceY >> yShift;
        const uint8_t* uRow = frame.u.data + chromaY * frame.u.stride;
        const uint8_t* vRow = frame.v.data + chromaY * frame.v.stride;
        uint32_t* out = image + size_t(height - 1 - row) * size_t(pitch);
        for (int column = 0; column < width; ++column)
        {
            const int chroma = (frame.pictureX + column) >> xShift;
            const int u = uRow[chroma], v = vRow[chroma];
            const int luma = t.luma[lumaRow[column]];
            const uint32_t r = t.clamp[luma + t.vr[v]];
            const uint32_t g = t.clamp[luma - t.ug[u] - t.vg[v]];
            const uint32_t b = t.clamp[luma + t.ub[u]];
            out[column] = (out[column] & 0xFFu) | (r << 8) | (g << 16) | (b << 24);
        }
    }
}
