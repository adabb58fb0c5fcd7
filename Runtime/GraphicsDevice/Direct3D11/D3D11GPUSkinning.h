#pragma once
// GPU skinning on Direct3D 11 (feature level 10.0 and above): a mesh's
// bind-pose vertices and bone influences live in dynamic vertex buffers, its
// bone matrices in a dynamic constant buffer of 32 to 512 bones, and a
// skinning vertex shader (D3D11SkinningShaders.h) writes the skinned
// vertices through stream output into the renderer's vertex buffer, drawn as
// points with depth off. Shaders and their input layouts are made once per
// (channels, bones per vertex, bone-buffer size); the state a batch of
// skinning changes is saved before its first mesh and restored after the
// one flagged last.
//
//   GPUSkinningInfoD3D11* info = CreateGPUSkinningInfoD3D11();   // null below 10.0
//   UpdateSkinSourceDataD3D11(*info, vertices, skin, dirty);
//   UpdateSkinBonePosesD3D11(*info, boneCount, matrices);
//   SkinOnGPUD3D11(device, *info, lastThisFrame);

#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"

#include <cstddef>
#include <cstdint>

class GfxDeviceD3D11;
struct ID3D11Buffer;

// Bone buffers hold 32 << size index matrices, size index 0-4.
constexpr int kMaxGPUSkinningBonesD3D11 = 512;

class GPUSkinningInfoD3D11 : public GPUSkinningInfo
{
public:
    GPUSkinningInfoD3D11() : GPUSkinningInfo(kMaxGPUSkinningBonesD3D11) {}
    ~GPUSkinningInfoD3D11() override;

    ID3D11Buffer* sourceBuffer = nullptr;  // bind-pose vertices, vertex stride each
    ID3D11Buffer* skinBuffer = nullptr;    // bone indices and weights: 4, 16 or 32 bytes a vertex
    ID3D11Buffer* boneBuffer = nullptr;    // 3 rows of 4 floats a bone
    int boneCapacity = 0;                  // matrices the bone buffer holds (a power of two, at least 32)
    size_t sourceSize = 0;
    size_t skinSize = 0;
};

// Bytes of bone influence per vertex: 4 (one index), 16 (two weights, two
// indices) or 32 (four weights, four indices).
int GetSkinDataSizeD3D11(int bonesPerVertex);
// The bone-buffer size index of a capacity of 32 to 512 matrices; -1 beyond.
int GetBoneBufferSizeIndexD3D11(int capacity);

GPUSkinningInfoD3D11* CreateGPUSkinningInfoD3D11();
// The vertex data is stream 0's bytes (stride x vertex count), the skin
// data the influences in the compact form of the bones per vertex.
void UpdateSkinSourceDataD3D11(GPUSkinningInfoD3D11& info, const void* vertices, const void* skin, bool dirty);
// boneCount poses of 4 x 4 floats; only they are read.
void UpdateSkinBonePosesD3D11(GPUSkinningInfoD3D11& info, int boneCount, const float* poses);
// False when the mesh cannot be skinned here (its channels, its bones): the
// destination keeps what it held.
bool SkinOnGPUD3D11(GfxDeviceD3D11& device, GPUSkinningInfoD3D11& info, bool lastThisFrame);
// Device destruction: every cached shader and layout, the saved state and the depth state.
void ReleaseGPUSkinningD3D11();
