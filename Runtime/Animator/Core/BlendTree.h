#pragma once
// Blend trees: a state's tree of nodes whose leaves are clips and whose inner
// nodes mix their children by one or two float parameters. Evaluating a tree
// gives the weight of every leaf that carries any, in node order, and the
// state's weighted duration.
//
//   BlendTreeOutput* leaves = CreateBlendTreeOutput(GetBlendTreeLeafCount(tree), allocator);
//   BlendTreeWorkspace* scratch = CreateBlendTreeWorkspace(tree.m_NodeArray.count, allocator);
//   EvaluateBlendTree(tree, parameters, values, *leaves, *scratch, clips, firstSlot);
//
// The records are made when a controller is bound; evaluating allocates
// nothing. The tree is a checked constant (ValidateControllerConstant): every
// child follows its parent and the node data hold an entry per child.

#include "Runtime/CoreServices/Math/Vector2f.h"

#include <cstdint>

class RuntimeAllocator;
struct BlendTreeConstant;
struct BlendTreeNodeConstant;
struct Blend1dDataConstant;
struct Blend2dDataConstant;
struct ClipMuscleConstant;
struct ValueArray;
struct ValueArrayConstant;

// The clips of a controller's leaf slots, for their lengths; a null entry or a
// slot past the end has length 0.
struct LeafClipTable
{
    const ClipMuscleConstant* const* clips = nullptr;
    uint32_t count = 0;
};

// What a tree reads of the controller: the parameters by ID and their values.
struct BlendTreeInput
{
    const ValueArrayConstant* m_ParameterConstant = nullptr;
    const ValueArray* m_Parameters = nullptr;
};

struct BlendTreeLeaf
{
    float m_Weight = 0;
    uint32_t m_ClipID = 0xFFFFFFFFu;  // 0xFFFFFFFF: an empty entry
    uint8_t m_Reverse = 0;
    uint8_t m_Mirror = 0;
    float m_CycleOffset = 0;
};

// The weighted leaves, ended by an empty entry when fewer than the capacity.
struct BlendTreeOutput
{
    uint32_t m_Capacity = 0;
    BlendTreeLeaf* m_Leaves = nullptr;
    uint32_t m_LeafCount = 0;
    float m_Duration = 0;
};

// Per node its weight; per child of the widest node its weight, its angle and a 2D scratch vector.
struct BlendTreeWorkspace
{
    uint32_t m_Capacity = 0;
    float* m_NodeWeights = nullptr;
    float* m_ChildWeights = nullptr;
    float* m_ChildAngles = nullptr;
    Vector2f* m_Scratch = nullptr;
};

BlendTreeInput* CreateBlendTreeInput(RuntimeAllocator& allocator);
void DestroyBlendTreeInput(BlendTreeInput* input, RuntimeAllocator& allocator);
BlendTreeOutput* CreateBlendTreeOutput(uint32_t leafCapacity, RuntimeAllocator& allocator);
void DestroyBlendTreeOutput(BlendTreeOutput* output, RuntimeAllocator& allocator);
// For trees of at most nodeCount nodes (a node has fewer children than the tree has nodes).
BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t nodeCount, RuntimeAllocator& allocator);
void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, RuntimeAllocator& allocator);

// Fills output with the weighted leaves and the duration (1 when no leaf
// weighs anything). Leaf k of the tree, weighted or not, is clip slot
// firstSlot + k. A node whose parameter the controller lacks mixes its
// children for a value of 0. A tree larger than the workspace gives no leaves.
void EvaluateBlendTree(const BlendTreeConstant& tree, const ValueArrayConstant* parameterConstant,
                       const ValueArray* parameterValues, BlendTreeOutput& output, BlendTreeWorkspace& workspace,
                       const LeafClipTable& clips, uint32_t firstSlot);

// The child weights of one inner node at (x, y); other blend types leave them as they are.
void ComputeBlendTreeNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace,
                                 float* childWeights, float x, float y);
// Two neighbouring children share x between their thresholds (x clamped to
// the first and last); x on two equal thresholds gives the first of them 1.
void ComputeBlend1dWeights(const Blend1dDataConstant& data, float* childWeights, uint32_t childCount, float x);
// The two children whose directions enclose p, the rest to the centre child or spread over all.
void ComputeBlendSimpleDirectional2d(const Blend2dDataConstant& data, float* childWeights, uint32_t childCount,
                                     float x, float y);
// Gradient bands in polar space; normalised, 1/n each when nothing weighs.
void ComputeBlendFreeformDirectional2d(const Blend2dDataConstant& data, float* childWeights, float* childAngles,
                                       uint32_t childCount, float x, float y);
// Gradient bands in cartesian space; normalised, 1/n each when nothing weighs.
void ComputeBlendFreeformCartesian2d(const Blend2dDataConstant& data, float* childWeights, Vector2f* scratch,
                                     uint32_t childCount, float x, float y);

uint32_t GetBlendTreeLeafCount(const BlendTreeConstant& tree);
// m_ClipID of each leaf in node order; out holds GetBlendTreeLeafCount entries.
void GetBlendTreeClipIDs(const BlendTreeConstant& tree, uint32_t* out);
// The most leaves that can weigh at once: a 1D node's two heaviest
// neighbouring children, every child of a 2D node. 0 for an empty tree.
uint32_t GetBlendTreeMaxLeafCount(const BlendTreeConstant& tree);
