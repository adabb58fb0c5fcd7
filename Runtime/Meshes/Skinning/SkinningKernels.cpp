/*
 * Skins vertices on the processor without vector instructions and runs the whole job for one
 * record. SkinMeshJob decides between a plain copy, blend shapes alone, and bones with or without
 * shapes; for bones it tries SkinVerticesSSE first and falls back to SkinVerticesGeneric. The
 * generic path turns the channel flags and the bone count into template arguments, so the loop in
 * SkinGeneric makes no such choice per vertex. For each vertex it sums the weighted bone matrices
 * into one and applies that to the position, normal and tangent.
 */
#include "Runtime/CoreServices/Math/SimdSupport.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// 1 / sqrt(x) from the bit trick, refined once.
inline float FastInverseSqrt(float x)
{
    // For x = 1 the trick gives about 0.966 and the refinement about 0.998, so lengths come out
    // near one, not exact. For x = 0 the result is large but finite, so scaling a zero vector
    // leaves it zero.
    int32_t bits;
    std::memcpy(&bits, &x, 4);
    bits = 0x5F3759DF - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, 4);
    return y * (1.5f - 0.5f * x * y * y);
}

// The layout of skin depends on the bone count: one bone is a bare index with an implied weight of
// 1, and a count other than 1 or 2 is read as four influences, for which both arrays need four
// entries.
inline void ReadInfluence(const void* skin, int vertex, int bones, float* weights, int* indices)
{
    if (bones == 1)
    {
        std::memcpy(indices, static_cast<const int*>(skin) + vertex, 4);
        weights[0] = 1.0f;
    }
    else if (bones == 2)
    {
        const BoneInfluence2& influence = static_cast<const BoneInfluence2*>(skin)[vertex];
        weights[0] = influence.weight[0];
        weights[1] = influence.weight[1];
        indices[0] = influence.boneIndex[0];
        indices[1] = influence.boneIndex[1];
    }
    else
    {
        const BoneInfluence& influence = static_cast<const BoneInfluence*>(skin)[vertex];
        for (int k = 0; k < 4; ++k)
        {
            weights[k] = influence.weight[k];
            indices[k] = influence.boneIndex[k];
        }
    }
}

template <int kBones, bool kNormals, bool kTangents>
void SkinGeneric(const SkinMeshInfo& info)
{
    const uint8_t* source = static_cast<const uint8_t*>(info.inVertices);
    uint8_t* destination = static_cast<uint8_t*>(info.outVertices);
    const Matrix4x4f* matrices = info.cachedPose;
    for (int v = 0; v < info.vertexCount; ++v)
    {
        float weights[4];
        int indices[4];
        ReadInfluence(info.compactSkin, v, kBones, weights, indices);
        float m[16];
        if constexpr (kBones == 1)
            std::memcpy(m, matrices[indices[0]].m_Data, sizeof(m));
        else
        {
            for (int e = 0; e < 16; ++e)
                m[e] = matrices[indices[0]].m_Data[e] * weights[0];
            for (int k = 1; k < kBones; ++k)
                for (int e = 0; e < 16; ++e)
                    m[e] += matrices[indices[k]].m_Data[e] * weights[k];
        }
        const uint8_t* in = source + size_t(v) * size_t(info.inStride);
        uint8_t* out = destination + size_t(v) * size_t(info.outStride);
        float p[3];
        std::memcpy(p, in, 12);
        // Matrices are stored by columns. Elements 12 to 14 are the translation, which is added to
        // positions and left out for directions.
        const float position[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                                   m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                                   m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        std::memcpy(out, position, 12);
        auto direction = [&](int sourceOffset, int destinationOffset) {
            float d[3];
            std::memcpy(d, in + sourceOffset, 12);
            float r[3] = {m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2],
                          m[2] * d[0] + m[6] * d[1] + m[10] * d[2]};
            const float scale = FastInverseSqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            for (float& component : r)
                component *= scale;
            std::memcpy(out + destinationOffset, r, 12);
        };
        if constexpr (kNormals)
            direction(info.normalOffset, info.normalOffset);
        if constexpr (kTangents)
        {
            direction(info.tangentOffset, info.tangentOffset);
            // The tangent's fourth float is not part of the direction and passes through
            // unchanged.
            std::memcpy(out + info.tangentOffset + 12, in + info.tangentOffset + 12, 4);
        }
    }
}

template <bool kNormals, bool kTangents>
void SkinGenericBones(const SkinMeshInfo& info)
{
    // A bone count without a case writes no output at all.
    switch (info.bonesPerVertex)
    {
        case 1: SkinGeneric<1, kNormals, kTangents>(info); break;
        case 2: SkinGeneric<2, kNormals, kTangents>(info); break;
        case 4: SkinGeneric<4, kNormals, kTangents>(info); break;
        default: break;
    }
}
} // namespace

bool SkinStridesHoldChannels(const SkinMeshInfo& info)
{
    // With the normal at 12 and the tangent at 24, both strides must be at least 24 + 16 = 40
    // bytes. Offsets must not be negative even for channels that are not skinned.
    int needed = 12;
    if (info.skinNormals)
        needed = std::max(needed, info.normalOffset + 12);
    if (info.skinTangents)
        needed = std::max(needed, info.tangentOffset + 16);
    return info.normalOffset >= 0 && info.tangentOffset >= 0 && info.inStride >= needed && info.outStride >= needed;
}

void SkinVerticesGeneric(const SkinMeshInfo& info)
{
    if (!SkinStridesHoldChannels(info))
        return;
    // Tangents asked for without normals are not skinned; only positions are written then.
    if (info.skinNormals && info.skinTangents)
        SkinGenericBones<true, true>(info);
    else if (info.skinNormals)
        SkinGenericBones<true, false>(info);
    else
        SkinGenericBones<false, false>(info);
}

void SkinMeshJob(SkinMeshInfo* info)
{
    const bool blend = info->blendshapeCount > 0 && info->blendshapes != nullptr;
    const bool bones = info->boneCount > 0;
    if (info->vertexCount <= 0)
        return;
    // Computed after the count is known to be positive, as a negative one would turn into a huge
    // size.
    const size_t size = size_t(info->vertexCount) * size_t(info->inStride);
    if (!blend && !bones)
    {
        std::memcpy(info->outVertices, info->inVertices, size);
        return;
    }
    // Declared out here because the kernels below still read from it after the blend step.
    std::vector<uint8_t> blended;
    const void* source = info->inVertices;
    if (blend)
    {
        blended.resize(size);
        ApplyBlendShapes(*info, blended.data());
        if (!bones)
        {
            std::memcpy(info->outVertices, blended.data(), size);
            return;
        }
        source = blended.data();
    }
    const void* original = info->inVertices;
    info->inVertices = source;
    // The vector path writes nothing when it returns false, so the generic path starts from
    // untouched output.
    if (!SkinVerticesSSE(*info))
        SkinVerticesGeneric(*info);
    // blended is freed on return, so leaving inVertices on it would hand the caller a dangling
    // pointer. The record is altered until here, so no other thread may read it meanwhile.
    info->inVertices = original;
}
