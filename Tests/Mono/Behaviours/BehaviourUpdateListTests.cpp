/*
 * Checks how behaviours enter the per-frame update lists, in what order a pass calls them, and
 * what happens when they are disabled, destroyed or added while a pass is running. Recording
 * behaviours write their updates, additions and removals to one shared log, and the tests compare
 * that log with an expected sequence, so the order of entries matters as much as their presence.
 * UpdatePass empties the log before it runs the list, which keeps entries from the set-up out of
 * the result. The last tests cover the enabled flag itself: its stored bytes and its control by
 * animation curves.
 */
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/Behaviours/EnabledAnimationBinding.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"

#include <gtest/gtest.h>

IMPLEMENT_CLASS(RecordingBehaviour)

namespace
{
typedef std::vector<std::string> Calls;

class BehaviourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGameObjectEngine();
        StartLogCapture();
        // The log is shared between tests, so entries from an earlier one would otherwise be
        // compared here.
        BehaviourCalls().clear();
    }
    void TearDown() override { DestroyTestObjects(); }

    // The calls of one Update pass.
    Calls UpdatePass()
    {
        // The log is emptied before the pass and not after it, so what follows the pass is
        // appended to its calls. The caller gets a copy that later calls do not change.
        BehaviourCalls().clear();
        GetUpdateList()->RunPass();
        return BehaviourCalls();
    }
};
} // namespace

TEST_F(BehaviourTest, PassesRunKeysInAscendingOrderAndEachKeyInAdditionOrder)
{
    // The keys arrive as 100, 5, 0, -5, 0, so order of addition alone would run "late" first. The
    // two behaviours with key 0 show that equal keys keep their order of addition.
    GameObject* gameObject = NewGameObject();
    AddRecordingBehaviour(*gameObject, "late", 100);
    AddRecordingBehaviour(*gameObject, "plus5", 5);
    AddRecordingBehaviour(*gameObject, "first0", 0);
    AddRecordingBehaviour(*gameObject, "minus5", -5);
    AddRecordingBehaviour(*gameObject, "second0", 0);

    EXPECT_EQ(UpdatePass(), Calls({"minus5.Update", "first0.Update", "second0.Update", "plus5.Update", "late.Update"}));
    BehaviourCalls().clear();
    GetLateUpdateList()->RunPass();
    EXPECT_EQ(BehaviourCalls().front(), "minus5.LateUpdate");
    EXPECT_EQ(BehaviourCalls().size(), 5u);
    // Nothing fills the second Update list.
    BehaviourCalls().clear();
    GetSecondUpdateList()->RunPass();
    EXPECT_TRUE(BehaviourCalls().empty());
}

TEST_F(BehaviourTest, ABehaviourThatDisablesItselfIsNotCalledAgainInThatPass)
{
    GameObject* gameObject = NewGameObject();
    RecordingBehaviour* a = AddRecordingBehaviour(*gameObject, "a");
    AddRecordingBehaviour(*gameObject, "b");
    // Off and on again inside its own call: it moves behind "b" from the next pass on.
    a->onUpdate = [](RecordingBehaviour& self) {
        self.SetEnabled(false);
        self.SetEnabled(true);
        self.onUpdate = nullptr;
    };
    // Rejoining puts "a" behind "b", where the running pass has yet to go, but it must not be
    // called a second time. The next pass shows its new place.
    EXPECT_EQ(UpdatePass(), Calls({"a.Update", "a.Remove", "a.Add", "b.Update"}));
    EXPECT_EQ(UpdatePass(), Calls({"b.Update", "a.Update"}));

    // This hook stays set, but it runs only once because a disabled behaviour is no longer in the
    // list.
    a->onUpdate = [](RecordingBehaviour& self) { self.SetEnabled(false); };
    EXPECT_EQ(UpdatePass(), Calls({"b.Update", "a.Update", "a.Remove"}));
    EXPECT_EQ(UpdatePass(), Calls({"b.Update"}));
}

TEST_F(BehaviourTest, ABehaviourDisabledOrDestroyedByAnEarlierOneIsNotCalled)
{
    GameObject* gameObject = NewGameObject();
    // Key -1 runs the killer before the others, so its victims are still waiting in the pass when
    // it removes them.
    RecordingBehaviour* killer = AddRecordingBehaviour(*gameObject, "killer", -1);
    RecordingBehaviour* disabled = AddRecordingBehaviour(*gameObject, "disabled");
    RecordingBehaviour* destroyed = AddRecordingBehaviour(*gameObject, "destroyed");
    AddRecordingBehaviour(*gameObject, "survivor");
    killer->onUpdate = [&](RecordingBehaviour& self) {
        disabled->SetEnabled(false);
        // The component leaves the game object first, so the object does not keep a pointer to it
        // after it is destroyed. Deactivating then takes it out of its lists before its memory
        // goes.
        gameObject->DetachComponentAtIndex(gameObject->GetComponentIndex(destroyed));
        destroyed->Deactivate(kWillDestroySingleComponentDeactivate);
        DestroyOneObject(destroyed);
        self.onUpdate = nullptr;
    };
    // Both victims log a removal and no update, and the pass still reaches the survivor although
    // the nodes between were unlinked under it.
    EXPECT_EQ(UpdatePass(), Calls({"killer.Update", "disabled.Remove", "destroyed.Remove", "survivor.Update"}));
}

TEST_F(BehaviourTest, ABehaviourAddedDuringAPassRunsFromTheNextPassAfterThoseAlreadyThere)
{
    GameObject* gameObject = NewGameObject();
    RecordingBehaviour* spawner = AddRecordingBehaviour(*gameObject, "spawner");
    AddRecordingBehaviour(*gameObject, "old");
    spawner->onUpdate = [&](RecordingBehaviour& self) {
        AddRecordingBehaviour(*gameObject, "new");
        AddRecordingBehaviour(*gameObject, "newLater", 10);  // a new key is met by this walk, still empty
        self.onUpdate = nullptr;
    };
    // Both additions are logged at once, in the middle of the spawner's update, but neither new
    // behaviour is updated until the next pass.
    EXPECT_EQ(UpdatePass(), Calls({"spawner.Update", "new.Add", "newLater.Add", "old.Update"}));
    EXPECT_EQ(UpdatePass(), Calls({"spawner.Update", "old.Update", "new.Update", "newLater.Update"}));
}

TEST_F(BehaviourTest, BehavioursJoinTheirListsOnlyWhileEnabledOnAnActiveGameObject)
{
    GameObject* gameObject = NewGameObject(false);
    RecordingBehaviour* behaviour = AddRecordingBehaviour(*gameObject, "b", 0, false);
    behaviour->SetEnabled(true);  // the game object is inactive: the flag only
    // The flag and list membership are separate: the flag records the wish, and the behaviour
    // joins only when its game object is active too.
    EXPECT_TRUE(behaviour->GetEnabled());
    EXPECT_FALSE(behaviour->IsAddedToManager());
    behaviour->SetEnabled(true);  // already enabled: nothing
    EXPECT_TRUE(BehaviourCalls().empty());

    gameObject->Activate();
    EXPECT_TRUE(behaviour->IsAddedToManager());
    EXPECT_EQ(UpdatePass(), Calls({"b.Update"}));
    gameObject->Deactivate(kNormalDeactivate);
    EXPECT_FALSE(behaviour->IsAddedToManager());
    // The log was not emptied after the pass, so its update still comes first.
    EXPECT_EQ(BehaviourCalls(), Calls({"b.Update", "b.Remove"}));
    // Deactivating the game object leaves the flag set, so only membership was lost.
    EXPECT_TRUE(behaviour->GetEnabled());
}

TEST_F(BehaviourTest, DestroyingAListLeavesItsNodesUnlinked)
{
    GameObject* gameObject = NewGameObject();
    RecordingBehaviour* behaviour = AddRecordingBehaviour(*gameObject, "b");
    EXPECT_EQ(GetUpdateList()->CountNodes(), 1);
    // The behaviour is still linked at this point, so the list must detach its nodes as it goes;
    // otherwise the disabling below would reach into a list that no longer exists.
    DestroyBehaviourUpdateLists();
    EXPECT_EQ(GetUpdateList(), nullptr);
    // Its owner may still unlink its node safely.
    behaviour->SetEnabled(false);
    // The lists are global, and later tests expect them to exist.
    CreateBehaviourUpdateLists();
}

TEST_F(BehaviourTest, TheEnabledFlagIsOneBytePaddedToFourInStreamedData)
{
    GameObject* gameObject = NewGameObject();
    RecordingBehaviour* behaviour = AddRecordingBehaviour(*gameObject, "b");
    const ByteVector enabledBytes = WriteObject(*behaviour);
    behaviour->SetEnabled(false);
    ByteVector bytes = WriteObject(*behaviour);
    // The game-object reference (two words), then the flag and three bytes of padding.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(enabledBytes[8], 1);
    EXPECT_EQ(bytes[8], 0);
    // Only the flag may differ: the eight bytes of the reference before it must be the same in
    // both records.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 8, enabledBytes.begin()));

    RecordingBehaviour* copy = static_cast<RecordingBehaviour*>(
        Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
    // The copy is created directly, so it is entered here for TearDown to destroy.
    TestObjects().push_back(copy->GetInstanceID());
    // A new behaviour starts enabled, so finding it disabled afterwards proves the flag was read.
    // The count of bytes read must include the padding.
    EXPECT_TRUE(copy->GetEnabled());
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    EXPECT_FALSE(copy->GetEnabled());

    TypeTree tree;
    BuildObjectTypeTree(*behaviour, tree);
    const TypeTree* enabled = tree.FindChild("m_Enabled");
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled->m_Type, "UInt8");
    // Both bits of the mask must be set; a plain non-zero test would accept either one alone.
    EXPECT_EQ(enabled->m_MetaFlag & 0x101u, 0x101u);
}

TEST_F(BehaviourTest, AnimationCurvesSwitchTheEnabledFlagOutsideASmallDeadZone)
{
    GameObject* gameObject = NewGameObject();
    RecordingBehaviour* behaviour = AddRecordingBehaviour(*gameObject, "b");
    CustomAnimationBinding& binding = *GetEnabledAnimationBinding();
    GenericBinding generic;
    ASSERT_TRUE(binding.GenerateGenericBinding("m_Enabled", false, generic));
    EXPECT_EQ(generic.customType, 24);
    EXPECT_EQ(generic.classID, 114);
    GenericBoundValue bound;
    bound.targetObject = behaviour;
    bound.boundType = generic.customType;
    EXPECT_EQ(binding.BindValue(*behaviour, generic, bound), 100001);
    // A game object is not a behaviour, so there is no flag to bind and the result is -1.
    EXPECT_EQ(binding.BindValue(*gameObject, generic, bound), -1);
    struct Case
    {
        float value;
        bool enabled;
    };
    // The flag goes on when the value's distance from zero exceeds 0.001. So -0.002 enables, while
    // 0.001, right on the edge, does not. The cases alternate, so each one has to change the state
    // left by the one before.
    for (const Case& c : {Case{0.0005f, false}, Case{-0.002f, true}, Case{0.001f, false}, Case{1.0f, true}})
    {
        binding.SetFloatValue(bound, c.value);
        EXPECT_EQ(behaviour->GetEnabled(), c.enabled) << c.value;
        EXPECT_EQ(binding.GetFloatValue(bound), c.enabled ? 1.0f : 0.0f);
        // Setting the value through the binding also joins or leaves the lists, not just the flag.
        EXPECT_EQ(behaviour->IsAddedToManager(), c.enabled);
    }
    EXPECT_FALSE(binding.GenerateGenericBinding("m_Enabled", true, generic));
    // The attribute name is matched with its case, so "m_enabled" is refused.
    EXPECT_FALSE(binding.GenerateGenericBinding("m_enabled", false, generic));
}
