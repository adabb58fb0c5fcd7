#pragma once
// The height field of one terrain for one camera: the level-of-detail tree,
// the terrain's splat materials, and the device buffers of the drawn patches,
// recycled through a free list. Each frame the owner (the per-camera cache)
// chooses the level of detail, constrains it with the neighbours, then
// Render queues one QuadTreeNodeRenderer per drawn patch and material into
// the camera's intermediate renderers; the node renderer fills its buffer
// on first draw and draws the patch's strip.
//
//   TerrainRenderer renderer(data, position, -1);
//   renderer.ComputeLOD(view, 0, 5.0f, 1000.0f);
//   renderer.EnforceNeighbourConstraints();
//   renderer.Render(&camera.GetIntermediateRenderers(), layer, true, nullptr);
//
// Main thread only.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Terrain/TerrainQuadTree.h"

#include <cstddef>
#include <memory>
#include <vector>

class IntermediateRenderers;
class Material;
class SplatMaterialSet;
class TerrainData;
class VBO;

class TerrainRenderer
{
public:
    TerrainRenderer(TerrainData& data, const Vector3f& position, int lightmapIndex);
    ~TerrainRenderer();
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    void SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom);
    void SetLightmapIndex(int index) { m_LightmapIndex = index; }
    int GetLightmapIndex() const { return m_LightmapIndex; }

    void ComputeLOD(const TerrainLODView& view, int finestLevel, float pixelError, float basemapDistance);
    void EnforceNeighbourConstraints() { m_Tree.EnforceNeighbourConstraints(); }
    // Queues the drawn patches into list (null: the scene's own list).
    void Render(IntermediateRenderers* list, int layer, bool castShadows, Material* materialTemplate);

    void RecomputeErrors();
    void RecomputeBounds();
    // After an immediate height edit: new materials, a new tree, the buffers kept for reuse.
    void ReloadAll();
    // The device goes away: every buffer deleted, every patch rebuilt on its next draw.
    void UnloadVertexBuffers();

    TerrainQuadTree& GetTree() { return m_Tree; }
    const TerrainQuadTree& GetTree() const { return m_Tree; }
    TerrainData* GetData() const;
    const Vector3f& GetPosition() const { return m_Position; }
    size_t GetFreeBufferCount() const { return m_FreeBuffers.size(); }

    // For the node renderers: a buffer from the free list, else a new one (null without a device).
    VBO* TakeBuffer();
    // The patch's vertices and strip into its buffer, as its dirty bits ask.
    void FillNode(TerrainQuadTreeNode& node);

private:
    class FreeListVisitor;
    void QueueNode(TerrainQuadTreeNode& node);
    void DeleteFreeBuffers();

    PPtr<TerrainData> m_Data;
    Vector3f m_Position;
    int m_LightmapIndex;
    TerrainQuadTree m_Tree;
    std::unique_ptr<SplatMaterialSet> m_Materials;
    std::vector<VBO*> m_FreeBuffers;
    TerrainRenderer* m_Neighbors[4] = {nullptr, nullptr, nullptr, nullptr};

    // This frame's inputs to the queued node renderers.
    IntermediateRenderers* m_List = nullptr;
    int m_Layer = 0;
    bool m_CastShadows = false;
    Material* m_BaseMapMaterial = nullptr;
    Material* const* m_PassMaterials = nullptr;
    int m_PassCount = 0;
};

// Draws one patch of a TerrainRenderer with one material for one frame; from
// the "QuadTreeNodeRenderer" pool, destroyed by the list it is added to.
class QuadTreeNodeRenderer : public RendererBase
{
public:
    QuadTreeNodeRenderer();
    ~QuadTreeNodeRenderer() override;

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, Material* material, int layer,
                    bool castShadows, bool receiveShadows);
    void Setup(TerrainRenderer* terrain, TerrainQuadTreeNode* node)
    {
        m_Terrain = terrain;
        m_Node = node;
    }

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void UpdateTransformInfo() override {}
    int GetLayer() const override { return m_Layer; }
    float GetSortingFudge() const override { return 0.0f; }
    int GetMaterialCount() const override { return 1; }
    MaterialReference GetMaterial(int index) const override;
    int GetSubsetIndex(int) const override { return 0; }
    int GetStaticBatchIndex() const override { return 0; }
    int GetMeshID() const override { return 0; }

    TerrainQuadTreeNode* GetNode() const { return m_Node; }

private:
    TerrainRenderer* m_Terrain = nullptr;
    TerrainQuadTreeNode* m_Node = nullptr;
    InstanceID m_Material = 0;
    int m_Layer = 0;
};
