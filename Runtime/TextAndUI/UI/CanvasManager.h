#pragma once
// The canvas manager: the one list of canvases that render on their own (root
// canvases and nested canvases that override sorting), in rendering order,
// and the frame hooks through which the player loop drives them:
//
//   CanvasPreFrame        every canvas of the list sized to the screen or camera
//   CanvasCameraTargets   camera canvases placed in front of their cameras
//   CanvasSendWillRender  the scripts' Canvas.willRenderCanvases
//   CanvasWorldSpacePass  world-space canvases handed to every camera (one-frame mesh draws)
//   CanvasScreenCameraPass camera canvases handed to their cameras
//   CanvasRenderOverlays  overlay canvases drawn over the frame, after the cameras
//
// "zarvo_GUIZTestMode", the UI shaders' depth test, is 8 (always) while
// overlays draw and 4 (less or equal) while canvases go to cameras.
//
// Within one render mode the list is ordered: overlays by sorting order
// (ascending, a newcomer after the canvases of its own order), camera canvases
// by plane distance (farthest first). Overlays come first, then camera
// canvases, then world-space ones. Made and destroyed with the Canvas class.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class Camera;
class Canvas;
class CanvasRenderer;
struct CanvasBatchSet;

class CanvasManager
{
public:
    void AddCanvas(Canvas* canvas);
    void RemoveCanvas(Canvas* canvas);
    void SortCanvases();
    // The canvas's index, or the list's length when it is not listed.
    int GetRenderOrder(const Canvas* canvas) const;
    const std::vector<Canvas*>& GetCanvases() const { return m_Canvases; }
    bool Contains(const Canvas* canvas) const;

    // Renderers waiting to hand their changes to their canvas.
    void EnqueueRenderer(Canvas* canvas, CanvasRenderer* renderer);
    void DequeueRenderer(Canvas* canvas, CanvasRenderer* renderer);
    size_t GetQueuedRendererCount(Canvas* canvas) const;
    void DequeueRendererEverywhere(CanvasRenderer* renderer);
    // The queued renderers copy their changes into their elements.
    void SyncQueuedRenderers(Canvas* canvas);

    // The frame steps (also the player loop's hooks).
    void UpdateCanvasRectTransforms();
    void PlaceCanvasesInFrontOfCameras();
    void RenderOverlays();
    void RenderOverlay(Canvas& canvas);
    // Every world-space canvas (to every camera: no camera) or every camera canvas (to its own).
    void EmitWorldSpaceCanvases();
    void EmitCameraCanvases();
    // A camera's own render: its camera canvases and every world-space canvas, into its list.
    void EmitCanvasesForCamera(Camera& camera);
    void EmitCanvas(Canvas& canvas, Camera* camera, uint16_t& counter);

private:
    std::vector<Canvas*> m_Canvases;
    std::map<Canvas*, std::set<CanvasRenderer*>> m_RenderQueues;
};

// Null outside the Canvas class's lifetime.
CanvasManager* GetCanvasManager();
void CreateCanvasManager();
void DestroyCanvasManager();
// Calls the scripts' Canvas.SendWillRenderCanvases (nothing without scripts).
void SendWillRenderCanvases();
// Draws sub-mesh i of the batch set with every pass of its material that has no light mode.
void DrawCanvasBatch(const CanvasBatchSet& entry, int subMesh);
// The UI shaders' depth test.
void SetGUIZTestMode(float mode);
