#pragma once
// The canvas manager: the one list of canvases that render on their own (root
// canvases and nested canvases that override sorting), in rendering order,
// and the frame hooks through which the player loop drives them:
//
//   CanvasPreFrame        every canvas of the list sized to the screen or camera
//   CanvasCameraTargets   camera canvases placed in front of their cameras
//   CanvasSendWillRender  the scripts' Canvas.willRenderCanvases
//
// Within one render mode the list is ordered: overlays by sorting order
// (ascending, a newcomer after the canvases of its own order), camera canvases
// by plane distance (farthest first). Overlays come first, then camera
// canvases, then world-space ones. Made and destroyed with the Canvas class.

#include <cstddef>
#include <map>
#include <set>
#include <vector>

class Canvas;
class CanvasRenderer;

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

    // The frame steps (also the player loop's hooks).
    void UpdateCanvasRectTransforms();
    void PlaceCanvasesInFrontOfCameras();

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
