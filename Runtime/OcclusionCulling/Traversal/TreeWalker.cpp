/*
 * Makes the entries a tree walk stacks: the root's from the tree's box, each child's by copying
 * its parent and cutting the box at the split. The slot word and flags therefore pass down
 * unchanged.
 */
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"

namespace occlusion
{
WalkerEntry RootEntry(const TreeDescriptor& tree)
{
    WalkerEntry root = {};
    for (int a = 0; a < 3; ++a)
    {
        root.min[a] = tree.root.min[a];
        root.max[a] = tree.root.max[a];
    }
    root.node = 0;
    root.faceMask = 63;
    root.code = static_cast<std::uint8_t>(NodeCode(tree, 0));
    return root;
}

WalkerEntry ChildEntry(const TreeDescriptor& tree, const WalkerEntry& parent, int axis, float split, bool upper)
{
    WalkerEntry child = parent;
    if (upper)
    {
        child.min[axis] = split;
        // The minimum face now lies on the split, not on the root's box: on axis 1 this clears bit
        // 2, turning 63 into 59.
        child.faceMask = static_cast<std::uint8_t>(parent.faceMask & ~(1u << (2 * axis)));
    }
    else
    {
        child.max[axis] = split;
        child.faceMask = static_cast<std::uint8_t>(parent.faceMask & ~(1u << (2 * axis + 1)));
    }
    child.node = ChildNode(tree, parent.node, upper);
    child.depth = static_cast<std::uint8_t>(parent.depth + 1);
    child.code = static_cast<std::uint8_t>(NodeCode(tree, child.node));
    return child;
}

bool PointDescent::AcceptRoot(WalkerEntry& root) const
{
    return PointInBox(point, EntryBox(root));
}
} // namespace occlusion
