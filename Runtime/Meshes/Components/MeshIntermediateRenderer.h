#pragma once
// A renderer without a game object that draws one sub-mesh of a mesh with one
// material at a matrix, for one frame or one camera's render (the scripts'
// Graphics.DrawMesh). Renderers come from two fixed-block pools and belong to
// the list they are added to, which destroys them when it is cleared.
//
//   AddMeshIntermediateRenderer(matrix, mesh, material, layer, true, true, 0,
//                               camera ? &camera->GetIntermediateRenderers() : nullptr);
//
// The renderer is in its mesh's user list: a mesh destroyed (or releasing its
// data) before the draw leaves the renderer drawing nothing. Main thread only.

#include "Runtime/CoreServices/Containers/ObjectUserList.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/RenderingCore/RendererBase.h"

#include <cstddef>

class IntermediateRenderers;
class Material;
class Mesh;

class MeshIntermediateRenderer : public RendererBase, public AssetUser
{
public:
    MeshIntermediateRenderer();
    ~MeshIntermediateRenderer() override;

    // From the renderers' pool; a renderer goes back to the pool it came from.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    // Sub-mesh indices outside the mesh's become 0, layers outside 0..31 become 0.
    void Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, Material* material, int layer,
                    bool castShadows, bool receiveShadows, int subMeshIndex);
    // Copies the block: later changes to the caller's block leave this draw alone.
    void SetPropertyBlock(const MaterialPropertyBlock& block);

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void UpdateTransformInfo() override {}
    int GetLayer() const override { return m_Layer; }
    // A renderer kept from frame to frame (a terrain's mesh trees) takes the layer of each frame.
    void SetLayer(int layer) { m_Layer = layer >= 0 && layer < 32 ? layer : 0; }
    float GetSortingFudge() const override { return 0.0f; }
    int GetMaterialCount() const override { return 1; }
    MaterialReference GetMaterial(int index) const override;
    int GetSubsetIndex(int) const override { return m_SubMeshIndex; }
    int GetStaticBatchIndex() const override { return 0; }
    int GetMeshID() const override { return 0; }

    Mesh* GetMesh() const { return m_Mesh; }
    int GetSubMeshIndex() const { return m_SubMeshIndex; }

    void OnAssetDeleted() override;

protected:
    // For the kind with a distance sorting order.
    static void* Allocate(size_t size, bool sorted);

private:
    ObjectUserList::Node m_MeshNode{this};
    Mesh* m_Mesh = nullptr;
    InstanceID m_Material = 0;
    int m_SubMeshIndex = 0;
    int m_Layer = 0;
    MaterialPropertyBlock m_Properties;
};

class MeshIntermediateRendererWithDistanceSortingOrder : public MeshIntermediateRenderer
{
public:
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    void SetDistanceSortingOrder(int16_t order) { m_DistanceSortingOrder = order; }
    int16_t GetDistanceSortingOrder() const override { return m_DistanceSortingOrder; }

private:
    int16_t m_DistanceSortingOrder = 0;
};

// Adds to list, or to the scene's list of the frame when list is null; the
// bounds are the mesh's (the zero box without a mesh). Null when there is no
// list to add to (no scene is loaded): nothing is queued.
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, Material* material,
                                                      int layer, bool castShadows, bool receiveShadows,
                                                      int subMeshIndex, IntermediateRenderers* list);
MeshIntermediateRenderer* AddMeshIntermediateRendererWithBounds(const Matrix4x4f& matrix, Mesh* mesh,
                                                                const AABB& localBounds, Material* material,
                                                                int layer, bool castShadows, bool receiveShadows,
                                                                int subMeshIndex, IntermediateRenderers* list);
MeshIntermediateRenderer* AddMeshIntermediateRendererWithDistanceSortingOrder(
    const Matrix4x4f& matrix, Mesh* mesh, int16_t distanceSortingOrder, const AABB& localBounds, Material* material,
    int layer, bool castShadows, bool receiveShadows, int subMeshIndex, IntermediateRenderers* list);
