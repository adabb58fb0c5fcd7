#pragma once
// The passes a camera's render loop draws its queues with, and the pieces
// they share: the per-object scale, the draw of one object, the batch of
// draws that share one pass set-up.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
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
    // The next object of the run the last Add began, which the caller has
    // matched to it: drawn with the same pass, so with the same channels, by
    // a renderer of the same class.
    void AddToRun(RendererBase* renderer, int subsetIndex, const Matrix4x4f& xform, int xformType)
    {
        m_Entries.emplace_back(xform, renderer, subsetIndex, xformType);
    }
    void Flush();
    size_t GetPendingCount() const { return m_Entries.size(); }

private:
    dynamic_array<BatchInstanceData> m_Entries{kMemTempAlloc};
    ChannelAssignments m_Channels;
};

// The per-object data the lit loops keep beside their queue; lightsOffset is
// where the object's lights start in the loop's light buffer.
struct ForwardObjectData
{
    float inverseScale;
    float lodFade;
    size_t lightsOffset;
    int subShaderIndex;
};

// What decides whether consecutive draws may share one pass set-up; each loop
// adds its lights.
struct LoopDrawState
{
    int rendererType = -1;
    int transformType = 0;
    float inverseScale = 0.0f;
    float lodFade = 0.0f;
    const Material* material = nullptr;
    const Shader* shader = nullptr;
    int subShaderIndex = -1;
    int passIndex = -1;
    int lightmapIndex = 255;
    Vector4f lightmapST;
    uint32_t customHash = 0;
    bool valid = false;

    void Set(const RenderObjectData& object, const ForwardObjectData& data, int pass);
    // Exact but for the scale (within 0.000001) and the LOD fade (within 0.0625).
    bool SameAs(const LoopDrawState& other) const;
};

// What light selection reads of a renderer: bounds, matrix, scale, kind, layer.
struct LightSelectionObject LightSelectionFor(const VisibleNode& node);

// The device's inverse scale, the per-draw scale vector and the LOD-fade keyword.
void SetObjectScale(float inverseScale, float lodFade);
// Sets the pass of the object's shader (a replacement shader included) with its material.
const VertexChannelBinding* SetObjectPass(const RenderObjectData& object, int subShaderIndex, int passIndex);
// The node's world matrix on the device, then its renderer draws the subset.
void DrawObjectNow(const VisibleNode& node, int subsetIndex, const VertexChannelBinding& channels);
