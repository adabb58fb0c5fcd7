/*
 * Supplies the default size, format and dimension of each vertex channel, from which a packed
 * vertex's stride follows, and rewrites quad indices as triangle indices.
 */
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"

#include <algorithm>

namespace
{
struct ChannelDefaults
{
    int byteSize;
    int format;
    int dimension;
};

// Indexed by ShaderChannel, so the rows must keep its order.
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
    // Mask 13 selects vertex, colour and uv0: 12 + 4 + 8 = 24 bytes. Bits past the last channel
    // are ignored.
    int stride = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channelMask & (1u << channel))
            stride += kChannelDefaults[channel].byteSize;
    return stride;
}

uint16_t* ConvertQuadIndicesToTriangles(uint16_t* dst, int dstBytes, const uint16_t* src, int quadCount)
{
    // Six 16-bit indices take 12 bytes, so a 30-byte destination gets two whole quads even if more
    // are given. Corners 0, 1, 2, 3 become 0, 1, 2 and 0, 2, 3.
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
