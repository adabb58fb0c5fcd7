#pragma once
// TreeRenderer: the trees of one terrain for one camera. Near trees are drawn
// with their prototype's mesh and materials, bent by the wind zones; far ones
// as camera-facing billboards whose pictures come from the TreeImposterAtlas;
// in a band between the two, mesh trees are squashed toward a flat shape so
// that they blend into their billboard. Trees beyond the tree distance are
// not drawn.
//
//   TreeRenderer trees(database, terrainPosition, lightmapIndex);
//   trees.Render(camera, lights, 50, 5000, 5, 50, layer);  // billboards queued, mesh trees listed
//   trees.CollectTreeRenderers(nodes, bounds);             // the camera's culling takes the mesh trees
//
// The per-tree mesh renderers are made once per build, in an arena of 8 KiB
// chunks, and reused every frame: only their property blocks change. They
// are not queued; the camera's culling reaches them through its list 4.
// Main thread only, inside camera culling.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Terrain/TreeBinaryTree.h"

#include <memory>
#include <vector>

class Camera;
class Light;
class Material;
class Mesh;
class MeshIntermediateRenderer;
class TreeDatabase;
class TreeImposterAtlas;

class TreeRenderer
{
public:
    static constexpr int kLeafLimit = 500;
    static constexpr size_t kArenaChunkSize = 8 * 1024;

    TreeRenderer(TreeDatabase& database, const Vector3f& position, int lightmapIndex);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    // One frame for the camera; maximumFullLODCount is not used.
    void Render(Camera& camera, const std::vector<Light*>& lights, float billboardDistance, float treeDistance,
                float crossFadeLength, int maximumFullLODCount, int layer);
    // Appends this frame's mesh trees' render nodes and their world bounds.
    void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) const;
    // The database's last tree, added to the partition (rebuilt when its leaf is full).
    void InsertLastTree();
    void Rebuild(int leafLimit);
    void SetLightmapIndex(int index) { m_LightmapIndex = index; }

    // Inert: no prototype has a material; it draws nothing and does nothing.
    bool IsInert() const { return m_Database == nullptr; }
    TreeImposterAtlas* GetAtlas() const { return m_Atlas.get(); }
    const TreeBinaryTree* GetTree() const { return m_Root.get(); }
    Material* GetBillboardMaterial() const;
    const std::vector<int>& GetMeshTrees() const { return m_MeshTrees; }
    const std::vector<TreeBinaryTree*>& GetBatches() const { return m_Batches; }
    Mesh* GetIndividualBillboardMesh() const { return m_BillboardMesh; }
    size_t GetRenderNodeCount() const { return m_Nodes.size(); }
    const SceneNode& GetRenderNode(size_t index) const { return m_Nodes[index]; }
    // The tree's first render node and count (-1 and 0 without any).
    void GetTreeRange(int tree, int& first, int& count) const;
    float GetSqrTreeDistance() const { return m_SqrTreeDistance; }
    float GetCrossFadeLength() const { return m_CrossFadeLength; }
    float GetSqrBillboardStart() const { return m_SqrBillboardStart; }
    size_t GetArenaChunkCount() const { return m_Arena.size(); }

    // The fade factor of a mesh tree at squared horizontal distance d2.
    static float FadeFactor(float billboardDistance, float crossFadeLength, float d2);
    // The bend matrix and wind of a box under the wind zones, for a bend amount, at a time.
    static void ComputeBending(const AABB& box, float bendAmount, float time, Matrix4x4f& bend, Vector4f& wind);

private:
    struct TreeRange
    {
        int first = -1;
        int count = 0;
    };

    void CreateMeshRenderers(int tree);
    void DestroyMeshRenderers();
    void* ArenaAllocate(size_t size);
    void SetupBillboardProperties(const Camera& camera);
    void SetLights(const std::vector<Light*>& lights) const;

    TreeDatabase* m_Database = nullptr;
    InstanceID m_BillboardMaterial = 0;
    // Holds the billboard camera values every billboard draw shares.
    struct PropertyBlocks;
    std::unique_ptr<PropertyBlocks> m_Properties;
    Vector3f m_TerrainSize = Vector3f(0, 0, 0);
    Vector3f m_TerrainPosition = Vector3f(0, 0, 0);
    std::unique_ptr<TreeBinaryTree> m_Root;
    float m_SqrTreeDistance = 0;
    float m_CrossFadeLength = 0;
    float m_SqrBillboardStart = 0;
    int m_LightmapIndex = -1;
    Mesh* m_BillboardMesh = nullptr;
    std::vector<int> m_MeshTrees;
    std::vector<TreeBinaryTree*> m_Batches;
    std::unique_ptr<TreeImposterAtlas> m_Atlas;
    std::vector<std::unique_ptr<unsigned char[]>> m_Arena;
    size_t m_ArenaUsed = kArenaChunkSize;
    std::vector<MeshIntermediateRenderer*> m_Renderers;
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
    std::vector<TreeRange> m_Ranges;
};
