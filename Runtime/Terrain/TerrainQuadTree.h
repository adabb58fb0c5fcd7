#pragma once
// The level-of-detail tree of one terrain for one camera: one node per patch
// of the heightmap's hierarchy, in its patch order (finest level first, the
// root last). Each frame ComputeLOD chooses the drawn nodes from the camera
// distance against each patch's error scaled to pixels, then, once every
// terrain of the frame has chosen, EnforceNeighbourConstraints splits coarse
// nodes until no drawn node meets a drawn one two levels coarser, also across
// the neighbouring terrains, so that the stitched strips close every crack.
// UpdateDrawnNodes then turns the choice into per-node work: the stitch mask
// each drawn node needs and whether its vertices or indices must be rebuilt,
// and which nodes stopped being drawn (their buffers go back to the caller).
//
//   TerrainQuadTree tree;
//   tree.Build(heightmap, terrainPosition);
//   tree.ComputeLOD(view, finestLevel, pixelError, basemapDistance);
//   tree.EnforceNeighbourConstraints();
//   tree.UpdateDrawnNodes(visitor);
//
// Plain data: no device, no objects; main thread only.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>
#include <vector>

class Heightmap;

// What level of detail needs of a camera.
struct TerrainLODView
{
    Vector3f position;
    float fieldOfView = 60.0f; // vertical, degrees
    float nearClip = 0.3f;
    float viewportHeight = 1.0f; // pixels
};

enum TerrainNodeState : int
{
    kTerrainNodeUnused = 0, // covered by an ancestor
    kTerrainNodeSplit = 1,  // its children are used
    kTerrainNodeDrawn = 2,
};

enum TerrainNodeFlags : std::uint8_t
{
    kTerrainNodeNear = 1,          // inside the base-map distance: drawn with the splat passes
    kTerrainNodeVerticesDirty = 2,
    kTerrainNodeIndicesDirty = 4,
};

struct TerrainQuadTreeNode
{
    // The node's geometry while it is drawn; owned by whoever draws the tree.
    void* vertexBuffer = nullptr;
    // First index, index count, primitive type, first vertex, vertex count.
    int drawRecord[5] = {0, 0, 0, 0, 0};
    AABB localBounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    int stitchMask = -1;
    float maximumError = 1.0f;
    int state = kTerrainNodeUnused;
    int previousState = kTerrainNodeUnused;
    int x = 0, y = 0, level = 0;
    AABB worldBounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    std::uint8_t flags = 0;
};

// What UpdateDrawnNodes reports, node by node.
class TerrainQuadTreeVisitor
{
public:
    virtual ~TerrainQuadTreeVisitor() = default;
    // A node drawn this frame, its dirty bits and stitch mask up to date; a
    // newly drawn one has already lost its old buffer through ReleaseBuffer.
    virtual void DrawNode(TerrainQuadTreeNode& node) = 0;
    // The node's buffer is no longer needed (the node is left without one).
    virtual void ReleaseBuffer(void* vertexBuffer) = 0;
};

class TerrainQuadTree
{
public:
    // Neighbour directions, as the stitch mask's bits 0 to 3.
    enum Direction { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

    // From the heightmap's patch errors and bounds; position is the terrain's corner.
    void Build(const Heightmap& heightmap, const Vector3f& position);
    // The same from plain arrays in patch order (4^levels + ... + 1 entries each).
    void Build(int levels, const float* errors, const AABB* localBounds, const Vector3f& position);
    // Reloads the errors only (after a deferred height edit was recomputed).
    void RecomputeErrors(const Heightmap& heightmap);
    // Reloads the world bounds only.
    void RecomputeBounds(const Heightmap& heightmap, const Vector3f& position);

    // Left (lower x), top (higher z), right (higher x), bottom (lower z); null where none.
    // The constraint splits nodes of a neighbour too.
    void SetNeighbors(TerrainQuadTree* left, TerrainQuadTree* top, TerrainQuadTree* right, TerrainQuadTree* bottom);

    void ComputeLOD(const TerrainLODView& view, int finestLevel, float pixelError, float basemapDistance);
    void EnforceNeighbourConstraints();
    // Walks the tree from the root: updates masks and dirty bits of the drawn
    // nodes, gives back the buffers of nodes no longer drawn, and copies each
    // node's state into its previous state.
    void UpdateDrawnNodes(TerrainQuadTreeVisitor& visitor);
    // Every buffer back to the visitor, every state 0 (before a rebuild).
    void ReleaseAll(TerrainQuadTreeVisitor& visitor);
    // Every buffer back, every node's geometry marked dirty (a lost device).
    void ReleaseBuffersAndMarkDirty(TerrainQuadTreeVisitor& visitor);

    int GetLevels() const { return m_Levels; }
    int GetNodeCount() const { return int(m_Nodes.size()); }
    // Null outside this tree.
    TerrainQuadTreeNode* GetNode(int x, int y, int level);
    const TerrainQuadTreeNode* GetNode(int x, int y, int level) const;
    std::vector<TerrainQuadTreeNode>& GetNodes() { return m_Nodes; }
    const std::vector<TerrainQuadTreeNode>& GetNodes() const { return m_Nodes; }
    const TerrainQuadTreeNode& GetRoot() const { return m_Nodes.back(); }
    float GetErrorScale() const { return m_ErrorScale; }
    // The stitch mask a drawn node needs this frame: a bit per direction whose
    // same-level neighbour is missing or not covered by a coarser node.
    int ComputeStitchMask(const TerrainQuadTreeNode& node) const;

private:
    struct Found
    {
        TerrainQuadTree* tree;
        TerrainQuadTreeNode* node;
    };
    Found Find(int x, int y, int level);
    Found Find(int x, int y, int level) const { return const_cast<TerrainQuadTree*>(this)->Find(x, y, level); }
    int IndexOf(int x, int y, int level) const { return m_LevelOffsets[size_t(level)] + y * (1 << (m_Levels - level)) + x; }
    void Visit(TerrainQuadTreeNode& node);
    float SqrDistanceTo(const TerrainQuadTreeNode& node) const;
    void MarkDrawn(TerrainQuadTreeNode& node);
    void ClearDescendants(TerrainQuadTreeNode& node);
    void Constrain(TerrainQuadTreeNode& node);
    void Force(TerrainQuadTreeNode& node);
    void Update(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor);
    void ReleaseSubtree(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor);
    void ReleaseChildren(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor);
    static void GiveBack(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor);

    std::vector<TerrainQuadTreeNode> m_Nodes;
    std::vector<int> m_LevelOffsets;
    int m_Levels = 0;
    Vector3f m_Position;
    TerrainQuadTree* m_Neighbors[4] = {nullptr, nullptr, nullptr, nullptr};

    Vector3f m_CameraPosition;
    int m_FinestLevel = 0;
    float m_ErrorScale = 1.0f;
    float m_SqrBasemapDistance = 0.0f;
};
