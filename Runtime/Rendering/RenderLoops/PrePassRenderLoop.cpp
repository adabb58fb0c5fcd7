// The light pre-pass. The stencil buffer of the camera's target carries what
// the light passes must know of each pixel: drawn at all, lit by baked light
// or not, beyond the shadow distance, on a layer some light leaves out; the
// light volumes mark themselves in one more bit so that a light touches only
// the pixels inside it.
#include "Runtime/Rendering/RenderLoops/PrePassRenderLoop.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Meshes/Components/MeshDrawing.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Rendering/Shadows/ShadowBlur.h"
#include "Runtime/Rendering/Shadows/ShadowCulling.h"
#include "Runtime/Rendering/Shadows/ShadowMaps.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/GLTextureSettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Gives each layer that some light leaves out a stencil bit of its own, from 8 downwards: 8, 4, 2,
// 1. With layers 5 and 9 clear in the mask, `bits[5]` becomes 8 and `bits[9]` becomes 4. After
// four layers `next` is -1, so further ones are counted but keep -1. A mask of all ones assigns
// nothing and leaves the count at 0.
void LayerStencilBits::Build(uint32_t litByEveryLight)
{
    int next = 3;
    excludedLayerCount = 0;
    for (int layer = 0; layer < 32; ++layer)
    {
        bits[layer] = -1;
        if (litByEveryLight & (1u << layer))
            continue;
        ++excludedLayerCount;
        if (next >= 0)
            bits[layer] = 1 << next--;
    }
}

// Collects the bits of the layers this light does not light. RenderLight puts them in the stencil
// read mask and leaves them out of the reference, so a pixel carrying one of them fails the
// equality test. Layers whose entry is -1 are passed over here.
int LayerStencilBits::ExcludedBits(uint32_t lightCullingMask) const
{
    int result = 0;
    for (int layer = 0; layer < 32; ++layer)
        if (bits[layer] > 0 && (lightCullingMask & (1u << layer)) == 0)
            result |= bits[layer];
    return result;
}

// The value the base pass writes for an object, which the stencil tests in RenderLight read back.
// `layerBit` is OR-ed in, so it must be 0 for a layer without a bit: -1 would set every bit of the
// reference.
int PrePassBaseStencilRef(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layerBit)
{
    return ((lightmappedOrProbeLit ? kPrePassStencilDrawn : kPrePassStencilDrawn | kPrePassStencilUnbaked) +
            (beyondShadowDistance ? kPrePassStencilBeyondShadows : 0)) |
           layerBit;
}

// Picks the finer sphere when the light's screen rectangle is taller than a quarter of the
// viewport; exactly 0.25 still gets the coarse one. LightingFrame::PointVolume compares the
// returned pointer, not the text, so the function must go on returning these literals themselves.
const char* PointLightVolumeMeshName(float viewportHeightFraction)
{
    return viewportHeightFraction > 0.25f ? "icosphere.fbx" : "icosahedron.fbx";
}

namespace
{
// Device state values (the device's compare functions, stencil operations and cull modes).
constexpr int kCompareEqual = 3, kCompareLEqual = 4, kCompareGreater = 5, kCompareNotEqual = 6, kCompareAlways = 8;
constexpr int kStencilKeep = 0, kStencilZero = 1, kStencilReplace = 2, kStencilInvert = 5;
constexpr int kCullOff = 0, kCullFront = 1, kCullBack = 2;

// Hidden materials of the built-in shaders, made on first use and kept for
// the run; held by reference, so an engine started anew makes them again.
PPtr<Material> s_LightingMaterial;
PPtr<Material> s_CollectMaterial;
PPtr<Material> s_CombineMaterial;
PPtr<Material> s_MarkingMaterial;

// Returns the cached material, or makes it from the shader the script mapper has now. The result
// is null when there is no mapper or the shader is absent or unsupported. Nothing is cached in
// that case, so the next call tries again, and callers must handle null.
Material* BuiltinMaterial(PPtr<Material>& material, const char* shaderName)
{
    if (Material* loaded = material)
    {
        if (loaded->GetShader())
            return loaded;
        // Its shader was unloaded (a new engine start, a new script mapper): made anew from the current one.
        DestroyOneObject(loaded);
        material = nullptr;
    }
    ScriptMapper* mapper = GetScriptMapper();
    Shader* shader = mapper ? mapper->FindShader(shaderName) : nullptr;
    if (shader && shader->IsSupported())
        material = Material::CreateMaterial(shader, static_cast<HideFlags>(13));
    return material;
}

// Null when the resource is not there or is not a mesh, since the cast checks the type.
// DrawLightVolume then draws nothing for that light.
Mesh* BuiltinMesh(const char* name)
{
    return dynamic_object_cast<Mesh>(BuiltinResourceServices::Get().GetResource(ClassID(Mesh), name));
}

// Builds one state that treats front and back faces alike. Mind the order of the operations: pass
// comes first, then stencil fail, then depth fail. The reference value is not part of the state;
// it goes to SetStencilState separately.
const DeviceStencilState* MakeStencil(bool enable, int readMask, int writeMask, int compare, int pass, int fail,
                                      int depthFail)
{
    GfxStencilState state;
    state.stencilEnable = enable ? 1 : 0;
    state.readMask = uint8_t(readMask);
    state.writeMask = uint8_t(writeMask);
    state.stencilFuncFront = state.stencilFuncBack = compare;
    state.stencilPassOpFront = state.stencilPassOpBack = pass;
    state.stencilFailOpFront = state.stencilFailOpBack = fail;
    state.stencilZFailOpFront = state.stencilZFailOpBack = depthFail;
    return GetGfxDevice().CreateStencilState(state);
}

const DeviceStencilState* DisabledStencil()
{
    return MakeStencil(false, 0xFF, 0xFF, kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep);
}

// Replaces the device's whole depth and raster state, with the fields not named here at their
// defaults. It has to follow a material's SetPass, so that these values stand in place of whatever
// the pass applied.
void SetDepthAndCull(int compare, bool write, int cull)
{
    GfxDevice& device = GetGfxDevice();
    GfxDepthState depth;
    depth.depthWrite = write ? 1 : 0;
    depth.depthFunc = compare;
    device.SetDepthState(device.CreateDepthState(depth));
    GfxRasterState raster;
    raster.cullMode = cull;
    device.SetRasterState(device.CreateRasterState(raster));
}

// Sets a complete blend state, not just the write mask: 15 enables the four colour channels and 0
// none. A blend mode applied earlier is therefore gone after this call, until the next pass sets
// its own.
void SetColorWrites(bool on)
{
    GfxDevice& device = GetGfxDevice();
    GfxBlendState blend;
    blend.srcBlend = blend.srcBlendAlpha = 1;
    blend.dstBlend = blend.dstBlendAlpha = 0;
    blend.renderTargetWriteMask = on ? 15 : 0;
    device.SetBlendState(device.CreateBlendState(blend), 0.0f);
}

// The volumes mark the stencil with a program that transforms the position
// alone, as the lighting program transforms it: the default material's lit
// fixed-function pass would light every vertex and carry varyings through set-up
// for a draw that writes no colour.
Material* MarkingMaterial()
{
    if (Material* marking = BuiltinMaterial(s_MarkingMaterial, "Hidden/Camera-DepthTexture"))
        return marking;
    return Material::GetDefaultMaterial();
}

// Nearest filtering makes a screen-sized read return the pixel's own value rather than a mix with
// its neighbours, which would be wrong for normals and depth. Null passes straight through, so the
// call can wrap an allocation that may fail.
RenderTexture* PointFiltered(RenderTexture* texture)
{
    if (texture)
        texture->SetFilterMode(kTexFilterNearest);
    return texture;
}

// The sub-shader an object draws with in this loop; -1 without a pre-pass one.
int PrePassSubShader(const RenderObjectData& object)
{
    RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
    if (!runtime)
        return -1;
    // A sub-shader already chosen for the object wins over the shader's own pre-pass entry. The
    // range check on the next line turns a missing or stale index into -1, which later code takes
    // to mean the object has no pre-pass.
    const int subShader = object.subShaderIndex >= 0 ? object.subShaderIndex : runtime->pathSubShader[kRenderPathPrepass];
    return subShader >= 0 && subShader < int(runtime->subShaders.size()) ? subShader : -1;
}

// Indexes the sub-shader without a check, so the caller must first have a non-negative index from
// PrePassSubShader.
bool HasPass(const RenderObjectData& object, int subShader, int lightMode)
{
    const SubShader& sub = *object.shader->GetRuntimeShader()->subShaders[subShader];
    for (const auto& pass : sub.passes)
        if (pass->GetLightMode() == lightMode)
            return true;
    return false;
}

// Beyond the shadow distance: the object's centre and its nearest point along the view axis both are.
bool BeyondShadowDistance(const RenderObjectData& object, const Matrix4x4f& worldToCamera, float shadowDistance)
{
    const AABB& bounds = object.visibleNode->transformInfo.worldAABB;
    const Vector3f extent = bounds.GetExtent();
    // Half the box's size along the view axis: each world extent weighted by how far its axis
    // points into the screen. With extents (1, 2, 3) and the view along world z, the reach is 3.
    const float reach = extent.x * std::fabs(worldToCamera.Get(2, 0)) + extent.y * std::fabs(worldToCamera.Get(2, 1)) +
                        extent.z * std::fabs(worldToCamera.Get(2, 2));
    // With a shadow distance of 50 and a reach of 3, an object at depth 52 is not beyond, as 52 -
    // 3 = 49, while one at depth 60 is, as 60 - 3 = 57. An object that straddles the limit so
    // still counts as within it.
    return object.viewDepth > shadowDistance && object.viewDepth - reach > shadowDistance;
}

// How the base and the final pass group their draws. Both passes draw the
// same runs of objects, so that a run merged into one dynamic batch in the
// base pass is merged alike in the final pass: the final pass tests depth
// equal to what the base pass wrote, and a mesh transformed on the CPU in one
// pass but by the matrix in the other lands a rounding step away. A run
// shares one pass set-up by the rule the forward loop batches by
// (`LoopDrawState`), plus the stencil reference of the base pass; its
// objects belong to one static batch, or draw one mesh and subset small
// enough to merge whatever channels a pass binds, and have one pass of each
// kind. Probe-lit objects and objects with their own properties draw alone.
struct PrePassObject
{
    // Stays -1 for an object without a pre-pass sub-shader. Both pass flags are then false, so no
    // loop uses it as an index.
    int subShader = -1;
    int stencilRef = 0;
    bool beyondShadows = false;
    // Lit through light probes, which count where dual lightmaps are not in use.
    bool probeLit = false;
    bool hasBase = false;
    bool hasFinal = false;
    // Joins the run of the object before it in both passes.
    bool joinsPrevious = false;
};

// What two neighbours in the queue must share to draw in one run, on top of the forward loop's own
// state. A default-made one is not batchable, so the first object of the queue cannot join
// anything.
struct PrePassRunState : LoopDrawState
{
    int stencilRef = -1;
    const Mesh* mesh = nullptr;
    int subsetIndex = -1;
    int staticBatch = 0;
    bool batchable = false;

    bool SameRunAs(const PrePassRunState& other) const
    {
        // The scale and LOD fade exactly: a run's single draws keep its first object's.
        // A static batch's objects join whatever their sub-mesh; others share mesh and subset.
        return batchable && other.batchable && SameAs(other) && inverseScale == other.inverseScale &&
               lodFade == other.lodFade && stencilRef == other.stencilRef && staticBatch == other.staticBatch &&
               (staticBatch != 0 || (mesh == other.mesh && subsetIndex == other.subsetIndex));
    }
};

// BuildPrePassObjects needs the number and not merely whether there is a pass: an object with two
// base passes must be drawn twice under different set-ups, which a merged run could not do.
int CountPasses(const RenderObjectData& object, int subShader, int lightMode)
{
    int count = 0;
    for (const auto& pass : object.shader->GetRuntimeShader()->subShaders[subShader]->passes)
        count += pass->GetLightMode() == lightMode ? 1 : 0;
    return count;
}

// The state of one camera's pre-pass, handed from step to step: the base pass fills `normals` and
// `receivers`, RenderPrePass settles `depthTexture`, the lights fill `lightBuffer` and the final
// pass reads it. It holds the loop and the queue by reference, so it must not outlive the
// RenderPrePass call that made it.
struct PrePassContext
{
    CameraRenderLoop& loop;
    dynamic_array<RenderObjectData>& queue;
    RenderTexture* target;
    RenderTexture* normals = nullptr;
    RenderTexture* depthTexture = nullptr;
    RenderTexture* lightBuffer = nullptr;
    // Runs parallel to `queue`: entry i describes object i. The queue must not be sorted or
    // resized once this is built.
    dynamic_array<PrePassObject> objects{kMemTempAlloc};
    MinMaxAABB receivers;
    // The receivers' bounds only size shadow maps: without a light that casts shadows they are not gathered.
    bool gatherReceivers = true;
    // Built from the culling masks of the visible lights before any object's stencil reference is
    // worked out, because those references contain its bits.
    LayerStencilBits layers;
    bool hdr = false;
    float shadowDistance = 0.0f;
    Vector4f fade;
    Vector4f fadeCentre;

    PrePassContext(CameraRenderLoop& l, dynamic_array<RenderObjectData>& q, RenderTexture* t)
        : loop(l), queue(q), target(t)
    {
    }
};

// Makes the texture the colour target while depth and stencil stay those of the camera's target,
// so everything drawn here is tested against the same marks. If the surfaces cannot be created it
// returns early and the former target stays bound.
void BindWithCameraDepth(RenderTexture* texture, RenderTexture* target)
{
    // A pooled texture may not have its surfaces yet.
    texture = RenderTexture::EnsureCreated(texture);
    if (!texture)
        return;
    RenderSurfaceHandle color = texture->GetColorSurface();
    RenderTexture::SetActiveBuffers(1, &color, target->GetDepthSurface(), texture, 0, -1, 0);
}

// The loop draws into textures it sampled the frame before (the normals, the
// camera's intermediate target the last blit read): left bound, the driver
// would copy each of them on every draw into it.
void ReleaseSampledTextures()
{
    Texture2D* white = Texture2D::GetWhiteTexture();
    if (!white)
        return;
    GfxDevice& device = GetGfxDevice();
    // Covers the units the hardware has, but no more than 16. A white texture takes the place of
    // whatever was left bound there.
    const int units = std::min(GetGraphicsCaps().maxTexImageUnits, 16);
    for (int unit = 0; unit < units; ++unit)
        device.SetTexture(kShaderFragment, unit, unit, white->GetTextureID(), kTexDim2D, 0.0f);
}

// What both passes need of each object, and the runs they draw in.
bool BuildPrePassObjects(PrePassContext& context)
{
    // One entry for each queued object. When the memory is not to be had the pre-pass is given up,
    // and RenderPrePass hands the whole queue on as leftovers.
    if (!context.objects.resize(context.queue.size(), PrePassObject()))
        return false;
    PrePassRunState previous;
    const Shader* countedShader = nullptr;
    // -2 rather than -1, because -1 is a real answer of PrePassSubShader. An object with neither
    // shader nor sub-shader at the head of the queue still differs from this start value, so its
    // counts are worked out and not assumed.
    int countedSubShader = -2, basePasses = 0, finalPasses = 0;
    const bool probesCount = !AreDualLightmapsUsed();
    for (size_t i = 0; i < context.queue.size(); ++i)
    {
        const RenderObjectData& object = context.queue[i];
        PrePassObject& entry = context.objects[i];
        RendererBase& renderer = *object.visibleNode->renderer;
        entry.subShader = PrePassSubShader(object);
        entry.beyondShadows = BeyondShadowDistance(object, context.loop.worldToCamera, context.shadowDistance);
        // The queue is sorted by material: objects sharing a shader come together, so count its passes once.
        if (object.shader != countedShader || entry.subShader != countedSubShader)
        {
            countedShader = object.shader;
            countedSubShader = entry.subShader;
            basePasses = entry.subShader >= 0 ? CountPasses(object, entry.subShader, kLightModePrepassBase) : 0;
            finalPasses = entry.subShader >= 0 ? CountPasses(object, entry.subShader, kLightModePrepassFinal) : 0;
        }
        entry.hasBase = basePasses > 0;
        entry.hasFinal = finalPasses > 0;
        // With dual lightmaps in use no object is marked as probe-lit. Its stencil reference then
        // calls it unbaked unless it has a lightmap, and the final pass adds no probe light to its
        // ambient term.
        entry.probeLit = probesCount && RendererUsesLightProbes(renderer);
        if (entry.hasBase)
        {
            const bool baked = IsRendererLightmapped(renderer) || entry.probeLit;
            // The layer culling kept: asking the renderer reaches its cold game object.
            entry.stencilRef = PrePassBaseStencilRef(baked, entry.beyondShadows,
                                                     context.layers.BitOf(object.visibleNode->GetLayer()));
        }

        // Describes this object so that it can be compared with the one just before it. Only
        // neighbours are compared, so a run is always an unbroken stretch of the queue.
        PrePassRunState state;
        const TransformInfo& info = object.visibleNode->transformInfo;
        const ForwardObjectData data{info.invScale, object.visibleNode->lodFade, 0, entry.subShader};
        state.Set(object, data, 0);
        state.stencilRef = entry.stencilRef;
        state.subsetIndex = object.subsetIndex;
        state.staticBatch = object.staticBatchIndex;
        // Needs exactly one base and one final pass. It follows that an object which joins a run
        // has both passes, and that one missing either of them ends the run. The renderer type is
        // tested here too, and the cast to MeshRenderer below depends on that.
        state.batchable = basePasses == 1 && finalPasses == 1 && !entry.probeLit && !renderer.GetCustomProperties() &&
                          renderer.GetRendererType() == kRendererMesh;
        // A static batch's vertices were placed when it was combined: however a
        // run splits into draws, both passes land on the same depths.
        if (state.batchable && state.staticBatch == 0)
        {
            state.mesh = static_cast<MeshRenderer&>(renderer).GetMeshForRendering();
            state.batchable = state.mesh && MeshRenderer::MergesAlikeUnderAnyChannels(*state.mesh, object.subsetIndex);
        }
        // Decided once for both passes, which is what makes their batches the same. Deciding it
        // again inside either loop could split a run in one pass and not in the other.
        entry.joinsPrevious = state.SameRunAs(previous);
        previous = state;
    }
    return true;
}

// Normals and stencil marks of every object that has a pre-pass sub-shader; the rest become leftovers.
RenderTexture* RenderBasePass(PrePassContext& context, dynamic_array<RenderObjectData>& leftovers)
{
    // Draws the queue's base passes into a normals texture over the camera's depth and stencil.
    // Objects without a base pass go to `leftovers` in queue order. Null means no texture could be
    // had; nothing has been added to `leftovers` by then, so the caller can add the whole queue
    // without duplicates.
    GfxDevice& device = GetGfxDevice();
    RenderTexture* normals = PointFiltered(GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 0, 0, 0, 1, 1));
    if (!normals)
        return nullptr;
    context.loop.AddTemporary(normals);
    ReleaseSampledTextures();
    BindWithCameraDepth(normals, context.target);
    const float black[4] = {0, 0, 0, 0};
    // Clearing sets the stencil to 0, so a pixel no object covers lacks the drawn mark and fails
    // the lighting test. A camera that clears nothing keeps the depth and stencil it already has;
    // the normals are cleared in either case.
    device.Clear(context.loop.camera.GetClearFlags() == kCameraClearNothing ? kGfxClearColor : kGfxClearAll, black,
                 1.0f, 0);
    device.SetViewMatrix(context.loop.worldToCamera.GetPtr());

    RenderLoopBatch batch;
    int lastPass = -1, lastRef = -1;
    const VertexChannelBinding* runChannels = nullptr;
    for (size_t i = 0; i < context.queue.size(); ++i)
    {
        const RenderObjectData& object = context.queue[i];
        const PrePassObject& entry = context.objects[i];
        RendererBase& renderer = *object.visibleNode->renderer;
        const TransformInfo& info = object.visibleNode->transformInfo;
        if (!entry.hasBase)
        {
            // A leftover counts as a shadow receiver only when it is within the shadow distance
            // and takes shadows. These bounds are later passed to RenderShadowMaps, so a needless
            // object would enlarge the area considered.
            if (context.gatherReceivers && !entry.beyondShadows && renderer.GetReceiveShadows())
                context.receivers.Encapsulate(info.worldAABB);
            leftovers.push_back(object);
            continue;
        }
        if (entry.joinsPrevious)
        {
            // If the set-up of the run's first object failed, `runChannels` is null and the whole
            // run is skipped. Its objects share that set-up, and there would be no open batch to
            // add them to.
            if (runChannels)
            {
                if (context.gatherReceivers)
                    context.receivers.Encapsulate(info.worldAABB);
                batch.AddToRun(&renderer, object.subsetIndex, info.worldMatrix, info.transformType);
            }
            continue;
        }
        // The pending batch must be drawn before the scale and the material's properties change,
        // or its objects would be drawn with the values of the next one.
        batch.Flush();
        runChannels = nullptr;
        SetObjectScale(info.invScale, object.visibleNode->lodFade);
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, entry.subShader);
        const int ref = entry.stencilRef;
        const SubShader& sub = *object.shader->GetRuntimeShader()->subShaders[entry.subShader];
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->GetLightMode() != kLightModePrepassBase)
                continue;
            batch.Flush();
            // The stencil state is kept from object to object while the pass index and reference
            // stay the same. That works because RenderPrePass has barred material passes from
            // setting their own stencil at this point.
            if (int(p) != lastPass || ref != lastRef)
            {
                // Where the depth test passes, the reference replaces what was there; where it
                // fails, the old value stays. Each pixel thus ends with the marks of its nearest
                // surface, whatever the draw order. The write mask 0xEF leaves bit 0x10 as it was.
                device.SetStencilState(MakeStencil(true, 0xFF, 0xEF, kCompareAlways, kStencilReplace, kStencilKeep,
                                                   kStencilKeep),
                                       ref);
                lastPass = int(p);
                lastRef = ref;
            }
            // After the loop this holds the channels of the object's last base pass. Objects can
            // join only an object with a single base pass, so for a run there is no doubt which
            // pass it belongs to.
            runChannels = SetObjectPass(object, entry.subShader, int(p));
            if (runChannels)
            {
                if (context.gatherReceivers)
                    context.receivers.Encapsulate(info.worldAABB);
                batch.Add(&renderer, object.subsetIndex, *runChannels, info.worldMatrix, info.transformType);
            }
        }
    }
    batch.Flush();
    return normals;
}

// The leftovers' depth drawn into the depth texture's colour with the camera target's depth.
void RenderLeftoversIntoDepth(PrePassContext& context, dynamic_array<RenderObjectData>& leftovers, bool asked)
{
    if (leftovers.empty())
        return;
    ScriptMapper* mapper = GetScriptMapper();
    Shader* depthShader = mapper ? mapper->FindShader("Hidden/Camera-DepthTexture") : nullptr;
    if (!depthShader || !depthShader->IsSupported())
        return;
    dynamic_array<RenderObjectData> objects(kMemTempAlloc);
    for (const RenderObjectData& object : leftovers)
    {
        RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
        // When the camera asked for a depth texture every leftover goes in. Otherwise the texture
        // serves the main light's shadows, and it is enough to draw those that receive shadows and
        // have a forward sub-shader.
        if (asked || (object.visibleNode->renderer->GetReceiveShadows() && runtime &&
                      runtime->pathSubShader[kRenderPathForward] >= 0))
            objects.push_back(object);
    }
    if (objects.empty())
        return;
    // There is no clear here: the leftovers are added to what is already in both surfaces. They
    // are depth-tested against the camera target's own depth, which RenderPrePass may copy into a
    // texture straight afterwards.
    BindWithCameraDepth(context.depthTexture, context.target);
    RenderObjectsWithReplacement(objects, *depthShader, EngineString("RenderType"));
}

// The main directional light's shadow collected on screen from the depth
// texture; blurred when soft. Null without the shader.
RenderTexture* CollectShadowsPrePass(PrePassContext& context, RenderTexture& map, const Matrix4x4f matrices[4],
                                     const ShadowCullData& data, const Light& light)
{
    // Turns the directional shadow map into one shadow value per screen pixel. The caller keeps
    // the ownership of `map` and releases it in any case. On null the caller switches the shadow
    // keywords off, so the light is drawn unshadowed.
    Material* material = BuiltinMaterial(s_CollectMaterial, "Hidden/Internal-PrePassCollectShadows");
    if (!material)
        return nullptr;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = context.loop.camera;
    SetShadowsKeywords(kLightDirectional, light.GetShadowType(), false, AreSoftShadowsEnabled());
    RenderTexture* collected = GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 0, 0, 0, 1, 1);
    if (!collected)
        return nullptr;
    RenderTexture::SetActive(collected);
    const float white[4] = {1, 1, 1, 1};
    device.Clear(kGfxClearColor, white, 1.0f, 0);
    // The view and projection are replaced for the full-screen quad. They are put back before the
    // blur and before any later light volume, which needs the camera's matrices.
    DeviceMatrixSnapshot matrices_(device);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, true, device);
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());

    Vector4f fade, centre;
    CalculateShadowFadeParams(camera, light.GetShadowSettings().m_Strength, fade, centre);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecLightShadowData, fade);
    values.SetVectorParam(kShaderVecShadowFadeCenterAndType, centre);
    values.SetMatrixParam(kShaderMatWorldToShadow, matrices[0]);
    SetCascadedShadowShaderParams(matrices, data.splitDistances, data.cascadeSpheres);
    material->SetTexture(FastPropertyName("_ShadowMapTexture"), &map);
    SetDepthAndCull(kCompareAlways, false, kCullOff);
    material->SetPass(0, material->GetShader()->GetActiveSubShaderIndex());
    const float far = camera.GetFar();
    // The corners of the viewport at the distance of the far plane. Each vertex carries the world
    // position of its corner, so the interpolated second coordinate is the world point on the far
    // plane behind the pixel being shaded.
    const Vector3f corners[4] = {{0, 0, far}, {1, 0, far}, {1, 1, far}, {0, 1, far}};
    device.ImmediateBegin(kPrimitiveQuads);
    for (const Vector3f& corner : corners)
    {
        const Vector3f world = camera.ViewportToWorldPoint(corner);
        device.ImmediateTexCoord(0, corner.x, corner.y, 0.0f);
        device.ImmediateTexCoord(1, world.x, world.y, world.z);
        device.ImmediateVertex(corner.x, corner.y, 0.1f);
    }
    device.ImmediateEnd();
    matrices_.Restore();
    // From here on the light reads the collected screen texture and not the map, so the keywords
    // are set again with the third argument true. This must come before the lighting material's
    // SetPass, which picks the shader variant from them.
    SetShadowsKeywords(kLightDirectional, light.GetShadowType(), true, AreSoftShadowsEnabled());
    if (light.GetShadowType() == kShadowSoft && AreSoftShadowsEnabled())
    {
        const ShadowSettings& settings = light.GetShadowSettings();
        // The blur hands back the texture to use from now on, so its result has to replace
        // `collected`; going on with the old pointer would lose the blur.
        collected = BlurScreenShadowMap(collected, far, settings.m_Softness, settings.m_SoftnessFade);
    }
    return collected;
}

Matrix4x4f SpotLightMatrix(const Light& light)
{
    // A projection whose w is the depth along the cone, then the cone's
    // section mapped to 0..1; the range's part comes from "_LightPos".
    Matrix4x4f projection;
    projection.SetIdentity();
    const float c = light.GetCotanHalfSpotAngle();
    projection.Get(0, 0) = c;
    projection.Get(1, 1) = c;
    // The range is held above zero so that a light of range 0 does not divide by zero.
    projection.Get(2, 2) = 1.0f / std::max(light.GetRange(), 0.0001f);
    projection.Get(3, 2) = 1.0f;
    projection.Get(3, 3) = 0.0f;
    Matrix4x4f scale, offset;
    scale.SetScale(Vector3f(-0.5f, -0.5f, 1.0f));
    offset.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
    // For a local point (x, y, z) this gives u = 0.5 - 0.5 * c * x / z after the divide by w = z.
    // With a half angle of 45 degrees c is 1, and (2, 0, 4) becomes (1, 2, 4 / range, 4), thus u =
    // 0.25 and v = 0.5. The cone's edges at x = z and x = -z land on 0 and 1.
    return offset * (scale * (projection * light.GetWorldToLocalMatrix()));
}

// What the lights of one frame share, looked up on first use so that a frame
// asks for nothing its lights do not draw with. Only what was found is kept: a
// missing mesh or material is asked for again by the next light, as before.
class LightingFrame
{
public:
    // The material must have a shader, as the ones from BuiltinMaterial do. The sub-shader index
    // and pass count are read once here and hold for all lights of the frame.
    explicit LightingFrame(Material& lighting) : material(lighting)
    {
        subShader = lighting.GetShader()->GetActiveSubShaderIndex();
        passCount = lighting.GetPassCount();
    }

    Material& material;
    int subShader = 0;
    int passCount = 0;

    // Each index must go with one mesh name for the life of the frame, since a filled slot is
    // returned without looking at `name`. Slot 0 is the spot pyramid, 1 the finer sphere and 2 the
    // coarser one.
    Mesh* VolumeMesh(int index, const char* name)
    {
        if (!m_Meshes[index])
            m_Meshes[index] = BuiltinMesh(name);
        return m_Meshes[index];
    }
    Mesh* SpotVolume() { return VolumeMesh(0, "pyramid.fbx"); }
    Mesh* PointVolume(float viewportHeightFraction)
    {
        const char* name = PointLightVolumeMeshName(viewportHeightFraction);
        // Compares against the name used for a full-height light to find the slot. A height of 0.5
        // gives the same pointer and slot 1, a height of 0.1 gives the other name and slot 2.
        return VolumeMesh(name == PointLightVolumeMeshName(1.0f) ? 1 : 2, name);
    }

    // The marking material is looked up for the first light that is marked and kept after that.
    // Without one the call returns and the device keeps the pass it had.
    void SetMarkingPass()
    {
        if (!m_Marking)
        {
            m_Marking = MarkingMaterial();
            if (!m_Marking)
                return;
            m_MarkingSubShader = m_Marking->GetShader()->GetActiveSubShaderIndex();
        }
        m_Marking->SetPass(0, m_MarkingSubShader);
    }

    void SetAttenuationTexture(FastPropertyName name)
    {
        // The same texture for every light: set once the frame draws a light.
        if (m_AttenuationSet)
            return;
        material.SetTexture(name, Texture2D::GetAttenuationLookupTexture());
        m_AttenuationSet = true;
    }

private:
    Mesh* m_Meshes[3] = {};
    Material* m_Marking = nullptr;
    int m_MarkingSubShader = 0;
    bool m_AttenuationSet = false;
};

// Draws the area a light can touch, either as a rectangle on screen or as a mesh in the world. The
// caller sets pass, stencil, depth and cull state beforehand, so marking and lighting can share
// this one routine and cover the same pixels.
void DrawLightVolume(PrePassContext& context, LightingFrame& frame, const VisibleLight& visible, bool asQuad)
{
    GfxDevice& device = GetGfxDevice();
    const Light& light = *visible.light;
    if (asQuad)
    {
        Camera& camera = context.loop.camera;
        DeviceMatrixSnapshot saved(device);
        LoadFullScreenOrthoMatrix(0.0f, camera.GetFar(), true, device);
        device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
        const Rectf& r = visible.screenRect;
        // A directional light covers the whole viewport from 0 to 1, whatever its screen rectangle
        // says. Other lights are limited to their rectangle, which saves shading pixels they
        // cannot reach.
        const float x0 = visible.type == kLightDirectional ? 0.0f : r.x, y0 = visible.type == kLightDirectional ? 0.0f : r.y;
        const float x1 = visible.type == kLightDirectional ? 1.0f : r.x + r.width;
        const float y1 = visible.type == kLightDirectional ? 1.0f : r.y + r.height;
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        // A touch beyond the near plane, so that rounding cannot place the quad in front of it and
        // have it clipped. The world positions sent along are taken at this same distance.
        const float depth = camera.GetNear() * 1.001f;
        device.ImmediateBegin(kPrimitiveQuads);
        for (const auto& corner : corners)
        {
            const Vector3f world = camera.ViewportToWorldPoint(Vector3f(corner[0], corner[1], depth));
            device.ImmediateTexCoord(0, world.x, world.y, world.z);
            device.ImmediateVertex(corner[0], corner[1], -depth);
        }
        device.ImmediateEnd();
        // Puts the camera's matrices back for the next light, which may be drawn as a mesh and
        // needs them.
        saved.Restore();
        return;
    }
    Mesh* mesh = nullptr;
    Matrix4x4f matrix;
    const float range = light.GetRange();
    if (visible.type == kLightSpot)
    {
        mesh = frame.SpotVolume();
        // The cotangent turns the range into the half width of the cone's far end: at 45 degrees c
        // is 1 and a range of 10 gives 10, at 30 degrees c is about 1.732 and gives about 5.77.
        // The lower limit keeps a cotangent of 0 from dividing by zero.
        const float c = std::max(light.GetCotanHalfSpotAngle(), 0.0001f);
        Matrix4x4f scale;
        scale.SetScale(Vector3f(range / c, range / c, range));
        Matrix4x4f localToWorld;
        InvertAffineMatrix(light.GetWorldToLocalMatrix(), localToWorld);
        matrix = localToWorld * scale;
    }
    else
    {
        mesh = frame.PointVolume(visible.screenRect.height);
        // A point light looks the same from all sides, so its rotation is left out and the sphere
        // is only moved to the light and scaled by its range.
        matrix.SetTRS(light.GetWorldPosition(), Quaternionf::identity(), Vector3f(range, range, range));
    }
    if (!mesh)
        return;
    device.SetWorldMatrix(matrix.GetPtr());
    ChannelAssignments channels;
    channels.Bind(0, 1);
    DrawMeshRaw(channels, *mesh, 0);
}

// The value picks the passes in RenderLight: 0 for a light that is not baked, which gets one pass
// over all drawn pixels. A light set to be baked but not yet in a lightmap also gives 0 and so
// goes on lighting in real time.
int LightmappingModeOf(const Light& light)
{
    if (light.GetType() == kLightArea)
        return 2;
    return light.GetActuallyLightmapped() ? light.GetLightmappingMode() : 0;
}

// Made by the first light drawn, so a frame without lights never pays for it. The buffer is bound
// only when it is made: whoever changes the render target between lights must bind it again, as
// the shadow branch of RenderLight does.
bool EnsureLightBuffer(PrePassContext& context)
{
    if (context.lightBuffer)
        return true;
    const int format = context.hdr ? GetGfxDevice().GetDefaultHDRRTFormat() : 0;
    context.lightBuffer = PointFiltered(GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 0, format, 0, 1, 1));
    if (!context.lightBuffer)
        return false;
    BindWithCameraDepth(context.lightBuffer, context.target);
    // The value for no light is 0 in HDR and 1 otherwise. RenderLighting's small buffer and the
    // fallback textures of RenderFinalPass follow the same rule, and all three must change
    // together.
    const float clear[4] = {context.hdr ? 0.0f : 1.0f, context.hdr ? 0.0f : 1.0f, context.hdr ? 0.0f : 1.0f,
                            context.hdr ? 0.0f : 1.0f};
    GetGfxDevice().Clear(kGfxClearColor, clear, 1.0f, 0);
    return true;
}

// One light into the light buffer; the main light's collected shadow comes back.
RenderTexture* RenderLight(PrePassContext& context, LightingFrame& frame, const VisibleLight& visible,
                           const ShadowCullData* shadowData, bool mainLight)
{
    // Interned once: every light of every frame sets them.
    static const FastPropertyName lightTexture0("_LightTexture0"), lightAsQuad("_LightAsQuad"), lightPos("_LightPos"),
        lightDir("_LightDir"), lightColor("_LightColor"), lightTextureB0("_LightTextureB0"),
        shadowMapTexture("_ShadowMapTexture");
    GfxDevice& device = GetGfxDevice();
    Material& material = frame.material;
    const Light& light = *visible.light;
    const int mode = LightmappingModeOf(light);
    if (!EnsureLightBuffer(context))
        return nullptr;

    const Matrix4x4f& worldToLocal = light.GetWorldToLocalMatrix();
    Matrix4x4f localToWorld;
    InvertAffineMatrix(worldToLocal, localToWorld);
    const Vector3f position = light.GetWorldPosition();
    // The light shines along its local z axis. The vector is normalised because a scale in the
    // matrix would otherwise alter its length.
    const Vector3f direction = Normalize(localToWorld.MultiplyVector3(Vector3f(0, 0, 1)));
    const ColorRGBAf& color = light.GetFinalColor();
    Matrix4x4f lightMatrix;
    if (visible.type == kLightSpot)
        lightMatrix = SpotLightMatrix(light);
    else if (!light.GetLightMatrix(worldToLocal, lightMatrix))
        lightMatrix = worldToLocal;
    // A built-in matrix: a material value of that name would not reach the program.
    device.GetBuiltinParamValues().SetMatrixParam(kShaderMatLightMatrix, lightMatrix);
    Texture* cookie = light.GetCookie();
    if (!cookie && visible.type == kLightSpot)
        if (RenderSettings* settings = GetRenderSettings())
            cookie = settings->GetDefaultSpotCookie();
    if (cookie)
        material.SetTexture(lightTexture0, cookie);
    // A local light that reaches both the near and the far plane has no face of its volume that
    // can be relied on to lie between them, so it is drawn as a rectangle instead.
    const bool asQuad = visible.type == kLightDirectional || (visible.reachesNearPlane && visible.reachesFarPlane);
    material.SetFloat(lightAsQuad, asQuad ? 1.0f : 0.0f);
    const float range = std::max(light.GetRange(), 0.0001f);
    // The fourth component turns a squared distance into a share of the range: for a range of 10
    // it is 0.01, so a point 5 away gives 25 * 0.01 = 0.25 and one at the range gives 1.
    material.SetColor(lightPos, ColorRGBAf(position.x, position.y, position.z, 1.0f / (range * range)));
    material.SetColor(lightDir, ColorRGBAf(direction.x, direction.y, direction.z, 0.0f));
    material.SetColor(lightColor, ColorRGBAf(color.r * 2.0f, color.g * 2.0f, color.b * 2.0f, color.a * 2.0f));
    frame.SetAttenuationTexture(lightTextureB0);
    light.SetLightKeyword();

    RenderTexture* shadow = nullptr;
    // Empty receiver bounds mean nothing in view could show the shadow, so no map is drawn. That
    // is also the case when RenderPrePass decided not to gather them.
    if (shadowData && light.GetShadowType() != kShadowNone && context.receivers.IsValid())
    {
        const QualitySettings* quality = GetQualitySettings();
        if (quality && quality->GetCurrent().shadows != 0 && CheckShadowsSupported())
        {
            // A copy, so that the frame's culling results stay as they were for the lights that
            // follow.
            ShadowCullData data = *shadowData;
            MinMaxAABB grown = context.receivers;
            grown.m_Min -= Vector3f(0.01f, 0.01f, 0.01f);
            grown.m_Max += Vector3f(0.01f, 0.01f, 0.01f);
            SetShadowsKeywords(light.GetType(), light.GetShadowType(), false, AreSoftShadowsEnabled());
            device.SetViewMatrix(context.loop.worldToCamera.GetPtr());
            // The stencil state of the light before this one is still set. It belongs to the
            // camera's buffer and must not take part in drawing the shadow map.
            device.SetStencilState(DisabledStencil(), 0);
            DeviceMatrixSnapshot saved(device);
            Matrix4x4f matrices[4];
            for (Matrix4x4f& m : matrices)
                m.SetIdentity();
            if (RenderTexture* map = RenderShadowMaps(data, visible, grown, matrices))
            {
                if (visible.type == kLightDirectional)
                {
                    shadow = CollectShadowsPrePass(context, *map, matrices, data, light);
                    // Once collected, the directional map is not needed any more. Spot and point
                    // lights keep theirs, as the lighting pass samples it, and release it at the
                    // end of this method.
                    GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
                }
                else
                {
                    // Spot and point lights read their map itself (a cube of distances for a point light).
                    shadow = map;
                    SetShadowParameters(*map, matrices[0], light, context.loop.camera);
                }
                if (shadow)
                    material.SetTexture(shadowMapTexture, shadow);
                else
                    SetNoShadowsKeywords();
            }
            else
                SetNoShadowsKeywords();
            // The order matters: the clip planes are derived from the device's matrices, so those
            // must be restored first. Drawing the map also changed the render target, hence the
            // light buffer is bound again.
            saved.Restore();
            SetWorldClipPlanesFromDevice(device);
            BindWithCameraDepth(context.lightBuffer, context.target);
        }
    }

    const int passValues[2] = {kPrePassStencilUnbaked, 0};
    // Pass 0 lights the unbaked pixels, pass 1 the baked ones within the shadow distance. Mode 0
    // takes pass 1 alone with a wider read mask and so reaches all drawn pixels. Mode 1 without
    // dual lightmaps takes pass 0 alone, as its light is already in the baked pixels.
    int firstPass = 0, passCount = 2;
    if (mode == 0)
        firstPass = 1, passCount = 1;
    else if (mode == 1 && !AreDualLightmapsUsed())
        passCount = 1;
    // Without a layer left out of some light, no light leaves out any.
    const int excluded = context.layers.excludedLayerCount ? context.layers.ExcludedBits(light.GetCullingMask()) : 0;
    // Marking works when the volume lies wholly between the near and far planes, as a clipped face
    // would leave pixels with an odd number of inversions. Lights with two passes are left out:
    // the first pass wipes the marks.
    const bool marked = visible.type != kLightDirectional && mode == 0 && !visible.reachesNearPlane &&
                        !visible.reachesFarPlane;
    if (marked)
    {
        frame.SetMarkingPass();
        SetColorWrites(false);
        SetDepthAndCull(kCompareLEqual, false, kCullOff);
        // Both faces are drawn and the volume bit flips wherever a face lies behind the scene. A
        // surface inside fails for the back face only and ends with the bit set; one in front
        // fails for both and flips twice; one behind fails for neither. The not-equal test merely
        // spares some pixels, as layers are excluded by the lighting pass's read mask.
        device.SetStencilState(MakeStencil(true, 0xFF, kPrePassStencilVolume,
                                           excluded ? kCompareNotEqual : kCompareAlways, kStencilKeep, kStencilKeep,
                                           kStencilInvert),
                               excluded | 0xC0);
        DrawLightVolume(context, frame, visible, false);
        SetColorWrites(true);
    }
    const int lightingPass = frame.passCount >= 2 && context.hdr ? 1 : 0;
    // The near plane cuts through the volume, so its front faces may be clipped away. The back
    // faces are drawn instead, where they lie behind the scene's surface.
    const bool insideOut = visible.type != kLightDirectional && visible.reachesNearPlane && !visible.reachesFarPlane;
    for (int i = firstPass; i < firstPass + passCount; ++i)
    {
        const bool first = i == firstPass;
        BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
        const Vector4f& f = context.fade;
        // A lone or first pass takes the shadow fade and no lightmap fade, and the second pass the
        // reverse. The second pass lights baked pixels near the camera, where the result has to
        // blend into the lightmap towards the shadow distance.
        values.SetVectorParam(kShaderVecLightmapFade,
                              first || mode == 0 ? Vector4f(f.x, f.y, 0, 0) : Vector4f(f.x, f.y, f.z, f.w));
        // The light left in full shadow: a strength of 0.8 gives 0.2.
        const float strength = 1.0f - light.GetShadowSettings().m_Strength;
        values.SetVectorParam(kShaderVecLightShadowData,
                              first || mode == 0 ? Vector4f(strength, f.y, f.z, f.w) : Vector4f(strength, f.y, 0, 0));
        // The bits looked at; `ref` says which of them must be set. For mode 0 both are 0x80, so
        // any drawn pixel passes. The second pass also reads the beyond-shadows bit but leaves it
        // out of `ref`, so distant pixels fail. Excluded layer bits work the same way.
        int readMask = (mode != 0 ? 0xC0 : 0x80) | (!first && mode != 0 ? kPrePassStencilBeyondShadows : 0) | excluded;
        int ref = passValues[i] + 0x80;
        int operation = kStencilKeep, writeMask = 0xFF;
        if (marked)
        {
            readMask |= kPrePassStencilVolume;
            ref |= kPrePassStencilVolume;
            // The volume bit is zeroed whether the pixel passes or fails, as the same operation is
            // used for all three outcomes. The next light needs the bit clear, because its marking
            // inverts it rather than sets it.
            operation = kStencilZero;
            writeMask = kPrePassStencilVolume;
        }
        // The pass goes first and the stencil, depth and cull states after it, so that they hold
        // over whatever the pass itself sets. Light keywords and material values must be complete
        // by now.
        material.SetPass(lightingPass, frame.subShader);
        device.SetStencilState(MakeStencil(true, readMask, writeMask, kCompareEqual, operation, operation, operation),
                               ref);
        if (asQuad)
            SetDepthAndCull(kCompareAlways, false, kCullOff);
        else if (insideOut)
            SetDepthAndCull(kCompareGreater, false, kCullFront);
        else
            SetDepthAndCull(kCompareLEqual, false, kCullBack);
        DrawLightVolume(context, frame, visible, asQuad);
    }
    // Released after the last draw that samples it. The main light's shadow is returned instead,
    // because RenderPrePass passes it on in its results.
    if (shadow && !mainLight)
    {
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(shadow);
        shadow = nullptr;
    }
    SetNoShadowsKeywords();
    return shadow;
}

// Every seen light into the light buffer, the main light last.
RenderTexture* RenderLighting(PrePassContext& context, PrePassResults& out)
{
    GfxDevice& device = GetGfxDevice();
    const CameraCullResults& results = *context.loop.cullResults;
    const ShadowCullData* shadowData = results.hasShadowCullData ? &results.shadowCullData : nullptr;
    // A small margin so that flat or single-point bounds still have some volume. Bounds that never
    // took in an object stay invalid, which RenderLight tests.
    context.receivers.m_Min -= Vector3f(0.01f, 0.01f, 0.01f);
    context.receivers.m_Max += Vector3f(0.01f, 0.01f, 0.01f);
    Material* material = BuiltinMaterial(s_LightingMaterial, "Hidden/Internal-PrePassLighting");

    PropertySheet& globals = GetGlobalProperties();
    // These names are global, so the shadow collection, the lighting pass and later
    // CombineDepthNormals can all find them. They must be set before the first light is drawn.
    if (GetGraphicsCaps().SupportsRenderTextureFormat(kRTFormatDepth) && context.depthTexture)
        globals.SetTexture(FastPropertyName("_CameraDepthTexture"), context.depthTexture);
    globals.SetTexture(FastPropertyName("_CameraNormalsTexture"), context.normals);

    // Lights must fill their area even when the scene is shown as wireframe. The scope ends with
    // this method, so the final pass is not affected.
    WireframeScope wireframe(false);
    device.SetNormalizationBackface(0, false);
    DeviceMatrixSnapshot saved(device);
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
    RenderTexture* collected = nullptr;
    if (material)
    {
        LightingFrame frame(*material);
        const VisibleLightList& lights = results.lights;
        const VisibleLight* main = lights.GetMainLight();
        for (const VisibleLight& visible : lights.lights)
        {
            // The main light is recognised by its address, so GetMainLight has to point into this
            // same list; a copy would be drawn twice.
            if (&visible == main || !visible.light)
                continue;
            // Directional lights reach every pixel and are not tested for being on screen.
            if (visible.type != kLightDirectional && !visible.onScreen)
                continue;
            RenderLight(context, frame, visible, shadowData, false);
            ++out.lightsDrawn;
        }
        if (main && main->light)
        {
            collected = RenderLight(context, frame, *main, shadowData, true);
            ++out.lightsDrawn;
        }
    }
    SetNoShadowsKeywords();
    Vector4f fade = context.fade;
    // The last light left its own fade behind. The final pass reads this parameter next and needs
    // a value that does not depend on which light came last.
    fade.z = fade.w = 1.0f;
    device.GetBuiltinParamValues().SetVectorParam(kShaderVecLightmapFade, fade);
    device.SetStencilState(DisabledStencil(), 0);
    if (!context.lightBuffer)
    {
        // Nothing lit: a small buffer that leaves the objects to their ambient light.
        context.lightBuffer = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 0, 0, 0, 1, 1);
        if (context.lightBuffer)
        {
            RenderTexture::SetActive(context.lightBuffer);
            const float value = context.hdr ? 0.0f : 1.0f;
            const float clear[4] = {value, value, value, value};
            device.Clear(kGfxClearColor, clear, 1.0f, 0);
        }
    }
    // The world matrix and whatever else the lights changed go back before the final pass draws.
    saved.Restore();
    return collected;
}

// Draws the objects once more with their own colours, reading the finished light buffer. It walks
// the queue with the same runs as RenderBasePass, since `joinsPrevious` is shared; the two loops
// have to stay alike in how they open, extend and flush a batch.
void RenderFinalPass(PrePassContext& context, bool linearColorSpace)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = context.loop.camera;
    device.SetNormalizationBackface(0, false);
    ReleaseSampledTextures();
    camera.SetupRender(kRenderFlagSetRenderTarget);
    // Conversion on write is asked for only in linear space without HDR, and only when the target
    // stores sRGB or there is no target texture. It is switched off again at the end so that later
    // draws are not converted.
    const bool srgb = !context.hdr && linearColorSpace && (!context.target || context.target->GetSRGBReadWrite());
    device.SetSRGBWrite(srgb);
    camera.Clear(true);
    // The base pass laid down these objects' depth: the final pass's batches
    // may draw in any order that keeps the nearest surface.
    device.SetDepthPrepassed(true);

    PropertySheet& globals = GetGlobalProperties();
    Texture* lightBuffer = context.lightBuffer;
    if (!lightBuffer)
        lightBuffer = context.hdr ? Texture2D::GetBlackTexture() : Texture2D::GetWhiteTexture();
    globals.SetTexture(FastPropertyName("_LightBuffer"), lightBuffer);
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    if (context.hdr)
        keywords.Enable(RenderLoopKeywords::HDRLightPrepassOn);
    else
        keywords.Disable(RenderLoopKeywords::HDRLightPrepassOn);

    ColorRGBAf ambient(0, 0, 0, 0);
    if (RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientLight();
    if (linearColorSpace)
        ambient = ColorRGBAf(GammaToLinearSpace(ambient.r), GammaToLinearSpace(ambient.g),
                             GammaToLinearSpace(ambient.b), ambient.a);
    // The constant band of the harmonics evaluates to the ambient colour.
    const float constantBand = 3.5449078f;
    float ambientSH[kSHFloatCount] = {};
    // The constant basis function is about 0.2820948, and 3.5449078 is its inverse. An ambient red
    // of 0.2 is stored as about 0.709, and 0.709 * 0.2821 gives 0.2 back for any normal.
    ambientSH[0] = ambient.r * constantBand;
    ambientSH[1] = ambient.g * constantBand;
    ambientSH[2] = ambient.b * constantBand;

    RenderLoopBatch batch;
    const VertexChannelBinding* runChannels = nullptr;
    for (size_t i = 0; i < context.queue.size(); ++i)
    {
        const RenderObjectData& object = context.queue[i];
        const PrePassObject& entry = context.objects[i];
        if (!entry.hasFinal)
            continue;
        RendererBase& renderer = *object.visibleNode->renderer;
        const TransformInfo& info = object.visibleNode->transformInfo;
        if (entry.joinsPrevious)
        {
            if (runChannels)
                batch.AddToRun(&renderer, object.subsetIndex, info.worldMatrix, info.transformType);
            continue;
        }
        batch.Flush();
        runChannels = nullptr;
        const int subShader = entry.subShader;
        SetObjectScale(info.invScale, object.visibleNode->lodFade);
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, subShader);
        // A fresh copy for each run, so that the probes added for one object do not carry over to
        // the next. Probe-lit objects draw alone, thus a run's objects can all share the plain
        // ambient values.
        float sh[kSHFloatCount];
        std::copy(ambientSH, ambientSH + kSHFloatCount, sh);
        if (entry.probeLit)
            AddLightProbesToSH(renderer, info.worldAABB, sh);
        const Vector4f& lightmapST = renderer.GetLightmapTilingOffset();
        const SubShader& sub = *object.shader->GetRuntimeShader()->subShaders[subShader];
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->GetLightMode() != kLightModePrepassFinal)
                continue;
            // Lightmap and harmonics are device constants, so what is waiting in the batch must be
            // drawn before they change.
            batch.Flush();
            SetupRendererLightmap(object.lightmapIndex, lightmapST, false);
            SetSHConstants(sh, device.GetBuiltinParamValues());
            runChannels = SetObjectPass(object, subShader, int(p));
            if (runChannels)
                batch.Add(&renderer, object.subsetIndex, *runChannels, info.worldMatrix, info.transformType);
        }
    }
    batch.Flush();
    // These settings outlive the method unless undone, and what is drawn after the pre-pass has
    // not laid down its depth beforehand.
    device.SetDepthPrepassed(false);
    device.SetSRGBWrite(false);
    keywords.Disable(RenderLoopKeywords::HDRLightPrepassOn);
}

// The blit passes no source texture, so its shader has to find its inputs in the global textures
// RenderLighting set; this must run after it. Null when the shader or the texture is missing. The
// combined texture is left as the render target, and the caller has to bind the camera's again.
RenderTexture* CombineDepthNormals(PrePassContext& context)
{
    Material* material = BuiltinMaterial(s_CombineMaterial, "Hidden/Internal-CombineDepthNormals");
    if (!material)
        return nullptr;
    RenderTexture* combined = PointFiltered(GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 0, 0, 0, 1, 1));
    if (!combined)
        return nullptr;
    RenderTexture::SetActive(combined);
    const float clear[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    GetGfxDevice().Clear(kGfxClearColor, clear, 1.0f, 0);
    Blit(nullptr, combined, material, 0, true);
    context.loop.AddTemporary(combined);
    GetGlobalProperties().SetTexture(FastPropertyName("_CameraDepthNormalsTexture"), combined);
    return combined;
}
} // namespace

// Runs the whole pre-pass for one camera: normals and stencil marks, a readable depth texture, the
// lights, then the final colours. On false nothing has been shaded and `leftovers` holds the whole
// queue for the forward loop. On true it holds just the objects without a base pass.
bool RenderPrePass(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue,
                   dynamic_array<RenderObjectData>& leftovers, PrePassResults& out, bool linearColorSpace)
{
    out = PrePassResults();
    GfxDevice& device = GetGfxDevice();
    Camera& camera = loop.camera;
    RenderTexture* target = RenderTexture::EnsureCreated(camera.GetCurrentTargetTexture());
    if (!target || !target->GetDepthSurface().IsValid())
    {
        // Nowhere to keep the stencil marks: the forward loop draws everything.
        for (const RenderObjectData& object : queue)
            leftovers.push_back(object);
        return false;
    }
    // Must come before the objects are built: their entries follow the queue's order, and batching
    // needs similar objects next to each other.
    SortDeferredObjects(queue);

    PrePassContext context(loop, queue, target);
    context.hdr = camera.IsUsingHDRThisRender();
    const CameraCullResults& results = *loop.cullResults;
    const QualitySettings* quality = GetQualitySettings();
    context.shadowDistance = results.hasShadowCullData ? results.shadowCullData.shadowDistance
                                                       : (quality ? quality->GetCurrent().shadowDistance : 0.0f);
    CalculateShadowFadeParams(camera, 1.0f, context.fade, context.fadeCentre);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecLightmapFade, context.fade);
    values.SetVectorParam(kShaderVecShadowFadeCenterAndType, context.fadeCentre);
    ColorRGBAf ambient(0, 0, 0, 0);
    if (RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientLight();
    if (linearColorSpace)
        ambient = ColorRGBAf(GammaToLinearSpace(ambient.r), GammaToLinearSpace(ambient.g),
                             GammaToLinearSpace(ambient.b), ambient.a);
    values.SetVectorParam(BuiltinShaderVectorParam(40) /* zarvo_Ambient */, Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));

    // Keeps the layers that all lights agree on. Masks 0xFFFFFFFF and 0xFFFFFEFF leave layer 8
    // clear, and Build gives it the bit 8. Without lights all bits stay set and no layer needs a
    // mark.
    uint32_t litByEvery = ~0u;
    bool shadowedLight = false;
    for (const VisibleLight& visible : results.lights.lights)
        if (visible.light)
        {
            litByEvery &= visible.light->GetCullingMask();
            shadowedLight = shadowedLight || visible.light->GetShadowType() != kShadowNone;
        }
    context.gatherReceivers = results.hasShadowCullData && shadowedLight;
    // Has to precede BuildPrePassObjects, which reads these bits, as well as the shadow distance
    // set above, to work out each object's stencil reference.
    context.layers.Build(litByEvery);

    if (!BuildPrePassObjects(context))
    {
        for (const RenderObjectData& object : queue)
            leftovers.push_back(object);
        return false;
    }
    // The stencil buffer is this loop's until the final pass is drawn.
    SetPassStencilAllowed(false);
    context.normals = RenderBasePass(context, leftovers);
    if (!context.normals)
    {
        // Passes may set their own stencil again before the queue goes to the forward loop; each
        // way out after the ban has to lift it.
        SetPassStencilAllowed(true);
        for (const RenderObjectData& object : queue)
            leftovers.push_back(object);
        return false;
    }
    // A starting value that the branches below replace when they can make a real depth texture. If
    // neither succeeds, the normals texture stays in its place.
    context.depthTexture = context.normals;

    const DeviceCapabilities& caps = GetGraphicsCaps();
    const GfxDeviceRenderer renderer = device.GetRenderer();
    const bool depthTextures = caps.SupportsRenderTextureFormat(kRTFormatDepth);
    if (renderer == kGfxRendererOpenGLES20 || !caps.hasNativeDepthTexture)
    {
        // The depth buffer cannot be read: the objects draw their depth again into a texture of its own.
        if (RenderTexture* separate = PointFiltered(
                GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, 2, kRTFormatDepth, 0, 1, 1)))
        {
            loop.AddTemporary(separate);
            RenderTexture::SetActive(separate);
            const float black[4] = {0, 0, 0, 0};
            device.Clear(kGfxClearAll, black, 1.0f, 0);
            device.SetViewMatrix(loop.worldToCamera.GetPtr());
            for (const RenderObjectData& object : queue)
            {
                const int subShader = PrePassSubShader(object);
                // The same test by which the base pass chose its objects. Leftovers are drawn by
                // RenderLeftoversIntoDepth, if they are needed at all.
                if (subShader < 0 || !HasPass(object, subShader, kLightModePrepassBase))
                    continue;
                SetObjectScale(object.visibleNode->transformInfo.invScale, object.visibleNode->lodFade);
                const SubShader& sub = *object.shader->GetRuntimeShader()->subShaders[subShader];
                for (size_t p = 0; p < sub.passes.size(); ++p)
                    if (sub.passes[p]->GetLightMode() == kLightModePrepassBase)
                        if (const VertexChannelBinding* channels = SetObjectPass(object, subShader, int(p)))
                            DrawObjectNow(*object.visibleNode, object.subsetIndex, *channels);
            }
            context.depthTexture = separate;
            out.separateDepth = true;
        }
    }
    const VisibleLight* main = results.lights.GetMainLight();
    const bool mainShadows = main && main->light && main->light->GetShadowType() != kShadowNone;
    // Comes before the resolve below so that the copied depth contains the leftovers too. They are
    // skipped when neither the main light's shadows nor the camera needs them.
    if (depthTextures && (mainShadows || (camera.GetDepthTextureMode() & kDepthTextureModeDepth)))
        RenderLeftoversIntoDepth(context, leftovers, (camera.GetDepthTextureMode() & kDepthTextureModeDepth) != 0);
    if (!out.separateDepth && depthTextures && caps.hasNativeDepthTexture)
    {
        RenderTexture* resolved = GetTemporaryRenderTexturePool().GetTempBuffer(-1, -1, target->GetDepthFormat(),
                                                                              kRTFormatDepth, 4, 1, 1);
        if (resolved && RenderTexture::EnsureCreated(resolved))
        {
            loop.AddTemporary(resolved);
            // The resolve names just its destination; the source is the depth buffer bound at that
            // moment. Binding the camera's depth here makes sure it is not one left from an
            // earlier step.
            BindWithCameraDepth(context.normals, target);
            device.ResolveDepthIntoTexture(resolved->GetColorSurface(), resolved->GetDepthSurface());
            context.depthTexture = resolved;
            out.separateDepth = true;
        }
    }

    RenderTexture* collected = RenderLighting(context, out);
    // Waits until the lights are done, since they depend on the marks. The final pass then starts
    // from a stencil of zeros instead of the loop's own values.
    if (camera.GetClearStencilAfterLightingPass())
    {
        const float none[4] = {0, 0, 0, 0};
        device.Clear(kGfxClearStencil, none, 1.0f, 0);
    }
    // From the final pass on, materials may use their own stencil settings again; no light will
    // read the marks any more.
    SetPassStencilAllowed(true);
    RenderFinalPass(context, linearColorSpace);
    loop.AddTemporary(context.lightBuffer);
    if (collected)
        loop.AddTemporary(collected);
    out.collectedShadows = collected;
    out.depthTexture = context.depthTexture;
    if (camera.GetDepthTextureMode() & kDepthTextureModeDepthNormals)
    {
        out.depthNormals = CombineDepthNormals(context);
        // CombineDepthNormals left its own texture bound, and what follows expects to draw into
        // the camera's target.
        camera.SetupRender(kRenderFlagSetRenderTarget);
    }
    // The steps above changed the view matrix and the normal handling; both are set again for
    // whatever the camera draws next.
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    device.SetNormalizationBackface(0, false);
    return true;
}
