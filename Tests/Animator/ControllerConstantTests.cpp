// The controller constant's records through every back-end (native, swapped,
// type-tree checked and described), the older forms stored files may hold,
// and the check that refuses a damaged constant before anything evaluates it.

#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/AnimationClips/ClipTransferSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace
{
// Writes controller records to bytes, reads them back along several routes and compares by writing
// what was read once more, so a field lost on the way shows as different bytes. Sample makes the
// shared two-layer constant; the tests store it in native and swapped order, check it through its
// described tree, damage single fields or counts, and feed in older layouts through the Old types
// and ReadOldForm. SetUp registers the field renames, and the old-form test depends on them to
// find m_HumanLayerArray and m_ID under their current names. Records read with a builder's memory
// need that builder to outlive them.
class ControllerRecords : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        RegisterControllerFieldRenames();
        RegisterStateConstantFieldRenames();
    }

    ControllerBuilder b;
};

// Two layers on one machine of two states: a clip, and a 1D tree of two
// clips, with a transition each way, an any-state one and parameters.
ControllerConstant* Sample(ControllerBuilder& b)
{
        // Values are split by type, so parameter 11 is float slot 0 and parameter 13 is int slot
        // 0; the defaults set below use those slots.
        ValueArrayConstant* parameters = b.Parameters({{11, kFloatType}, {12, kTriggerType}, {13, kIntType}});
        // The number after the transitions is where the state's leaves start in the clip list:
        // idle has one leaf at 0, so move's two start at 1.
        StateConstant* idle = b.State(b.ClipTree(100), {{1, {{kConditionGreater, 11, 0.5f}}, 0.25f, 0.1f, false}}, 0, 1);
        StateConstant* move = b.State(b.Tree1d(11, {0, 1}, {101, 102}), {{0, {{kConditionExitTime, 0, 0, 0.9f}}}}, 1, 2);
        // Differs from the 1 that a state without a stored speed gets, so a lost field cannot pass
        // unnoticed.
        move->m_Speed = -0.5f;
        move->m_Mirror = true;
        StateMachineConstant* machine = b.Machine({idle, move}, {{0, {{kConditionIf, 12}}, 0, 0, true, true}});
        ControllerConstant* controller = b.Controller({machine}, parameters);
        controller->m_DefaultValues->m_FloatValues[0] = 0.75f;
        controller->m_DefaultValues->m_IntValues[0] = -3;
        LayerConstant* second = b.New<LayerConstant>();
        second->m_LayerBlendingMode = 1;
        second->m_BodyMask.word1 = 0x04000001u;
        second->m_SkeletonMask.Set(b.New<SkeletonMask>());
        b.Fill(second->m_SkeletonMask->m_Data, {{77, 0.5f}, {78, 1}});
        // Link replaces the whole array, so the first layer's address is collected beforehand.
        std::vector<LayerConstant*> layers = {controller->m_LayerArray[0].Get(), second};
        b.Link(controller->m_LayerArray, layers);
        return controller;
}

TEST_F(ControllerRecords, EveryBackEndReadsWhatTheWriterWrote)
{
    ControllerConstant* original = Sample(b);
    const ClipBytes bytes = WriteRecord(*original, &b.memory);
    EngineString error;
    ASSERT_TRUE(ValidateControllerConstant(*original, error)) << error.c_str();

    // Native and swapped: what is read writes the same bytes again.
    ControllerConstant native;
    EXPECT_EQ(ReadRecord(native, bytes, &b.memory), bytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(native, &b.memory), bytes));
    const ClipBytes swappedBytes = WriteRecord<true>(*original, &b.memory);
    // If swapping changed nothing, the swapped read below would prove nothing.
    EXPECT_FALSE(SameBytes(swappedBytes, bytes));
    ControllerConstant swapped;
    EXPECT_EQ(ReadRecord<true>(swapped, swappedBytes, &b.memory), swappedBytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(swapped, &b.memory), bytes));

    // Checked against the described tree.
    TypeTree tree;
    DescribeRecord(*original, tree, "ControllerConstant", &b.memory);
    ControllerConstant checked;
    EXPECT_EQ(ReadRecordSafe(checked, tree, bytes, "ControllerConstant", &b.memory), bytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(checked, &b.memory), bytes));

    ASSERT_TRUE(ValidateControllerConstant(checked, error)) << error.c_str();
    const StateConstant& move = *checked.m_StateMachineArray[0]->m_StateConstantArray[1];
    EXPECT_EQ(move.m_Speed, -0.5f);
    EXPECT_TRUE(move.m_Mirror);
    EXPECT_EQ(move.m_LeafInfoArray[0].m_IDArray.count, 2u);
    EXPECT_EQ(move.m_LeafInfoArray[0].m_IDArray[1], 102u);
    EXPECT_EQ(checked.m_LayerArray[1]->m_SkeletonMask->m_Data[0].m_PathHash, 77u);
    EXPECT_EQ(checked.m_DefaultValues->m_IntValues[0], -3);

    // The described tree: the mode's literal name, the 1D data's type name and the node's version.
    const TypeTree* layer = tree.FindChild("m_LayerArray")->children.front().children.back().FindChild("data");
    // An array field holds an array node, whose last child is the element after the count; "data"
    // under that element is the record behind the offset pointer. The longer chains below repeat
    // this step at each level.
    ASSERT_NE(layer, nullptr);
    // The cast is part of the stored field name; the checked reader matches fields by name, so
    // this spelling has to stay.
    EXPECT_NE(layer->FindChild("(int&)m_LayerBlendingMode"), nullptr);
    const TypeTree* machines = tree.FindChild("m_StateMachineArray")->children.front().children.back().FindChild("data");
    const TypeTree* state = machines->FindChild("m_StateConstantArray")->children.front().children.back().FindChild("data");
    const TypeTree* trees = state->FindChild("m_BlendTreeConstantArray")->children.front().children.back().FindChild("data");
    const TypeTree* node = trees->FindChild("m_NodeArray")->children.front().children.back().FindChild("data");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_Type, "BlendTreeNodeConstant");
    // OldNode declares version 1, and this number is what tells the two layouts apart.
    EXPECT_EQ(node->m_Version, 2);
    // Both data share one type name, so the field name alone tells 1D from 2D.
    EXPECT_EQ(node->FindChild("m_Blend1dData")->FindChild("data")->m_Type, "Blend2dDataConstant");
    EXPECT_EQ(node->FindChild("m_Blend2dData")->FindChild("data")->m_Type, "Blend2dDataConstant");
}

TEST_F(ControllerRecords, NullReferencesAreWrittenAsFreshRecordsThatStay)
{
    // No layers and no machines: two empty vectors, an empty value description and six empty value arrays.
    ControllerConstant empty;
    const ClipBytes bytes = WriteRecord(empty, &b.memory);
    // Nine counts of four bytes: 2 vectors, 1 value description and 6 value arrays make 36, each
    // of them 0.
    EXPECT_EQ(bytes.size(), 36u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](UInt8 byte) { return byte == 0; }));
    // Writing fills the null pointers of the record it is given, so a write is not read-only for
    // its source.
    ASSERT_FALSE(empty.m_Values.IsNull());
    ASSERT_FALSE(empty.m_DefaultValues.IsNull());
    EXPECT_EQ(empty.m_Values->m_ValueArray.count, 0u);
    EXPECT_EQ(empty.m_DefaultValues->m_ScaleValues.count, 0u);

    LayerConstant layer;
    const ClipBytes layerBytes = WriteRecord(layer, &b.memory);
    ASSERT_FALSE(layer.m_SkeletonMask.IsNull());
    EXPECT_EQ(layer.m_SkeletonMask->m_Data.count, 0u);
    // Two indices of 4 bytes and two mask words of 4 come before the skeleton mask's count, which
    // puts that count 16 bytes into the layer.
    EXPECT_EQ(layerBytes.size(), 4 + 4 + 8 + 4 + 4 + 4 + 4 + 4u);  // the mask's count, then the rest aligned
    const SkeletonMask* attached = layer.m_SkeletonMask.Get();
    WriteRecord(layer, &b.memory);
    EXPECT_EQ(layer.m_SkeletonMask.Get(), attached);
}

TEST_F(ControllerRecords, HumanPoseMaskTestsOnlyItsFiftyNineBits)
{
    HumanPoseMask mask;
    // Bits 0 to 58 are in use, so word1 holds bits 32 to 58 and its last is 26. Bit 27 would be
    // index 59, which reads as unset even when stored.
    mask.word1 = 1u << 27;
    EXPECT_FALSE(mask.Test(59));
    EXPECT_FALSE(mask.Test(58));
    mask.word1 = 1u << 26;
    EXPECT_TRUE(mask.Test(58));
    mask.word0 = 1u << 31;
    EXPECT_TRUE(mask.Test(31));
    // Index 32 is bit 0 of word1, so bit 31 of word0 must not show up there. 0xFFFFFFFF taken
    // modulo 32 is 31, the bit just set, so a test without a range check could answer true.
    EXPECT_FALSE(mask.Test(32));
    EXPECT_FALSE(mask.Test(0xFFFFFFFFu));
}

// Older stored forms, written under the names the current types read.
struct OldLayer
{
    uint32_t m_StateMachineIndex = 0;
    static const char* GetTypeString() { return "LayerConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateMachineIndex, "m_StateMachineIndex");
    }
};

struct OldController
{
    RelocatableArray<OffsetPtr<OldLayer>> m_HumanLayerArray;
    static const char* GetTypeString() { return "ControllerConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The older field name; SetUp's renames lead it to m_LayerArray, as they lead OldState's
        // m_ID to m_PathID.
        transfer.Transfer(m_HumanLayerArray, "m_HumanLayerArray");
    }
};

struct OldState
{
    RelocatableArray<int32_t> m_BlendTreeConstantIndexArray;
    RelocatableArray<LeafInfoConstant> m_LeafInfoArray;
    uint32_t m_ID = 0;
    static const char* GetTypeString() { return "StateConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BlendTreeConstantIndexArray, "m_BlendTreeConstantIndexArray");
        transfer.Transfer(m_LeafInfoArray, "m_LeafInfoArray");
        transfer.Transfer(m_ID, "m_ID");
    }
};

// Version 1 kept the thresholds in the node.
struct OldNode
{
    uint32_t m_BlendType = 0;
    RelocatableArray<float> m_ChildThresholdArray;
    static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes into the described tree and marks the thresholds as the node's own, so
        // that the reader moves them into m_Blend1dData.
        transfer.SetVersion(1);
        transfer.Transfer(m_BlendType, "m_BlendType");
        transfer.Transfer(m_ChildThresholdArray, "m_ChildThresholdArray");
    }
};

// Writes old in its own form and reads it, checked, into current (fields
// found by name: where the reader stops says nothing here).
template <class Old, class Current>
void ReadOldForm(Old& old, Current& current, const char* typeName, RuntimeAllocator& memory)
{
    const ClipBytes bytes = WriteRecord(old, &memory);
    TypeTree tree;
    // The tree is described from the old type, so the reader sees what was stored and not what
    // Current expects.
    DescribeRecord(old, tree, typeName, &memory);
    ReadRecordSafe(current, tree, bytes, typeName, &memory);
}

TEST_F(ControllerRecords, OlderFormsReadUnderTheCurrentNames)
{
    OldLayer storedLayer;
    storedLayer.m_StateMachineIndex = 4;
    OldController oldController;
    b.Link(oldController.m_HumanLayerArray, std::vector<OldLayer*>{&storedLayer});
    ControllerConstant controller;
    ReadOldForm(oldController, controller, "ControllerConstant", b.memory);
    ASSERT_EQ(controller.m_LayerArray.count, 1u);
    const LayerConstant& layer = *controller.m_LayerArray[0];
    EXPECT_EQ(layer.m_StateMachineIndex, 4u);
    // What the stored layer lacks reads as 0, or the record's default.
    EXPECT_EQ(layer.m_StateMachineMotionSetIndex, 0u);
    EXPECT_EQ(layer.m_Binding, 0u);
    EXPECT_EQ(layer.m_DefaultWeight, 0.0f);
    EXPECT_TRUE(layer.m_IKPass);

    OldState oldState;
    oldState.m_ID = 0xABCDu;
    // -1 in both motion sets means the state plays no tree in either; the leaf array gets two
    // entries to match.
    b.Fill(oldState.m_BlendTreeConstantIndexArray, {-1, -1});
    ASSERT_TRUE(oldState.m_LeafInfoArray.Allocate(b.memory, 2));
    StateConstant state;
    ReadOldForm(oldState, state, "StateConstant", b.memory);
    EXPECT_EQ(state.m_PathID, 0xABCDu);
    EXPECT_EQ(state.GetMotionSetCount(), 2u);
    EXPECT_EQ(state.m_LeafInfoArray.count, 2u);
    EXPECT_EQ(state.m_Speed, 1.0f);

    OldNode oldNode;
    b.Fill(oldNode.m_ChildThresholdArray, {0.0f, 0.5f, 2.0f});
    BlendTreeNodeConstant node;
    ReadOldForm(oldNode, node, "BlendTreeNodeConstant", b.memory);
    ASSERT_FALSE(node.m_Blend1dData.IsNull());
    ASSERT_EQ(node.m_Blend1dData->m_ChildThresholdArray.count, 3u);
    EXPECT_EQ(node.m_Blend1dData->m_ChildThresholdArray[2], 2.0f);
    // Indices the old form lacks must come out as kNoIndex, since 0 would pass for a real one.
    EXPECT_EQ(node.m_ClipID, kNoIndex);
    EXPECT_EQ(node.m_BlendEventID, kNoIndex);
}

// Counts what a read asks of its allocator.
class LargestRequest : public RuntimeAllocator
{
public:
    void* Allocate(size_t size, size_t alignment) override
    {
        // Noted before the request is passed on, so an oversized one counts even if the allocator
        // cannot meet it.
        largest = std::max(largest, size);
        return memory.Allocate(size, alignment);
    }
    void Deallocate(void*) override {}
    ChainedLinearAllocator memory{4096};
    size_t largest = 0;
};

TEST_F(ControllerRecords, ADamagedCountCostsNoLargeAllocation)
{
    ControllerConstant* original = Sample(b);
    ClipBytes bytes = WriteRecord(*original, &b.memory);
    // The layer count, and the first layer's skeleton mask count.
    for (size_t at : {size_t(0), size_t(20)})
    {
        ClipBytes damaged = bytes;
        // Huge in either byte order, as swapping gives 0xFFFFFF3F. Times a four-byte element it is
        // 0xFFFFFFFC, almost 4 GiB without wrapping in 32 bits.
        const uint32_t huge = 0x3FFFFFFFu;
        std::memcpy(damaged.data() + at, &huge, 4);
        LargestRequest memory;
        ControllerConstant read;
        ReadRecord(read, damaged, &memory);
        EXPECT_LE(memory.largest, bytes.size() * 8) << "count at " << at;
        ControllerConstant swappedRead;
        // The bytes are still in native order, so this read misjudges the undamaged counts as
        // well: 2 layers become 0x02000000.
        ReadRecord<true>(swappedRead, damaged, &memory);
        EXPECT_LE(memory.largest, bytes.size() * 8) << "count at " << at;
    }
}

TEST_F(ControllerRecords, ADamagedConstantIsRefusedNamingItsFirstBadField)
{
    struct Damage
    {
        const char* field;
        // Takes the builder too, because growing or replacing an array needs its memory.
        std::function<void(ControllerConstant&, ControllerBuilder&)> apply;
    };
    auto machine = [](ControllerConstant& c) -> StateMachineConstant& { return *c.m_StateMachineArray[0]; };
    auto state = [&](ControllerConstant& c, uint32_t i) -> StateConstant& {
        return *machine(c).m_StateConstantArray[i];
    };
    // The sample's one tree with children: node 0 is the root and its children are nodes 1 and 2.
    auto moveRoot = [&](ControllerConstant& c) -> BlendTreeNodeConstant& {
        return *state(c, 1).m_BlendTreeConstantArray[0]->m_NodeArray[0];
    };
    // Indices such as a state of 2 or a child node of 3 are one past the end, since the sample has
    // 2 states and 3 nodes in move's tree. Arrays are cut or grown so that their length disagrees
    // with the motion sets or children. Child 0 set to node 0 is in range but makes the root its
    // own child, so a walk down the tree would not end.
    const Damage damages[] = {
        {"m_LayerArray[0].m_StateMachineIndex", [](ControllerConstant& c, ControllerBuilder&) { c.m_LayerArray[0]->m_StateMachineIndex = 1; }},
        {"m_LayerArray[1].m_StateMachineMotionSetIndex",
         [](ControllerConstant& c, ControllerBuilder&) { c.m_LayerArray[1]->m_StateMachineMotionSetIndex = 1; }},
        {"m_StateMachineArray[0].m_MotionSetCount", [&](ControllerConstant& c, ControllerBuilder&) { machine(c).m_MotionSetCount = 3; }},
        {"m_StateMachineArray[0].m_DefaultState", [&](ControllerConstant& c, ControllerBuilder&) { machine(c).m_DefaultState = 2; }},
        {"m_StateMachineArray[0].m_AnyStateTransitionConstantArray[0].m_DestinationState",
         [&](ControllerConstant& c, ControllerBuilder&) { machine(c).m_AnyStateTransitionConstantArray[0]->m_DestinationState = 9; }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_TransitionConstantArray[0].m_DestinationState",
         [&](ControllerConstant& c, ControllerBuilder&) { state(c, 1).m_TransitionConstantArray[0]->m_DestinationState = 2; }},
        {"m_StateMachineArray[0].m_StateConstantArray[0].m_BlendTreeConstantIndexArray[0]",
         [&](ControllerConstant& c, ControllerBuilder&) { state(c, 0).m_BlendTreeConstantIndexArray[0] = 1; }},
        {"m_StateMachineArray[0].m_StateConstantArray[0].m_LeafInfoArray",
         [&](ControllerConstant& c, ControllerBuilder& b) { ASSERT_TRUE(state(c, 0).m_LeafInfoArray.Allocate(b.memory, 2)); }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_LeafInfoArray[0].m_IDArray",
         [&](ControllerConstant& c, ControllerBuilder& b) { b.Fill(state(c, 1).m_LeafInfoArray[0].m_IDArray, {101u}); }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_BlendTreeConstantArray[0].m_NodeArray[0].m_ChildIndices[1]",
         [&](ControllerConstant& c, ControllerBuilder&) { moveRoot(c).m_ChildIndices[1] = 3; }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_BlendTreeConstantArray[0].m_NodeArray[0].m_ChildIndices[0]",
         [&](ControllerConstant& c, ControllerBuilder&) { moveRoot(c).m_ChildIndices[0] = 0; }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_BlendTreeConstantArray[0].m_NodeArray[0].m_Blend1dData.m_ChildThresholdArray",
         [&](ControllerConstant& c, ControllerBuilder& b) { b.Fill(moveRoot(c).m_Blend1dData->m_ChildThresholdArray, {0.0f}); }},
        {"m_StateMachineArray[0].m_StateConstantArray[1].m_BlendTreeConstantArray[0].m_NodeArray[0].m_Blend2dData.m_ChildNeighborListArray[0].m_NeighborArray[0]",
         [&](ControllerConstant& c, ControllerBuilder& b) {
             BlendTreeNodeConstant& root = moveRoot(c);
             // The rest of the 2D data has to be valid so that the check gets as far as the
             // neighbour list: 2 children need 2 positions, 2 magnitudes, and 2 * 2 = 4 pair
             // vectors and pair magnitudes.
             root.m_BlendType = kBlendFreeformCartesian2d;
             root.m_Blend2dData.Set(b.New<Blend2dDataConstant>());
             Blend2dDataConstant& data = *root.m_Blend2dData;
             b.Fill(data.m_ChildPositionArray, {Vector2f(0, 0), Vector2f(1, 0)});
             b.Fill(data.m_ChildMagnitudeArray, {0.0f, 1.0f});
             b.Fill(data.m_ChildPairVectorArray, std::vector<Vector2f>(4));
             b.Fill(data.m_ChildPairAvgMagInvArray, std::vector<float>(4));
             ASSERT_TRUE(data.m_ChildNeighborListArray.Allocate(b.memory, 2));
             // Neighbours are child indices, so with 2 children the value 2 is one past the last.
             b.Fill(data.m_ChildNeighborListArray[0].m_NeighborArray, {2u});
         }},
        {"m_Values.m_ValueArray[2].m_Index", [](ControllerConstant& c, ControllerBuilder&) { c.m_Values->m_ValueArray[2].m_Index = 1; }},
    };
    for (const Damage& damage : damages)
    {
        // A new builder and sample per case, so one damage cannot hide behind an earlier one.
        ControllerBuilder fresh;
        ControllerConstant* original = Sample(fresh);
        damage.apply(*original, fresh);
        // Stored and read back, as a damaged file would be.
        const ClipBytes bytes = WriteRecord(*original, &fresh.memory);
        ControllerConstant read;
        ReadRecord(read, bytes, &fresh.memory);
        EngineString error;
        EXPECT_FALSE(ValidateControllerConstant(read, error)) << damage.field;
        const std::string message = error.c_str();
        // With position 0, rfind can match only at the start, so the message must name this field
        // first.
        EXPECT_EQ(message.rfind(damage.field, 0), 0u) << message;
        EXPECT_GT(message.size(), std::strlen(damage.field)) << "the message says what is wrong";
    }
}
} // namespace
