// The controller assets: an AnimatorController read from stored data (its
// arena, names, clips and the bindings built once), a damaged one refused,
// and override controllers swapping a base's clips and telling their users.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Controller/AnimatorOverrideController.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/Animator/ControllerTestBuilder.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Written and read with instance IDs kept, as objects copied in memory are (no file to map them to).
ByteVector WriteInMemory(Object& object)
{
    // The object's own transfer function does the writing, so the bytes hold the fields in the
    // order the class stores them. They are handed back only after the cache reports that it
    // finished without an error.
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// The counterpart of WriteInMemory. It stops after the consistency check and does not finish
// loading, so a test can look at the arena as the read left it, or call FinishLoading itself.
void ReadInMemory(Object& object, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(0);
    read.GetCache().Open(&memory, 0, bytes.size());
    object.TransferWithStreamedBinaryRead(read);
    object.CheckConsistency();
    read.GetCache().Finish();
}

// The fixture for the controller assets. Nothing here tears down what New returns: each test
// destroys its own clips and controllers with DestroyOneObject, in an order that is often part of
// what it checks.
class ControllerAssets : public SceneTest
{
protected:
    // The message IDs exist before the classes register their handlers, as the player starts.
    void SetUp() override
    {
        StartEngineRuntime();
        CreateMessageDispatchTable();
        SceneTest::SetUp();
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())  // built once: building again forgets the handlers
            BuildMessageDispatchSupport();
    }

    template <class T>
    T* New(const char* name = "")
    {
        // Goes through the class ID rather than a constructor, then resets and names the object.
        // FinishLoading is left to the caller, because some objects are first filled by
        // ReadInMemory.
        T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                             kCreateObjectDefault));
        object->Reset();
        object->SetName(name);
        return object;
    }

    // A generic clip animating one transform's position, dense.
    AnimationClip* NewClip(const char* name)
    {
        AnimationClip* clip = New<AnimationClip>(name);
        clip->SetAnimationType(AnimationClip::kGeneric);
        // Both records come from the clip's own memory, so they share its lifetime and no test has
        // to release them.
        ClipMuscleConstant* muscle = NewClipMuscleConstant(clip->GetMuscleClipMemory());
        Clip* curves = NewCoreRecord<Clip>(clip->GetMuscleClipMemory());
        muscle->m_Clip.Set(curves);
        // A position takes three curves, and with one frame the sample array needs 3 * 1 = 3
        // floats. Changing either count means changing the allocation below.
        curves->m_DenseClip.m_CurveCount = 3;
        curves->m_DenseClip.m_FrameCount = 1;
        EXPECT_TRUE(curves->m_DenseClip.m_SampleArray.Allocate(clip->GetMuscleClipMemory(), 3));
        clip->SetMuscleClip(muscle, 1);
        GenericBinding position;
        // Every clip made here binds the same path and channel, so clips played together share a
        // single transform binding however many there are.
        position.path = 7;
        position.attribute = 1;
        position.classID = 4;
        clip->GetBindingConstant().genericBindings.push_back(position);
        return clip;
    }

    // A controller of one state per clip, read back from what it stores (as a loaded one is).
    AnimatorController* NewController(const std::vector<AnimationClip*>& clips, uint32_t controllerSize = 0,
                                      const char* name = "Base")
    {
        // State i plays the clip at index i, so the order of `clips` fixes both the states and the
        // slots that tests check. Two clips give trees 100 and 101.
        std::vector<StateConstant*> states;
        for (size_t i = 0; i < clips.size(); ++i)
            states.push_back(b.State(b.ClipTree(static_cast<uint32_t>(100 + i)), {}, static_cast<uint32_t>(i)));
        ControllerConstant* constant = b.Controller({b.Machine(states)}, b.Parameters({{5, kFloatType}}));
        AnimatorController* stored = New<AnimatorController>(name);
        stored->SetControllerConstant(constant, controllerSize);
        stored->GetNameTable()[0x1234] = "Base Layer.Idle";
        for (AnimationClip* clip : clips)
            stored->GetAnimationClipsForEditing().push_back(clip);
        // Writing and reading back puts the constant into the new controller's arena. A controller
        // that was merely handed the builder's constant would not exercise that path.
        const ByteVector bytes = WriteInMemory(*stored);
        stored->SetControllerConstant(nullptr, 0);  // the constant is the builder's, not its arena's
        DestroyOneObject(stored);
        AnimatorController* controller = New<AnimatorController>(name);
        ReadInMemory(*controller, bytes);
        // Has to follow the read: the bindings are built from the constant and the clip list,
        // which the new object holds only once it has been read.
        controller->FinishLoading(kDidLoadFromDisk);
        return controller;
    }

    ControllerBuilder b;
};

TEST_F(ControllerAssets, AControllerReadsIntoItsArenaAndBindsItsClipsOnce)
{
    AnimationClip* walk = NewClip("Walk");
    AnimationClip* run = NewClip("Run");
    AnimationClip* gone = NewClip("Gone");
    // The clip that will be destroyed sits in the middle, so a list that closed the gap would show
    // up as `run` moving from slot 2 to slot 1.
    AnimatorController* controller = NewController({walk, gone, run}, 0);
    ASSERT_NE(controller->GetControllerConstant(), nullptr);
    EXPECT_EQ(controller->StringFromID(0x1234), "Base Layer.Idle");
    // An ID that is missing from the name table gives an empty string.
    EXPECT_EQ(controller->StringFromID(0x1235), "");

    const AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->m_AnimationSet->m_ClipCount, 3u);
    // Three clips but one binding, since all of them animate the position of path 7.
    EXPECT_EQ(bindings->m_TransformBindingCount, 1u);
    controller->FinishLoading(kDidLoadFromDisk);
    // Comparing the pointers shows that the set was kept, not rebuilt with equal contents.
    EXPECT_EQ(controller->GetAnimationSetBindings(), bindings) << "loading twice binds once";
    // The controller hears of its clips: it is linked into each one's users.
    EXPECT_EQ(controller->GetDependencyList().GetSize(), 3u);

    // A destroyed clip leaves a null entry and the list keeps its length, so the clip indices held
    // by the states still point at the right clips.
    DestroyOneObject(gone);
    const AnimationClipList clips = controller->GetAnimationClips();
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(static_cast<AnimationClip*>(clips[0]), walk);
    EXPECT_EQ(static_cast<AnimationClip*>(clips[1]), nullptr);
    EXPECT_EQ(static_cast<AnimationClip*>(clips[2]), run);

    TypeTree tree;
    BuildObjectTypeTree(*controller, tree);
    EXPECT_EQ(tree.m_Type, "AnimatorController");
    EXPECT_EQ(tree.m_Version, 2);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.children)
        fields.push_back(child.m_Name.c_str());
    // The order matters as well as the names: it is the stored layout, and the damaged size test
    // relies on m_ControllerSize coming directly after m_Name.
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Name", "m_ControllerSize", "m_Controller", "m_TOS",
                                                "m_AnimationClips"}));
    DestroyOneObject(controller);
    DestroyOneObject(walk);
    DestroyOneObject(run);
}

TEST_F(ControllerAssets, TheStoredSizeReservesTheFirstBlock)
{
    AnimationClip* walk = NewClip("Walk");
    AnimatorController* sized = nullptr;
    {
        std::vector<StateConstant*> states{b.State(b.ClipTree(100))};
        ControllerConstant* constant = b.Controller({b.Machine(states)}, nullptr);
        AnimatorController* stored = New<AnimatorController>("Sized");
        stored->SetControllerConstant(constant, 10000);
        // Enough stored names that 10000 bytes are within what the data could need.
        for (uint32_t i = 0; i < 40; ++i)
            stored->GetNameTable()[i] = std::string(40, 'a' + i % 26).c_str();
        stored->GetAnimationClipsForEditing().push_back(walk);
        const ByteVector bytes = WriteInMemory(*stored);
        stored->SetControllerConstant(nullptr, 0);
        DestroyOneObject(stored);

        sized = New<AnimatorController>("Sized");
        ReadInMemory(*sized, bytes);
        // One block of exactly the stored size shows that the whole constant fitted into the
        // reservation and nothing was chained.
        EXPECT_EQ(sized->GetArena().GetBlockCount(), 1u);
        EXPECT_EQ(sized->GetArena().GetCurrentBlockCapacity(), 10000u);
        EXPECT_EQ(sized->GetControllerSize(), 10000u) << "written back as held";
        EXPECT_TRUE(WriteInMemory(*sized).size() == bytes.size());

        // A damaged size reserves no more than the stored bytes could need.
        ByteVector damaged = bytes;
        // A string is stored as a 4-byte length and its characters padded to a multiple of 4.
        // "Sized" has 5 characters, padded to 8, so the size field starts at 4 + 8 = 12.
        const size_t at = 4 + (std::strlen("Sized") + 3) / 4 * 4;  // after the name
        const uint32_t huge = 0x7FFFFFF0u;
        std::memcpy(damaged.data() + at, &huge, 4);
        AnimatorController* greedy = New<AnimatorController>("Greedy");
        ReadInMemory(*greedy, damaged);
        // The limit follows the length of the data, at most 8 bytes reserved per stored byte, so a
        // size near 2 GB cannot cause a huge allocation.
        EXPECT_LE(greedy->GetArena().GetCurrentBlockCapacity(), bytes.size() * 8);
        DestroyOneObject(greedy);
    }
    // A size smaller than the constant needs chains further blocks.
    AnimatorController* small = NewController({walk}, 16, "Small");
    ASSERT_NE(small->GetControllerConstant(), nullptr);
    EXPECT_GT(small->GetArena().GetBlockCount(), 1u);
    // Following the pointers down to the state array shows that the constant is still whole when
    // spread over several blocks.
    EXPECT_EQ(small->GetControllerConstant()->m_StateMachineArray[0]->m_StateConstantArray.count, 1u);
    DestroyOneObject(small);
    DestroyOneObject(sized);
    DestroyOneObject(walk);
}

TEST_F(ControllerAssets, ADamagedConstantIsRefusedAtLoad)
{
    AnimationClip* walk = NewClip("Walk");
    ControllerConstant* constant = b.Controller({b.Machine({b.State(b.ClipTree(100))})}, nullptr);
    // The machine has one state, so 0 is the only index in range and 4 must be refused.
    constant->m_StateMachineArray[0]->m_DefaultState = 4;
    AnimatorController* stored = New<AnimatorController>("Broken");
    stored->SetControllerConstant(constant, 0);
    stored->GetAnimationClipsForEditing().push_back(walk);
    const ByteVector bytes = WriteInMemory(*stored);
    stored->SetControllerConstant(nullptr, 0);
    DestroyOneObject(stored);

    AnimatorController* controller = New<AnimatorController>("Broken");
    ReadInMemory(*controller, bytes);
    controller->FinishLoading(kDidLoadFromDisk);
    // The object itself survives. It only loses its constant, and without one there are no
    // bindings, so callers have to expect null from both.
    EXPECT_EQ(controller->GetControllerConstant(), nullptr);
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr);
    // The message names the asset, the path of the bad field and its value, so the damage can be
    // found from the log alone.
    EXPECT_TRUE(LogContains("The AnimatorController 'Broken' is damaged and will not play: "
                            "m_StateMachineArray[0].m_DefaultState 4 is outside"));
    DestroyOneObject(controller);
    DestroyOneObject(walk);
}

TEST_F(ControllerAssets, OverrideControllersSwapTheBasesClips)
{
    AnimationClip* idle = NewClip("Idle");
    AnimationClip* walk = NewClip("Walk");
    AnimationClip* run = NewClip("Run");
    AnimationClip* sprint = NewClip("Sprint");
    AnimatorController* base = NewController({idle, walk});
    AnimatorOverrideController* overrides = New<AnimatorOverrideController>("Overrides");
    overrides->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(overrides->GetAnimationSetBindings(), nullptr) << "nothing without a base";
    overrides->SetController(base);
    // The same pointer, not a copy: an override controller changes clips only, and states and
    // names come from the base.
    EXPECT_EQ(overrides->GetControllerConstant(), base->GetControllerConstant());
    EXPECT_EQ(overrides->StringFromID(0x1234), "Base Layer.Idle");

    overrides->SetClipByName("Jump", run);  // the base plays no "Jump"
    EXPECT_TRUE(overrides->GetOverrides().empty());
    EXPECT_EQ(overrides->GetClipByName("Walk", true), nullptr) << "no entry yet";
    overrides->SetClipByName("Walk", run);
    // Setting by clip and setting by name reach the same pair. `sprint` replaces `run` for "Walk",
    // so the count stays at 1.
    overrides->SetClip(walk, sprint);
    ASSERT_EQ(overrides->GetOverrides().size(), 1u);
    EXPECT_EQ(overrides->GetClipByName("Walk", false), sprint);
    EXPECT_EQ(overrides->GetClip(walk, true), sprint);
    // The effective list follows the base's order, with the original clip wherever no override is
    // set.
    AnimationClipList effective = overrides->GetAnimationClips();
    EXPECT_EQ(static_cast<AnimationClip*>(effective[0]), idle);
    EXPECT_EQ(static_cast<AnimationClip*>(effective[1]), sprint);

    const AnimationSetBindings* set = overrides->GetAnimationSetBindings();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->m_AnimationSet->m_Clips[1].m_Clip, sprint->GetMuscleClip());

    // A destroyed override: the original plays, the list still names the slot.
    DestroyOneObject(sprint);
    effective = overrides->GetAnimationClips();
    EXPECT_EQ(static_cast<AnimationClip*>(effective[1]), walk);
    const AnimationClipList listed = overrides->GetOverrideClips();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(static_cast<AnimationClip*>(listed[0]), idle);
    // The entry is neither the original nor a live clip: its ID differs from that of `walk`, yet
    // it resolves to null. GetAnimationClips falls back to `walk` for the same slot.
    EXPECT_NE(listed[1].GetInstanceID(), walk->GetInstanceID());
    EXPECT_EQ(static_cast<AnimationClip*>(listed[1]), nullptr);
    // With true, a pair whose override is gone gives the original; with false it gives null. Where
    // no pair exists, even true gives null, as checked before the first override was set.
    EXPECT_EQ(overrides->GetClipByName("Walk", true), walk);
    EXPECT_EQ(overrides->GetClipByName("Walk", false), nullptr);

    // An override of the override hears of every change below it.
    AnimatorOverrideController* outer = New<AnimatorOverrideController>("Outer");
    outer->SetController(overrides);
    ASSERT_NE(outer->GetAnimationSetBindings(), nullptr);
    // Both controllers hold a built set before the change, so the check on `outer` fails if the
    // news does not travel up through `overrides`.
    overrides->GetAnimationSetBindings();
    overrides->SetClipByName("Idle", run);
    const AnimationSetBindings* rebuilt = outer->GetAnimationSetBindings();
    ASSERT_NE(rebuilt, nullptr);
    // `outer` has no overrides of its own, so slot 0 must show the clip that `overrides` now puts
    // in place of `idle`.
    EXPECT_EQ(rebuilt->m_AnimationSet->m_Clips[0].m_Clip, run->GetMuscleClip());

    // Destroying the base tells both: their sets go and nothing plays.
    DestroyOneObject(base);
    EXPECT_EQ(overrides->GetAnimationSetBindings(), nullptr);
    EXPECT_EQ(outer->GetAnimationSetBindings(), nullptr);
    // The two pairs are "Walk", whose override was destroyed, and "Idle".
    EXPECT_EQ(overrides->GetOverrides().size(), 2u) << "the pairs stay for a base to come";
    // The users go before what they use: the outer controller, the one it wraps, then the clips.
    // `sprint` and `base` are already gone and must not be destroyed again.
    DestroyOneObject(outer);
    DestroyOneObject(overrides);
    for (AnimationClip* clip : {idle, walk, run})
        DestroyOneObject(clip);
}
} // namespace
