/*
 * Narrows a camera's visible lights to those that reach one renderer, then ranks them and packs
 * the choice into a byte buffer. The first stage yields list indices in list order, testing either
 * the live lights or a snapshot of them; the second sorts these by brightness at the object and by
 * render mode. In that order the forward path deals lights out to the main, pixel, vertex and
 * spherical harmonics roles and blends at the borders, while the vertex-lit paths just keep the
 * strongest. The packed blocks hold pointers into the light list, so it must stay alive and
 * unmoved while they are read.
 */
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"

#include "Runtime/Rendering/Lighting/BakedLighting.h"

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Rendering/Lighting/LightManager.h"

#include <algorithm>
#include <cstring>

namespace
{
// 2√π: coefficient 0 of a constant colour, so that the shaders' ambient term is the colour itself.
constexpr float kAmbientToSH = 3.5449078f;
// Keys of different render-mode classes lie this far apart.
constexpr float kRenderModeBias = 1000.0f;

bool IsLightmappingCandidate(const VisibleLight& light, uint32_t layerMask, bool bakedLighting, bool dualLightmaps)
{
    // Auto lights are baked into single lightmaps; dual lightmaps keep them real-time near the camera.
    if (bakedLighting && light.lightmappingForRender == kLightmappingAuto && !dualLightmaps)
        return false;
    return (light.cullingMask & layerMask) != 0;
}

// Carries the light's frustum into the object's own space and tests the local box there, which
// fits a rotated object closer than its world box. The matrices apply from the right: object to
// world, world to light, z negated, projection. The near plane is 0.0001 up to range 10 and then
// grows with the range, to 0.001 at 100, so it never reaches zero.
bool SpotLightReachesObject(const Matrix4x4f& worldToLocal, float range, float cotanHalfSpotAngle,
                            const LightSelectionObject& object)
{
    Matrix4x4f projection;
    projection.SetPerspectiveCotan(cotanHalfSpotAngle, std::max(range * 0.00001f, 0.0001f), range);
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    const Matrix4x4f toClip = projection * (flip * (worldToLocal * object.worldMatrix));
    Plane planes[6];
    ExtractProjectionPlanes(toClip, planes);
    return IntersectAABBFrustum(object.localBounds, planes);
}

bool PointLightReachesObject(const Vector3f& position, float range, const LightSelectionObject& object)
{
    if (object.rendererKind == kSpriteRendererKind)
        return true;
    // The test runs in object space and assumes a uniform scale. At scale 2, inverseScale is 0.5,
    // so a range of 10 becomes a radius of 5 and the squared distance to the local box must be
    // below 25.
    const float inverseScale = object.inverseScale;
    const Vector3f local = TransformPointToLocal(object.worldMatrix, position) * (inverseScale * inverseScale);
    const float radius = range * inverseScale;
    return CalculateSqrDistance(local, object.localBounds) < radius * radius;
}

// The lights' own state, as the eager lists read it right after culling.
struct LiveLights
{
    const Matrix4x4f& WorldToLocal(const VisibleLight& light, int) const { return light.light->GetWorldToLocalMatrix(); }
    const Vector3f& Position(const VisibleLight& light, int) const { return light.light->GetWorldPosition(); }
    float Range(const VisibleLight& light, int) const { return light.light->GetRange(); }
    float Cotan(const VisibleLight& light, int) const { return light.light->GetCotanHalfSpotAngle(); }
};

// The lights as a snapshot kept them, one record per list light.
struct KeptLights
{
    // Indexed by list position, so the snapshot must come from the same list in the same order.
    const LightReach* reach;
    const Matrix4x4f& WorldToLocal(const VisibleLight&, int i) const { return reach[i].worldToLocal; }
    const Vector3f& Position(const VisibleLight&, int i) const { return reach[i].position; }
    float Range(const VisibleLight&, int i) const { return reach[i].range; }
    float Cotan(const VisibleLight&, int i) const { return reach[i].cotanHalfSpotAngle; }
};

// Both light sources offer the same four accessors, so one template serves live and kept lights.
// The groups lie back to back in the list and index runs on across them, which makes the output
// ascend; FindForwardLightsForObject depends on that order.
template <typename Lights>
void FindCandidates(const VisibleLightList& list, const LightSelectionObject& object, uint32_t layerMask,
                    bool bakedLighting, bool dualLightmaps, const Lights& source, dynamic_array<int>& out)
{
    int index = 0;
    for (int group = 0; group < kVisibleLightGroupCount; ++group)
    {
        const int end = index + list.counts[group];
        for (; index < end; ++index)
        {
            const VisibleLight& light = list.lights[index];
            if (!IsLightmappingCandidate(light, layerMask, bakedLighting, dualLightmaps))
                continue;
            // Directional lights have no reach to test. For the others the cheap box overlap goes
            // first, so the finer test runs only on lights that pass it.
            if (group != kDirectionalLights)
            {
                if (!IntersectAABBAABB(object.worldBounds, light.bounds))
                    continue;
                const float range = source.Range(light, index);
                const bool spot = group == kOnScreenSpotLights || group == kOffScreenSpotLights;
                if (spot ? !SpotLightReachesObject(source.WorldToLocal(light, index), range, source.Cotan(light, index),
                                                   object)
                         : !PointLightReachesObject(source.Position(light, index), range, object))
                    continue;
            }
            out.push_back(index);
        }
    }
}

// An importance of 2 becomes 1002, 2 or -998 depending on the mode, so the classes sort apart as
// long as importances stay well below 1000.
float RenderModeBias(int renderMode)
{
    if (renderMode == kLightRenderModeImportant)
        return kRenderModeBias;
    if (renderMode == kLightRenderModeNotImportant)
        return -kRenderModeBias;
    return 0.0f;
}

// How far a light at sorted position i has faded into the class after it;
// negative when no fade applies there.
float FadeAt(const LightImportance* sorted, int count, int i)
{
    // A fade needs a neighbour on each side, so with fewer than three lights there is none.
    if (i <= 0 || i >= count - 1)
        return -1.0f;
    const float span = sorted[i - 1].key - sorted[i + 1].key;
    if (span >= kRenderModeBias)
        return -1.0f;
    // Keys 5, 3, 1 give 2 / 4.001, about 0.5, and the result nears 0 as the light drops towards
    // the one behind it. The added 0.001 prevents 0 / 0 for equal keys and keeps the result below
    // 1, the value that stands for no fade in ObjectLightSet.
    return Clamp01((sorted[i].key - sorted[i + 1].key) / (span + 0.001f));
}

ColorRGBAf LightColorAtObject(const LightSelectionObject& object, const Light& light)
{
    const ColorRGBAf color = GammaToActiveColorSpace(light.GetColor());
    float factor = light.GetIntensity();
    if (light.GetType() != kLightDirectional)
    {
        const float scale = object.inverseScale != 0.0f ? 1.0f / object.inverseScale : 1.0f;
        const float sizeSq = SqrMagnitude(object.localBounds.GetExtent() * scale);
        // A light smaller than the object counts by the ratio of squares: range 2 against an
        // extent length of 4 gives 4 / 16 = 0.25. sizeSq is above zero in that branch, so the
        // division is defined.
        const float rangeSq = light.GetRange() * light.GetRange();
        if (rangeSq < sizeSq)
            factor = factor * rangeSq / sizeSq;
        // The distance is never taken as shorter than the object's own size, so a light inside a
        // large object is not treated as touching it.
        const float distanceSq =
            std::max(SqrMagnitude(object.worldBounds.GetCenter() - light.GetWorldPosition()), sizeSq);
        factor *= light.AttenuateDistanceSq(distanceSq);
    }
    return ColorRGBAf(color.r * factor, color.g * factor, color.b * factor, color.a * factor);
}
} // namespace

void FindCandidateLightsForObject(const VisibleLightList& list, const LightSelectionObject& object,
                                  uint32_t layerMask, bool bakedLighting, bool dualLightmaps, dynamic_array<int>& out)
{
    FindCandidates(list, object, layerMask, bakedLighting, dualLightmaps, LiveLights(), out);
}

void FindCandidateLightsForObject(const VisibleLightList& list, const LightReach* reach,
                                  const LightSelectionObject& object, uint32_t layerMask, bool bakedLighting,
                                  bool dualLightmaps, dynamic_array<int>& out)
{
    FindCandidates(list, object, layerMask, bakedLighting, dualLightmaps, KeptLights{reach}, out);
}

void KeepLightReach(const VisibleLightList& list, dynamic_array<LightReach>& out)
{
    out.resize_uninitialized(list.lights.size());
    for (size_t i = 0; i < list.lights.size(); ++i)
    {
        const Light& light = *list.lights[i].light;
        LightReach& reach = out[i];
        reach.worldToLocal = light.GetWorldToLocalMatrix();
        reach.position = light.GetWorldPosition();
        reach.range = light.GetRange();
        reach.cotanHalfSpotAngle = light.GetCotanHalfSpotAngle();
    }
}

float GetLightImportanceForObject(const Vector3f& objectCenter, const VisibleLight& visible)
{
    const Light& light = *visible.light;
    const ColorRGBAf& c = light.GetColor();
    // The weights sum to 1, so white at intensity 1 scores 1. A directional light with shadows
    // scores 16 times as much, which favours it as main light, since the forward path promotes the
    // first eligible directional light in sorted order.
    const float base = (0.3f * c.r + 0.59f * c.g + 0.11f * c.b) * light.GetIntensity();
    if (light.GetType() == kLightDirectional)
        return light.GetShadowType() != kShadowNone ? base * 16.0f : base;
    return base * light.AttenuateDistanceSq(SqrMagnitude(objectCenter - light.GetWorldPosition()));
}

namespace
{
void SortLightsInto(const int* candidates, int count, const VisibleLightList& list, const Vector3f& objectCenter,
                    LightImportance* out)
{
    for (int i = 0; i < count; ++i)
    {
        const VisibleLight& light = list.lights[candidates[i]];
        out[i] = {candidates[i], GetLightImportanceForObject(objectCenter, light) + RenderModeBias(light.renderMode)};
    }
    // std::sort is not stable, so lights with equal keys come out in no fixed order.
    std::sort(out, out + count, [](const LightImportance& a, const LightImportance& b) { return a.key > b.key; });
}
} // namespace

void SortLightsByImportance(const int* candidates, int count, const VisibleLightList& list,
                            const Vector3f& objectCenter, dynamic_array<LightImportance>& out)
{
    out.resize_uninitialized(size_t(std::max(count, 0)));
    SortLightsInto(candidates, int(out.size()), list, objectCenter, out.data());
}

void AddLightToSH(const LightSelectionObject& object, const Light& light, float fade, float sh[kSHFloatCount])
{
    Vector3f direction;
    if (light.GetType() == kLightDirectional)
        direction = -light.GetForward();
    else
    {
        const Vector3f toLight = light.GetWorldPosition() - object.worldBounds.GetCenter();
        const float length = Magnitude(toLight);
        // A light exactly at the object's centre has no direction; the zero vector avoids a
        // division by zero length.
        direction = length > 0.0f ? toLight / length : Vector3f::zero;
    }
    const ColorRGBAf color = LightColorAtObject(object, light);
    // The 2 matches the factor SetupForwardBaseLights gives vertex lights, so a light keeps its
    // brightness scale when it moves between the two paths.
    const float weight = 2.0f * fade;
    AddDirectionalLightToSH(sh, direction, color.r * weight, color.g * weight, color.b * weight);
}

// Returns an offset instead of a pointer because later appends may move the buffer; for the same
// reason a reference from GetObjectLightSet holds only until the next append.
size_t FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const int* candidates, int count,
                                  const VisibleLightList& list, const LightSelectionObject& object, bool lightmapped,
                                  bool dualLightmaps, bool vertexLit, int pixelLightLimit, bool noAddPass,
                                  const ColorRGBAf& ambient)
{
    const bool useProbes = object.renderer && RendererUsesLightProbes(*object.renderer);
    // Probes hold the auto lights baked into them, unless dual lightmaps keep those real-time.
    const bool skipAutoForMain = useProbes && !dualLightmaps;

    // Only vertex-lit objects use off-screen lights. The cut relies on candidates in list order
    // with the off-screen ones last: if the fifth of six is off-screen, four remain. It must come
    // before the sort, which destroys that order.
    if (!vertexLit)
        for (int i = 0; i < count; ++i)
            if (list.lights[candidates[i]].offScreen)
            {
                count = i;
                break;
            }

    // Most objects have a few candidates: those sort on the stack instead of
    // asking the allocator once per object.
    constexpr int kStackLights = 16;
    count = std::max(count, 0);
    LightImportance stackSorted[kStackLights];
    dynamic_array<LightImportance> heapSorted(kMemTempAlloc);
    const Vector3f center = object.worldBounds.GetCenter();
    LightImportance* sorted = stackSorted;
    if (count > kStackLights)
    {
        // No room: the object is lit by no light rather than by unsorted ones.
        if (!heapSorted.resize_uninitialized(size_t(count)))
            count = 0;
        sorted = heapSorted.data();
    }
    SortLightsInto(candidates, count, list, center, sorted);

    ObjectLightSet header;
    std::memset(header.sh, 0, sizeof(header.sh));
    header.mainLight = nullptr;
    header.pixelLightCount = 0;
    header.vertexLightCount = 0;
    header.firstVertexFade = 1.0f;
    header.lastVertexFade = 1.0f;

    dynamic_array<const VisibleLight*> pixel(kMemTempAlloc);
    const VisibleLight* vertex[8];
    int pixelCount = 0;
    int vertexCount = 0;

    if (vertexLit)
    {
        // Bounded by the device and by the eight entries of vertex. On this path the main light,
        // SH and fades keep their empty defaults.
        const int n = std::min(count, std::min(GetGraphicsCaps().maxLights, 8));
        for (int i = 0; i < n; ++i)
            vertex[vertexCount++] = &list.lights[sorted[i].index];
    }
    else
    {
        // The first three entries are the constant terms of red, green and blue; an ambient of 0.2
        // is stored as about 0.709.
        header.sh[0] = ambient.r * kAmbientToSH;
        header.sh[1] = ambient.g * kAmbientToSH;
        header.sh[2] = ambient.b * kAmbientToSH;

        // The list's main light is taken only if its culling mask accepts the object, it has no
        // cookie and the probes do not already contain it. If it is turned down, the loop below
        // can promote another directional light.
        if (const VisibleLight* main = list.GetMainLight())
            if ((main->cullingMask & object.layerMask) != 0 && !main->hasCookie &&
                (!skipAutoForMain || main->lightmappingForRender != kLightmappingAuto))
                header.mainLight = main;

        // Sorted position of the automatic light that filled the pixel limit, the only one that
        // may cross-fade. Important lights ignore the limit and never set it.
        int lastPixel = -1;
        for (int i = 0; i < count; ++i)
        {
            const VisibleLight& light = list.lights[sorted[i].index];
            // A realtime-only light is missing from the lightmap, so for a lightmapped object it
            // passes by both main-light cases and goes on to the pixel test.
            const bool realtimeForLightmapped =
                lightmapped && light.lightmappingForRender == kLightmappingRealtimeOnly;
            if (header.mainLight && sorted[i].index == 0 && !realtimeForLightmapped)
                continue;
            if (!header.mainLight && light.type == kLightDirectional &&
                light.renderMode != kLightRenderModeNotImportant && !light.hasCookie && !realtimeForLightmapped)
            {
                header.mainLight = &light;
                continue;
            }
            const bool important = light.renderMode == kLightRenderModeImportant;
            if ((important || (light.renderMode == kLightRenderModeAuto && pixelCount < pixelLightLimit)) &&
                !noAddPass)
            {
                pixel.push_back(&light);
                pixelCount = static_cast<int>(pixel.size());
                if (pixelCount == pixelLightLimit && !important)
                    lastPixel = i;
                continue;
            }
            // A lightmapped object gets no vertex or SH lights from this loop: what did not earn a
            // pixel pass is dropped.
            if (lightmapped)
                continue;
            // Vertex slots carry only a position, so directional lights go to SH, as do positional
            // ones once four slots are taken.
            if (light.type == kLightDirectional || vertexCount == kMaxVertexLightsPerObject)
                AddLightToSH(object, *light.light, 1.0f, header.sh);
            else
                vertex[vertexCount++] = &light;
        }

        // The last pixel light fades out of its pass into the vertex or SH path.
        const int pixelBefore = pixelCount;
        const int vertexBefore = vertexCount;
        bool dropped = false;
        // With a limit of 2 and automatic lights keyed 5, 3, 1, the second is lastPixel and gets
        // about 0.5. It stays in the pixel list and is added a second time below with the
        // remaining 0.5.
        const float firstFade = lastPixel >= 0 ? FadeAt(sorted, count, lastPixel) : -1.0f;
        if (firstFade >= 0.0f)
        {
            const VisibleLight& light = list.lights[sorted[lastPixel].index];
            // The fade belongs to the first vertex light only when that is the
            // fading pixel light; a directional one fades through the SH
            // instead, and must not dim an unrelated vertex light.
            if (light.type != kLightDirectional)
                header.firstVertexFade = firstFade;
            if (!lightmapped)
            {
                if (light.type == kLightDirectional)
                    AddLightToSH(object, *light.light, 1.0f - firstFade, header.sh);
                else
                {
                    // The fading light must sit in slot 0, where SetupForwardBaseLights applies 1
                    // - firstVertexFade. The others move up one: A, B, C, D become P, A, B, C, and
                    // D falls off because only four fit. The shift runs from the back so that no
                    // pointer is overwritten before it is copied.
                    dropped = vertexCount == kMaxVertexLightsPerObject;
                    for (int k = std::min(vertexCount, kMaxVertexLightsPerObject - 1); k > 0; --k)
                        vertex[k] = vertex[k - 1];
                    vertex[0] = &light;
                    vertexCount = std::min(vertexCount + 1, kMaxVertexLightsPerObject);
                }
            }
        }
        if (vertexCount > 0)
        {
            const float lastFade = FadeAt(sorted, count, pixelBefore + vertexBefore - 1 - (dropped ? 1 : 0));
            if (lastFade >= 0.0f)
                header.lastVertexFade = lastFade;
        }
        if (useProbes)
            AddLightProbesToSH(*object.renderer, object.worldBounds, header.sh);
    }

    header.pixelLightCount = pixelCount;
    header.vertexLightCount = vertexCount;
    const size_t offset = buffer.size();
    // A multiple of the pointer alignment, so selections appended back to back stay aligned for
    // the cast in GetObjectLightSet.
    const size_t size = sizeof(ObjectLightSet) + sizeof(VisibleLight*) * size_t(pixelCount + vertexCount);
    if (!buffer.resize_uninitialized(offset + size))
        return offset;
    uint8_t* at = buffer.data() + offset;
    std::memcpy(at, &header, sizeof(header));
    at += sizeof(header);
    if (pixelCount > 0)
        std::memcpy(at, pixel.data(), sizeof(VisibleLight*) * size_t(pixelCount));
    at += sizeof(VisibleLight*) * size_t(pixelCount);
    if (vertexCount > 0)
        std::memcpy(at, vertex, sizeof(VisibleLight*) * size_t(vertexCount));
    return offset;
}

int FindVertexLightsForObject(dynamic_array<const VisibleLight*>& out, const int* candidates, int count,
                              const VisibleLightList& list, const LightSelectionObject& object)
{
    dynamic_array<LightImportance> sorted(kMemTempAlloc);
    SortLightsByImportance(candidates, count, list, object.worldBounds.GetCenter(), sorted);
    const int n = std::min(count, std::min(GetGraphicsCaps().maxLights, 8));
    for (int i = 0; i < n; ++i)
        out.push_back(&list.lights[sorted[i].index]);
    return n;
}

size_t AppendVertexLightsBlock(dynamic_array<uint8_t>& buffer, const int* candidates, int count,
                               const VisibleLightList& list, const LightSelectionObject& object)
{
    dynamic_array<const VisibleLight*> chosen(kMemTempAlloc);
    // Without candidates a block with count 0 is still appended, so kNoVertexLightsBlock means
    // only that the buffer could not grow.
    if (count > 0 && candidates)
        FindVertexLightsForObject(chosen, candidates, count, list, object);
    const size_t offset = buffer.size();
    // The alignas on VertexLightsBlock pads its int to pointer alignment, so the pointers behind
    // it and the next block stay aligned.
    const size_t size = sizeof(VertexLightsBlock) + sizeof(VisibleLight*) * chosen.size();
    // Without room the object is lit by no vertex light rather than by a block it does not own.
    if (!buffer.resize_uninitialized(offset + size))
        return kNoVertexLightsBlock;
    VertexLightsBlock block{};
    block.lightCount = int(chosen.size());
    std::memcpy(buffer.data() + offset, &block, sizeof(block));
    if (!chosen.empty())
        std::memcpy(buffer.data() + offset + sizeof(block), chosen.data(), sizeof(VisibleLight*) * chosen.size());
    return offset;
}
