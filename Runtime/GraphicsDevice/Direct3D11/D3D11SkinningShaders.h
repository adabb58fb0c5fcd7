#pragma once
// The Direct3D 11 skinning shaders: vertex shaders that blend a mesh's
// bind-pose position (and its normal and tangent) with 1, 2 or 4 weighted
// bones of a constant buffer of 32 to 512 bones (3 rows of 4 floats each),
// and write the results for stream output: "POSITION" xyz, the normal as
// "TEXCOORD" 0 xyz, the tangent as "TEXCOORD" 1 (0 without normals) xyzw.
// The 60 containers are written by the build with the shader writer and
// compiled into the program as data.
//
//   const int index = GetSkinningShaderIndexD3D11(channelMask, bonesPerVertex, sizeIndex);  // -1: none
//   size_t size;
//   const uint8_t* bytecode = GetSkinningShaderBytecodeD3D11(index, &size);

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kSkinningShaderCountD3D11 = 60;
// Bone-buffer sizes of the table: 32 << sizeIndex matrices.
constexpr int kSkinningBoneBufferSizesD3D11 = 5;

// The channel set of a stream's mask: 0 position (1), 1 position and normal
// (3), 2 position, normal and tangent (35), 3 position and tangent (33);
// -1 for any other mask.
int GetSkinningChannelSetD3D11(uint32_t channelMask);
// The container of (channel mask, 1/2/4 bones per vertex, bone-buffer size
// index 0-4), or -1 when the table has none.
int GetSkinningShaderIndexD3D11(uint32_t channelMask, int bonesPerVertex, int sizeIndex);
// Writes one container of the table (what the build compiles in).
std::vector<uint8_t> WriteSkinningShaderD3D11(int index);
// The compiled-in container; null (size 0) for an index outside the table.
const uint8_t* GetSkinningShaderBytecodeD3D11(int index, size_t* size);
