#pragma once
// The one walker over the data's implicit k-d trees. It keeps an explicit
// stack in memory its caller provides (a query's arena) and hands out leaves;
// its variants differ only in which children of a node they descend and what
// they do at a child:
//
//   PointDescent descent{point};
//   TreeWalker& walker = *static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
//   StartTreeWalk(walker, tree, descent);
//   WalkerEntry leaf;
//   while (TreeWalkStep(walker, descent, leaf)) ...
//
// A variant is a type with
//   bool AcceptRoot(WalkerEntry& root);
//   int Choose(const WalkerEntry& node, int axis, float split);  // kLowerChild | kUpperChild
//   bool Accept(const WalkerEntry& parent, WalkerEntry& child, bool upper);
// A push past the stack ends the walk with the overflow flag set (the loader
// refuses trees deeper than the stack holds, so only damaged data gets there).

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <cstdint>
#include <initializer_list>

namespace occlusion
{
struct WalkerEntry
{
    float min[3];
    float max[3];
    int node;
    std::uint8_t depth;
    std::uint8_t code;      // 0-2 split axis, 3 leaf
    std::uint8_t faceMask;  // bit 2 x axis: the minimum face is still the root's; bit 2 x axis + 1 the maximum
    std::uint8_t flags;
    std::uint32_t slot;     // the slot-keeping variants' word
};
static_assert(sizeof(WalkerEntry) == 36, "a walker entry is 36 bytes");

inline Box EntryBox(const WalkerEntry& e)
{
    return {{e.min[0], e.min[1], e.min[2]}, {e.max[0], e.max[1], e.max[2]}};
}

// Two entries per level of the deepest tree the loader accepts.
constexpr int kWalkerStackEntries = 2 * kMaxTreeLevels;

struct TreeWalker
{
    TreeDescriptor tree;
    WalkerEntry stack[kWalkerStackEntries];
    int count;
    bool overflow;
};

constexpr int kLowerChild = 1;
constexpr int kUpperChild = 2;

WalkerEntry RootEntry(const TreeDescriptor& tree);

// Copies the tree and starts from its root (or the given entry) when the
// variant accepts it; a tree without nodes starts empty.
template <class Variant>
void StartTreeWalk(TreeWalker& walker, const TreeDescriptor& tree, Variant& variant, const WalkerEntry* start = nullptr)
{
    walker.tree = tree;
    walker.count = 0;
    walker.overflow = false;
    if (tree.nodeCount <= 0)
        return;
    WalkerEntry root = start ? *start : RootEntry(tree);
    if (variant.AcceptRoot(root))
        walker.stack[walker.count++] = root;
}

// The child entry of a node: its box cut at the split, number, depth, code and face mask.
WalkerEntry ChildEntry(const TreeDescriptor& tree, const WalkerEntry& parent, int axis, float split, bool upper);

// The next leaf, or false when the walk is over (or its stack overflowed).
template <class Variant>
bool TreeWalkStep(TreeWalker& walker, Variant& variant, WalkerEntry& leaf)
{
    while (walker.count > 0)
    {
        const WalkerEntry entry = walker.stack[--walker.count];
        if (entry.code == kLeafCode)
        {
            leaf = entry;
            return true;
        }
        const int axis = entry.code;
        const float split = SplitPosition(walker.tree, entry.node, axis, EntryBox(entry));
        const int chosen = variant.Choose(entry, axis, split);
        // The upper child goes on first, so the lower one is handed out first.
        for (const bool upper : {true, false})
        {
            if (!(chosen & (upper ? kUpperChild : kLowerChild)))
                continue;
            WalkerEntry child = ChildEntry(walker.tree, entry, axis, split, upper);
            if (!variant.Accept(entry, child, upper))
                continue;
            if (walker.count == kWalkerStackEntries)
            {
                walker.overflow = true;
                walker.count = 0;
                return false;
            }
            walker.stack[walker.count++] = child;
        }
    }
    return false;
}

// Down the side that holds a point (a point on a split goes up); the root only
// when the point lies in its box.
struct PointDescent
{
    Vec3 point;
    bool AcceptRoot(WalkerEntry& root) const;
    int Choose(const WalkerEntry&, int axis, float split) const { return split > point[axis] ? kLowerChild : kUpperChild; }
    bool Accept(const WalkerEntry&, WalkerEntry&, bool) const { return true; }
};

// Every node.
struct FullWalk
{
    bool AcceptRoot(WalkerEntry&) const { return true; }
    int Choose(const WalkerEntry&, int, float) const { return kLowerChild | kUpperChild; }
    bool Accept(const WalkerEntry&, WalkerEntry&, bool) const { return true; }
};
} // namespace occlusion
