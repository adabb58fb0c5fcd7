#pragma once
// One renderer's skinning work for one pass: where the vertices come from and
// go, the bone influences and matrices, and the blend-shape weights. Filled on
// the main thread, then handed to the device, whose skinning pass runs the job
// on a worker (or given to a device skinning object).
//
// The record owns its scratch block; moving it hands the block on, so the
// device can keep the record of a submitted job until the pass ends.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Modules/Service.h"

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
    SkinMeshInfo(SkinMeshInfo&& other) noexcept { TakeFrom(other); }
    SkinMeshInfo& operator=(SkinMeshInfo&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            TakeFrom(other);
        }
        return *this;
    }
    ~SkinMeshInfo() { Release(); }

    // Makes the scratch block for boneCount matrices and blendshapeCount weights.
    void Allocate();
    void Release();

private:
    void TakeFrom(SkinMeshInfo& other);
};

// Runs a skinning job for the device, which lies below the library that owns
// the kernels. Without it a skinned buffer keeps the unskinned vertices the
// renderer copied into it.
class CpuSkinningService : public Service<CpuSkinningService>
{
public:
    static constexpr const char* kServiceName = "skinning";
    static constexpr const char* kMissingText =
        "Mesh skinning is not built into this player: skinned meshes keep their rest pose";
    virtual ~CpuSkinningService() = default;
    virtual void Skin(SkinMeshInfo&) { ReportMissing("Skin"); }
};
