/*
 * Manages the scratch block of a skinning record, which holds the bone matrices and, right behind
 * them, the blend-shape weights. Both typed pointers point into that one block, so they are set,
 * handed on and cleared together with it.
 */
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"

#include <cstdlib>
#include <new>

void SkinMeshInfo::Allocate()
{
    Release();
    const size_t matrices = size_t(boneCount > 0 ? boneCount : 0) * sizeof(Matrix4x4f);
    const size_t weights = size_t(blendshapeCount > 0 ? blendshapeCount : 0) * sizeof(float);
    // Rounds up to a multiple of 64, as aligned_alloc expects of a size: 212 bytes become 256, and
    // 0 stays 0, which leaves the pointers null.
    const size_t size = (matrices + weights + 63) & ~size_t(63);
    if (size == 0)
        return;
    allocatedBuffer = std::aligned_alloc(64, size);
    if (allocatedBuffer == nullptr)
        throw std::bad_alloc();
    cachedPose = boneCount > 0 ? new (allocatedBuffer) Matrix4x4f[size_t(boneCount)] : nullptr;
    blendshapeWeights = blendshapeCount > 0 ? reinterpret_cast<float*>(static_cast<uint8_t*>(allocatedBuffer) + matrices)
                                            : nullptr;
}

void SkinMeshInfo::Release()
{
    std::free(allocatedBuffer);
    allocatedBuffer = nullptr;
    cachedPose = nullptr;
    blendshapeWeights = nullptr;
}

void SkinMeshInfo::TakeFrom(SkinMeshInfo& other)
{
    // Overwrites the pointers without freeing, so this record must own no block by now; move
    // assignment calls Release first.
    bonesPerVertex = other.bonesPerVertex;
    compactSkin = other.compactSkin;
    boneCount = other.boneCount;
    inVertices = other.inVertices;
    outVertices = other.outVertices;
    inStride = other.inStride;
    outStride = other.outStride;
    normalOffset = other.normalOffset;
    tangentOffset = other.tangentOffset;
    skinNormals = other.skinNormals;
    skinTangents = other.skinTangents;
    vertexCount = other.vertexCount;
    allocatedBuffer = other.allocatedBuffer;
    cachedPose = other.cachedPose;
    blendshapeWeights = other.blendshapeWeights;
    blendshapeCount = other.blendshapeCount;
    blendshapes = other.blendshapes;
    memExport = other.memExport;
    mmNode = other.mmNode;
    // Without this both destructors would free the same block.
    other.allocatedBuffer = nullptr;
    other.cachedPose = nullptr;
    other.blendshapeWeights = nullptr;
}
