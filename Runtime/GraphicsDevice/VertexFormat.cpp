#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include <emmintrin.h>
#include <xmmintrin.h>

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

namespace
{
// Three floats as lanes 0-2 of a register, reading only their 12 bytes
// (vertex data need not be aligned for wider types).
inline __m128 Load3(const uint8_t* source)
{
    float z;
    std::memcpy(&z, source + 8, sizeof(z));
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadu_si64(source)), _mm_set_ss(z));
}

// Three lanes out: the output has no room past them.
inline void Store3(uint8_t* target, __m128 value)
{
    _mm_storeu_si64(target, _mm_castps_si128(value));
    const float z = _mm_cvtss_f32(_mm_movehl_ps(value, value));
    std::memcpy(target + 8, &z, sizeof(z));
}

// One matrix column per register: each lane does the scalar sum's multiplies
// and adds in the same order, so the results are bit for bit those of
// row-by-row arithmetic.
struct ColumnMatrix
{
    __m128 c0, c1, c2, c3;

    __m128 Rotate(const uint8_t* source) const
    {
        const __m128 v = Load3(source);
        const __m128 sum = _mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(v, v, 0x00)),
                                      _mm_mul_ps(c1, _mm_shuffle_ps(v, v, 0x55)));
        return _mm_add_ps(sum, _mm_mul_ps(c2, _mm_shuffle_ps(v, v, 0xAA)));
    }
};

// One loop per channel set, without a test per vertex: the channels a batch
// draws are known before its first mesh.
template <uint32_t kMask>
uint8_t* TransformChannels(const InterleavedVertexSources& sources, uint8_t* out, const float m[16], int count)
{
    constexpr bool kNormals = (kMask & (1u << kShaderChannelNormal)) != 0;
    constexpr bool kColors = (kMask & (1u << kShaderChannelColor)) != 0;
    constexpr bool kUV0 = (kMask & (1u << kShaderChannelTexCoord0)) != 0;
    constexpr bool kUV1 = (kMask & (1u << kShaderChannelTexCoord1)) != 0;
    constexpr bool kTangents = (kMask & (1u << kShaderChannelTangent)) != 0;
    const ColumnMatrix k{_mm_loadu_ps(m), _mm_loadu_ps(m + 4), _mm_loadu_ps(m + 8), _mm_loadu_ps(m + 12)};
    __m128 inverse = _mm_set1_ps(1.0f);
    if constexpr (kNormals || kTangents)
    {
        // Directions keep their length under a uniformly scaled matrix.
        const float scale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        inverse = _mm_set1_ps(scale > 1e-6f ? 1.0f / scale : 1.0f);
    }
    const uint8_t* positions = sources.data[kShaderChannelVertex];
    const uint8_t* normals = sources.data[kShaderChannelNormal];
    const uint8_t* colors = sources.data[kShaderChannelColor];
    const uint8_t* uv0 = sources.data[kShaderChannelTexCoord0];
    const uint8_t* uv1 = sources.data[kShaderChannelTexCoord1];
    const uint8_t* tangents = sources.data[kShaderChannelTangent];
    // Read once: stores through out may alias anything, so strides read in
    // the loop would be read again for every vertex. Channels outside the
    // mask may be left unset by the caller.
    const int positionStride = sources.stride[kShaderChannelVertex];
    const int normalStride = kNormals ? sources.stride[kShaderChannelNormal] : 0;
    const int colorStride = kColors ? sources.stride[kShaderChannelColor] : 0;
    const int uv0Stride = kUV0 ? sources.stride[kShaderChannelTexCoord0] : 0;
    const int uv1Stride = kUV1 ? sources.stride[kShaderChannelTexCoord1] : 0;
    const int tangentStride = kTangents ? sources.stride[kShaderChannelTangent] : 0;
    for (int i = 0; i < count; ++i)
    {
        Store3(out, _mm_add_ps(k.Rotate(positions), k.c3));
        positions += positionStride;
        out += 3 * sizeof(float);
        if constexpr (kNormals)
        {
            Store3(out, _mm_mul_ps(k.Rotate(normals), inverse));
            normals += normalStride;
            out += 3 * sizeof(float);
        }
        if constexpr (kColors)
        {
            CopyAndAdvance<uint32_t>(out, colors);
            colors += colorStride;
        }
        if constexpr (kUV0)
        {
            CopyAndAdvance<uint64_t>(out, uv0);
            uv0 += uv0Stride;
        }
        if constexpr (kUV1)
        {
            CopyAndAdvance<uint64_t>(out, uv1);
            uv1 += uv1Stride;
        }
        if constexpr (kTangents)
        {
            Store3(out, _mm_mul_ps(k.Rotate(tangents), inverse));
            std::memcpy(out + 3 * sizeof(float), tangents + 3 * sizeof(float), sizeof(float));
            tangents += tangentStride;
            out += 4 * sizeof(float);
        }
    }
    return out;
}

// Indexed by the channel mask without its position bit.
template <size_t... kSets>
constexpr std::array<VertexTransformFunction, sizeof...(kSets)> MakeTransformTable(std::index_sequence<kSets...>)
{
    return {TransformChannels<(uint32_t(kSets) << 1) | 1u>...};
}
constexpr auto kTransformTable = MakeTransformTable(std::make_index_sequence<32>());
} // namespace

VertexTransformFunction ChooseVertexTransform(uint32_t channelMask)
{
    return kTransformTable[(channelMask >> 1) & 31u];
}

uint8_t* TransformVerticesInterleaved(const uint8_t* positions, int positionStride, const uint8_t* normals,
                                      int normalStride, const uint8_t* colors, int colorStride, const uint8_t* uv0,
                                      int uv0Stride, const uint8_t* uv1, int uv1Stride, const uint8_t* tangents,
                                      int tangentStride, uint8_t* out, const float m[16], int count)
{
    const InterleavedVertexSources sources{{positions, normals, colors, uv0, uv1, tangents},
                                           {positionStride, normalStride, colorStride, uv0Stride, uv1Stride,
                                            tangentStride}};
    uint32_t mask = 1u << kShaderChannelVertex;
    for (int channel = kShaderChannelNormal; channel < kShaderChannelCount; ++channel)
        if (sources.data[channel])
            mask |= 1u << channel;
    return ChooseVertexTransform(mask)(sources, out, m, count);
}
