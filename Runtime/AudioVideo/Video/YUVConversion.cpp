#include "Runtime/AudioVideo/Video/YUVConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// One picture row into ARGB32 texels whose alpha stays; wider vectors where the processor has them.
// (Not under the thread checker: the clones' resolver runs before its runtime is ready.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void ConvertRow(const uint8_t* lumaRow, const int32_t* rv, const int32_t* guv, const int32_t* bu, uint32_t* out,
                int width)
{
    for (int column = 0; column < width; ++column)
    {
        const int32_t luma = (298 * int32_t(lumaRow[column]) - 4768) >> 8;
        const uint32_t r = uint32_t(std::clamp(luma + rv[column], 0, 255));
        const uint32_t g = uint32_t(std::clamp(luma - guv[column], 0, 255));
        const uint32_t b = uint32_t(std::clamp(luma + bu[column], 0, 255));
        out[column] = (out[column] & 0xFFu) | (r << 8) | (g << 16) | (b << 24);
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void ChromaTerms(const uint8_t* uRow, const uint8_t* vRow, int32_t* rv, int32_t* guv, int32_t* bu, int count,
                 bool halfWidth)
{
    // Each chroma sample's terms, once per column it covers.
    if (halfWidth)
        for (int k = 0; k < count; ++k)
        {
            const int32_t u = uRow[k], v = vRow[k];
            rv[2 * k] = rv[2 * k + 1] = (409 * v - 52224) >> 8;
            guv[2 * k] = guv[2 * k + 1] = ((100 * u - 12672) >> 8) + ((208 * v - 26496) >> 8);
            bu[2 * k] = bu[2 * k + 1] = (516 * u - 65920) >> 8;
        }
    else
        for (int k = 0; k < count; ++k)
        {
            const int32_t u = uRow[k], v = vRow[k];
            rv[k] = (409 * v - 52224) >> 8;
            guv[k] = ((100 * u - 12672) >> 8) + ((208 * v - 26496) >> 8);
            bu[k] = (516 * u - 65920) >> 8;
        }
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

    // The table formulas computed in place: rows convert as plain arithmetic
    // the compiler vectorises. Chroma terms are worked out once per chroma row
    // (two luma rows in 4:2:0), one per picture column.
    const int firstChroma = frame.pictureX >> xShift;
    const int chromaCount = ((frame.pictureX + width - 1) >> xShift) - firstChroma + 1;
    const size_t fullCount = size_t(chromaCount) << xShift;
    std::vector<int32_t> terms(fullCount * 3);
    int32_t* rvFull = terms.data();
    int32_t* guvFull = rvFull + fullCount;
    int32_t* buFull = guvFull + fullCount;
    // Where the picture's first column falls among the widened terms.
    const int skip = frame.pictureX - (firstChroma << xShift);
    const int32_t* rv = rvFull + skip;
    const int32_t* guv = guvFull + skip;
    const int32_t* bu = buFull + skip;
    ptrdiff_t termsRow = -1;
    for (int row = 0; row < height; ++row)
    {
        const int sourceY = frame.pictureY + row;
        const ptrdiff_t chromaY = sourceY >> yShift;
        if (chromaY != termsRow)
        {
            termsRow = chromaY;
            const uint8_t* uRow = frame.u.data + chromaY * frame.u.stride + firstChroma;
            const uint8_t* vRow = frame.v.data + chromaY * frame.v.stride + firstChroma;
            ChromaTerms(uRow, vRow, rvFull, guvFull, buFull, chromaCount, xShift != 0);
        }
        const uint8_t* lumaRow = frame.y.data + ptrdiff_t(sourceY) * frame.y.stride + frame.pictureX;
        ConvertRow(lumaRow, rv, guv, bu, image + size_t(height - 1 - row) * size_t(pitch), width);
    }
}
