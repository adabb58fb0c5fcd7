#pragma once
// Canvas: the root of a tree of user-interface elements. It decides how the
// tree reaches the screen (the render mode), sizes the RectTransform of a root
// canvas to the screen or to a camera's view, and holds the settings its
// nested canvases take from it:
//
//   canvas->SetRenderMode(Canvas::kScreenSpaceOverlay);  // covers the screen, in pixels
//   canvas->SetScaleFactor(2.0f);                        // two pixels per canvas unit
//   Canvas* root = nested->GetRootCanvas();              // whose settings count
//
// A canvas inside another canvas's hierarchy is nested in the nearest enabled
// canvas above it, unless it overrides sorting: then, like a root canvas, it
// is one of the canvas manager's own (CanvasManager.h). Effective values (the
// render mode, camera, scale factor) are always the root's.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/TextAndUI/UI/CanvasBatching.h"
#include "Runtime/TextAndUI/UI/CanvasElementList.h"

#include <vector>

class Camera;
class Material;
class RectTransform;

class Canvas : public Behaviour
{
    REGISTER_DERIVED_CLASS(Canvas, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RenderMode
    {
        kScreenSpaceOverlay = 0,
        kScreenSpaceCamera = 1,
        kWorldSpace = 2,
    };

    Canvas(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- Effective values (the root canvas's).
    Canvas* GetRootCanvas();
    // The root's mode; a camera canvas whose camera is gone counts as an overlay.
    int GetRenderMode();
    PPtr<Camera> GetWorldCameraPPtr();
    // The root's camera when it is alive.
    Camera* GetWorldCamera();
    float GetScaleFactor();
    float GetReferencePixelsPerUnit();
    bool GetPixelPerfect();
    // This canvas when it overrides sorting or is a root, else its parent's sorting root.
    Canvas* GetSortingRoot();
    // In pixels: a camera canvas's viewport, else the screen.
    Rectf GetPixelRect();
    bool IsRootCanvas() const { return m_ParentCanvas == nullptr; }
    int GetRenderOrder();
    // The root canvas transform's matrices.
    Matrix4x4f GetCanvasMatrix();
    Matrix4x4f GetRootLocalToWorld();

    // ---- Stored values.
    int GetStoredRenderMode() const { return m_RenderMode; }
    PPtr<Camera> GetStoredCamera() const { return m_Camera; }
    float GetStoredScaleFactor() const { return m_ScaleFactor; }
    float GetStoredReferencePixelsPerUnit() const { return m_ReferencePixelsPerUnit; }
    bool GetStoredPixelPerfect() const { return m_PixelPerfect; }
    bool GetOverridePixelPerfect() const { return m_OverridePixelPerfect; }
    bool GetReceivesEvents() const { return m_ReceivesEvents; }
    float GetPlaneDistance() const { return m_PlaneDistance; }
    unsigned GetSortingLayerID() const { return m_SortingLayerID; }
    int GetSortingOrder() const { return m_SortingOrder; }
    int GetSortingLayerValue() const { return m_SortingLayerValue; }
    bool GetOverrideSorting() const { return m_OverrideSorting; }
    Canvas* GetParentCanvas() const { return m_ParentCanvas; }
    const std::vector<Canvas*>& GetNestedCanvases() const { return m_NestedCanvases; }
    bool IsHierarchyDirty() const { return m_HierarchyDirty; }
    bool AreBatchesDirty() const { return m_BatchesDirty; }
    bool IsBoundsDirty() const { return m_BoundsDirty; }
    void SetHierarchyDirty() { m_HierarchyDirty = true; }
    void SetBatchesDirty() { m_BatchesDirty = true; }

    // ---- Setters (the ones marked "root" act on the root canvas).
    void SetRenderMode(int mode);                 // root
    void SetWorldCamera(PPtr<Camera> camera);     // root
    void SetPlaneDistance(float distance);
    void SetScaleFactor(float factor);            // root
    void SetReferencePixelsPerUnit(float value);  // root
    void SetPixelPerfect(bool value);
    void SetOverridePixelPerfect(bool value) { m_OverridePixelPerfect = value; }
    void SetReceivesEvents(bool value) { m_ReceivesEvents = value; }
    void SetOverrideSorting(bool value);
    void SetSortingOrder(int order);
    // Ignored on an overlay canvas; an unknown ID becomes the default layer's (0).
    void SetSortingLayerID(int id);
    EngineString GetSortingLayerName() const;
    void SetSortingLayerName(const EngineString& name);

    // ---- Linking and layout.
    void RelinkToParentCanvas();
    void OnCanvasTransformChanged(int mask);
    // Sizes a root overlay or camera canvas (and its nested canvases, which keep theirs).
    void UpdateCanvasRectTransform(bool placeCamera);
    // Puts a camera canvas at its plane distance in front of its camera; change-mask bits.
    int PlaceInFrontOfCamera();
    void ValidateCanvas();

    // The alpha the canvas's groups give it (CanvasGroup.h).
    float GetCanvasGroupAlpha();

    // ---- Elements and batches (CanvasElementList.h, CanvasBatching.h).
    CanvasElementList& GetElementList() { return m_Elements; }
    const CanvasBatchMap& GetBatches() const { return m_Batches; }
    float GetOrderInParent() const { return m_OrderInParent; }
    // Only while hierarchy dirty: every canvas renderer below, in hierarchy order.
    void RebuildElementList();
    // Numbers the renderers of this canvas and its nested canvases from counter on.
    void AssignRenderOrder(int& counter);
    // The frame's update: elements rebuilt, queued renderers synced, batches rebuilt when dirty;
    // whether any batch exists.
    bool UpdateCanvasBatches();
    // In the root canvas's local space, with the nested canvases'.
    const MinMaxAABB& GetCanvasBounds();
    const MinMaxAABB& GetRootCanvasBounds() { return GetRootCanvas()->GetCanvasBounds(); }
    void MarkBoundsDirty() { MarkBoundsDirtyUpwards(); }

    // "UI/Default" and "UI/Default Font", made on first use; null without the shader.
    static Material* GetDefaultCanvasMaterial();
    static Material* GetDefaultCanvasTextMaterial();

protected:
    ~Canvas() override;

private:
    void OnCanvasEnabled();
    void OnCanvasDisabled();
    void RecomputeCanvasMatrix();
    void SendDimensionsChangeToHierarchy();
    void MarkBoundsDirtyUpwards();
    void LeaveNestedList();
    RectTransform* GetRectTransform() const;

    int m_RenderMode;
    PPtr<Camera> m_Camera;
    Matrix4x4f m_CanvasMatrix;
    bool m_BatchesDirty;
    bool m_HierarchyDirty;
    Canvas* m_ParentCanvas;
    float m_OrderInParent;
    float m_ScaleFactor;
    float m_ReferencePixelsPerUnit;
    bool m_PixelPerfect;
    bool m_OverridePixelPerfect;
    bool m_ReceivesEvents;
    float m_PlaneDistance;
    unsigned m_SortingLayerID;
    SInt16 m_SortingOrder;
    bool m_OverrideSorting;
    bool m_BoundsDirty;
    SInt16 m_SortingLayerValue;
    std::vector<Canvas*> m_NestedCanvases;
    CanvasElementList m_Elements;
    CanvasBatchMap m_Batches;
    MinMaxAABB m_Bounds;
};

// The nested canvases' drawing order (a strict less-than).
bool OrderNestedCanvases(Canvas* a, Canvas* b);
