#pragma once
// The animator's side of skinned meshes on its skeleton: the service skinned
// mesh renderers reach through SkinnedBoneService (installed by the animator
// module's start), and the job that turns a skeleton pose into skinning
// matrices on the job scheduler's workers.
//
//   SkinnedBoneJobData data{pose, nodes, base, count, bindPoses, out};
//   SkinnedBoneJob(&data);       // out[i] = base x TRS(pose[nodes[i]]) x bindPoses[i]

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

struct xform;

// An xform's translation, rotation (normalised with one refined reciprocal
// square root) and scale.
void SplitXform(const xform& x, Vector3f& translation, Quaternionf& rotation, Vector3f& scale);
Matrix4x4f XformToMatrix(const xform& x);

// One SkinnedBoneJobData (SkinnedMeshRenderer.h); returns 0.
uint32_t SkinnedBoneJob(void* jobData);
// The same with the plain matrix products, for comparing.
uint32_t SkinnedBoneJobScalar(void* jobData);

void CreateSkinnedMeshAnimationService();
void DestroySkinnedMeshAnimationService();
