// Activation passes: who hears FinishLoading(8) and Deactivate, in which
// order, and which objects count as active in the hierarchy.

#include "Tests/Scene/TestSupport/GameObjectFixture.h"

namespace
{
// Builds small game objects with recorder components, drives them through activation, tagging,
// layer and component changes, and compares the event log with the exact calls expected. The log
// is shared through the fixture, so most tests clear it after their setup and before the step they
// check. An object has its own active flag and a separate state in the hierarchy, which also
// depends on its parents; the first tests follow how the two move apart and together.
typedef std::vector<std::string> EventList;

// parent (recorders p1, p2) with one child (recorder c1), both inactive.
struct SmallHierarchy
{
    SmallHierarchy()
    {
        parent = NewGameObject("Parent", false);
        child = NewGameObject("Child", false);
        Transform* parentTransform = AddComponent<Transform>(*parent);
        Transform* childTransform = AddComponent<Transform>(*child);
        // The hierarchy runs through the transforms. Without this link the child would not take
        // part in the parent's passes.
        LinkChild(*parentTransform, *childTransform);
        // The order in which recorders are attached shows in the logs: p1 hears each pass before
        // p2.
        p1 = AddRecorder(*parent, "p1");
        p2 = AddRecorder(*parent, "p2");
        c1 = AddRecorder(*child, "c1");
    }
    GameObject* parent;
    GameObject* child;
    TestRecorder* p1;
    TestRecorder* p2;
    TestRecorder* c1;
};
} // namespace

TEST_F(GameObjectTest, ActivationStartsTheWholeSubtreeAfterItsStateIsKnown)
{
    SmallHierarchy scene;
    // Attached while inactive: finished with mode 0.
    EXPECT_EQ(Events(), EventList({"finish 0 p1", "OnDidAddComponent p1", "finish 0 p2", "OnDidAddComponent p1",
                                   "OnDidAddComponent p2", "finish 0 c1", "OnDidAddComponent c1"}));

    // Under an inactive parent the own flag changes, the state does not: nothing starts.
    Events().clear();
    scene.child->SetActive(true);
    EXPECT_TRUE(scene.child->IsSelfActive());
    EXPECT_FALSE(scene.child->IsActiveInHierarchy());
    EXPECT_TRUE(Events().empty());

    // The child's own flag was set earlier, so making the parent active is enough to start both.
    scene.parent->Activate();
    EXPECT_TRUE(scene.child->IsActiveInHierarchy());
    EXPECT_TRUE(scene.c1->IsActive());
    // Children are collected first; everything starts after the pass.
    EXPECT_EQ(Events(), EventList({"finish 8 c1", "finish 8 p1", "finish 8 p2"}));

    Events().clear();
    scene.parent->Deactivate(kNormalDeactivate);
    EXPECT_EQ(Events(), EventList({"deactivate 0 c1", "deactivate 0 p1", "deactivate 0 p2"}));
    EXPECT_FALSE(scene.child->IsActiveInHierarchy());
    EXPECT_TRUE(scene.child->IsSelfActive());

    // Deactivating what is not active only clears the flag.
    Events().clear();
    // The parent is already inactive, so c1 was told before and must not hear a second
    // deactivation.
    scene.child->Deactivate(kWillDestroyGameObjectDeactivate);
    EXPECT_FALSE(scene.child->IsSelfActive());
    EXPECT_TRUE(Events().empty());
}

TEST_F(GameObjectTest, DeactivationModesReachTheComponents)
{
    SmallHierarchy scene;
    // Setting the child's flag first means that the next line brings up both objects in one pass.
    scene.child->SetActive(true);
    scene.parent->SetActive(true);
    Events().clear();
    scene.parent->Deactivate(kWillDestroyGameObjectDeactivate);
    EXPECT_EQ(Events(), EventList({"deactivate 3 c1", "deactivate 3 p1", "deactivate 3 p2"}));

    // SetActiveRecursively sets every flag below, then one pass.
    Events().clear();
    scene.parent->SetActiveRecursively(false);
    // The log holds nothing from the call before, because parent and child were already inactive
    // and only their flags changed.
    scene.parent->SetActiveRecursively(true);
    EXPECT_EQ(Events(), EventList({"finish 8 c1", "finish 8 p1", "finish 8 p2"}));
    Events().clear();
    scene.parent->SetActiveRecursively(false);
    // Unlike a plain Deactivate on the parent, the recursive form also clears the child's own
    // flag.
    EXPECT_FALSE(scene.child->IsSelfActive());
    EXPECT_EQ(Events(), EventList({"deactivate 0 c1", "deactivate 0 p1", "deactivate 0 p2"}));
}

TEST_F(GameObjectTest, APersistentGameObjectIsNeverActiveInTheHierarchy)
{
    GameObject* prefab = NewGameObject("Prefab", false);
    AddComponent<Transform>(*prefab);
    AddRecorder(*prefab, "r");
    prefab->SetIsPersistent(true);
    // The tag would let the lookup below find the object if it were ever entered in the active
    // lists.
    prefab->SetTag(3);
    Events().clear();

    // Three different routes to activation are tried. Each may set the object's own flag, but none
    // may start its components.
    prefab->Activate();
    prefab->SetActive(true);
    prefab->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(prefab->IsSelfActive());
    EXPECT_FALSE(prefab->IsActiveInHierarchy());
    EXPECT_FALSE(prefab->GetActiveListNode().IsInList());
    EXPECT_EQ(FindGameObjectWithTag(3), nullptr);
    // Other events are acceptable here. Only a finish with mode 8 would mean that a component was
    // started.
    for (const std::string& event : Events())
        EXPECT_EQ(event.find("finish 8"), std::string::npos) << event;
}

TEST_F(GameObjectTest, AnActivationInsideAPassIsRefused)
{
    SmallHierarchy scene;
    scene.parent->Activate();
    scene.child->Activate();
    GameObject* parent = scene.parent;
    // The callback runs while the parent's pass is under way: c1 has already been told, p2 has
    // not. Re-entering at this point must leave the rest of the pass intact.
    scene.p1->onDeactivate = [parent] { parent->SetActive(true); };
    Events().clear();

    scene.parent->Deactivate(kNormalDeactivate);
    EXPECT_TRUE(LogContains("GameObject is already being activated or deactivated."));
    // The outer pass completes.
    EXPECT_EQ(Events(), EventList({"deactivate 0 c1", "deactivate 0 p1", "deactivate 0 p2"}));
    EXPECT_FALSE(scene.parent->IsActiveInHierarchy());
}

TEST_F(GameObjectTest, ActiveObjectsAreListedByTagNewestLinkLast)
{
    GameObject* a = NewGameObject("A");
    GameObject* b = NewGameObject("B");
    GameObject* untagged = NewGameObject("U");
    a->SetTag(7);
    b->SetTag(7);
    EXPECT_EQ(FindGameObjectWithTag(7), a);

    // Re-tagging links the object again, at the newest end.
    a->SetTag(7);
    // Setting the same tag again still relinks the object, so a moves behind b and the lookup now
    // returns b.
    EXPECT_EQ(FindGameObjectWithTag(7), b);
    dynamic_array<GameObject*> found(kMemTempAlloc);
    FindGameObjectsWithTag(7, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], b);
    EXPECT_EQ(found[1], a);
    // Tag 0 means untagged: such an object is in the active list but cannot be found by tag.
    EXPECT_EQ(FindGameObjectWithTag(0), nullptr);
    EXPECT_TRUE(untagged->GetActiveListNode().IsInList());

    // Deactivation takes b out of the tag lookup although its tag is unchanged.
    b->Deactivate(kNormalDeactivate);
    EXPECT_EQ(FindGameObjectWithTag(7), a);
    EXPECT_EQ(FindMainCamera(), nullptr);
}

TEST_F(GameObjectTest, LayersOutsideTheMasksAreRefused)
{
    GameObject* go = NewGameObject("Layered");
    AddComponent<Transform>(*go);
    AddRecorder(*go, "r");
    Events().clear();

    go->SetLayer(31);
    EXPECT_EQ(go->GetLayer(), 31u);
    EXPECT_EQ(Events(), EventList({"OnLayersChanged r"}));
    // Layer 32 would need a 33rd bit in a 32-bit mask. The call is refused and the old layer
    // stays.
    go->SetLayer(32);
    EXPECT_EQ(go->GetLayer(), 31u);
    EXPECT_TRUE(LogContains("A game object can only be in one layer. The layer needs to be in the range [0...31]"));
}

TEST_F(GameObjectTest, TheSupportedMessageMaskCombinesTheComponents)
{
    GameObject* go = NewGameObject("Masked");
    AddComponent<Transform>(*go);
    TestRecorder* a = NewComponent<TestRecorder>();
    // The interest is set before attaching, because attaching is what combines the masks: 0x10 |
    // 0x2 = 0x12.
    a->interest = 0x10;
    go->AttachComponent(*a);
    TestRecorder* b = NewComponent<TestRecorder>();
    b->interest = 0x2;
    go->AttachComponent(*b);
    EXPECT_EQ(go->GetSupportedMessageMask(), 0x12u);
    // The first recorder is told again when the second one joins, so a component must expect the
    // mask to change after it was attached.
    EXPECT_EQ(a->toldMask, 0x12u);

    // Index 0 is the Transform, so index 1 is a.
    go->DetachComponentAtIndex(1);
    EXPECT_EQ(go->GetSupportedMessageMask(), 0x2u);
    EXPECT_EQ(a->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(b->toldMask, 0x2u);
    // Once detached, a has no owner, so the test destroys it itself.
    DestroyOneObject(a);

    go->MarkForDestruction();
    // An object marked for destruction reports an empty mask although b is still attached.
    go->UpdateSupportedMessageMask();
    EXPECT_EQ(go->GetSupportedMessageMask(), 0u);
    EXPECT_EQ(Events().back(), "will be destroyed ");
}
