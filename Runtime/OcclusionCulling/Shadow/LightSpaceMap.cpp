/*
 * Turns what a camera query saw into a depth map seen from the light. RasteriseReceivers reduces
 * the camera's depth grid to 16 x 16 blocks, cuts the view through each block into four slices,
 * and passes each slice's light-space box through ProjectBoxToLightMap to RaiseLightMapTexels.
 * BuildShadowCasterBuffer uses the last two directly for dynamic boxes. Texels only rise, so boxes
 * may overlap and come in any order, but the map has to start at 0.
 */
#include "Runtime/OcclusionCulling/Shadow/LightSpaceMap.h"

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <cmath>

namespace occlusion
{
namespace
{
int ClampTexel(float v)
{
    const int t = TruncateClamped(v);
    // 128, one past the last texel, stays allowed because the result also serves as an exclusive
    // end.
    return t < 0 ? 0 : t > kReceiverMapSize ? kReceiverMapSize : t;
}

std::uint16_t MapDepth(float z)
{
    const int d = TruncateClamped(z * 65536.0f);
    // Depth 1.0 gives 65536, which without the clamp would wrap to 0, the value for no receiver.
    return static_cast<std::uint16_t>(d < 0 ? 0 : d > 65535 ? 65535 : d);
}

Vec3 Unproject(const Matrix& inverse, float x, float y, float z)
{
    float h[4];
    TransformPoint4(inverse, {x, y, z}, h);
    // A w of 0 leaves the coordinates undivided instead of making them infinite.
    const float w = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
    return {h[0] * w, h[1] * w, h[2] * w};
}
} // namespace

bool ProjectBoxToLightMap(const Box& box, LightMapRect& rect)
{
    // A box from -0.5 to 0.25 in x gives x0 = 32 and x1 = 81. A box of no width inside the map
    // still covers one texel.
    rect.x0 = ClampTexel((box.min.x + 1.0f) * 64.0f);
    rect.y0 = ClampTexel((box.min.y + 1.0f) * 64.0f);
    // The whole part, rounded down also below 0, so that a box left of the map covers nothing.
    rect.x1 = ClampTexel(1.0f + std::floor((box.max.x + 1.0f) * 64.0f));
    rect.y1 = ClampTexel(1.0f + std::floor((box.max.y + 1.0f) * 64.0f));
    rect.nearDepth = MapDepth(box.min.z);
    rect.farDepth = MapDepth(box.max.z);
    return rect.x0 < rect.x1 && rect.y0 < rect.y1;
}

void RaiseLightMapTexels(std::uint16_t* map, const LightMapRect& rect)
{
    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
        {
            std::uint16_t& texel = map[y * kReceiverMapSize + x];
            if (texel < rect.farDepth)
                texel = rect.farDepth;
        }
}

void ReduceDepthBlocks(const float* depth, float out[kDepthBlocks * kDepthBlocks])
{
    for (int by = 0; by < kDepthBlocks; ++by)
        for (int bx = 0; bx < kDepthBlocks; ++bx)
        {
            float largest = 0.0f;
            for (int y = 8 * by; y < 8 * by + 8; ++y)
                for (int x = 8 * bx; x < 8 * bx + 8; ++x)
                {
                    const float d = depth[PixelIndex(x, y)];
                    // Depths 0, 0.4 and 1.0 in a block give 0.4; a block of only 0 and 1.0 gives 0
                    // and RasteriseReceivers passes over it.
                    if (d != 1.0f && d > largest)
                        largest = d;
                }
            out[by * kDepthBlocks + bx] = largest;
        }
}

void RasteriseReceivers(std::uint16_t* map, const OcclusionBuffer& camera, const Matrix& inverseClip, const Matrix& light)
{
    if (camera.depth == nullptr)
        return;
    float blocks[kDepthBlocks * kDepthBlocks];
    ReduceDepthBlocks(camera.depth, blocks);
    for (int by = 0; by < kDepthBlocks; ++by)
        for (int bx = 0; bx < kDepthBlocks; ++bx)
        {
            const float d = blocks[by * kDepthBlocks + bx];
            if (d == 0.0f)
                continue;
            // The block's corner rays, from depth 0 to its depth.
            Vec3 nearCorner[4], farCorner[4];
            for (int c = 0; c < 4; ++c)
            {
                // Bit 0 of c picks the side in x, bit 1 the side in y. Pixel 64 lies at 0 and
                // pixel 128, the outer edge of block 15, at 1.
                const float x = float(8 * (bx + (c & 1))) / 64.0f - 1.0f;
                const float y = float(8 * (by + (c >> 1))) / 64.0f - 1.0f;
                nearCorner[c] = Unproject(inverseClip, x, y, 0.0f);
                farCorner[c] = Unproject(inverseClip, x, y, d);
            }
            // Four boxes follow a slanting block more closely than one box around its whole
            // length, so fewer texels are raised without need. Slice 1 runs from 0.25 to 0.5 of
            // the way, so neighbouring slices meet.
            for (int slice = 0; slice < 4; ++slice)
            {
                Box box = {{kFloatMax, kFloatMax, kFloatMax}, {-kFloatMax, -kFloatMax, -kFloatMax}};
                for (int end = 0; end < 2; ++end)
                {
                    const float f = float(slice + end) * 0.25f;
                    for (int c = 0; c < 4; ++c)
                    {
                        const Vec3 p = nearCorner[c] + (farCorner[c] - nearCorner[c]) * f;
                        float h[4];
                        TransformPoint4(light, p, h);
                        const float w = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
                        for (int a = 0; a < 3; ++a)
                        {
                            box.min[a] = std::fmin(box.min[a], h[a] * w);
                            box.max[a] = std::fmax(box.max[a], h[a] * w);
                        }
                    }
                }
                LightMapRect rect;
                if (ProjectBoxToLightMap(box, rect))
                    RaiseLightMapTexels(map, rect);
            }
        }
}
} // namespace occlusion
