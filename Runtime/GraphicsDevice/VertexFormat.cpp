#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The channels a mesh seldom lacks decide the loop: positions with or
// without normals and nothing else run without a test per vertex.
template <bool kNormals, bool kOthers>
uint8_t* TransformVertices(const ColumnMatrix& k, __m128 inverse, const uint8_t* positions, int positionStride,
                           const uint8_t* normals, int normalStride, const uint8_t* colors, int colorStride,
                           const uint8_t* uv0, int uv0Stride, const uint8_t* uv1, int uv1Stride,
                           const uint8_t* tangents, int tangentStride, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        Store3(out, _mm_add_ps(k.Rotate(positions + static_cast<size_t>(i) * positionStride), k.c3));
        out += 3 * sizeof(float);
        if (kNormals)
        {
            Store3(out, _mm_mul_ps(k.Rotate(normals + static_cast<size_t>(i) * normalStride), inverse));
            out += 3 * sizeof(float);
        }
        if (!kOthers)
            continue;
        if (colors)
            CopyAndAdvance<uint32_t>(out, colors + static_cast<size_t>(i) * colorStride);
        if (uv0)
            CopyAndAdvance<uint64_t>(out, uv0 + static_cast<size_t>(i) * uv0Stride);
        if (uv1)
            CopyAndAdvance<uint64_t>(out, uv1 + static_cast<size_t>(i) * uv1Stride);
        if (tangents)
        {
            const uint8_t* tangent = tangents + static_cast<size_t>(i) * tangentStride;
            Store3(out, _mm_mul_ps(k.Rotate(tangent), inverse));
            std::memcpy(out + 3 * sizeof(float), tangent + 3 * sizeof(float), sizeof(float));
            out += 4 * sizeof(float);
        }
    }
    return out;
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
    const ColumnMatrix k{_mm_loadu_ps(m), _mm_loadu_ps(m + 4), _mm_loadu_ps(m + 8), _mm_loadu_ps(m + 12)};
    const __m128 inverse = _mm_set1_ps(inverseScale);
    const bool others = colors || uv0 || uv1 || tangents;
    auto run = [&](auto function) {
        return function(k, inverse, positions, positionStride, normals, normalStride, colors, colorStride, uv0,
                        uv0Stride, uv1, uv1Stride, tangents, tangentStride, out, count);
    };
    if (others)
        return normals ? run(TransformVertices<true, true>) : run(TransformVertices<false, true>);
    return normals ? run(TransformVertices<true, false>) : run(TransformVertices<false, false>);
}
