// The vector skinning kernels: the blended matrix kept in four registers per
// vertex, vertex data read 16 bytes at a time, and only the skinned channels'
// bytes written.

#include "Runtime/CoreServices/Math/SimdSupport.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"

#include <emmintrin.h>

#include <cstring>

namespace
{
// Every vertex layout these kernels take fits, with the 16-byte reads past its start.
constexpr int kLastVertexBufferSize = 256;
// At 240 bytes, a 16-byte read that begins anywhere in the vertex still ends inside the 256-byte
// buffer.
constexpr int kMaxStride = kLastVertexBufferSize - 16;

// The four columns of a blended bone matrix; c3 is the translation.
struct Columns
{
    __m128 c0, c1, c2, c3;
};

// Sums the weighted matrices of one vertex. The aligned loads need matrices on a 16-byte boundary,
// which SkinVerticesSSE checks; a matrix takes 64 bytes here, so all later ones and their columns
// are then aligned too.
template <int kBones>
inline Columns BlendMatrices(const float* matrices, const uint8_t* influence)
{
    if constexpr (kBones == 1)
    {
        int index;
        std::memcpy(&index, influence, 4);
        const float* m = matrices + size_t(index) * 16;
        return {_mm_load_ps(m), _mm_load_ps(m + 4), _mm_load_ps(m + 8), _mm_load_ps(m + 12)};
    }
    else
    {
        float weights[kBones];
        int indices[kBones];
        // An influence holds its weights first and its indices after them, so for four bones the
        // indices begin at byte 16.
        std::memcpy(weights, influence, sizeof(weights));
        std::memcpy(indices, influence + sizeof(weights), sizeof(indices));
        const float* m = matrices + size_t(indices[0]) * 16;
        __m128 w = _mm_set1_ps(weights[0]);
        Columns out{_mm_mul_ps(_mm_load_ps(m), w), _mm_mul_ps(_mm_load_ps(m + 4), w),
                    _mm_mul_ps(_mm_load_ps(m + 8), w), _mm_mul_ps(_mm_load_ps(m + 12), w)};
        for (int k = 1; k < kBones; ++k)
        {
            m = matrices + size_t(indices[k]) * 16;
            w = _mm_set1_ps(weights[k]);
            out.c0 = _mm_add_ps(out.c0, _mm_mul_ps(_mm_load_ps(m), w));
            out.c1 = _mm_add_ps(out.c1, _mm_mul_ps(_mm_load_ps(m + 4), w));
            out.c2 = _mm_add_ps(out.c2, _mm_mul_ps(_mm_load_ps(m + 8), w));
            out.c3 = _mm_add_ps(out.c3, _mm_mul_ps(_mm_load_ps(m + 12), w));
        }
        return out;
    }
}

// Uses only x, y and z of v, so the fourth lane may hold whatever followed the channel in the
// vertex. The translation is left to the caller.
inline __m128 Rotate(const Columns& m, __m128 v)
{
    const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.c0, x), _mm_mul_ps(m.c1, y)), _mm_mul_ps(m.c2, z));
}

// xyz scaled to unit length by the reciprocal estimate of its length; zero stays zero.
inline __m128 Normalize3(__m128 v)
{
    // The fourth square is never added to the sum, since that lane is not part of the vector.
    const __m128 squares = _mm_mul_ps(v, v);
    __m128 length2 = _mm_add_ss(_mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1))),
                                _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    // The reciprocal of a zero length is infinite, and zero times infinity is NaN; the mask makes
    // the scale 0 instead.
    const __m128 nonZero = _mm_cmpgt_ss(length2, _mm_setzero_ps());
    __m128 scale = _mm_and_ps(_mm_rcp_ss(_mm_sqrt_ss(length2)), nonZero);
    scale = _mm_shuffle_ps(scale, scale, _MM_SHUFFLE(0, 0, 0, 0));
    return _mm_mul_ps(v, scale);
}

// Writes eight bytes and then four, exactly twelve, so the float after the vector in the
// destination survives. Neither store needs alignment.
inline void Store12(uint8_t* at, __m128 v)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(at), v);
    _mm_store_ss(reinterpret_cast<float*>(at + 8), _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)));
}

// Expects the position at byte 0, the normal at 12 and the tangent at 24. Loads are 16 bytes wide,
// so with a 12-byte stride each also takes in the first float of the next vertex; the caller must
// make sure that those bytes can be read.
template <int kBones, bool kNormals, bool kTangents>
void SkinKernelSSE(const uint8_t* source, uint8_t* destination, int count, const float* matrices,
                   const uint8_t* influences, int sourceStride, int destinationStride)
{
    // One index, or a float and an index for each bone: 4, 2 * 8 and 4 * 8 bytes. SkinVerticesSSE
    // repeats these sizes to find the last influence, so the two must agree.
    constexpr size_t kInfluenceSize = kBones == 1 ? 4 : kBones == 2 ? 16 : 32;
    // _mm_set_epi32 takes the highest lane first, so the zero falls on w.
    const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int v = 0; v < count; ++v)
    {
        // Fetches four vertices ahead. Near the end this points past the buffer, which a prefetch
        // tolerates without faulting.
        _mm_prefetch(reinterpret_cast<const char*>(source + 4 * sourceStride), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(influences + 4 * kInfluenceSize), _MM_HINT_NTA);
        const Columns m = BlendMatrices<kBones>(matrices, influences);
        const __m128 position = _mm_loadu_ps(reinterpret_cast<const float*>(source));
        Store12(destination, _mm_add_ps(Rotate(m, position), m.c3));
        if constexpr (kNormals)
        {
            const __m128 normal = _mm_loadu_ps(reinterpret_cast<const float*>(source + 12));
            Store12(destination + 12, Normalize3(Rotate(m, normal)));
        }
        if constexpr (kTangents)
        {
            const __m128 tangent = _mm_loadu_ps(reinterpret_cast<const float*>(source + 24));
            // The rotated xyz and the source's own w are joined, so the 16-byte store covers just
            // the tangent's four floats.
            const __m128 rotated = _mm_and_ps(Normalize3(Rotate(m, tangent)), xyzMask);
            _mm_storeu_ps(reinterpret_cast<float*>(destination + 24),
                          _mm_or_ps(rotated, _mm_andnot_ps(xyzMask, tangent)));
        }
        source += sourceStride;
        destination += destinationStride;
        influences += kInfluenceSize;
    }
}

using KernelSSE = void (*)(const uint8_t*, uint8_t*, int, const float*, const uint8_t*, int, int);

// Gives null for a bone count without a kernel, which makes SkinVerticesSSE refuse the record.
template <bool kNormals, bool kTangents>
KernelSSE PickForBones(int bones)
{
    switch (bones)
    {
        case 1: return SkinKernelSSE<1, kNormals, kTangents>;
        case 2: return SkinKernelSSE<2, kNormals, kTangents>;
        case 4: return SkinKernelSSE<4, kNormals, kTangents>;
        default: return nullptr;
    }
}
} // namespace

bool SkinVerticesSSE(const SkinMeshInfo& info)
{
    // All refusals come before the first write, so the caller can still run the portable kernels
    // on the same record.
    if (!CPUSupportsSSE2() || (info.skinTangents && !info.skinNormals) || !SkinStridesHoldChannels(info))
        return false;
    // The kernels read the normal at byte 12 and the tangent at byte 24: a
    // stream laid out otherwise goes to the portable kernels, which follow the offsets.
    if ((info.skinNormals && info.normalOffset != 12) || (info.skinTangents && info.tangentOffset != 24))
        return false;
    // Both strides must fit the local buffers used for the last vertex, and the pose must be
    // aligned for _mm_load_ps.
    if (info.inStride <= 0 || info.outStride <= 0 || info.inStride > kMaxStride || info.outStride > kMaxStride ||
        (reinterpret_cast<uintptr_t>(info.cachedPose) & 15) != 0)
        return false;
    const KernelSSE kernel = info.skinTangents ? PickForBones<true, true>(info.bonesPerVertex)
                             : info.skinNormals ? PickForBones<true, false>(info.bonesPerVertex)
                                                : PickForBones<false, false>(info.bonesPerVertex);
    if (kernel == nullptr)
        return false;
    // Having no vertices counts as done, so the caller does not fall back.
    if (info.vertexCount <= 0)
        return true;
    const uint8_t* source = static_cast<const uint8_t*>(info.inVertices);
    uint8_t* destination = static_cast<uint8_t*>(info.outVertices);
    const float* matrices = info.cachedPose->m_Data;
    const uint8_t* influences = static_cast<const uint8_t*>(info.compactSkin);
    const size_t influenceSize = info.bonesPerVertex == 1 ? 4 : info.bonesPerVertex == 2 ? 16 : 32;
    // Ten vertices mean nine skinned straight from the buffers and the tenth through the local
    // copies.
    const int last = info.vertexCount - 1;
    if (last > 0)
        kernel(source, destination, last, matrices, influences, info.inStride, info.outStride);
    // The last vertex goes through local copies: its 16-byte reads would pass
    // the end of the buffer, and the bytes of channels the kernel does not
    // write keep what the destination held.
    alignas(16) uint8_t in[kLastVertexBufferSize] = {};
    alignas(16) uint8_t out[kLastVertexBufferSize] = {};
    std::memcpy(in, source + size_t(last) * size_t(info.inStride), size_t(info.inStride));
    // The whole stride is copied back afterwards, so out must begin with the destination's own
    // bytes; otherwise its zeros would replace the channels that are not skinned.
    std::memcpy(out, destination + size_t(last) * size_t(info.outStride), size_t(info.outStride));
    // The influence can be read in place, since BlendMatrices loads exactly influenceSize bytes.
    kernel(in, out, 1, matrices, influences + size_t(last) * influenceSize, info.inStride, info.outStride);
    std::memcpy(destination + size_t(last) * size_t(info.outStride), out, size_t(info.outStride));
    return true;
}
