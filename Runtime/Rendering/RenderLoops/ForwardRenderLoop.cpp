// The forward loop. The main directional light's shadows are rendered into
// a map and collected into a screen-space texture that the base passes
// sample; each additive light with shadows gets a map of its own (a cube of
// distances for a point light, a depth map for a spot light, a collected
// screen texture for a directional one) that its additive passes sample.
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Rendering/Shadows/ShadowBlur.h"
#include "Runtime/Rendering/Shadows/ShadowMaps.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include <algorithm>
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

#include <cmath>
#include <cstring>

namespace
{
// What two neighbouring draws must have in common to go out in one batch without a new setup.
// RenderForwardObjects fills one per pass entry and compares it with the last one it set up.
struct ForwardDrawState : LoopDrawState
{
    int lightMode = -1;
    // Points into the light store of RenderForwardObjects. The store is filled before the draw
    // loop starts and does not grow during it, so the pointer stays valid for as long as states
    // are compared.
    const ObjectLightSet* lights = nullptr;
    bool receivesShadows = false;
};

bool SameLights(const ObjectLightSet* a, const ObjectLightSet* b)
{
    // The cheap way out, and a common one: AppendObjectLights gives objects with equal lights the
    // same record, so equal lights often have equal addresses. Two nulls are equal here as well.
    if (a == b)
        return true;
    if (!a || !b || a->mainLight != b->mainLight || a->pixelLightCount != b->pixelLightCount ||
        a->vertexLightCount != b->vertexLightCount)
        return false;
    // The pixel lights and the vertex lights lie in one array of pointers, so a single compare
    // covers both. It compares addresses in order: the same two lights listed the other way round
    // count as different.
    const int count = a->pixelLightCount + a->vertexLightCount;
    if (std::memcmp(a->GetLights(), b->GetLights(), sizeof(VisibleLight*) * size_t(count)) != 0)
        return false;
    if (std::memcmp(a->sh, b->sh, sizeof(a->sh)) != 0)
        return false;
    // The fades may differ by less than a millionth and still match. A NaN in either one makes the
    // comparison false, so such records match only through the address test above.
    return std::fabs(a->firstVertexFade - b->firstVertexFade) < 0.000001f &&
           std::fabs(a->lastVertexFade - b->lastVertexFade) < 0.000001f;
}

bool operator==(const ForwardDrawState& a, const ForwardDrawState& b)
{
    return a.SameAs(b) && a.lightMode == b.lightMode && a.receivesShadows == b.receivesShadows &&
           SameLights(a.lights, b.lights);
}

// Says whether a pass of the given light mode is drawn for an object. With a forward subshader and
// no pixel lights the base pass fits and the additive one does not; with one pixel light both fit.
// A vertex-lit fallback takes one of the three vertex modes instead, picked by whether and how the
// object is lightmapped.
bool PassFits(int lightMode, bool vertexLitFallback, bool lightmapped, bool rgbm, const ObjectLightSet& lights)
{
    if (lightMode == kLightModeAlways)
        return true;
    if (!vertexLitFallback)
        return lightMode == kLightModeForwardBase || (lightMode == kLightModeForwardAdd && lights.pixelLightCount > 0);
    if (!lightmapped)
        return lightMode == kLightModeVertex;
    return lightMode == (rgbm ? kLightModeVertexLMRGBM : kLightModeVertexLM);
}

// Clears the spherical harmonics constants, so that a pass drawn without lights does not pick up
// the ambient lighting left by an earlier object. The loop relies on the enumerators from
// kShaderVecSHAr to kShaderVecSHC being consecutive.
void SetZeroSH()
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (int i = kShaderVecSHAr; i <= kShaderVecSHC; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(i), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

// One object to draw into the collected shadow texture, with its sort keys worked out once so that
// the sort need not touch the renderers.
struct CollectorEntry
{
    uint32_t key;
    uint32_t stateKey;
    // Index into the render queue, not into the list of objects in shadow range.
    uint32_t object;
};

// The main light's shadow map gathered into a screen-size texture: each
// listed object drawn with its shader's collector pass, white where lit.
RenderTexture* CollectScreenSpaceShadows(CameraRenderLoop& loop, const dynamic_array<RenderObjectData>& queue,
                                         const dynamic_array<uint32_t>& list, RenderTexture& map,
                                         const Matrix4x4f matrices[4], const ShadowCullData& data,
                                         const Light& light)
{
    GfxDevice& device = GetGfxDevice();
    dynamic_array<CollectorEntry> entries(kMemTempAlloc);
    entries.reserve(list.size());
    const Matrix4x4f& worldToClip = loop.camera.GetWorldToClipMatrix();
    for (uint32_t index : list)
    {
        const RenderObjectData& object = queue[index];
        if (!object.shader || !object.material || !object.visibleNode->renderer)
            continue;
        const int subShader = object.shader->GetActiveSubShaderIndex();
        // An object whose shader has no collector pass draws nothing here, so it leaves the
        // cleared white, meaning lit, where no other object draws.
        if (subShader < 0 || !object.shader->GetShadowCollectorPassForSubShader(subShader))
            continue;
        RendererBase& renderer = *object.visibleNode->renderer;
        const TransformInfo& info = renderer.GetTransformInfo();
        Vector3f clip;
        worldToClip.PerspectiveMultiplyPoint3(info.worldAABB.GetCenter(), clip);
        // Clip depth squeezed into 14 bits. The clamp comes first because the centre of a large or
        // partly visible object can lie outside 0 to 1. A depth of 0.5 gives 8191.5, rounded to
        // 8192; a depth of 1 gives 16383, the largest value that fits.
        const uint32_t depth = uint32_t(std::lround(std::clamp(clip.z, 0.0f, 1.0f) * 16383.0f)) & 0x3fffu;
        // Depth in bits 0 to 13, transform type in bits 14 and 15, mesh id from bit 16 up. Depth
        // 8192, type 1 and mesh 3 make 0x2000 + 0x4000 + 0x30000 = 0x36000. Only the low 16 bits
        // of the mesh id survive the shift; two ids that collide merely sort as one mesh.
        const uint32_t key = depth | ((uint32_t(info.transformType) & 3u) << 14) |
                             (uint32_t(renderer.GetMeshID()) << 16);
        entries.push_back(CollectorEntry{key, object.material->GetStateKeyHash(), index});
    }
    // Material state decides first, so that objects with the same state hash are drawn in a row;
    // within them the key groups equal meshes, then transform types, then goes by rising depth.
    std::sort(entries.begin(), entries.end(), [](const CollectorEntry& a, const CollectorEntry& b) {
        return a.stateKey != b.stateKey ? a.stateKey < b.stateKey : a.key < b.key;
    });

    // A texture of its own with its own depth: the camera's target keeps its contents.
    RenderTexture* collected = GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 2, kRTFormatARGB32, 0, 0, 1);
    if (!collected)
        return nullptr;
    // This moves the device away from the camera's target. RenderForwardObjects sets the target
    // again after the last shadow light, before it clears or draws anything.
    RenderTexture::SetActive(collected);
    const float clearColor[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    device.Clear(kGfxClearAll, clearColor, 1.0f, 0);
    // Called without kRenderFlagSetRenderTarget, because the collected texture made active above
    // has to stay the target.
    loop.camera.SetupRender(0);
    // The single matrix and the cascade data both come from the shadow map just rendered, so
    // matrices and data must be the ones RenderShadowMaps was given for this light.
    SetShadowParameters(map, matrices[0], light, loop.camera);
    SetCascadedShadowShaderParams(matrices, data.splitDistances, data.cascadeSpheres);
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    device.SetInverseScale(1.0f);
    for (const CollectorEntry& entry : entries)
    {
        const RenderObjectData& object = queue[entry.object];
        RendererBase& renderer = *object.visibleNode->renderer;
        const int subShader = object.shader->GetActiveSubShaderIndex();
        // The renderer's own properties go into the material before the pass is set, so that the
        // pass is set up with them.
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, subShader);
        if (const VertexChannelBinding* channels = object.material->SetShadowCollectorPass(subShader))
            DrawObjectNow(*object.visibleNode, object.subsetIndex, *channels);
    }
    // The texture comes from the temporary pool and now belongs to the caller, who has to release
    // it.
    return collected;
}
} // namespace

namespace
{
// An additive light with shadows: its map once rendered (a collected screen
// texture for a directional light) and the receivers it must cover.
struct ForwardShadowLight
{
    // The key FindShadowLight searches by. It compares addresses, so the additive draw must look
    // up with the same VisibleLight that the object's light record points to.
    const VisibleLight* light = nullptr;
    // Null until rendered, and still null afterwards when the light cast no shadow. Otherwise it
    // is a pool texture held until the end of RenderForwardObjects.
    RenderTexture* map = nullptr;
    Matrix4x4f worldToShadow;
    // The union of the world bounds of the receiving objects this light reaches. RenderShadowLight
    // fits the shadow map to it.
    MinMaxAABB receiverBounds;
    // True when map is a texture gathered on screen rather than a shadow map; it picks the shadow
    // keywords of the additive pass.
    bool screen = false;
};

// A plain walk over the list. The result points into the array, so it must not be kept across a
// push_back, which may move the storage.
const ForwardShadowLight* FindShadowLight(const dynamic_array<ForwardShadowLight>& list, const VisibleLight* light)
{
    for (const ForwardShadowLight& entry : list)
        if (entry.light == light)
            return &entry;
    return nullptr;
}

// The object's additive lights with shadows: a light listed already grows its
// receiver bounds, a new one is listed unless its sphere lies wholly beyond
// the shadow distance.
void AddShadowLights(dynamic_array<ForwardShadowLight>& list, const ObjectLightSet& lights, const AABB& bounds,
                     const Matrix4x4f& worldToCamera, float shadowDistance)
{
    // The pixel lights come first in the record's array, so its first pixelLightCount entries are
    // the additive lights.
    const VisibleLight* const* additive = lights.GetLights();
    for (int l = 0; l < lights.pixelLightCount; ++l)
    {
        const VisibleLight* visible = additive[l];
        if (!visible->light || visible->light->GetShadowType() == kShadowNone)
            continue;
        if (ForwardShadowLight* entry = const_cast<ForwardShadowLight*>(FindShadowLight(list, visible)))
        {
            entry->receiverBounds.Encapsulate(bounds);
            continue;
        }
        const Light& light = *visible->light;
        // A directional light has no position to measure from, so it is never dropped for
        // distance.
        if (light.GetType() != kLightDirectional)
        {
            // View space looks down negative z, so -z is the distance in front of the camera. With
            // a shadow distance of 50, a light 70 ahead with range 15 begins at 55 and is skipped;
            // with range 25 it begins at 45 and is kept.
            const float z = worldToCamera.MultiplyPoint3(light.GetWorldPosition()).z;
            if (shadowDistance < -z - light.GetRange())
                continue;
        }
        ForwardShadowLight entry;
        entry.light = visible;
        entry.worldToShadow.SetIdentity();
        entry.receiverBounds.Encapsulate(bounds);
        list.push_back(entry);
    }
}

// One light's shadow over the receivers (grown a little so that their faces
// are inside): its map, or for a directional light on a device that collects,
// the map gathered on screen (and blurred when soft), with screen set. Null
// when the light casts no shadow this frame.
RenderTexture* RenderShadowLight(CameraRenderLoop& loop, const dynamic_array<RenderObjectData>& queue,
                                 const dynamic_array<uint32_t>& collectorList, const ShadowCullData& shadowData,
                                 const VisibleLight& visible, const MinMaxAABB& receivers, Matrix4x4f& worldToShadow,
                                 bool& screen)
{
    // Set first, so that the early return below reports a plain map.
    screen = false;
    // A copy for this light alone: what RenderShadowMaps changes in it reaches the collecting step
    // below, but not the next light, which starts again from the culling data.
    ShadowCullData cascadeData = shadowData;
    MinMaxAABB grown = receivers;
    grown.m_Min -= Vector3f(0.01f, 0.01f, 0.01f);
    grown.m_Max += Vector3f(0.01f, 0.01f, 0.01f);
    const Light& light = *visible.light;
    // Keywords for a plain map while the casters are rendered. They are switched to the screen
    // variant further down only if the map is going to be collected.
    SetShadowsKeywords(light.GetType(), light.GetShadowType(), false, AreSoftShadowsEnabled());
    GetGfxDevice().SetViewMatrix(loop.worldToCamera.GetPtr());
    Matrix4x4f matrices[4];
    for (Matrix4x4f& m : matrices)
        m.SetIdentity();
    RenderTexture* map = RenderShadowMaps(cascadeData, visible, grown, matrices);
    worldToShadow = matrices[0];
    // The map is handed back as it is, together with its matrix, when it is not to be collected,
    // and null passes through the same way. The keywords are cleared here; the collecting path
    // below leaves them set, and the caller clears them once its last light is done.
    if (!map || !GetGraphicsCaps().shadowFlagA || light.GetType() != kLightDirectional)
    {
        SetNoShadowsKeywords();
        return map;
    }
    SetShadowsKeywords(light.GetType(), light.GetShadowType(), true, AreSoftShadowsEnabled());
    RenderTexture* collected = CollectScreenSpaceShadows(loop, queue, collectorList, *map, matrices, cascadeData, light);
    // The blurred texture takes the place of the collected one, so it is what the caller gets and
    // later releases.
    if (collected && light.GetShadowType() == kShadowSoft && AreSoftShadowsEnabled())
    {
        const ShadowSettings& settings = light.GetShadowSettings();
        collected = BlurScreenShadowMap(collected, loop.camera.GetFar(), settings.m_Softness, settings.m_SoftnessFade);
    }
    // Once gathered the map is no longer needed. It is also given back when collecting failed, in
    // which case the function returns null with screen false.
    GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
    // A collected texture is looked up by screen position, so no projection into the light's space
    // is left to apply.
    worldToShadow.SetIdentity();
    screen = collected != nullptr;
    return collected;
}

// The objects' light records back to back in 8-byte words: a byte array's
// storage need not be aligned for the pointers the records hold.
struct ObjectLightStore
{
    dynamic_array<uint64_t> words{kMemTempAlloc};
    // Holds the record being built for the current object. It is copied into words only if it
    // differs from the last one, and it is reused from object to object.
    dynamic_array<uint8_t> scratch{kMemTempAlloc};
    // The lights reaching an object whose list culling left to be made here.
    dynamic_array<int> candidates{kMemTempAlloc};
    // The last record appended: an object whose lights come out the same
    // shares it, so that the draw loop finds equal lights by their address
    // instead of reading a cold record per object in its sorted order.
    size_t lastOffset = 0;
    // Zero until the first record is stored. A real record is at least as large as its header, so
    // the first object cannot match by size and never reads from the empty store.
    size_t lastBytes = 0;

    // The offset counts 8-byte words, not bytes. The reference holds only until the next append,
    // which may move the storage.
    const ObjectLightSet& At(size_t offset) const
    {
        return *reinterpret_cast<const ObjectLightSet*>(words.data() + offset);
    }
};

// Field by field (the header's padding is not written), the fades bit for bit
// and numbers: sharing a record must not join what the draw loop would part.
bool SameLightRecord(const ObjectLightSet& last, const uint8_t* bytes)
{
    // Copied out because the bytes need not be aligned for reading the header in place. The stored
    // record can be read directly, as it lies in 8-byte words.
    ObjectLightSet header;
    std::memcpy(&header, bytes, sizeof(header));
    // A NaN fade blocks sharing even when the bits agree: SameLights parts two such records by
    // value, but would call them equal if they had one address.
    if (header.mainLight != last.mainLight || header.pixelLightCount != last.pixelLightCount ||
        header.vertexLightCount != last.vertexLightCount || std::isnan(header.firstVertexFade) ||
        std::isnan(header.lastVertexFade) ||
        std::memcmp(&header.firstVertexFade, &last.firstVertexFade, sizeof(float)) != 0 ||
        std::memcmp(&header.lastVertexFade, &last.lastVertexFade, sizeof(float)) != 0 ||
        std::memcmp(header.sh, last.sh, sizeof(header.sh)) != 0)
        return false;
    // The caller has already checked that both records have the same size, and the light counts
    // matched above, so both pointer arrays are this long.
    const size_t lights = sizeof(VisibleLight*) * size_t(header.pixelLightCount + header.vertexLightCount);
    return std::memcmp(bytes + sizeof(ObjectLightSet), last.GetLights(), lights) == 0;
}

// Appends the record each renderer gets from the cull results' light indices; its offset in words.
size_t AppendObjectLights(ObjectLightStore& store, const CameraCullResults& results, const VisibleNode& node,
                          bool lightmapped, bool dualLightmaps, bool vertexLit, int pixelLightCount, bool noAddPass,
                          const ColorRGBAf& ambient)
{
    const int* candidates = nullptr;
    const int count = GetObjectLightCandidates(results, node, store.candidates, &candidates);
    const LightSelectionObject object = LightSelectionFor(node);
    // Emptied but not freed, so that objects after the first reuse the memory.
    store.scratch.resize_uninitialized(0);
    FindForwardLightsForObject(store.scratch, candidates, count, results.lights, object, lightmapped, dualLightmaps,
                               vertexLit,
                               pixelLightCount, noAddPass, ambient);
    const size_t bytes = store.scratch.size();
    // Only the last record is tried, not the whole store. Neighbours in the queue with the same
    // lights share one record; the same lights coming back after a different object get a new one,
    // which SameLights can still match by content.
    if (bytes >= sizeof(ObjectLightSet) && bytes == store.lastBytes &&
        SameLightRecord(store.At(store.lastOffset), store.scratch.data()))
        return store.lastOffset;
    // Records start on a word boundary, with the size rounded up: 100 bytes take (100 + 7) / 8 =
    // 13 words, or 104 bytes.
    const size_t offset = store.words.size();
    if (!store.words.resize_uninitialized(offset + (bytes + 7) / 8))
        return offset;
    std::memcpy(store.words.data() + offset, store.scratch.data(), bytes);
    store.lastOffset = offset;
    store.lastBytes = bytes;
    return offset;
}
} // namespace

// Works in three stages whose order matters. The first walks the queue, storing lights per object,
// listing the passes that fit and noting which lights need shadows over which receivers. Then the
// passes are sorted and the shadow textures rendered, which takes the device away from the
// camera's target. Last, the target is set again and the sorted passes are drawn, batching
// neighbours of equal state. The shadow textures live until the final batch has been flushed.
void RenderForwardObjects(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue, bool opaque,
                          bool deferredLeftovers, const VisibleLightList&, bool linearColorSpace, bool clearCamera)
{
    const CameraCullResults& results = *loop.cullResults;
    GfxDevice& device = GetGfxDevice();
    const QualitySettings* quality = GetQualitySettings();
    const int pixelLightCount = quality ? quality->GetCurrent().pixelLightCount : 4;
    // The options turned on for this draw, as bits to match against the low 16 bits of a pass's
    // light mode word; only bit 0 is ever set here.
    const uint32_t optionsMask = IsSoftVegetationEnabled() ? 1u : 0u;
    const bool rgbm = false;  // no device of this player reports RGBM lightmaps
    const bool dualLightmaps = AreDualLightmapsUsed();

    ColorRGBAf ambient(0.0f, 0.0f, 0.0f, 0.0f);
    RenderSettings* settings = GetRenderSettings();
    if (settings)
    {
        // The setting is converted from gamma when rendering in linear space. Alpha is carried
        // over unchanged.
        ambient = settings->GetAmbientLight();
        if (linearColorSpace)
            ambient = ColorRGBAf(GammaToLinearSpace(ambient.r), GammaToLinearSpace(ambient.g),
                                 GammaToLinearSpace(ambient.b), ambient.a);
    }

    // Runs parallel to the queue: entry i belongs to queue[i], and a pass entry uses one index for
    // both. The first loop therefore has to add exactly one entry per object, even for an object
    // that draws nothing.
    dynamic_array<ForwardObjectData> objectData(kMemTempAlloc);
    ObjectLightStore lightBuffer;
    dynamic_array<RenderPassEntry> passes(kMemTempAlloc);
    objectData.reserve(queue.size());
    // A guess of one header and four light pointers per object, which saves regrowing; objects
    // with more lights make the store grow.
    lightBuffer.words.reserve(queue.size() * (sizeof(ObjectLightSet) + 4 * sizeof(void*)) / 8);
    passes.reserve(queue.size() * 2);

    const ShadowCullData* shadowData = results.hasShadowCullData ? &results.shadowCullData : nullptr;
    // Guards the additive lights as well as the main one. When it is false, as in any transparent
    // draw, no shadow light gets listed and the draw loop runs without shadows.
    const bool mainShadows = opaque && shadowData && quality && quality->GetCurrent().shadows != 0 &&
                             quality->GetCurrent().shadowDistance > 0.0f && CheckShadowsSupported();
    const VisibleLight* mainShadowLight = nullptr;
    MinMaxAABB receiverBounds;
    dynamic_array<uint32_t> collectorList(kMemTempAlloc);
    dynamic_array<ForwardShadowLight> shadowLights(kMemTempAlloc);

    for (size_t i = 0; i < queue.size(); ++i)
    {
        if (i + kRendererPrefetchAhead < queue.size())
            PrefetchRendererBase(queue[i + kRendererPrefetchAhead].visibleNode->renderer);
        const RenderObjectData& object = queue[i];
        RendererBase& renderer = *object.visibleNode->renderer;
        const TransformInfo& info = object.visibleNode->transformInfo;
        ForwardObjectData data{info.invScale, object.visibleNode->lodFade, 0, -1};
        RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
        // An index past the level's lightmaps draws as if the renderer had none.
        const bool lightmapped = IsRendererLightmapped(renderer);
        bool vertexLitFallback = false;
        int subShader = object.subShaderIndex;
        // Minus one means no subshader was fixed for the object, so the one for the forward path
        // is taken. A shader without one falls back to its vertex-lit subshader, which changes
        // both the light selection and the passes that fit.
        if (runtime && subShader == -1)
        {
            subShader = runtime->pathSubShader[kRenderPathForward];
            if (subShader == -1)
            {
                vertexLitFallback = true;
                subShader = runtime->pathSubShader[renderer.IsLightmappedForRendering() ? kRenderPathVertexLitLightmaps
                                                                                         : kRenderPathVertexLit];
            }
        }
        // Nothing can be drawn, so no pass is listed, but the object still gets its data entry to
        // keep objectData in step with the queue.
        if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
        {
            data.lightsOffset = AppendObjectLights(lightBuffer, results, *object.visibleNode, lightmapped,
                                                   dualLightmaps, false, pixelLightCount, true, ambient);
            objectData.push_back(data);
            continue;
        }
        data.subShaderIndex = subShader;
        const SubShader& sub = *runtime->subShaders[subShader];
        // A subshader without an additive pass says so here, so that the light selection knows no
        // light can be drawn in a pass of its own.
        data.lightsOffset = AppendObjectLights(lightBuffer, results, *object.visibleNode, lightmapped, dualLightmaps,
                                               vertexLitFallback, pixelLightCount, !sub.hasForwardAddPass, ambient);
        objectData.push_back(data);
        const ObjectLightSet& lights = lightBuffer.At(data.lightsOffset);

        if (mainShadows && IsObjectWithinShadowRange(*shadowData, info.worldAABB))
        {
            // Listed before the receiver tests, so an object in range that does not receive
            // shadows is still drawn in the collector pass.
            collectorList.push_back(uint32_t(i));
            const VisibleLight* main = lights.mainLight;
            // Only one main light gets the screen-space shadow: the first one found on a receiver.
            // Receivers with another main light do not enlarge its bounds.
            if (renderer.GetReceiveShadows() && main && main->light &&
                main->light->GetShadowType() != kShadowNone && (!mainShadowLight || mainShadowLight == main))
            {
                mainShadowLight = main;
                receiverBounds.Encapsulate(info.worldAABB);
            }
            if (renderer.GetReceiveShadows() && sub.forwardAddSupportsShadows)
                AddShadowLights(shadowLights, lights, info.worldAABB, loop.worldToCamera, shadowData->shadowDistance);
        }

        // Only one or several matters, so counting stops at two. It has to be known before the
        // entries are written, since the first entry already carries the multi-pass flag.
        int qualifying = 0;
        for (size_t p = 0; p < sub.passes.size() && qualifying < 2; ++p)
        {
            const ShaderPass& pass = *sub.passes[p];
            // Skips a pass that needs an option which is off. A pass with only bit 0 set leaves 1
            // & ~1 = 0 and stays when soft vegetation is on, and leaves 1 and is dropped when it
            // is off.
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                continue;
            if (PassFits(pass.GetLightMode(), vertexLitFallback, lightmapped, rgbm, lights))
                ++qualifying;
        }
        bool first = true;
        // The pass index has 8 bits in the entry's word, so passes from 256 on cannot be listed.
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            const ShaderPass& pass = *sub.passes[p];
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                continue;
            const int lightMode = pass.GetLightMode();
            if (!PassFits(lightMode, vertexLitFallback, lightmapped, rgbm, lights))
                continue;
            // Pass index in the low 8 bits, light mode from bit 8: pass 2 with a light mode of
            // value 3 gives 0x302. The draw loop takes both back out with PassIndexOf and
            // LightModeOf.
            uint32_t word = uint32_t(p) | (uint32_t(lightMode) << 8);
            if (qualifying >= 2)
                word |= kForwardMultiPassFlag;
            if (first)
                word |= kForwardFirstPassFlag;
            first = false;
            passes.push_back(RenderPassEntry{uint32_t(i), word});
        }
    }
    // From here on the passes are no longer in queue order; objects are reached only through the
    // index in each entry.
    SortRenderPassEntries(passes, queue.data(), opaque ? kOrderForwardOpaque : kOrderForwardTransparent);

    RenderTexture* target = loop.camera.GetCurrentTargetTexture();
    // Colours are encoded on write only in linear rendering, and then only when drawing to the
    // screen or to a texture marked for sRGB.
    const bool srgbWrite = linearColorSpace && (!target || target->GetSRGBReadWrite());
    int savedScissor[4];
    // Kept from before any shadow or light changes it. It is put back after each light that
    // narrows it, and once more at the end.
    device.GetScissorRect(savedScissor);
    const bool scissorWasOn = device.IsScissorEnabled();

    SetNoShadowsKeywords();
    RenderTexture* collected = nullptr;
    bool anyShadowRendered = false;
    if (mainShadowLight)
    {
        Matrix4x4f unused;
        bool screen = false;
        collected = RenderShadowLight(loop, queue, collectorList, *shadowData, *mainShadowLight, receiverBounds,
                                      unused, screen);
        anyShadowRendered = true;
        // The base passes read the main light's shadow from the screen only.
        if (collected && !screen)
        {
            GetTemporaryRenderTexturePool().ReleaseTempBuffer(collected);
            collected = nullptr;
        }
        if (!collected)
            mainShadowLight = nullptr;
    }
    for (ForwardShadowLight& entry : shadowLights)
    {
        bool screen = false;
        entry.map = RenderShadowLight(loop, queue, collectorList, *shadowData, *entry.light, entry.receiverBounds,
                                      entry.worldToShadow, screen);
        entry.screen = screen;
        anyShadowRendered = true;
    }
    if (anyShadowRendered)
    {
        // Rendering shadow maps and collecting them left other targets active, so the camera's own
        // is set again. Without a shadow light nothing moved it, and the call is saved.
        loop.camera.SetupRender(kRenderFlagSetRenderTarget);
        SetNoShadowsKeywords();
    }
    // Can only become true if mainShadows held, which required shadowData. That is why the draw
    // loop may dereference shadowData once it has tested this flag.
    bool anyShadowMap = collected != nullptr;
    for (const ForwardShadowLight& entry : shadowLights)
        anyShadowMap |= entry.map != nullptr;

    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    device.SetSRGBWrite(srgbWrite);
    // The clear waits until the shadows are done and the camera's target is back; earlier it would
    // be followed by a change of target, and without that change it could hit a shadow texture.
    if (clearCamera)
        loop.camera.Clear(false);

    RenderableCaller renderables(results, loop.queueFirst, loop.queueEnd);
    RenderLoopBatch batch;
    ForwardDrawState cached;
    // Belongs to cached: the channels of the pass last set up, used again by the entries that
    // follow with equal state.
    const VertexChannelBinding* cachedChannels = nullptr;
    for (size_t p = 0; p < passes.size(); ++p)
    {
        // The sorted order visits objects, their nodes and renderers out of
        // memory order: each is fetched a stage before the next one's address
        // is read from it.
        if (p + 3 * kRendererPrefetchAhead < passes.size())
        {
            const uint32_t ahead = passes[p + 3 * kRendererPrefetchAhead].objectIndex;
            __builtin_prefetch(&queue[ahead]);
            __builtin_prefetch(&objectData[ahead]);
        }
        if (p + 2 * kRendererPrefetchAhead < passes.size())
        {
            const char* node = reinterpret_cast<const char*>(queue[passes[p + 2 * kRendererPrefetchAhead].objectIndex].visibleNode);
            // Steps of 64 bytes touch each cache line the node covers, as it is larger than a
            // single prefetch may bring in.
            for (size_t offset = 0; offset < sizeof(VisibleNode); offset += 64)
                __builtin_prefetch(node + offset);
        }
        if (p + kRendererPrefetchAhead < passes.size())
            PrefetchRendererBase(queue[passes[p + kRendererPrefetchAhead].objectIndex].visibleNode->renderer);
        const RenderPassEntry& entry = passes[p];
        const RenderObjectData& object = queue[entry.objectIndex];
        const ForwardObjectData& data = objectData[entry.objectIndex];
        RendererBase& renderer = *object.visibleNode->renderer;
        const ObjectLightSet& lights = lightBuffer.At(data.lightsOffset);
        if (renderables.Advance(object.queue))
            batch.Flush();

        const int passIndex = PassIndexOf(entry.passWord);
        const int lightMode = LightModeOf(entry.passWord);
        ForwardDrawState state;
        state.Set(object, data, passIndex);
        state.lightMode = lightMode;
        state.lights = &lights;
        // Stays false for the whole queue when no shadow texture came out, so that objects
        // differing only in whether they receive shadows can still share a batch.
        state.receivesShadows = anyShadowMap && renderer.GetReceiveShadows() &&
                                IsObjectWithinShadowRange(*shadowData, object.visibleNode->transformInfo.worldAABB);

        bool setup = false;
        // An additive pass draws at once, light by light, and so never joins a batch. In either
        // case the pending batch has to go out first, because its draws rely on the device state
        // that is about to change.
        if (lightMode == kLightModeForwardAdd || !(state == cached))
        {
            batch.Flush();
            cached = state;
            setup = true;
        }
        else if (object.staticBatchIndex == 0 && ((entry.passWord & kForwardMultiPassFlag) || deferredLeftovers))
            batch.Flush();

        if (settings)
            settings->SetupAmbient();
        SetObjectScale(data.inverseScale, data.lodFade);
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, data.subShaderIndex);

        if (lightMode == kLightModeForwardAdd)
        {
            const VisibleLight* const* additive = lights.GetLights();
            for (int l = 0; l < lights.pixelLightCount; ++l)
            {
                const VisibleLight& light = *additive[l];
                SetupForwardAddLight(*light.light, 1.0f);
                // A directional light reaches the whole view, so only the other types are limited
                // to their rectangle on screen.
                const bool scissor = light.type != kLightDirectional;
                if (scissor)
                    SetLightScissorRect(light.screenRect, loop.renderRect, false, device);
                bool shadowKeywords = false;
                // A listed light whose map came out null is still drawn, just without shadow
                // keywords.
                if (state.receivesShadows && light.light->GetShadowType() != kShadowNone)
                    if (const ForwardShadowLight* shadow = FindShadowLight(shadowLights, &light); shadow && shadow->map)
                    {
                        const Light& source = *light.light;
                        SetShadowParameters(*shadow->map, shadow->worldToShadow, source, loop.camera);
                        SetShadowsKeywords(source.GetType(), source.GetShadowType(), shadow->screen,
                                           AreSoftShadowsEnabled());
                        shadowKeywords = true;
                    }
                // The pass is set again for each light, after the light's constants and shadow
                // keywords, so that it is set up with them. Null channels skip the draw.
                if (const VertexChannelBinding* channels = SetObjectPass(object, data.subShaderIndex, passIndex))
                    DrawObjectNow(*object.visibleNode, object.subsetIndex, *channels);
                // Cleared at once, or the next light would be drawn with this one's shadow
                // variant.
                if (shadowKeywords)
                    SetNoShadowsKeywords();
                if (scissor)
                    SetScissorState(scissorWasOn, savedScissor, device);
            }
            // The device now holds the last additive light's state, which cached does not
            // describe, so the next entry has to set up afresh.
            cached.valid = false;
            continue;
        }
        if (setup)
        {
            const Matrix4x4f identity = Matrix4x4f::identity;
            switch (lightMode)
            {
            case kLightModeAlways:
                // These passes are drawn unlit by the loop: no vertex lights and no ambient
                // harmonics, so nothing is left over from the object before.
                SetupVertexLightsForObject(0, nullptr);
                SetZeroSH();
                SetupRendererLightmap(object.lightmapIndex, state.lightmapST, false);
                break;
            case kLightModeVertex:
            case kLightModeVertexLM:
            case kLightModeVertexLMRGBM:
                device.SetWorldMatrix(identity.GetPtr());
                SetupRendererLightmap(object.lightmapIndex, state.lightmapST, true);
                SetupVertexLightsForObject(lights.vertexLightCount, lights.GetVertexLights());
                break;
            case kLightModeForwardBase:
                device.SetWorldMatrix(identity.GetPtr());
                SetupForwardBaseLights(lights);
                SetupRendererLightmap(object.lightmapIndex, state.lightmapST, false);
                if (state.receivesShadows && lights.mainLight == mainShadowLight)
                {
                    const Light& light = *mainShadowLight->light;
                    // The collected texture is sampled by screen position, hence the identity
                    // matrix in place of a world-to-shadow one.
                    SetShadowParameters(*collected, Matrix4x4f::identity, light, loop.camera);
                    SetShadowsKeywords(light.GetType(), light.GetShadowType(), true, AreSoftShadowsEnabled());
                }
                break;
            default:
                break;
            }
            // Comes after the lights, lightmap and keywords chosen above, which the pass depends
            // on.
            cachedChannels = SetObjectPass(object, data.subShaderIndex, passIndex);
            // The keywords matter only while the pass is being set, so they are cleared now and do
            // not leak into the next setup.
            if (lightMode == kLightModeForwardBase)
                SetNoShadowsKeywords();
        }
        if (cachedChannels)
        {
            const TransformInfo& info = object.visibleNode->transformInfo;
            // Only queued here; the draw happens at a later flush, with the state set up for this
            // run of entries.
            batch.Add(&renderer, object.subsetIndex, *cachedChannels, info.worldMatrix, info.transformType);
        }
    }
    // Sends out the last run. It must come before the shadow textures are released below, since
    // its pass may sample them.
    batch.Flush();
    SetNoShadowsKeywords();
    if (collected)
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(collected);
    // Entries whose light cast no shadow hold no texture and are passed over.
    for (ForwardShadowLight& entry : shadowLights)
        if (entry.map)
            GetTemporaryRenderTexturePool().ReleaseTempBuffer(entry.map);
    SetScissorState(scissorWasOn, savedScissor, device);
    // Comes after the last flush, so that renderables left over behind the final object are
    // handled on top of finished draws.
    renderables.Finish();
    // Encoding on write was turned on for this loop alone and is switched off for whatever draws
    // next.
    device.SetSRGBWrite(false);
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
}
