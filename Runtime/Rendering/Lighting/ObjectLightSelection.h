#pragma once
// Which of a camera's visible lights touch one visible renderer, and how each
// is drawn: the main directional light of the base pass, per-pixel lights
// (one additive pass each), up to four per-vertex lights and the rest folded
// into spherical harmonics, with cross-fades where one class meets the next.
//
//   dynamic_array<int> candidates;
//   FindCandidateLightsForObject(visible, object, 1u << layer, false, false, candidates);
//   dynamic_array<uint8_t> buffer;
//   size_t at = FindForwardLightsForObject(buffer, candidates.data(), int(candidates.size()), visible, object,
//                                          false, false, false, pixelLightCount, false, ambient);
//   const ObjectLightSet& set = GetObjectLightSet(buffer, at);
//
// The render loop calls these per camera and object on the main thread; the
// buffers live for one camera's render.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"

#include <cstddef>
#include <cstdint>

class Light;
class RendererBase;
struct VisibleLight;
struct VisibleLightList;

// What light selection reads of a visible renderer.
struct LightSelectionObject
{
    AABB worldBounds;
    AABB localBounds;
    Matrix4x4f worldMatrix;
    // 1 / the uniform scale of the world matrix.
    float inverseScale = 1.0f;
    // The renderer's kind; sprites (4) take point lights by their boxes alone.
    int rendererKind = 0;
    uint32_t layerMask = 1u;
    // The renderer, for its light probes; null for none.
    RendererBase* renderer = nullptr;
};

constexpr int kSpriteRendererKind = 4;
constexpr int kMaxVertexLightsPerObject = 4;

// The header of one object's selection in the render loop's buffer; the pixel
// lights, then the vertex lights, follow it as VisibleLight pointers.
struct ObjectLightSet
{
    float sh[kSHFloatCount];
    const VisibleLight* mainLight;
    int32_t pixelLightCount;
    int32_t vertexLightCount;
    float firstVertexFade;
    float lastVertexFade;

    const VisibleLight* const* GetLights() const { return reinterpret_cast<const VisibleLight* const*>(this + 1); }
    const VisibleLight* const* GetVertexLights() const { return GetLights() + pixelLightCount; }
    // Bytes from this header to the next one.
    size_t GetSize() const
    {
        return sizeof(ObjectLightSet) + sizeof(VisibleLight*) * size_t(pixelLightCount + vertexLightCount);
    }
};

struct LightImportance
{
    int index;   // into the list
    float key;   // importance plus the render-mode bias
};

// The list indices of the lights that can reach the object, in list order.
void FindCandidateLightsForObject(const VisibleLightList& list, const LightSelectionObject& object,
                                  uint32_t layerMask, bool bakedLighting, bool dualLightmaps,
                                  dynamic_array<int>& out);

// What the reach tests read of a light beyond its VisibleLight record. Kept
// when a list is made later than culling: scripts may move or reshape the
// light in between, and the list must be the one culling would have made.
struct LightReach
{
    Matrix4x4f worldToLocal;
    Vector3f position;
    float range;
    float cotanHalfSpotAngle;
};

// One record per list light, as the lights are now.
void KeepLightReach(const VisibleLightList& list, dynamic_array<LightReach>& out);

// As above, with the lights as reach (one record per list light) kept them.
void FindCandidateLightsForObject(const VisibleLightList& list, const LightReach* reach,
                                  const LightSelectionObject& object, uint32_t layerMask, bool bakedLighting,
                                  bool dualLightmaps, dynamic_array<int>& out);

float GetLightImportanceForObject(const Vector3f& objectCenter, const VisibleLight& light);

// Candidates by decreasing key: importance + 1000 for important lights, - 1000 for not-important ones.
void SortLightsByImportance(const int* candidates, int count, const VisibleLightList& list,
                            const Vector3f& objectCenter, dynamic_array<LightImportance>& out);

// Appends the object's selection to the buffer; the offset of its header.
size_t FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const int* candidates, int count,
                                  const VisibleLightList& list, const LightSelectionObject& object, bool lightmapped,
                                  bool dualLightmaps, bool vertexLit, int pixelLightLimit, bool noAddPass,
                                  const ColorRGBAf& ambient);

inline const ObjectLightSet& GetObjectLightSet(const dynamic_array<uint8_t>& buffer, size_t offset)
{
    return *reinterpret_cast<const ObjectLightSet*>(buffer.data() + offset);
}

// The vertex-lit loop's choice: the most important lights, as many as the
// device has fixed-function lights (at most 8). Appends them; their count.
int FindVertexLightsForObject(dynamic_array<const VisibleLight*>& out, const int* candidates, int count,
                              const VisibleLightList& list, const LightSelectionObject& object);

// One object's vertex lights as the vertex-lit loop keeps them, back to back
// in one byte buffer: the count, then as many light references.
struct alignas(alignof(const VisibleLight*)) VertexLightsBlock
{
    int lightCount;
    const VisibleLight* const* Lights() const { return reinterpret_cast<const VisibleLight* const*>(this + 1); }
};

// The offset of no block: an object whose block could not be appended.
constexpr size_t kNoVertexLightsBlock = ~size_t(0);

// Appends the object's VertexLightsBlock (FindVertexLightsForObject's choice)
// to the buffer; the offset of the block.
size_t AppendVertexLightsBlock(dynamic_array<uint8_t>& buffer, const int* candidates, int count,
                               const VisibleLightList& list, const LightSelectionObject& object);

inline const VertexLightsBlock& GetVertexLightsBlock(const dynamic_array<uint8_t>& buffer, size_t offset)
{
    static const VertexLightsBlock s_None{};
    if (offset == kNoVertexLightsBlock)
        return s_None;
    return *reinterpret_cast<const VertexLightsBlock*>(buffer.data() + offset);
}


// Adds a light, faded, to the coefficients as seen from the object.
void AddLightToSH(const LightSelectionObject& object, const Light& light, float fade, float sh[kSHFloatCount]);
