#pragma once
// TreeBinaryTree: a terrain's trees in a binary space partition whose leaves
// hold at most a few hundred trees each. The tree renderer walks it from the
// camera every frame: subtrees beyond the tree distance cost one distance
// test, leaves wholly in billboard range are drawn as one prebuilt mesh of
// camera-facing quads (sorted back to front for the camera's side of the
// leaf), and the trees of the other leaves are classified one by one as mesh
// trees or single billboards.
//
//   std::unique_ptr<TreeBinaryTree> root = TreeBinaryTree::Build(trees, position, size, 500);
//   TreeCullState state = ...;                 // distances and the frame's lists
//   TreeBinaryTree::Cull(state, root.get(), planes, cameraPosition, billboards);
//
// Main thread only (camera culling).

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <memory>
#include <vector>

class Mesh;
struct Plane;
class TreeBinaryTree;
class TreeDatabase;
class TreeImposterAtlas;

// What one cull reads and fills: the renderer's distances and its lists of the frame.
struct TreeCullState
{
    TreeDatabase* database = nullptr;
    // The cell rectangles the batches take their pictures from; may be null.
    const TreeImposterAtlas* atlas = nullptr;
    Vector3f terrainPosition = Vector3f(0, 0, 0);
    Vector3f terrainSize = Vector3f(0, 0, 0);
    float sqrTreeDistance = 0;
    float sqrBillboardStart = 0;
    std::vector<int>* meshTrees = nullptr;
    std::vector<TreeBinaryTree*>* batches = nullptr;
};

class TreeBinaryTree
{
public:
    explicit TreeBinaryTree(TreeDatabase& database);
    ~TreeBinaryTree();
    TreeBinaryTree(const TreeBinaryTree&) = delete;
    TreeBinaryTree& operator=(const TreeBinaryTree&) = delete;

    // A root of every tree, split until no leaf holds more than limit trees.
    static std::unique_ptr<TreeBinaryTree> Build(TreeDatabase& database, const Vector3f& position, const Vector3f& size,
                                                 int limit);
    static void Split(TreeBinaryTree& node, const Vector3f& position, const Vector3f& size, int limit);
    // Adds the database's last tree; false when its leaf is full (rebuild instead).
    static bool InsertLastTree(TreeBinaryTree& root, const Vector3f& position, const Vector3f& size, int limit);
    // Fills the state's mesh-tree and batch lists, the trees' temporary
    // distances, and billboards with the single billboards in the frustum.
    static void Cull(TreeCullState& state, TreeBinaryTree& node, const Plane planes[6], const Vector3f& camera,
                     std::vector<int>& billboards);
    // The quads of the listed trees; indices (6 per tree, in list order) only when asked.
    static void BuildBillboardMesh(Mesh& mesh, const TreeDatabase& database, const TreeImposterAtlas* atlas,
                                   const Vector3f& position, const Vector3f& size, const int* trees, size_t count,
                                   bool withIndices);
    // The leaf mesh's indices back to front for the camera sector (0 to 8).
    static void SortBatch(TreeBinaryTree& leaf, int sector);
    // An empty hidden, unsaved mesh for billboard quads; null when none can be made.
    static Mesh* CreateBillboardMesh(const char* name);

    // The camera's sector around a box: 4 inside its horizontal extent.
    static int CameraSector(const AABB& bounds, const Vector3f& camera);
    static Vector3f WorldPosition(const TreeDatabase& database, int tree, const Vector3f& position,
                                  const Vector3f& size);
    static AABB WorldBounds(const TreeDatabase& database, int tree, const Vector3f& position, const Vector3f& size);

    bool IsLeaf() const { return !m_Left; }
    const std::vector<int>& GetInstances() const { return m_Instances; }
    const std::vector<int>& GetPrototypes() const { return m_Prototypes; }
    const AABB& GetBounds() const { return m_Bounds; }
    Mesh* GetBillboardMesh() const { return m_BillboardMesh; }
    int GetSortedSector() const { return m_SortedSector; }
    int GetBatchState() const { return m_BatchState; }
    void SetBatchState(int state) { m_BatchState = state; }
    // Destroys the batch mesh (state 0).
    void ReleaseBatch();
    const TreeBinaryTree* GetLeft() const { return m_Left.get(); }
    const TreeBinaryTree* GetRight() const { return m_Right.get(); }
    // Leaves in walk order (tests and tools).
    void CollectLeaves(std::vector<const TreeBinaryTree*>& out) const;

private:
    void RecomputeBoundsAndPrototypes(const Vector3f& position, const Vector3f& size);
    void DrawBatch(TreeCullState& state);

    TreeDatabase& m_Database;
    std::vector<int> m_Instances;
    AABB m_Bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    Mesh* m_BillboardMesh = nullptr;
    int m_SortedSector = -1;
    int m_Sector = 0;
    int m_BatchState = 0;
    float m_Plane[4] = {0, 0, 0, 0};
    std::vector<int> m_Prototypes;
    std::unique_ptr<TreeBinaryTree> m_Left;
    std::unique_ptr<TreeBinaryTree> m_Right;
};
