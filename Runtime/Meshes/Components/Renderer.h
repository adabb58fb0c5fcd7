#pragma once
// Renderer: the abstract base of the components that draw (mesh, skinned,
// sprite, particle renderers ...). A Renderer is at the same time the
// RendererBase culling and the render loops see. It keeps the stored fields
// every renderer shares (materials, static-batch subsets, lightmap, sorting
// layer and order), its registration in the scene renderer registry, the
// transform it draws with and its own material property block.
//
// Registration is deferred: enabling, activating or loading a renderer links
// it into a pending list, and UpdateAllRenderersForFrame (once per frame,
// before the cameras) registers every renderer that is enabled, visible and
// active. Removal is immediate.
//
//   renderer->SetMaterialCount(2);
//   renderer->SetMaterial(PPtr<Material>(material), 1);
//   renderer->SetSortingOrder(-1);                 // sort key = order << 16 | layer value
//   UpdateAllRenderersForFrame();                  // registered (GetSceneHandle() >= 0)
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <string>

class Material;
class Transform;

class Renderer : public Component, public RendererBase
{
    REGISTER_DERIVED_CLASS(Renderer, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Renderer(MemoryLabel label, ObjectCreationMode mode, RendererType type = kRendererUnknown);

    static void InitializeClass();
    static void CleanupClass();

    // ---- Object and Component operations.
    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    // A renderer made at run time starts with one (empty) material slot.
    void ResetForNewInstance() override;
    void SetTransformChangeInterest(uint32_t mask) override;
    void Deactivate(DeactivationMode mode) override;

    // ---- What Renderer adds, in slot order.
    // Refreshes m_TransformInfo.localAABB; nothing here.
    virtual void UpdateLocalAABB();
    virtual void SetSubsetIndex(int materialIndex, int subsetIndex);
    virtual void UpdateSceneRegistration();

    // ---- RendererBase operations.
    void UpdateTransformInfo() override;
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    int GetLayer() const override;
    int GetMaterialCount() const override { return static_cast<int>(m_Materials.size()); }
    MaterialReference GetMaterial(int index) const override;
    int GetSubsetIndex(int materialIndex) const override;
    void SetSceneHandle(int handle) override { m_SceneHandle = handle; }

    // ---- Scene registration.
    bool GetEnabled() const { return m_Enabled != 0; }
    void SetEnabled(bool enabled);
    // Whether the renderer has anything to draw (derived classes decide).
    void SetVisible(bool visible);
    bool GetVisible() const { return m_Visible; }
    int GetSceneHandle() const override { return m_SceneHandle; }
    bool IsInScene() const { return m_SceneHandle != -1; }
    void SetPendingSceneUpdate(bool pending);
    bool IsPendingSceneUpdate() const { return m_PendingNode.IsInList(); }
    // Registers or drops every renderer whose state changed since the last pass.
    static void ProcessPendingSceneUpdates();
    // The renderers that refresh themselves before the next pass (UpdateRenderer),
    // oldest first; each leaves the list when its turn comes.
    void SetInUpdateList(bool inList);
    bool IsInUpdateList() const { return m_UpdateNode.IsInList(); }
    static void ProcessUpdateList();
    // This renderer's refresh in that pass; here its scene registration.
    virtual void UpdateRenderer();
    void UpdateSceneInfo();
    void UpdateLODInfo();
    void BoundsChanged();
    void TransformChanged(int changeMask);

    // ---- Transform.
    // Its GameObject's, or for a statically batched renderer its batch root's
    // (the class-wide identity transform when that root, or the GameObject, is missing).
    Transform& GetTransform();
    Matrix4x4f GetLocalToWorldMatrix();
    Matrix4x4f GetWorldToLocalMatrix();
    Vector3f GetLightProbeInterpolationPosition(const Vector3f& boundsCenter) override;

    // ---- Materials and subsets.
    PPtr<Material> GetMaterialPPtr(int index) const;
    // An index at or beyond the count logs an error and changes nothing.
    void SetMaterial(PPtr<Material> material, int index);
    void SetMaterialCount(int count);
    // This renderer's own copy of the material at index (made on first use).
    Material* GetMaterialInstance(int index, bool allowInEditMode);
    void ClearSubsetIndices();
    const dynamic_array<UInt32>& GetSubsetIndices() const { return m_SubsetIndices; }
    bool IsPartOfStaticBatch() const { return !m_SubsetIndices.empty(); }
    PPtr<Transform> GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    void SetStaticBatchRoot(PPtr<Transform> root) { m_StaticBatchRoot = root; }

    // ---- Lightmaps, light probes and sorting.
    void SetLightmapTilingOffset(const Vector4f& value);
    bool GetUseLightProbes() const override { return m_UseLightProbes; }
    void SetUseLightProbes(bool value) { m_UseLightProbes = value; }
    PPtr<Transform> GetLightProbeAnchor() const { return m_LightProbeAnchor; }
    void SetLightProbeAnchor(PPtr<Transform> anchor) { m_LightProbeAnchor = anchor; }
    int GetSortingLayerUserID() const;
    void SetSortingLayerUserID(int id);
    std::string GetSortingLayerName() const;
    void SetSortingLayerName(const std::string& name);
    UInt32 GetSortingLayerID() const { return m_SortingLayerID; }
    int GetSortingLayerValue() const { return m_SortingLayer; }
    SInt16 GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(SInt16 order);

    // ---- The renderer's own property block.
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    void ClearPropertyBlock();
    void GetPropertyBlock(MaterialPropertyBlock& out) const;
    MaterialPropertyBlock& GetOrCreateCustomProperties();

protected:
    ~Renderer() override;
    // Unregisters and tells a visible renderer it became invisible.
    void RemoveFromScene();
    bool ShouldBeInScene() const;
    // Subset indices follow the material count: cut, or grown with entry i = i.
    void FixSubsetIndices();
    void UpdateSortKey();

    bool m_Enabled;
    bool m_Visible;
    bool m_UseLightProbes;
    SInt16 m_SortingLayer;
    SInt16 m_SortingOrder;
    UInt32 m_SortingLayerID;
    int m_SceneHandle;
    dynamic_array<PPtr<Material>> m_Materials;
    dynamic_array<UInt32> m_SubsetIndices;
    PPtr<Transform> m_StaticBatchRoot;
    PPtr<Transform> m_LightProbeAnchor;
    IntrusiveListNode<Renderer> m_PendingNode;
    IntrusiveListNode<Renderer> m_UpdateNode;
};

// Once per frame before the cameras render: the renderers' pending registrations.
void UpdateAllRenderersForFrame();
// The scene registry's end of frame: became-invisible notifications and the
// frame's intermediate renderers dropped.
void SceneRendererEndOfFrame();
