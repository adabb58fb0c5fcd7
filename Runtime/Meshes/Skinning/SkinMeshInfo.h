#pragma once
// The skinning kernels and the job body that runs them on one record.

#include "Runtime/GraphicsDevice/SkinMeshInfo.h"

// The job body: blend shapes into a temporary copy, then bones; a copy when neither.
void SkinMeshJob(SkinMeshInfo* info);
// False when the vector kernels have none for the record (bones per vertex,
// tangents without normals, no SSE2, a stride beyond the last-vertex buffers).
bool SkinVerticesSSE(const SkinMeshInfo& info);
// Nothing when the strides cannot hold the channels at their offsets.
void SkinVerticesGeneric(const SkinMeshInfo& info);
bool SkinStridesHoldChannels(const SkinMeshInfo& info);
