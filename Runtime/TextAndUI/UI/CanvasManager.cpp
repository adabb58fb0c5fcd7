/*
 * Keeps the list of canvases and, per canvas, the renderers waiting to be synced, and ties the
 * canvas passes into the player loop. CreateCanvasManager installs free functions as hooks; those
 * that need the manager reach it through one static pointer and do nothing while it is null, so
 * they may outlive it. For a single camera, CameraCanvases keeps a fixed order: place the
 * canvases, let scripts run, then emit.
 */
#include "Runtime/TextAndUI/UI/CanvasManager.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Camera/CameraCanvasService.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/TextAndUI/UI/Canvas.h"

#include <algorithm>

namespace
{
CanvasManager* s_CanvasManager = nullptr;

// Overlays, then camera canvases, then world-space ones.
int ModeRank(Canvas* canvas)
{
    // The enum value is the rank, so renumbering the render modes would change the drawing order.
    return canvas->GetRenderMode();
}

bool DrawsBefore(Canvas* a, Canvas* b)
{
    const int modeA = ModeRank(a), modeB = ModeRank(b);
    if (modeA != modeB)
        return modeA < modeB;
    if (modeA == Canvas::kScreenSpaceOverlay)
        return a->GetSortingOrder() < b->GetSortingOrder();
    // Farther planes come first, so a canvas at distance 100 is drawn before one at 10 and the
    // nearer one lands on top.
    if (modeA == Canvas::kScreenSpaceCamera)
        return a->GetPlaneDistance() > b->GetPlaneDistance();
    return false;
}

void RectanglePass()
{
    if (s_CanvasManager)
        s_CanvasManager->UpdateCanvasRectTransforms();
}

void CameraPlacementPass()
{
    if (s_CanvasManager)
        s_CanvasManager->PlaceCanvasesInFrontOfCameras();
}

void WorldSpacePass()
{
    if (s_CanvasManager)
        s_CanvasManager->EmitWorldSpaceCanvases();
}

void ScreenCameraPass()
{
    if (s_CanvasManager)
        s_CanvasManager->EmitCameraCanvases();
}

void OverlayPass()
{
    if (s_CanvasManager)
        s_CanvasManager->RenderOverlays();
}

class CameraCanvases : public CameraCanvasService
{
public:
    void PrepareCanvasesForCamera(Camera& camera) override
    {
        if (!s_CanvasManager)
            return;
        // Read now, because once the scripts have run the reference may no longer be valid to read
        // from.
        const InstanceID cameraID = camera.GetInstanceID();
        s_CanvasManager->PlaceCanvasesInFrontOfCameras();
        SendWillRenderCanvases();
        // The scripts may have destroyed the camera, or the canvases' class gone.
        if (s_CanvasManager && Object::IDToPointer(cameraID) == &camera)
            s_CanvasManager->EmitCanvasesForCamera(camera);
    }
};
} // namespace

CanvasManager* GetCanvasManager()
{
    return s_CanvasManager;
}

void CreateCanvasManager()
{
    if (s_CanvasManager)
        return;
    s_CanvasManager = ZARVO_NEW(CanvasManager, kMemDefault)();
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.CanvasPreFrame = RectanglePass;
    hooks.CanvasCameraTargets = CameraPlacementPass;
    hooks.CanvasSendWillRender = SendWillRenderCanvases;
    hooks.CanvasWorldSpacePass = WorldSpacePass;
    hooks.CanvasScreenCameraPass = ScreenCameraPass;
    hooks.CanvasRenderOverlays = OverlayPass;
    // Static, so the installed address stays valid after this function returns and after the
    // manager is destroyed.
    static CameraCanvases s_CameraCanvases;
    CameraCanvasService::Install(&s_CameraCanvases);
}

void DestroyCanvasManager()
{
    ZARVO_DELETE(s_CanvasManager, kMemDefault);
    s_CanvasManager = nullptr;
}

void CanvasManager::AddCanvas(Canvas* canvas)
{
    if (Contains(canvas))
        return;
    auto at = m_Canvases.end();
    // An overlay goes before the first canvas of higher sorting order: a 1 joining 0, 1, 2 lands
    // after the existing 1. Other modes go to the end.
    if (canvas->GetRenderMode() == Canvas::kScreenSpaceOverlay)
        at = std::find_if(m_Canvases.begin(), m_Canvases.end(),
                          [&](Canvas* other) { return other->GetSortingOrder() > canvas->GetSortingOrder(); });
    m_Canvases.insert(at, canvas);
}

void CanvasManager::RemoveCanvas(Canvas* canvas)
{
    auto it = std::find(m_Canvases.begin(), m_Canvases.end(), canvas);
    if (it != m_Canvases.end())
        m_Canvases.erase(it);
    // The queue is keyed by the canvas's address, which a later canvas could be given again.
    m_RenderQueues.erase(canvas);
}

void CanvasManager::SortCanvases()
{
    // Stable, so canvases that compare equal keep the order they joined in.
    std::stable_sort(m_Canvases.begin(), m_Canvases.end(), DrawsBefore);
}

int CanvasManager::GetRenderOrder(const Canvas* canvas) const
{
    // An unknown canvas gives the size of the list, one past the last real place.
    auto it = std::find(m_Canvases.begin(), m_Canvases.end(), canvas);
    return int(it - m_Canvases.begin());
}

bool CanvasManager::Contains(const Canvas* canvas) const
{
    return std::find(m_Canvases.begin(), m_Canvases.end(), canvas) != m_Canvases.end();
}

void CanvasManager::EnqueueRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    // Indexing creates the queue on first use; being a set, it holds a renderer once however often
    // it is queued.
    if (canvas)
        m_RenderQueues[canvas].insert(renderer);
}

void CanvasManager::DequeueRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    if (!canvas)
        return;
    auto it = m_RenderQueues.find(canvas);
    if (it != m_RenderQueues.end())
        it->second.erase(renderer);
}

// Queues hold plain pointers that the next sync calls through, so a renderer going away must leave
// each of them.
void CanvasManager::DequeueRendererEverywhere(CanvasRenderer* renderer)
{
    for (auto& [canvas, queue] : m_RenderQueues)
        queue.erase(renderer);
}

void CanvasManager::SyncQueuedRenderers(Canvas* canvas)
{
    if (!canvas)
        return;
    auto it = m_RenderQueues.find(canvas);
    if (it == m_RenderQueues.end())
        return;
    // Syncing queues nothing, so the set stays as it is while it is walked.
    for (CanvasRenderer* renderer : it->second)
        renderer->SyncToCanvas();
    it->second.clear();
}

size_t CanvasManager::GetQueuedRendererCount(Canvas* canvas) const
{
    auto it = m_RenderQueues.find(canvas);
    return it == m_RenderQueues.end() ? 0 : it->second.size();
}

void CanvasManager::UpdateCanvasRectTransforms()
{
    // A canvas's messages may change the list: it is copied first.
    const std::vector<Canvas*> canvases = m_Canvases;
    // Contains compares addresses only, so it can be asked about a canvas that was destroyed after
    // the copy was made.
    for (Canvas* canvas : canvases)
        if (Contains(canvas))
            canvas->UpdateCanvasRectTransform(false);
}

void CanvasManager::PlaceCanvasesInFrontOfCameras()
{
    const std::vector<Canvas*> canvases = m_Canvases;
    for (Canvas* canvas : canvases)
    {
        // Contains must be tested first: the render mode may be read only from a canvas still in
        // the list.
        if (!Contains(canvas) || canvas->GetRenderMode() != Canvas::kScreenSpaceCamera)
            continue;
        if (const int bits = canvas->PlaceInFrontOfCamera())
            canvas->GetGameObject().GetTransform().SendTransformChanged(bits);
    }
}

void SendWillRenderCanvases()
{
    // Without the managed runtime or the managed method, nothing is called and the caller simply
    // goes on.
    if (!GetMonoManager())
        return;
    ManagedCall call("ZarvoEngine.dll", "ZarvoEngine", "Canvas", "SendWillRenderCanvases");
    if (call.method)
        call.Invoke();
}
