#pragma once
// The passes a camera's render loop draws its queues with, and the pieces
// they share: the per-object scale, the draw of one object, the batch of
// draws that share one pass set-up.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Rendering/Core/BatchInstanceData.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
struct VisibleLightList;

// Per-pixel lighting: a base pass per object, an additive pass per further pixel light.
void RenderForwardObjects(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue, bool opaque,
                          bool deferredLeftovers, const VisibleLightList& lights, bool linearColorSpace,
                          bool clearCamera);
// Per-vertex lighting with the device's lights.
void RenderVertexLitObjects(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue, bool opaque,
                            const VisibleLightList& lights, bool linearColorSpace, bool clearCamera);
// One shader for every object, its sub-shader chosen by the tag's value in the
// object's own shader (an empty tag: sub-shader 0 for all).
void RenderNodesWithReplacement(const dynamic_array<VisibleNode>& nodes, Shader& shader, const EngineString& tag);
void RenderObjectsWithReplacement(const dynamic_array<RenderObjectData>& objects, Shader& shader,
                                  const EngineString& tag);

// Consecutive draws of one pass set-up; each keeps its own world matrix.
class RenderLoopBatch
{
public:
    void Add(RendererBase* renderer, int subsetIndex, const VertexChannelBinding& channels, const Matrix4x4f& xform,
             int xformType);
    void Flush();
    size_t GetPendingCount() const { return m_Entries.size(); }

private:
    dynamic_array<BatchInstanceData> m_Entries{kMemTempAlloc};
    ChannelAssignments m_Channels;
};

// The device's inverse scale, the per-draw scale vector and the LOD-fade keyword.
void SetObjectScale(float inverseScale, float lodFade);
// Sets the pass of the object's shader (a replacement shader included) with its material.
const VertexChannelBinding* SetObjectPass(const RenderObjectData& object, int subShaderIndex, int passIndex);
// The node's world matrix on the device, then the renderer draws the subset.
void DrawObjectNow(RendererBase& renderer, int subsetIndex, const VertexChannelBinding& channels);
