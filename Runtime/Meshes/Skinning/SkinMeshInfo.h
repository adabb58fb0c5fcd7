#pragma once
// One renderer's skinning work for one pass: where the vertices come from and
// go, the bone influences and matrices, and the blend-shape weights. Filled on
// the main thread, then consumed by a skinning job on a worker (SkinMeshJob)
// or handed to a device skinning object.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

#include <cstdint>

struct BlendShapeData;

struct SkinMeshInfo
{
    int bonesPerVertex = 0;            // 1, 2 or 4
    const void* compactSkin = nullptr;  // int (1), BoneInfluence2 (2) or BoneInfluence (4) per vertex
    int boneCount = 0;
    const void* inVertices = nullptr;
    void* outVertices = nullptr;
    int inStride = 0;
    int outStride = 0;
    int normalOffset = 0;
    int tangentOffset = 0;
    bool skinNormals = false;
    bool skinTangents = false;
    int vertexCount = 0;
    // One 64-byte aligned block of boneCount matrices then blendshapeCount weights.
    void* allocatedBuffer = nullptr;
    Matrix4x4f* cachedPose = nullptr;
    float* blendshapeWeights = nullptr;
    int blendshapeCount = 0;
    const BlendShapeData* blendshapes = nullptr;
    bool memExport = false;  // use GPU skinning
    void* mmNode = nullptr;  // the device skinning object

    SkinMeshInfo() = default;
    SkinMeshInfo(const SkinMeshInfo&) = delete;
    SkinMeshInfo& operator=(const SkinMeshInfo&) = delete;
    ~SkinMeshInfo() { Release(); }

    // Makes the scratch block for boneCount matrices and blendshapeCount weights.
    void Allocate();
    void Release();
};

// The job body: blend shapes into a temporary copy, then bones; a copy when neither.
void SkinMeshJob(SkinMeshInfo* info);
// False when the vector kernels have none for the record (bones per vertex,
// tangents without normals, no SSE2, a stride beyond the last-vertex buffers).
bool SkinVerticesSSE(const SkinMeshInfo& info);
// Nothing when the strides cannot hold the channels at their offsets.
void SkinVerticesGeneric(const SkinMeshInfo& info);
bool SkinStridesHoldChannels(const SkinMeshInfo& info);
