// A stored light, render-settings, light-probes or lightmap-settings record.
// The first byte picks the class (bits 3-4: 1 light probes, 2 lightmap
// settings; else bit 2: render settings, or a light) and the reader (native
// or swapped byte order, or the type-tree checked reader with the code's own
// tree); the rest is the record. A light is then put on a game object and lit
// with: its derived state, vertex record and cookie matrix, a camera's light
// culling and one object's light selection and shader state. Render settings
// apply their fog and ambient and give their fog factor and default cookie.
// Light probes are interpolated at their own probes and at a position taken
// from the input's last twelve bytes, from stored and remembered cells, and
// light a renderer; lightmap settings bind each renderer index's lightmap and
// append their lightmaps to themselves.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>

namespace
{
void UseLight(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    GameObject* go = CreateGameObject("light", "Transform", nullptr);
    Light* light = static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
    light->Reset();
    ReadStoredRecord(*light, reader, data, size);
    light->CheckConsistency();
    go->AttachComponent(*light);
    light->FinishLoading(kDidLoadFromDisk);

    GfxVertexLight record;
    light->ComputeVertexLightRecord(record);
    Matrix4x4f cookieMatrix;
    light->GetLightMatrix(light->GetWorldToLocalMatrix(), cookieMatrix);
    light->IsValidToRender();

    ShadowCullData camera;
    Matrix4x4f projection, view;
    projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    SetupLightCullData(projection * view, Vector3f(0.0f, 0.0f, -5.0f), Vector3f(0.0f, 0.0f, 1.0f), 0.3f, 100.0f,
                       0xFFFFFFFFu, 40.0f, camera);
    VisibleLightList visible;
    CullLights(LightCullingPlanes{camera.cameraPlanes, 6}, camera, visible);

    LightSelectionObject object;
    object.worldBounds = AABB(Vector3f::zero, Vector3f(1.0f, 1.0f, 1.0f));
    object.localBounds = object.worldBounds;
    object.worldMatrix.SetIdentity();
    dynamic_array<int> candidates(kMemTempAlloc);
    FindCandidateLightsForObject(visible, object, 1u, false, false, candidates);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const size_t at = FindForwardLightsForObject(buffer, candidates.data(), int(candidates.size()), visible, object,
                                                 false, false, false, 1, false, ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
    if (!buffer.empty())
        SetupForwardBaseLights(GetObjectLightSet(buffer, at));
    for (const VisibleLight& lit : visible.lights)
    {
        SetupForwardAddLight(*lit.light, lit.fade);
        SetLightScissorRect(lit.screenRect, Rectf(0.0f, 0.0f, 640.0f, 480.0f), false, GetGfxDevice());
    }
    DestroyGameObjectHierarchy(*go);
}

void UseRenderSettings(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    RenderSettings* settings = static_cast<RenderSettings*>(
        Object::CreateByClassID(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    ReadStoredRecord(*settings, reader, data, size);
    settings->CheckConsistency();
    SetManagerInSlot(kManagerSlotRenderSettings, settings);
    settings->FinishLoading(kDidLoadFromDisk);
    settings->SetupAmbient();
    settings->GetFogFactor(12.0f);
    settings->GetDefaultSpotCookie();
    SetManagerInSlot(kManagerSlotRenderSettings, nullptr);
    DestroyOneObject(settings);
}
class ProbeUser : public RendererBase
{
public:
    ProbeUser() : RendererBase(kRendererMesh) {}
    bool GetUseLightProbes() const override { return true; }
};

void UseLightProbes(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    LightProbes* probes = NewResetObject<LightProbes>();
    ReadStoredRecord(*probes, reader, data, size);
    probes->CheckConsistency();
    probes->FinishLoading(kDidLoadFromDisk);

    Vector3f position(0.25f, 0.25f, 0.25f);
    if (size >= sizeof(float) * 3)
        std::memcpy(&position, data + size - sizeof(float) * 3, sizeof(float) * 3);
    float sh[kSHFloatCount], weights[4], t = 0.0f;
    ProbeUser renderer;
    int cell = -1;
    probes->GetInterpolatedLightProbe(position, &renderer, sh, cell, weights, t);
    // The remembered cell starts the next walk; a stored count starts another.
    cell = -1;
    probes->GetInterpolatedLightProbe(position * 2.0f, &renderer, sh, cell, weights, t);
    for (int stored = 0; stored < probes->GetCellCount() && stored < 8; ++stored)
    {
        cell = probes->GetTetrahedra()[size_t(stored)].neighbors[stored & 3];
        probes->GetInterpolatedLightProbe(position, nullptr, sh, cell, weights, t);
    }
    for (size_t i = 0; i < probes->GetPositions().size() && i < 16; ++i)
    {
        cell = -1;
        probes->GetInterpolatedLightProbe(probes->GetPositions()[i], &renderer, sh, cell, weights, t);
    }

    LightmapSettings* settings = NewResetObject<LightmapSettings>();
    SetManagerInSlot(kManagerSlotLightmapSettings, settings);
    settings->SetLightProbes(probes);
    if (RendererUsesLightProbes(renderer))
    {
        float lit[kSHFloatCount] = {};
        AddLightProbesToSH(renderer, AABB(position, Vector3f(1.0f, 1.0f, 1.0f)), lit);
    }
    SetManagerInSlot(kManagerSlotLightmapSettings, nullptr);
    DestroyOneObject(settings);
    DestroyOneObject(probes);
}

void UseLightmapSettings(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    LightmapSettings* settings = NewResetObject<LightmapSettings>();
    ReadStoredRecord(*settings, reader, data, size);
    settings->CheckConsistency();
    SetManagerInSlot(kManagerSlotLightmapSettings, settings);
    settings->FinishLoading(kDidLoadFromDisk);

    ProbeUser renderer;
    const int count = int(settings->GetLightmaps().size());
    for (int index = 0; index < count + 2 && index < 256; ++index)
    {
        renderer.SetLightmapIndex(index);
        IsRendererLightmapped(renderer);
        SetupRendererLightmap(renderer.GetLightmapIndex(), Vector4f(1.0f, 1.0f, 0.0f, 0.0f), (index & 1) != 0);
    }
    UseDualLightmapsInForward();
    RendererUsesLightProbes(renderer);
    const dynamic_array<LightmapData> stored = settings->GetLightmaps();
    settings->AppendLightmaps(stored);
    settings->AppendLightmaps(stored);
    SetManagerInSlot(kManagerSlotLightmapSettings, nullptr);
    DestroyOneObject(settings);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const int baked = (data[0] >> 3) & 3;
    if (baked == 1)
        UseLightProbes(data + 1, size - 1, reader);
    else if (baked == 2)
        UseLightmapSettings(data + 1, size - 1, reader);
    else if (data[0] & 4)
        UseRenderSettings(data + 1, size - 1, reader);
    else
        UseLight(data + 1, size - 1, reader);
    return 0;
}
