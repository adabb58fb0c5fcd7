/*
 * Draws one camera's culled scene. DoRenderLoop copies the camera's matrix, position and sort
 * mode, turns the materials of visible nodes into entries of two queues, then hands those queues
 * to the vertex lit, forward or pre-pass functions, with the skybox and opaque image filters in
 * between. The queues and the current queue range live on CameraRenderLoop, which the passes
 * receive. Queue entries point into the cull results, so those must stay alive and unresized while
 * the queues are in use. RenderableCaller slots renderables in between objects by queue, and
 * WireframeScope restores device state on every exit.
 */
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderLoops/CameraRenderable.h"
#include "Runtime/Rendering/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include <cmath>
#include <cstring>

CameraRenderLoop::CameraRenderLoop(Camera& owner)
    : camera(owner), opaqueObjects(kMemDynamicArray), transparentObjects(kMemDynamicArray),
      imageFilters(owner.GetInstanceID())
{
}

CameraRenderLoop* CameraRenderLoop::Create(Camera& camera)
{
    return new CameraRenderLoop(camera);
}

// Textures still listed in temporaries are not returned to the pool here, so ReleaseTemporaries
// has to run first.
void CameraRenderLoop::Destroy(CameraRenderLoop* loop)
{
    delete loop;
}

void CameraRenderLoop::BeginRender()
{
    worldToCamera = camera.GetWorldToCameraMatrix();
    renderRect = camera.GetRenderRectangle();
    cameraPosition = camera.GetCameraToWorldMatrix().GetPosition();
    // Sort mode 1 forces distance sorting from the camera position, 2 forces sorting by view
    // depth, and any other value follows the camera's projection.
    const int sortMode = camera.GetSortMode();
    orthographicSorting = sortMode == 1 ? false : (sortMode == 2 ? true : camera.GetOrthographic());
    opaqueObjects.resize_uninitialized(0);
    transparentObjects.resize_uninitialized(0);
    // This forgets the listed textures without releasing them, so the previous render's
    // ReleaseTemporaries must already have run.
    temporaryCount = 0;
}

namespace
{
bool HasFiniteExponent(float value)
{
    // An exponent of all ones means infinity or NaN. For example, 1.0f is 0x3F800000 and passes,
    // while infinity is 0x7F800000 and fails.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// What a renderer's material slot makes of its render object, all of it read
// from the material and its shader: renderers in a row mostly share their
// material, and nothing runs between them that could change it.
struct ResolvedMaterial
{
    MaterialReference reference{};
    Material* material = nullptr;
    Shader* shader = nullptr;
    int subShader = -1;
    int queue = 0;
    bool skip = true;
    // Separates "nothing resolved yet" from "resolved, but not drawable", so an unusable material
    // is remembered as well and not looked up again for the next slot.
    bool known = false;
};

// Each early return leaves skip at its initial true, so a slot is drawn only when all lookups
// succeed. The sub-shader stays -1 unless a replacement shader is in use.
ResolvedMaterial ResolveMaterial(MaterialReference reference, Shader* replacement, RuntimeShader* replacementRuntime,
                                 const CameraCullResults& results)
{
    ResolvedMaterial resolved;
    resolved.reference = reference;
    resolved.known = true;
    Material* material = PPtr<Material>::DereferenceChecked(reference);
    if (!material)
        material = Material::GetDefaultMaterial();
    if (!material)
        return resolved;
    Shader* shader = material->GetShader();
    RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    if (!runtime)
        return resolved;
    int subShader = -1;
    if (replacement)
    {
        subShader = 0;
        if (results.hasReplacementTag)
        {
            // The tag value comes from the object's own shader and then selects the replacement's
            // sub-shader. Objects without the tag, or with a value the replacement does not offer,
            // are left out of the render.
            const ShaderTagID value = runtime->GetTag(results.replacementTag, true);
            if (value == -1)
                return resolved;
            subShader = replacement->GetSubShaderWithTagValue(results.replacementTag, value);
            if (subShader == -1)
                return resolved;
        }
        if (!replacementRuntime)
            return resolved;
    }
    // A custom queue of zero or more wins over the shader's. With -1 the queue comes from the
    // replacement's chosen sub-shader, or from the material's own shader when there is no
    // replacement.
    int queue = material->GetCustomRenderQueue();
    if (queue < 0)
        queue = replacementRuntime ? replacementRuntime->GetSubShaderQueue(subShader) : runtime->queue;
    resolved.material = material;
    resolved.shader = shader;
    resolved.subShader = subShader;
    resolved.queue = queue;
    resolved.skip = false;
    return resolved;
}
} // namespace

void CameraRenderLoop::BuildRenderObjects(const CameraCullResults& results)
{
    Shader* replacement = results.replacementShader;
    RuntimeShader* replacementRuntime = replacement ? replacement->GetRuntimeShader() : nullptr;
    // The third row of the view matrix is enough to get a point's view-space z, which saves
    // transforming the whole point for every node.
    const Vector3f row(worldToCamera.Get(2, 0), worldToCamera.Get(2, 1), worldToCamera.Get(2, 2));
    const float rowW = worldToCamera.Get(2, 3);
    const size_t nodeCount = results.visibleNodes.size();
    ResolvedMaterial lastMaterial;
    for (size_t n = 0; n < nodeCount; ++n)
    {
        const VisibleNode& node = results.visibleNodes[n];
        if (n + kRendererPrefetchAhead < nodeCount && results.visibleNodes[n + kRendererPrefetchAhead].renderer)
            PrefetchRendererBase(results.visibleNodes[n + kRendererPrefetchAhead].renderer);
        RendererBase* renderer = node.renderer;
        if (!renderer)
            continue;
        const TransformInfo& info = node.transformInfo;
        // An infinite or NaN inverse scale would spoil the scale comparisons and shader constants
        // later on, so the node is dropped whole.
        if (!HasFiniteExponent(info.invScale))
            continue;
        const Vector3f center = info.worldAABB.GetCenter();
        const float z = Dot(row, center) + rowW;
        // Both forms grow towards the camera. A centre 5 units away gives -25 in the distance
        // form; a sorting fudge of 5 makes that -30, so the object sorts as if it were farther
        // away.
        float sortDistance = orthographicSorting ? z : -SqrMagnitude(center - cameraPosition);
        sortDistance -= renderer->GetSortingFudge();

        const int materialCount = renderer->GetMaterialCount();
        for (int i = 0; i < materialCount; ++i)
        {
            const MaterialReference reference = renderer->GetMaterial(i);
            // The cached result carries over from one renderer to the next, which works because
            // the replacement shader and cull results stay the same for the whole loop.
            if (!lastMaterial.known || reference != lastMaterial.reference)
                lastMaterial = ResolveMaterial(reference, replacement, replacementRuntime, results);
            if (lastMaterial.skip)
                continue;
            Material* material = lastMaterial.material;
            Shader* shader = lastMaterial.shader;
            const int subShader = lastMaterial.subShader;
            const int queue = lastMaterial.queue;

            RenderObjectData object;
            object.material = material;
            object.queue = int16_t(queue);
            object.subsetIndex = uint16_t(renderer->GetSubsetIndex(i));
            object.subShaderIndex = int16_t(subShader);
            object.materialIndex = uint16_t(i);
            object.lightmapIndex = renderer->GetLightmapIndex();
            object.distanceSortingOrder = renderer->GetDistanceSortingOrder();
            object.staticBatchIndex = renderer->GetStaticBatchIndex();
            object.sortDistance = sortDistance;
            object.viewDepth = -z;
            // Points into results.visibleNodes rather than copying the node, so that array must
            // not be resized or freed before the queues are drawn.
            object.visibleNode = &node;
            object.shader = replacement ? replacement : shader;
            // The low 16 bits are the layer and the high 16 the signed order: 0xFFFF0002 means
            // layer 2, order -1. The queue split below then sends 2500 to the opaque list and 2501
            // to the transparent one.
            const uint32_t sortKey = renderer->GetSortKey();
            object.sortingLayer = uint16_t(sortKey & 0xFFFFu);
            object.sortingOrder = int16_t(sortKey >> 16);
            (queue > kQueueOpaqueLast ? transparentObjects : opaqueObjects).push_back(object);
        }
    }
}

void CameraRenderLoop::AddTemporary(RenderTexture* texture)
{
    // Null is ignored, and once kMaxTemporaries textures are held, further ones are not recorded,
    // which keeps the write inside the array.
    if (texture && temporaryCount < kMaxTemporaries)
        temporaries[temporaryCount++] = texture;
}

void CameraRenderLoop::ReleaseTemporaries()
{
    // If the pool no longer exists the entries are simply dropped. Resetting the count afterwards
    // keeps a second call from releasing the same textures twice.
    for (int i = 0; i < temporaryCount; ++i)
        if (IsTemporaryRenderTexturePool())
            GetTemporaryRenderTexturePool().ReleaseTempBuffer(temporaries[i]);
    temporaryCount = 0;
    ReleaseGrabTextures();
}

namespace
{
// Shader, tag and targets of the depth textures' extra draws.
void DrawIntoDepthTexture(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& objects, RenderTexture* texture,
                          bool whole, const char* shaderName)
{
    ScriptMapper* mapper = GetScriptMapper();
    Shader* shader = mapper ? mapper->FindShader(shaderName) : nullptr;
    RenderTexture* target = loop.camera.GetCurrentTargetTexture();
    if (!shader || !shader->IsSupported() || !texture || objects.empty())
        return;
    if (whole || !target)
        RenderTexture::SetActive(texture);
    else
    {
        // Pairs the texture's colour with the depth surface of the camera's target, so these draws
        // are tested against the depth already there. Either branch changes the active target,
        // which the callers must set back.
        RenderSurfaceHandle color = texture->GetColorSurface();
        RenderTexture::SetActiveBuffers(1, &color, target->GetDepthSurface(), texture, 0, -1, 0);
    }
    RenderObjectsWithReplacement(objects, *shader, EngineString("RenderType"));
}

// The opaque queue through the light pre-pass; what it cannot draw goes
// through the forward loop, and into the depth-normals texture when asked.
void RenderDeferredOpaque(CameraRenderLoop& loop, CameraCullResults& results, bool linear, PrePassResults& out)
{
    dynamic_array<RenderObjectData> leftovers(kMemDynamicArray);
    const bool drawn = RenderPrePass(loop, loop.opaqueObjects, leftovers, out, linear);
    if (leftovers.empty())
        return;
    // The last argument asks for a camera clear only when RenderPrePass returned false; clearing
    // after a true result would wipe what it had drawn.
    RenderForwardObjects(loop, leftovers, true, true, results.lights, linear, !drawn);
    if (out.depthTexture && out.depthNormals && (loop.camera.GetDepthTextureMode() & kDepthTextureModeDepthNormals))
    {
        DrawIntoDepthTexture(loop, leftovers, out.depthNormals, false, "Hidden/Camera-DepthNormalTexture");
        // DrawIntoDepthTexture left another target active, and the skybox is drawn next, so the
        // camera's own target is set again.
        loop.camera.SetupRender(kRenderFlagSetRenderTarget);
    }
}

// Transparent objects that write depth reach the deferred camera's depth textures too.
void RenderDeferredDepthExtras(CameraRenderLoop& loop, const PrePassResults& prePass)
{
    const int modes = loop.camera.GetDepthTextureMode();
    if (GetGraphicsCaps().SupportsRenderTextureFormat(kRTFormatDepth) && (modes & kDepthTextureModeDepth))
    {
        // With separateDepth the texture is bound with its own surfaces; otherwise it borrows the
        // camera target's depth.
        DrawIntoDepthTexture(loop, loop.transparentObjects, prePass.depthTexture, prePass.separateDepth,
                             "Hidden/Camera-DepthTexture");
        loop.camera.SetupRender(kRenderFlagSetRenderTarget | kRenderFlagSetRenderTargetFinal);
    }
    if (prePass.depthNormals && (modes & kDepthTextureModeDepthNormals))
    {
        DrawIntoDepthTexture(loop, loop.transparentObjects, prePass.depthNormals, false,
                             "Hidden/Camera-DepthNormalTexture");
        loop.camera.SetupRender(kRenderFlagSetRenderTarget | kRenderFlagSetRenderTargetFinal);
    }
}
} // namespace

void DoRenderLoop(CameraRenderLoop& loop, int renderingPath, CameraCullResults& results)
{
    // Sets the value the device already has; its use is the destructor, which undoes any wireframe
    // change made during the render, on the early return too.
    WireframeScope wireframe(GetGfxDevice().GetWireframe());
    loop.cullResults = &results;
    // Has to come before BuildRenderObjects, which reads the copied matrix, position and sort mode
    // and appends to queues it does not empty itself.
    loop.BeginRender();
    loop.BuildRenderObjects(results);

    const bool linear = QueryActiveColorSpace() == kLinearColorSpace;
    loop.queueFirst = 0;
    loop.queueEnd = kQueueTransparentFirst;
    PrePassResults prePass;
    if (renderingPath == kRenderingPathVertex)
        RenderVertexLitObjects(loop, loop.opaqueObjects, true, results.lights, linear, true);
    else if (renderingPath == kRenderingPathPrePass)
        RenderDeferredOpaque(loop, results, linear, prePass);
    else
        RenderForwardObjects(loop, loop.opaqueObjects, true, false, results.lights, linear, true);

    GfxDevice& device = GetGfxDevice();
    // sRGB conversion on write is on for the skybox only in linear colour space, and is switched
    // off again so it does not leak into later draws.
    device.SetSRGBWrite(linear);
    loop.camera.RenderSkyboxIfNeeded();
    device.SetSRGBWrite(false);

    if (loop.imageFilters.HasOpaqueFilters())
    {
        // A filter's script may destroy the camera, and this loop with it.
        const InstanceID cameraID = loop.camera.GetInstanceID();
        RenderImageFiltersAfterTransparent(loop, loop.camera.GetTargetTexture(), true);
        // Only the saved ID is used here, because the loop and camera may already be freed. For
        // the same reason the return does not reset cullResults.
        if (Object::IDToPointer(cameraID) == nullptr)
            return;
        // The transparent objects draw over what the opaque filters made.
        loop.camera.SetupRender(kRenderFlagSetRenderTarget | kRenderFlagSetRenderTargetFinal);
    }

    // The range now covers queues 2501 to 4999. The deferred path also draws these objects with
    // the forward loop, and neither call clears the camera, since the opaque image must remain.
    loop.queueFirst = kQueueTransparentFirst;
    loop.queueEnd = kQueueEnd;
    if (renderingPath == kRenderingPathVertex)
        RenderVertexLitObjects(loop, loop.transparentObjects, false, results.lights, linear, false);
    else
        RenderForwardObjects(loop, loop.transparentObjects, false, false, results.lights, linear, false);
    if (prePass.depthTexture && !loop.transparentObjects.empty())
        RenderDeferredDepthExtras(loop, prePass);

    loop.cullResults = nullptr;
}

// ---- Renderables

RenderableCaller::RenderableCaller(const CameraCullResults& results, int queueFirst, int queueEnd)
    : m_Table(nullptr), m_Results(results), m_Current(queueFirst), m_End(queueEnd), m_First(queueFirst)
{
    // Without a render manager m_Table stays null and m_Next is never read; Advance still reports
    // queue changes.
    if (RenderManager* manager = GetRenderManagerPtr())
    {
        m_Table = &manager->GetCameraRenderables();
        m_Next = m_Table->begin();
    }
}

bool RenderableCaller::Advance(int queue)
{
    // With renderables at 1000 and 2450 and two objects of queue 2000, the first Advance(2000)
    // calls the one at 1000 and returns true, the second returns false, and Finish calls the one
    // at 2450.
    if (queue <= m_Current)
        return false;
    m_Current = queue;
    if (!m_Table)
        return true;
    // No lower bound here: entries below the range are called too.
    while (m_Next != m_Table->end() && m_Next->first <= queue)
    {
        CameraRenderable* renderable = m_Next->second;
        // The iterator steps on before the call, so a renderable that removes its own entry from
        // the multimap does not invalidate it.
        ++m_Next;
        renderable->RenderRenderable(m_Results);
    }
    return true;
}

void RenderableCaller::Finish()
{
    if (!m_Table)
        return;
    // Needed when Advance never moved the iterator, for instance with an empty queue: entries of
    // earlier passes are stepped over. The end is exclusive, so an opaque range ending at 2501
    // still calls 2500.
    while (m_Next != m_Table->end() && m_Next->first < m_First)
        ++m_Next;
    while (m_Next != m_Table->end() && m_Next->first < m_End)
    {
        CameraRenderable* renderable = m_Next->second;
        ++m_Next;
        renderable->RenderRenderable(m_Results);
    }
}

// The old value is read in the initialiser, before the body overwrites it, so nested scopes unwind
// correctly.
WireframeScope::WireframeScope(bool value) : m_Saved(GetGfxDevice().GetWireframe())
{
    GetGfxDevice().SetWireframe(value);
}

WireframeScope::~WireframeScope()
{
    GetGfxDevice().SetWireframe(m_Saved);
}
