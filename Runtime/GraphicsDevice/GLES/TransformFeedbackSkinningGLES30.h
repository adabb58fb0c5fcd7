#pragma once
// The programs OpenGL ES 3.0 skins with on the GPU: a generated vertex
// shader blends each source vertex with its bone matrices and transform
// feedback writes position, normal and tangent (those the mesh has) packed
// into the destination buffer, rasterisation off. Programs are cached by
// (channel mask, bones per vertex, bone storage, bone capacity) for the
// life of the device; one fragment shader serves them all.
//
//   const TransformFeedbackProgram* p = GetTransformFeedbackProgram(mask, 2, 8, kBoneStorageUniformArray);
//   if (!p) ...                                   // logged; skin on the processor
//
// Bone i is three vec4s: the first three rows of its column-major 4 × 4
// matrix, row r = (m[r], m[4 + r], m[8 + r], m[12 + r]).

#include <cstdint>
#include <string>

enum BoneStorageKindGLES30
{
    kBoneStorageUniformArray = 0,
    kBoneStorageUniformBlock = 1,  // block "MtxBlock" at binding 0
    kBoneStorageTexture = 2,       // 3 RGBA32F texels a bone, unit 0
};

struct TransformFeedbackProgram
{
    unsigned program = 0;
    unsigned vertexShader = 0;
    // The uniform's location, or the block index for the uniform-block storage.
    int bonesLocation = -1;
    // "in_vertex", "in_normal", "in_tangent", "in_boneIndices", "in_boneWeights"; -1 where absent.
    int attributes[5] = {-1, -1, -1, -1, -1};
};

// Channel bits read: 0 position, 1 normal, 5 tangent. Bones per vertex 1, 2 or 4.
std::string GenerateSkinningVertexShader(uint32_t channelMask, int bonesPerVertex, int boneCapacity, int storageKind);
uint64_t TransformFeedbackProgramKey(uint32_t channelMask, int bonesPerVertex, int boneCapacity, int storageKind);
// Built on first use; none (the failure printed, nothing cached) when it
// does not compile or link, so a later call tries again.
const TransformFeedbackProgram* GetTransformFeedbackProgram(uint32_t channelMask, int bonesPerVertex,
                                                            int boneCapacity, int storageKind);
// Every cached program, its shader and the shared fragment shader deleted
// (or, after a lost context, forgotten).
void FlushTransformFeedbackPrograms(bool deleteGLObjects = true);
size_t GetTransformFeedbackProgramCount();
// The bone capacity a bone count is rounded to: the next multiple of 8, at least 8.
int RoundSkinningBoneCapacity(int boneCount);
// Where capacity bones live: a uniform array while the vertex stage's
// uniforms hold them beside ten vectors of its own, else a uniform block
// where allowed and large enough, else a float texture.
int ChooseBoneStorageKind(int boneCapacity, int maxVertexUniformComponents, bool usesUniformBufferBones,
                          int maxUniformBlockSize);
