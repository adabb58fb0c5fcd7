#pragma once
// The receiver map of shadow-caster culling: 128 x 128 16-bit depths seen
// from the light, each texel the farthest light-space depth of anything the
// camera sees behind it (0: nothing). Light space maps x and y to -1..1 over
// the map and depth to 0..1.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

struct OcclusionBuffer;

namespace occlusion
{
constexpr int kReceiverMapSize = 128;
constexpr int kDepthBlocks = 16;  // 8 x 8-pixel blocks per side of the camera's grid

// Texels x0 <= x < x1, y0 <= y < y1 and the box's depths.
struct LightMapRect
{
    int x0, y0, x1, y1;
    std::uint16_t nearDepth, farDepth;
};
// x0 = clamp((min.x + 1) 64, 0, 128), x1 = 1 + int((max.x + 1) 64) up to 128
// (y likewise), depths z 65536 within 0..65535; false when that covers no texel.
bool ProjectBoxToLightMap(const Box& lightBox, LightMapRect& rect);
// Every texel of the rectangle becomes the larger of itself and its far depth.
void RaiseLightMapTexels(std::uint16_t* map, const LightMapRect& rect);
// Per 8 x 8-pixel block of the camera's depths, the largest depth other than
// 1.0 (where the view leaves the baked volume), 0 when there is none.
void ReduceDepthBlocks(const float* depth, float out[kDepthBlocks * kDepthBlocks]);
// Raises the map under every part of the camera's view its depths show as
// seen: per block, the four corner rays from depth 0 to the block's depth in
// four slices, each slice's light-space box.
void RasteriseReceivers(std::uint16_t* map, const OcclusionBuffer& camera, const Matrix& inverseClip,
                        const Matrix& light);
} // namespace occlusion
