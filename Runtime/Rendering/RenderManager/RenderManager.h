#pragma once
// The render manager: the process-wide registry of enabled cameras, kept in two
// lists ascending by depth (cameras that draw to the screen, and those that
// draw into a render texture), the current camera, the window rect and the
// per-camera renderables. Each frame the player loop renders the off-screen
// cameras, then the on-screen ones:
//
//   GetRenderManager().RenderOffscreenCameras();
//   GetRenderManager().RenderCameras();
//
// Cameras enabled or disabled while a pass runs join or leave after it, so the
// list being walked never changes under the walk. Graphics settings' class
// callbacks create and destroy it. Main thread only.

#include <list>
#include <map>
#include <vector>

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlatformServices/Math/RectInt.h"
#include "Runtime/Rendering/Camera/Camera.h"

class CameraRenderable;
class MonoBehaviour;

class RenderManager
{
public:
    typedef std::list<PPtr<Camera>> CameraContainer;

    RenderManager();
    ~RenderManager();

    // A camera was enabled, disabled or changed its target.
    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
    void ApplyPendingCameraChanges();

    void RenderOffscreenCameras();
    void RenderCameras();

    const CameraContainer& GetOnscreenCameras() const { return m_Cameras; }
    const CameraContainer& GetOffscreenCameras() const { return m_OffscreenCameras; }

    Camera* GetCurrentCameraPtr() const { return m_CurrentCamera.Get(); }
    void SetCurrentCamera(Camera* camera) { m_CurrentCamera = camera; }

    const Rectf& GetWindowRect() const { return m_WindowRect; }
    // Stores the window's rect and lets the on-screen cameras follow it.
    void SetWindowRect(const Rectf& rect);

    const RectInt& GetCurrentViewPort() const { return m_CurrentViewPort; }
    void SetCurrentViewPort(const RectInt& viewport) { m_CurrentViewPort = viewport; }

    // Renderables drawn per camera, by render queue; equal queues keep their order.
    void AddCameraRenderable(CameraRenderable* renderable, int queue);
    void RemoveCameraRenderable(CameraRenderable* renderable);
    const std::multimap<int, CameraRenderable*>& GetCameraRenderables() const { return m_Renderables; }

    bool IsRendering() const { return m_InsideRenderPass; }

    // Script behaviours with "OnRenderObject", called after each camera rendered.
    void AddOnRenderObject(MonoBehaviour& behaviour);
    void RemoveOnRenderObject(MonoBehaviour& behaviour);
    void InvokeOnRenderObject();

private:
    void RenderCameraList(const CameraContainer& cameras, bool onScreen);
    void RemoveCameraReference(const PPtr<Camera>& camera);
    static void RemoveFrom(CameraContainer& container, Camera* camera);

    PPtr<Camera> m_CurrentCamera;
    CameraContainer m_Cameras;
    CameraContainer m_OffscreenCameras;
    CameraContainer m_CamerasToAdd;
    CameraContainer m_CamerasToRemove;
    bool m_InsideRenderPass;
    Rectf m_WindowRect;
    RectInt m_CurrentViewPort;
    std::multimap<int, CameraRenderable*> m_Renderables;
    std::vector<InstanceID> m_OnRenderObject;
};

// Made by graphics settings' class initialisation; null before and after.
void CreateRenderManager();
void DestroyRenderManager();
RenderManager& GetRenderManager();
RenderManager* GetRenderManagerPtr();

// Draws every pass of every loaded shader once, for each of its keyword
// combinations, so the device compiles them before a frame needs them.
void WarmupAllShaders();
