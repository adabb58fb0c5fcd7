#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
struct ChannelDefaults
{
    int byteSize;
    int format;
    int dimension;
};

const ChannelDefaults kChannelDefaults[kShaderChannelCount] = {
    {12, kChannelFormatFloat, 3},  // vertex
    {12, kChannelFormatFloat, 3},  // normal
    {4, kChannelFormatColor, 1},   // colour
    {8, kChannelFormatFloat, 2},   // uv0
    {8, kChannelFormatFloat, 2},   // uv1
    {16, kChannelFormatFloat, 4},  // tangent
};

bool IsChannel(int channel)
{
    return channel >= 0 && channel < kShaderChannelCount;
}
} // namespace

int GetDefaultChannelByteSize(int channel)
{
    return IsChannel(channel) ? kChannelDefaults[channel].byteSize : 0;
}

int GetDefaultChannelFormat(int channel)
{
    return IsChannel(channel) ? kChannelDefaults[channel].format : 0;
}

int GetDefaultChannelDimension(int channel)
{
    return IsChannel(channel) ? kChannelDefaults[channel].dimension : 0;
}

int GetDefaultVertexStride(uint32_t channelMask)
{
    int stride = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channelMask & (1u << channel))
            stride += kChannelDefaults[channel].byteSize;
    return stride;
}

uint16_t* ConvertQuadIndicesToTriangles(uint16_t* dst, int dstBytes, const uint16_t* src, int quadCount)
{
    const int count = std::min(dstBytes / 12, quadCount);
    for (int quad = 0; quad < count; ++quad, src += 4)
    {
        *dst++ = src[0];
        *dst++ = src[1];
        *dst++ = src[2];
        *dst++ = src[0];
        *dst++ = src[2];
        *dst++ = src[3];
    }
    return dst;
}

namespace
{
template <typename T>
void CopyAndAdvance(uint8_t*& out, const uint8_t* source)
{
    std::memcpy(out, source, sizeof(T));
    out += sizeof(T);
}
} // namespace

uint8_t* TransformVerticesInterleaved(const uint8_t* positions, int positionStride, const uint8_t* normals,
                                      int normalStride, const uint8_t* colors, int colorStride, const uint8_t* uv0,
                                      int uv0Stride, const uint8_t* uv1, int uv1Stride, const uint8_t* tangents,
                                      int tangentStride, uint8_t* out, const float m[16], int count)
{
    // Directions keep their length under a uniformly scaled matrix.
    const float scale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const float inverseScale = scale > 1e-6f ? 1.0f / scale : 1.0f;
    // The output bytes may alias anything: a local copy keeps the matrix in
    // registers instead of reloading it after every store.
    float k[16];
    std::memcpy(k, m, sizeof(k));
    auto direction = [&k, inverseScale](const float v[3], float result[3]) {
        for (int row = 0; row < 3; ++row)
            result[row] = (k[row] * v[0] + k[4 + row] * v[1] + k[8 + row] * v[2]) * inverseScale;
    };
    for (int i = 0; i < count; ++i)
    {
        float p[3];
        std::memcpy(p, positions + static_cast<size_t>(i) * positionStride, sizeof(p));
        float world[3];
        for (int row = 0; row < 3; ++row)
            world[row] = k[row] * p[0] + k[4 + row] * p[1] + k[8 + row] * p[2] + k[12 + row];
        std::memcpy(out, world, sizeof(world));
        out += sizeof(world);
        if (normals)
        {
            float n[3], r[3];
            std::memcpy(n, normals + static_cast<size_t>(i) * normalStride, sizeof(n));
            direction(n, r);
            std::memcpy(out, r, sizeof(r));
            out += sizeof(r);
        }
        if (colors)
            CopyAndAdvance<uint32_t>(out, colors + static_cast<size_t>(i) * colorStride);
        if (uv0)
            CopyAndAdvance<uint64_t>(out, uv0 + static_cast<size_t>(i) * uv0Stride);
        if (uv1)
            CopyAndAdvance<uint64_t>(out, uv1 + static_cast<size_t>(i) * uv1Stride);
        if (tangents)
        {
            float t[4], r[3];
            std::memcpy(t, tangents + static_cast<size_t>(i) * tangentStride, sizeof(t));
            direction(t, r);
            std::memcpy(out, r, sizeof(r));
            std::memcpy(out + sizeof(r), &t[3], sizeof(float));
            out += sizeof(t);
        }
    }
    return out;
}
