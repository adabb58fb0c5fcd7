/*
 * Keeps the cameras in depth order and renders them, on-screen and off-screen lists apart, through
 * one global manager. While a pass walks a list, additions and removals are only queued; they are
 * applied once the pass has ended, so the list never changes under the walk. The manager also
 * holds the camera renderables and the behaviours to call for object rendering, and answers other
 * systems' questions about the window and current camera through installed services.
 * CreateRenderManager must run before GetRenderManager is used. Separately, shader warmup draws an
 * invisible triangle with each keyword combination it finds.
 */
#include "Runtime/Rendering/RenderManager/RenderManager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

namespace
{
// Null before CreateRenderManager and after DestroyRenderManager.
RenderManager* s_RenderManager = nullptr;

// What the textures and the device helpers ask of the render manager.
class RenderManagerAnswers : public RenderManagerServices
{
public:
    Rectf GetWindowRect() const override { return GetRenderManager().GetWindowRect(); }
    bool GetCurrentCameraPixelRect(Rectf& outRect) const override
    {
        const Camera* camera = GetRenderManager().GetCurrentCameraPtr();
        // With no current camera the output is left untouched, so the caller must check the result
        // before using it.
        if (!camera)
            return false;
        outRect = camera->GetScreenViewportRect(true);
        return true;
    }
    bool GetCurrentCameraMatrices(Matrix4x4f& worldToCamera, Matrix4x4f& cameraToWorld) const override
    {
        const Camera* camera = GetRenderManager().GetCurrentCameraPtr();
        if (!camera)
            return false;
        worldToCamera = camera->GetWorldToCameraMatrix();
        cameraToWorld = camera->GetCameraToWorldMatrix();
        return true;
    }
};
RenderManagerAnswers s_Answers;

// Passes registrations on to the manager; an object that is not a MonoBehaviour is ignored.
class RenderObjectAnswers : public RenderObjectService
{
public:
    void AddRenderObjectBehaviour(Object& behaviour) override
    {
        if (MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(&behaviour))
            GetRenderManager().AddOnRenderObject(*script);
    }
    void RemoveRenderObjectBehaviour(Object& behaviour) override
    {
        if (MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(&behaviour))
            GetRenderManager().RemoveOnRenderObject(*script);
    }
};
RenderObjectAnswers s_RenderObjectAnswers;
} // namespace

void CreateRenderManager()
{
    if (s_RenderManager)
        return;
    // The manager has to exist before the services are installed, since their answers dereference
    // it.
    s_RenderManager = ZARVO_NEW(RenderManager, kMemRenderer)();
    RenderManagerServices::Install(&s_Answers);
    RenderObjectService::Install(&s_RenderObjectAnswers);
    InstallCameraImageFilterService(true);
}

void DestroyRenderManager()
{
    if (!s_RenderManager)
        return;
    // The services are withdrawn first, so that no call arrives through them while the manager is
    // being deleted.
    RenderManagerServices::Install(nullptr);
    RenderObjectService::Install(nullptr);
    InstallCameraImageFilterService(false);
    ZARVO_DELETE(s_RenderManager, kMemRenderer);
    s_RenderManager = nullptr;
}

// Valid only between creation and destruction; code that may run outside that span uses
// GetRenderManagerPtr and tests for null.
RenderManager& GetRenderManager()
{
    return *s_RenderManager;
}

RenderManager* GetRenderManagerPtr()
{
    return s_RenderManager;
}

RenderManager::RenderManager()
    : m_InsideRenderPass(false), m_WindowRect(0.0f, 0.0f, 128.0f, 128.0f), m_CurrentViewPort(0, 0, 128, 128)
{
}

RenderManager::~RenderManager() = default;

void RenderManager::RemoveFrom(CameraContainer& container, Camera* camera)
{
    container.remove(PPtr<Camera>(camera));
}

void RenderManager::AddCamera(Camera* camera)
{
    if (m_InsideRenderPass)
    {
        // The latest request wins: adding cancels a removal queued earlier in the same pass.
        RemoveFrom(m_CamerasToRemove, camera);
        m_CamerasToAdd.push_back(PPtr<Camera>(camera));
        return;
    }
    // Taking the camera out of every list first means that adding it again never duplicates it. It
    // also moves the camera to the right place when its depth or its off-screen state has changed.
    RemoveFrom(m_CamerasToAdd, camera);
    RemoveFrom(m_CamerasToRemove, camera);
    RemoveFrom(m_Cameras, camera);
    RemoveFrom(m_OffscreenCameras, camera);

    CameraContainer& target = camera->IsOffscreen() ? m_OffscreenCameras : m_Cameras;
    const float depth = camera->GetDepth();
    auto position = target.begin();
    for (; position != target.end(); ++position)
    {
        // Stops at the first camera with a greater depth, so equal depths keep the order in which
        // they were added. With depths 0, 1, 5 in the list, a new 1 goes just before the 5.
        // References whose camera is gone are stepped over.
        const Camera* other = position->Get();
        if (other && other->GetDepth() > depth)
            break;
    }
    target.insert(position, PPtr<Camera>(camera));
}

void RenderManager::RemoveCamera(Camera* camera)
{
    RemoveCameraReference(PPtr<Camera>(camera));
}

// By reference, so that a camera destroyed during a pass still leaves the lists after it.
void RenderManager::RemoveCameraReference(const PPtr<Camera>& camera)
{
    m_CamerasToAdd.remove(camera);
    m_CamerasToRemove.remove(camera);
    // The lists being rendered must not lose an element during the walk, so the removal waits in
    // m_CamerasToRemove until the pass ends.
    if (m_InsideRenderPass)
    {
        m_CamerasToRemove.push_back(camera);
    }
    else
    {
        m_Cameras.remove(camera);
        m_OffscreenCameras.remove(camera);
    }
    // The current camera must not go on naming the removed one; the first on-screen camera takes
    // over, or null if there is none.
    if (m_CurrentCamera == camera)
        m_CurrentCamera = m_Cameras.empty() ? nullptr : m_Cameras.front().Get();
}

// Call only after m_InsideRenderPass is cleared; otherwise the calls below would queue the same
// changes again instead of applying them.
void RenderManager::ApplyPendingCameraChanges()
{
    // Each change edits the pending lists, so both are detached before the walk:
    // a duplicate entry, or a camera added while applying, cannot pull an entry
    // out from under it.
    CameraContainer removals;
    removals.swap(m_CamerasToRemove);
    for (const PPtr<Camera>& reference : removals)
        RemoveCameraReference(reference);
    CameraContainer additions;
    additions.swap(m_CamerasToAdd);
    // A camera destroyed since it was queued resolves to null and is dropped.
    for (const PPtr<Camera>& reference : additions)
        if (Camera* camera = reference.Get())
            AddCamera(camera);
}

void RenderManager::RenderCameraList(const CameraContainer& cameras, bool onScreen)
{
    for (const PPtr<Camera>& reference : cameras)
    {
        // The on-screen pass keeps the renderer scene's occlusion state and
        // removals in step with each camera.
        SceneRendererRegistry* scene = onScreen ? GetSceneRendererRegistryPtr() : nullptr;
        if (scene)
            scene->UpdateOcclusionDataIfNeeded();
        Camera* camera = reference.Get();
        // Set even for a disabled or missing camera, so after the walk this is the last one
        // listed, unless a removal has replaced it.
        m_CurrentCamera = camera;
        // A stereo camera is handed over whole, without being culled here; the other enabled
        // cameras are culled first and then rendered from those results.
        if (camera && camera->GetEnabled() && camera->GetStereoEnabled())
            camera->StereoRender(kRenderFlagSetRenderTarget);
        else if (camera && camera->GetEnabled())
        {
            CameraCullResults results;
            camera->Cull(results);
            // "OnPreCull" may have disabled or destroyed it.
            camera = reference.Get();
            if (camera && camera->GetEnabled() && results.isValid)
                camera->Render(results, kRenderFlagSetRenderTarget);
        }
        if (scene)
            scene->ApplyPendingRemovals();
    }
}

void RenderManager::RenderOffscreenCameras()
{
    m_InsideRenderPass = true;
    // The viewport is put back afterwards, so off-screen cameras leave no trace in it for the
    // on-screen pass.
    const RectInt savedViewPort = m_CurrentViewPort;
    RenderCameraList(m_OffscreenCameras, false);
    m_CurrentViewPort = savedViewPort;
    m_InsideRenderPass = false;
    ApplyPendingCameraChanges();
}

void RenderManager::RenderCameras()
{
    m_InsideRenderPass = true;
    RenderCameraList(m_Cameras, true);
    m_InsideRenderPass = false;
    ApplyPendingCameraChanges();
}

void RenderManager::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
    // Only on-screen cameras are told about the new window size; the off-screen list is not
    // visited.
    for (const PPtr<Camera>& reference : m_Cameras)
        if (Camera* camera = reference.Get())
            camera->WindowSizeHasChanged();
}

void RenderManager::AddCameraRenderable(CameraRenderable* renderable, int queue)
{
    m_Renderables.insert(m_Renderables.upper_bound(queue), std::make_pair(queue, renderable));
}

void RenderManager::RemoveCameraRenderable(CameraRenderable* renderable)
{
    // The container is ordered by queue, not by renderable, so all of it is searched and every
    // matching entry goes. Taking the iterator that erase returns keeps the walk valid.
    for (auto it = m_Renderables.begin(); it != m_Renderables.end();)
        it = it->second == renderable ? m_Renderables.erase(it) : std::next(it);
}

void RenderManager::AddOnRenderObject(MonoBehaviour& behaviour)
{
    const InstanceID id = behaviour.GetInstanceID();
    // Each behaviour is listed once, however often it is added, so it gets one call per round. Ids
    // are stored rather than pointers, so a destroyed behaviour leaves no dangling entry.
    if (std::find(m_OnRenderObject.begin(), m_OnRenderObject.end(), id) == m_OnRenderObject.end())
        m_OnRenderObject.push_back(id);
}

void RenderManager::RemoveOnRenderObject(MonoBehaviour& behaviour)
{
    m_OnRenderObject.erase(std::remove(m_OnRenderObject.begin(), m_OnRenderObject.end(), behaviour.GetInstanceID()),
                           m_OnRenderObject.end());
}

void RenderManager::InvokeOnRenderObject()
{
    // A copy: the calls may enable, disable or destroy behaviours.
    const std::vector<InstanceID> behaviours = m_OnRenderObject;
    // An id whose behaviour was destroyed by an earlier call resolves to null and is skipped. One
    // added during the round is not in the copy and waits for the next.
    for (InstanceID id : behaviours)
        if (MonoBehaviour* behaviour = PPtr<MonoBehaviour>::DereferenceChecked(id))
            behaviour->RenderObject();
}

namespace
{
// Shared by all shaders of one warmup, so that a pass or keyword list met twice is drawn only
// once. Both sets compare addresses, not contents.
struct WarmupState
{
    std::set<const ShaderPass*> warmedPasses;
    std::set<const std::vector<uint64_t>*> warmedLists;
};

void DrawWarmupChunk(const VertexChannelBinding* binding)
{
    if (!binding)
        return;
    ChannelAssignments channels;
    // Copies the binding into the base part of the assignments, which is the type DrawChunk is
    // given here. The chunk drawn is the one WarmupAllShaders filled beforehand.
    static_cast<VertexChannelBinding&>(channels) = *binding;
    GetGfxDevice().GetDynamicVBO().DrawChunk(channels);
}

// Returns the number of combinations tried, or 0 if the pass is not a normal one or was handled
// before. It leaves the global keyword mask changed; the caller restores it.
int WarmupPass(Shader& shader, ShaderPass& pass, WarmupState& state)
{
    if (pass.kind != kShaderPassNormal || !state.warmedPasses.insert(&pass).second)
        return 0;
    const PassProgram* vertex = pass.programs[kShaderVertex];
    const PassProgram* fragment = pass.programs[kShaderFragment];
    const std::vector<uint64_t>* combinations = nullptr;
    if (vertex && !vertex->variantKeywords.empty())
        combinations = &vertex->variantKeywords;
    // The longer of the vertex and fragment lists is used, and a tie goes to the fragment program.
    // With 8 vertex and 4 fragment variants the vertex list is walked; with 4 and 4 the fragment
    // list is.
    if (fragment && !fragment->variantKeywords.empty() &&
        (!combinations || fragment->variantKeywords.size() >= combinations->size()))
        combinations = &fragment->variantKeywords;

    const PropertySheet* sheet = shader.GetRuntimeShader()->defaults;
    // With no keyword variants in either program, one draw under the current mask is enough.
    if (!combinations)
    {
        DrawWarmupChunk(pass.ApplyPass(0, sheet, &shader));
        return 1;
    }
    // Passes may point at the same list, and its combinations are then drawn for the first of them
    // only.
    if (!state.warmedLists.insert(combinations).second)
        return 0;
    int draws = 0;
    for (uint64_t keywords : *combinations)
    {
        GetGlobalShaderKeywords().SetMask(keywords);
        DrawWarmupChunk(pass.ApplyPass(0, sheet, &shader));
        ++draws;
    }
    return draws;
}
} // namespace

void WarmupAllShaders()
{
    const double start = GetTimeSinceStartup();
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (!buffer.GetChunk(63, 3, 0, kChunkTriangleStrip, &vertices, &indices))
        return;
    // 180 bytes are 60 for each of the three vertices. Identical vertices make a triangle without
    // area, so the draws exercise the shaders without covering pixels. The chunk is filled once
    // and reused by every draw below.
    std::memset(vertices, 0, 180);
    buffer.ReleaseChunk(3, 0);

    // Taken before the orthographic matrix is loaded, so that Restore at the end brings back the
    // caller's matrices.
    DeviceMatrixSnapshot matrices(device);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);

    dynamic_array<InstanceID> shaders(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(Shader), &shaders, true);
    WarmupState state;
    int shaderCount = 0;
    int combinationCount = 0;
    for (InstanceID id : shaders)
    {
        Shader* shader = PPtr<Shader>::DereferenceChecked(id);
        RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
        if (!runtime)
            continue;
        ++shaderCount;
        // WarmupPass overwrites the global mask, so it is saved and put back around each shader,
        // and the next one starts from the caller's keywords.
        const uint64_t savedKeywords = GetGlobalShaderKeywords().GetMask();
        for (SubShader* subShader : runtime->subShaders)
            for (ShaderPass* pass : subShader->passes)
                combinationCount += WarmupPass(*shader, *pass, state);
        GetGlobalShaderKeywords().SetMask(savedKeywords);
    }
    PrintConsole("Shader warmup: %i shaders %i combinations %.3fs\n", shaderCount, combinationCount,
                   GetTimeSinceStartup() - start);
    matrices.Restore();
}
