/*
 * Chooses which patches of a terrain are drawn and reports what changed since the last update.
 * ComputeLOD writes each node's state from the root down, the constraint pass refines it, and
 * UpdateDrawnNodes compares it with previousState to decide which buffers to keep, refresh or give
 * back. Since the constraint pass can split nodes in neighbouring trees, all linked trees must
 * finish ComputeLOD before any is constrained, and all must be constrained before any is updated.
 * The walks rely on an unused node having no used node below it.
 */
#include "Runtime/Terrain/TerrainQuadTree.h"

#include "Runtime/Terrain/Heightmap.h"

#include <algorithm>
#include <cmath>

namespace
{
int QuadTreeNodeCount(int levels)
{
    // Sum of the powers of four from 1 to 4^levels: for 2 levels, (64 - 1) / 3 = 21, which is 16 +
    // 4 + 1.
    return ((1 << (2 * (levels + 1))) - 1) / 3;
}

AABB MovedBy(const AABB& bounds, const Vector3f& offset)
{
    return AABB(bounds.GetCenter() + offset, bounds.GetExtent());
}

// 0 inside the box.
float SqrDistancePointBox(const Vector3f& p, const AABB& box)
{
    const Vector3f d = p - box.GetCenter();
    const Vector3f& e = box.GetExtent();
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Only the part of the offset beyond the half-size counts: 8 from the centre with extent 5
        // leaves 3, adding 9 to the sum.
        const float outside = std::max(std::fabs(d[axis]) - e[axis], 0.0f);
        sum += outside * outside;
    }
    return sum;
}
} // namespace

void TerrainQuadTree::Build(int levels, const float* errors, const AABB* localBounds, const Vector3f& position)
{
    m_Levels = std::max(levels, 0);
    m_Position = position;
    // This overwrites the nodes along with their vertexBuffer pointers, and no visitor is at hand
    // to take them, so buffers must be given back with ReleaseAll beforehand.
    m_Nodes.assign(size_t(QuadTreeNodeCount(m_Levels)), TerrainQuadTreeNode());
    m_LevelOffsets.assign(size_t(m_Levels + 1), 0);
    // Each level starts after all finer ones: with 2 levels the offsets are 0, 16 and 20, which
    // makes the root the last node, as the uses of m_Nodes.back() need.
    for (int level = 1; level <= m_Levels; ++level)
        m_LevelOffsets[size_t(level)] = m_LevelOffsets[size_t(level - 1)] + (1 << (2 * (m_Levels - level + 1)));
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int n = 1 << (m_Levels - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int index = IndexOf(i, j, level);
                TerrainQuadTreeNode& node = m_Nodes[size_t(index)];
                node.x = i;
                node.y = j;
                node.level = level;
                node.maximumError = errors[index];
                node.worldBounds = MovedBy(localBounds[index], position);
            }
    }
}

void TerrainQuadTree::Build(const Heightmap& heightmap, const Vector3f& position)
{
    const int levels = heightmap.GetLevels();
    std::vector<float> errors(size_t(heightmap.GetPatchCount()));
    std::vector<AABB> bounds(errors.size(), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    for (int level = 0; level <= levels; ++level)
    {
        const int n = 1 << (levels - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                // The heightmap's own patch index must agree with IndexOf, because the other Build
                // reads these arrays by IndexOf.
                const size_t index = size_t(heightmap.GetPatchIndex(i, j, level));
                errors[index] = heightmap.GetMaximumHeightError(i, j, level);
                bounds[index] = heightmap.GetPatchBounds(i, j, level);
            }
    }
    Build(levels, errors.data(), bounds.data(), position);
}

void TerrainQuadTree::RecomputeErrors(const Heightmap& heightmap)
{
    // With a different level count the node coordinates would no longer match the heightmap's
    // patches, so the tree is left as it was; such a change needs a new Build.
    if (heightmap.GetLevels() != m_Levels)
        return;
    for (TerrainQuadTreeNode& node : m_Nodes)
        node.maximumError = heightmap.GetMaximumHeightError(node.x, node.y, node.level);
}

void TerrainQuadTree::RecomputeBounds(const Heightmap& heightmap, const Vector3f& position)
{
    if (heightmap.GetLevels() != m_Levels)
        return;
    m_Position = position;
    for (TerrainQuadTreeNode& node : m_Nodes)
        node.worldBounds = MovedBy(heightmap.GetPatchBounds(node.x, node.y, node.level), position);
}

void TerrainQuadTree::SetNeighbors(TerrainQuadTree* left, TerrainQuadTree* top, TerrainQuadTree* right,
                                   TerrainQuadTree* bottom)
{
    // The array follows Direction, not the parameter order, so that its indices match the stitch
    // mask's bits. The pointers are not owned and must be replaced before a neighbour is
    // destroyed.
    m_Neighbors[kLeft] = left;
    m_Neighbors[kRight] = right;
    m_Neighbors[kTop] = top;
    m_Neighbors[kBottom] = bottom;
}

// Looks up a node at the same level, stepping into a neighbouring tree when exactly one coordinate
// is one step outside. With n = 4, x = -1 becomes x = 3 in the left tree. Diagonal or farther
// positions give null. The tree is returned too, because a node can only be split through the tree
// that holds it.
TerrainQuadTree::Found TerrainQuadTree::Find(int x, int y, int level)
{
    if (level < 0 || level > m_Levels || m_Nodes.empty())
        return {nullptr, nullptr};
    const int n = 1 << (m_Levels - level);
    TerrainQuadTree* tree = this;
    if (x == -1 && y >= 0 && y < n)
        tree = m_Neighbors[kLeft], x = n - 1;
    else if (x == n && y >= 0 && y < n)
        tree = m_Neighbors[kRight], x = 0;
    else if (y == n && x >= 0 && x < n)
        tree = m_Neighbors[kTop], y = 0;
    else if (y == -1 && x >= 0 && x < n)
        tree = m_Neighbors[kBottom], y = n - 1;
    else if (x < 0 || y < 0 || x >= n || y >= n)
        return {nullptr, nullptr};
    // A neighbour of another resolution is not read across.
    if (!tree || tree->m_Levels != m_Levels || tree->m_Nodes.empty())
        return {nullptr, nullptr};
    return {tree, &tree->m_Nodes[size_t(tree->IndexOf(x, y, level))]};
}

TerrainQuadTreeNode* TerrainQuadTree::GetNode(int x, int y, int level)
{
    if (level < 0 || level > m_Levels || m_Nodes.empty())
        return nullptr;
    const int n = 1 << (m_Levels - level);
    if (x < 0 || y < 0 || x >= n || y >= n)
        return nullptr;
    return &m_Nodes[size_t(IndexOf(x, y, level))];
}

const TerrainQuadTreeNode* TerrainQuadTree::GetNode(int x, int y, int level) const
{
    return const_cast<TerrainQuadTree*>(this)->GetNode(x, y, level);
}

float TerrainQuadTree::SqrDistanceTo(const TerrainQuadTreeNode& node) const
{
    return SqrDistancePointBox(m_CameraPosition, node.worldBounds);
}

void TerrainQuadTree::ComputeLOD(const TerrainLODView& view, int finestLevel, float pixelError, float basemapDistance)
{
    if (m_Nodes.empty())
        return;
    m_FinestLevel = std::clamp(finestLevel, 0, m_Levels);
    const float halfFov = view.fieldOfView * 0.5f / 360.0f * 2.0f * float(M_PI);
    // The near distance cancels out, leaving 1 / tan(halfFov).
    const float h = view.nearClip / std::fabs(view.nearClip * std::tan(halfFov));
    // A node splits while error * m_ErrorScale reaches its distance. With a 90 degree view, 1000
    // pixels and a pixel error of 5, the scale is 1 / (10 / 1000) = 100, so an error of 0.5 splits
    // within 50 units.
    m_ErrorScale = h / (2.0f * pixelError / view.viewportHeight);
    m_CameraPosition = view.position;
    m_SqrBasemapDistance = basemapDistance * basemapDistance;
    Visit(m_Nodes.back());
}

void TerrainQuadTree::MarkDrawn(TerrainQuadTreeNode& node)
{
    node.state = kTerrainNodeDrawn;
    // The comparison is strict, so a base-map distance of 0 marks nothing as near, even with the
    // camera inside the box. The dirty bits are left alone.
    if (SqrDistanceTo(node) < m_SqrBasemapDistance)
        node.flags |= kTerrainNodeNear;
    else
        node.flags &= std::uint8_t(~kTerrainNodeNear);
    ClearDescendants(node);
}

void TerrainQuadTree::ClearDescendants(TerrainQuadTreeNode& node)
{
    if (node.level == 0)
        return;
    for (int c = 0; c < 4; ++c)
    {
        TerrainQuadTreeNode& child = m_Nodes[size_t(IndexOf(2 * node.x + (c & 1), 2 * node.y + (c >> 1), node.level - 1))];
        // An unused child ends the descent, as nothing below it can be in use. This clears what an
        // earlier choice left under a node that is now drawn.
        if (child.state == kTerrainNodeUnused)
            continue;
        child.state = kTerrainNodeUnused;
        ClearDescendants(child);
    }
}

void TerrainQuadTree::Visit(TerrainQuadTreeNode& node)
{
    const float d2 = SqrDistanceTo(node);
    const float scaled = m_ErrorScale * node.maximumError;
    // A patch without error is exact: drawn even with the camera inside it,
    // where the distance test alone (0 < 0) would split it. A NaN error
    // (never stored by the heightmap) draws too, rather than splitting.
    if (!(scaled * scaled >= d2) || node.maximumError <= 0.0f || node.level <= m_FinestLevel)
    {
        MarkDrawn(node);
        return;
    }
    node.state = kTerrainNodeSplit;
    for (int c = 0; c < 4; ++c)
        Visit(m_Nodes[size_t(IndexOf(2 * node.x + (c & 1), 2 * node.y + (c >> 1), node.level - 1))]);
}

void TerrainQuadTree::EnforceNeighbourConstraints()
{
    if (!m_Nodes.empty())
        Constrain(m_Nodes.back());
}

// Descends through split nodes and checks the four sides of each drawn one. An unused neighbour is
// covered by something coarser; if its parent is unused too, the cover is at least two levels
// coarser, and Force brings that parent into use. The neighbour itself may stay unused, since
// stitching handles a difference of one level.
void TerrainQuadTree::Constrain(TerrainQuadTreeNode& node)
{
    if (node.state == kTerrainNodeUnused)
        return;
    if (node.state == kTerrainNodeSplit)
    {
        for (int c = 0; c < 4; ++c)
            Constrain(m_Nodes[size_t(IndexOf(2 * node.x + (c & 1), 2 * node.y + (c >> 1), node.level - 1))]);
        return;
    }
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, 1, -1};
    for (int d = 0; d < 4; ++d)
    {
        const Found neighbour = Find(node.x + kDx[d], node.y + kDy[d], node.level);
        if (!neighbour.node || neighbour.node->state != kTerrainNodeUnused || neighbour.node->level == m_Levels)
            continue;
        TerrainQuadTreeNode* parent = neighbour.tree->GetNode(neighbour.node->x / 2, neighbour.node->y / 2,
                                                              neighbour.node->level + 1);
        if (parent && parent->state == kTerrainNodeUnused)
            neighbour.tree->Force(*parent);
    }
}

// Makes a node drawn by splitting the drawn ancestor above it, one level at a time. If a level 2
// node covers a level 0 one, the recursion first splits level 2 into level 1 nodes, then the right
// one of those into level 0 nodes. The root has no parent and ends the climb.
void TerrainQuadTree::Force(TerrainQuadTreeNode& node)
{
    TerrainQuadTreeNode* parent = GetNode(node.x / 2, node.y / 2, node.level + 1);
    if (!parent || node.level >= m_Levels)
        return;
    if (parent->state == kTerrainNodeUnused)
        Force(*parent);
    // The parent may already be split here, because the recursive call also constrains the nodes
    // it creates; its children are then in use and nothing is left to do.
    if (parent->state != kTerrainNodeDrawn)
        return;
    // Split before constraining the children, so that nothing below can split it again.
    parent->state = kTerrainNodeSplit;
    TerrainQuadTreeNode* children[4];
    for (int c = 0; c < 4; ++c)
    {
        children[c] = &m_Nodes[size_t(IndexOf(2 * parent->x + (c & 1), 2 * parent->y + (c >> 1), parent->level - 1))];
        MarkDrawn(*children[c]);
    }
    // The new, finer nodes may now lie two levels below their own neighbours, so the split can
    // spread further, also into other trees.
    for (TerrainQuadTreeNode* child : children)
        Constrain(*child);
}

int TerrainQuadTree::ComputeStitchMask(const TerrainQuadTreeNode& node) const
{
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, 1, -1};
    int mask = 0;
    for (int d = 0; d < 4; ++d)
    {
        const Found neighbour = Find(node.x + kDx[d], node.y + kDy[d], node.level);
        // A neighbour that is drawn or split keeps this edge at full detail, as a finer neighbour
        // does its own stitching. If only the left one is covered by a coarser node, the mask is
        // 14.
        if (!neighbour.node || neighbour.node->state != kTerrainNodeUnused)
            mask |= 1 << d;
    }
    return mask;
}

void TerrainQuadTree::GiveBack(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor)
{
    if (node.vertexBuffer)
        visitor.ReleaseBuffer(node.vertexBuffer);
    node.vertexBuffer = nullptr;
    // Dirty bits describe a buffer that is now gone, so they are cleared; callers that want a
    // rebuild must set them afterwards.
    node.flags &= std::uint8_t(~(kTerrainNodeVerticesDirty | kTerrainNodeIndicesDirty));
}

void TerrainQuadTree::ReleaseChildren(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor)
{
    if (node.level == 0)
        return;
    for (int c = 0; c < 4; ++c)
        ReleaseSubtree(m_Nodes[size_t(IndexOf(2 * node.x + (c & 1), 2 * node.y + (c >> 1), node.level - 1))], visitor);
}

// Follows previousState rather than state, because the buffers belong to the nodes drawn at the
// last update and the current states below a drawn node are already cleared.
void TerrainQuadTree::ReleaseSubtree(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor)
{
    if (node.previousState == kTerrainNodeUnused)
        return;
    if (node.previousState == kTerrainNodeDrawn)
        GiveBack(node, visitor);
    else
        ReleaseChildren(node, visitor);
    node.previousState = kTerrainNodeUnused;
}

void TerrainQuadTree::UpdateDrawnNodes(TerrainQuadTreeVisitor& visitor)
{
    if (!m_Nodes.empty())
        Update(m_Nodes.back(), visitor);
}

void TerrainQuadTree::Update(TerrainQuadTreeNode& node, TerrainQuadTreeVisitor& visitor)
{
    if (node.state == kTerrainNodeDrawn)
    {
        const int mask = ComputeStitchMask(node);
        if (node.previousState == kTerrainNodeDrawn)
        {
            // A deferred height edit: the patch's samples may change under it every frame.
            if (std::isinf(node.maximumError) && node.maximumError > 0)
                node.flags |= kTerrainNodeVerticesDirty;
            // A changed neighbour level affects only the strip, so the vertices are kept.
            if (mask != node.stitchMask)
            {
                node.flags |= kTerrainNodeIndicesDirty;
                node.stitchMask = mask;
            }
        }
        else
        {
            // This also clears the dirty bits, so it has to come before they are set below.
            GiveBack(node, visitor);
            node.localBounds = MovedBy(node.worldBounds, -m_Position);
            node.flags |= kTerrainNodeVerticesDirty | kTerrainNodeIndicesDirty;
            node.stitchMask = mask;
        }
        visitor.DrawNode(node);
        // The former children keep their buffers until the parent's DrawNode has returned.
        if (node.previousState == kTerrainNodeSplit)
            ReleaseChildren(node, visitor);
    }
    else if (node.state == kTerrainNodeSplit)
    {
        // A split node is not drawn itself, so its buffer goes back before its children are
        // updated.
        if (node.previousState == kTerrainNodeDrawn)
            GiveBack(node, visitor);
        if (node.level > 0)
            for (int c = 0; c < 4; ++c)
                Update(m_Nodes[size_t(IndexOf(2 * node.x + (c & 1), 2 * node.y + (c >> 1), node.level - 1))], visitor);
    }
    else
    {
        if (node.previousState == kTerrainNodeSplit)
            ReleaseChildren(node, visitor);
        else if (node.previousState == kTerrainNodeDrawn)
            GiveBack(node, visitor);
    }
    // Must come last: the branches above and the release walks still need the old value.
    node.previousState = node.state;
}

void TerrainQuadTree::ReleaseAll(TerrainQuadTreeVisitor& visitor)
{
    // Goes through the whole array instead of the tree, so buffers are found whatever the states
    // say. With previousState reset, a node drawn later counts as newly drawn.
    for (TerrainQuadTreeNode& node : m_Nodes)
    {
        GiveBack(node, visitor);
        node.state = kTerrainNodeUnused;
        node.previousState = kTerrainNodeUnused;
    }
}

void TerrainQuadTree::ReleaseBuffersAndMarkDirty(TerrainQuadTreeVisitor& visitor)
{
    for (TerrainQuadTreeNode& node : m_Nodes)
    {
        GiveBack(node, visitor);
        // States are kept, so a node that stays drawn takes the unchanged path in Update and would
        // not be marked there; the bits set here make its visitor rebuild it.
        node.flags |= kTerrainNodeVerticesDirty | kTerrainNodeIndicesDirty;
    }
}
