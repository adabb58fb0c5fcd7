// The data's encodings (rank directory, packed fields, leaf values) and the
// tree walker over hand-made trees.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace occlusion;

namespace
{
// Codes (level order) and their rank directory, as a tree descriptor.
struct HandTree
{
    explicit HandTree(const std::vector<int>& codes)
    {
        const int n = int(codes.size());
        words.assign(TreeCodeWords(n) + RankDirectoryWords(n), 0);
        for (int i = 0; i < n; ++i)
            words[i / 16] |= std::uint32_t(codes[i]) << (2 * (i % 16));
        BuildRankDirectory(words.data(), n, words.data() + TreeCodeWords(n));
        tree.nodeCount = n;
        tree.codes = words.data();
        tree.rank = words.data() + TreeCodeWords(n);
        tree.splitStride = 4;
        tree.root = {{0, 0, 0}, {16, 16, 16}};
    }
    std::vector<std::uint32_t> words;
    TreeDescriptor tree = {};
};

// A full binary tree in level order: each level's inner nodes first.
std::vector<int> Chain(int levels)
{
    std::vector<int> codes = {levels > 1 ? 0 : kLeafCode};
    for (int level = 1; level < levels; ++level)
    {
        codes.push_back(level + 1 < levels ? level % 3 : kLeafCode);
        codes.push_back(kLeafCode);
    }
    return codes;
}

std::unique_ptr<TreeWalker> NewWalker()
{
    return std::make_unique<TreeWalker>();
}
} // namespace

TEST(ImplicitTreeEncoding, RankMatchesAPlainCountOverAllThreeLevels)
{
    std::mt19937 random(3);
    std::vector<int> codes(70000);
    for (int& code : codes)
        code = int(random() % 4);
    const HandTree hand(codes);
    int inner = 0;
    for (int i = 0; i < int(codes.size()); ++i)
    {
        inner += codes[i] != kLeafCode;
        ASSERT_EQ(TreeRank(hand.tree, i), inner) << "node " << i;
    }
    // Small trees: no directory level at all, or only the 8-bit one.
    for (int n : {1, 15, 16, 17, 255, 256, 257})
    {
        std::vector<int> small(std::size_t(n), 0);
        const HandTree h(small);
        EXPECT_EQ(TreeRank(h.tree, n - 1), n);
    }
}

TEST(ImplicitTreeEncoding, PackedBitsAndLeafValues)
{
    const std::uint32_t stream[3] = {0xABCD1234u, 0x00FF00FFu, 0x80000001u};
    EXPECT_EQ(ReadPackedBits(stream, 4, 8), 0x23u);
    EXPECT_EQ(ReadPackedBits(stream, 28, 8), 0xFAu) << "straddles two words";
    EXPECT_EQ(ReadPackedBits(stream, 60, 8), 0x10u);
    EXPECT_EQ(ReadPackedBits(stream, 32, 32), 0x00FF00FFu);
    EXPECT_EQ(ReadPackedBits(stream, 48, 32), 0x000100FFu);
    EXPECT_EQ(ReadPackedBits(stream, 17, 0), 0u);

    // Width 5: 0b00011 a cell, 0b11111 none, 0b10110 a reference.
    const std::uint32_t leaves[1] = {3u | 31u << 5 | 22u << 10 | 15u << 15};
    EXPECT_EQ(ReadPackedLeaf(leaves, 5, 0), 3);
    EXPECT_EQ(ReadPackedLeaf(leaves, 5, 1), -1);
    EXPECT_EQ(ReadPackedLeaf(leaves, 5, 2), std::int32_t(0x80000006u));
    EXPECT_EQ(ReadPackedLeaf(leaves, 5, 3), 15);
    EXPECT_EQ(ReadPackedLeaf(nullptr, 5, 0), -1) << "no table";
}

TEST(TreeWalker, FullWalkReachesEveryLeafOnceAndSplitsDefaultToTheMiddle)
{
    // Root split on x (stored at 4), its children on y and z (not stored:
    // their middles), four leaves.
    const HandTree hand({0, 1, 2, kLeafCode, kLeafCode, kLeafCode, kLeafCode});
    TreeDescriptor tree = hand.tree;
    const float splits[1] = {4.0f};
    tree.splits = splits;
    tree.splitCount = 1;

    auto walker = NewWalker();
    FullWalk all;
    StartTreeWalk(*walker, tree, all);
    std::vector<WalkerEntry> leaves;
    WalkerEntry leaf;
    while (TreeWalkStep(*walker, all, leaf))
        leaves.push_back(leaf);
    ASSERT_EQ(leaves.size(), 4u);
    std::set<int> nodes;
    for (const WalkerEntry& e : leaves)
        nodes.insert(e.node);
    EXPECT_EQ(nodes, (std::set<int>{3, 4, 5, 6}));
    // Lower children come out first: below x = 4, then below y = 8 (the middle of 0..16).
    EXPECT_EQ(leaves[0].node, 3);
    EXPECT_EQ(leaves[0].max[0], 4.0f);
    EXPECT_EQ(leaves[0].max[1], 8.0f);
    EXPECT_EQ(leaves[0].depth, 2);
    EXPECT_EQ(leaves[0].faceMask, 63 & ~(1 << 1) & ~(1 << 3));
    EXPECT_EQ(leaves[3].node, 6);
    EXPECT_EQ(leaves[3].min[0], 4.0f);
    EXPECT_EQ(leaves[3].min[2], 8.0f) << "the middle of node 2's z range";
    EXPECT_EQ(leaves[3].min[1], 0.0f);
    EXPECT_FALSE(walker->overflow);

    // The point descent takes the side that holds the point, upwards on a split.
    PointDescent down{{4.0f, 3.0f, 12.0f}};
    StartTreeWalk(*walker, tree, down);
    ASSERT_TRUE(TreeWalkStep(*walker, down, leaf));
    EXPECT_EQ(leaf.node, 6);
    EXPECT_FALSE(TreeWalkStep(*walker, down, leaf));
    PointDescent outside{{17.0f, 3.0f, 12.0f}};
    StartTreeWalk(*walker, tree, outside);
    EXPECT_FALSE(TreeWalkStep(*walker, outside, leaf)) << "the root refuses a point outside its box";

    TreeDescriptor empty = {};
    StartTreeWalk(*walker, empty, all);
    EXPECT_FALSE(TreeWalkStep(*walker, all, leaf));
}

TEST(TreeWalker, APushPastTheStackEndsTheWalk)
{
    const HandTree deep(Chain(kWalkerStackEntries + 4));
    auto walker = NewWalker();
    FullWalk all;
    StartTreeWalk(*walker, deep.tree, all);
    WalkerEntry leaf;
    int leaves = 0;
    while (TreeWalkStep(*walker, all, leaf))
        ++leaves;
    EXPECT_TRUE(walker->overflow);
    EXPECT_LT(leaves, kWalkerStackEntries + 4);

    const HandTree fits(Chain(kMaxTreeLevels));
    StartTreeWalk(*walker, fits.tree, all);
    leaves = 0;
    while (TreeWalkStep(*walker, all, leaf))
        ++leaves;
    EXPECT_FALSE(walker->overflow);
    EXPECT_EQ(leaves, kMaxTreeLevels);
}
