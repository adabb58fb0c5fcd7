/*
 * Destroys components, game objects and hierarchies at once or at the end of a frame, and checks
 * what dies, in which order, and which refusals are logged. DestructionLog subscribes to the
 * objects of a Hierarchy and turns their will-destroy events into a list to compare with
 * kBottomUpOrder. FrameEndCalls holds delayed calls until a test ends the frame, and a hook
 * component starts a destruction from inside another object's callback. The last tests link
 * Transforms by hand or pass odd ID lists, to check that the walks end and leave no links to freed
 * objects.
 */
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/SceneRules/ComponentRules/ComponentRulesTestSupport.h"
#include "Tests/SceneRules/Destruction/DestructionHookComponent.h"

#include <string>
#include <vector>

namespace
{
// Records the order in which objects leave the instance-ID map, and whether
// every game object of the hierarchy had been told by then.
struct DestructionLog
{
    // One entry for each will-destroy event: the plain name for a game object, "A.Transform" for a
    // component of A.
    std::vector<std::string> freed;
    // These pointers dangle once freeing starts, so they may be read only while the freed list is
    // empty.
    std::vector<GameObject*> hierarchy;
    bool allMarkedBeforeFirstFree = true;

    // Static because the event system takes a plain function with a user pointer; the log itself
    // travels through that pointer.
    static void OnEvent(void* userData, Object* sender, int eventCode)
    {
        if (eventCode != kWillDestroyEvent)
            return;
        DestructionLog& log = *static_cast<DestructionLog*>(userData);
        // The marks are read at the first event only. At that moment every watched game object
        // still exists; at a later one, IsDestroying would be called on freed objects.
        if (log.freed.empty())
        {
            for (GameObject* gameObject : log.hierarchy)
                log.allMarkedBeforeFirstFree = log.allMarkedBeforeFirstFree && gameObject->IsDestroying();
        }
        // The event comes before the object is gone, so its name and class can still be read. For
        // a component, GetName gives the name of its game object.
        const std::string owner = sender->GetName();
        log.freed.push_back(sender->IsDerivedFrom(ClassID(GameObject)) ? owner
                                                                        : owner + "." + sender->GetClassName().c_str());
    }

    // Call this after the last component has been added, since a later one would go unrecorded.
    // The log must outlive the watched objects, because each keeps a pointer to it.
    void Watch(GameObject& gameObject)
    {
        hierarchy.push_back(&gameObject);
        gameObject.AddEventCallback(&OnEvent, this);
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            gameObject.GetComponentPtrAtIndex(i)->AddEventCallback(&OnEvent, this);
    }
};

// Root (Transform, MeshFilter) with children A (A1 below it) and B (BoxCollider).
struct Hierarchy
{
    GameObject* root;
    GameObject* a;
    GameObject* a1;
    GameObject* b;

    // A is linked before B, and that child order decides the expected freeing order. The struct
    // owns nothing: its pointers dangle after a destruction, so tests save instance IDs first.
    Hierarchy()
    {
        root = CreateGameObject("Root", "Transform", "MeshFilter", nullptr);
        a = CreateGameObject("A", "Transform", nullptr);
        a1 = CreateGameObject("A1", "Transform", nullptr);
        b = CreateGameObject("B", "Transform", "BoxCollider", nullptr);
        a->GetTransform().SetParent(&root->GetTransform());
        a1->GetTransform().SetParent(&a->GetTransform());
        b->GetTransform().SetParent(&root->GetTransform());
    }

    void WatchAll(DestructionLog& log)
    {
        for (GameObject* gameObject : {root, a, a1, b})
            log.Watch(*gameObject);
    }
};

// For each game object the children go first, in child order, then its own components in index
// order, then the object itself. So A waits for A1, and Root comes last. Four game objects and six
// components make ten entries.
const std::vector<std::string> kBottomUpOrder = {"A1.Transform", "A1", "A.Transform", "A",
                                                 "B.Transform",  "B.BoxCollider", "B", "Root.Transform",
                                                 "Root.MeshFilter", "Root"};

// The delayed-call manager's part in end-of-frame destruction: queued calls
// run when the frame ends.
class FrameEndCalls : public ScriptingServices
{
public:
    // Must exist before a destruction is scheduled, since the scheduler reaches the queue through
    // the installed service.
    FrameEndCalls() { ScriptingServices::Install(this); }
    ~FrameEndCalls() override { ScriptingServices::Install(nullptr); }

    // The times, the cleanup function and the mode are ignored: whatever is queued runs at the
    // next EndFrame. The target is kept as an instance ID, because the object may die before its
    // call comes up.
    bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float, void* userData, float,
                     DelayedCallCleanupFunction*, DelayedCallMode) override
    {
        m_Calls.push_back({callback, objectID, userData});
        return true;
    }
    // Returns the runtime's own callback, so EndFrame runs the real destruction code.
    DelayedCallFunction* GetDelayedDestroyCallback() override { return &DelayedDestroyCallback; }

    // The queue is swapped out before the loop. A callback that queues another call would
    // otherwise change the vector being iterated; this way the new call waits for the next
    // EndFrame. Each ID is looked up just before its call, so an object that died in the meantime
    // arrives as null.
    void EndFrame()
    {
        std::vector<Call> calls;
        calls.swap(m_Calls);
        for (const Call& call : calls)
            call.callback(Object::IDToPointer(call.objectID), call.userData);
    }

private:
    struct Call
    {
        DelayedCallFunction* callback;
        InstanceID objectID;
        void* userData;
    };
    std::vector<Call> m_Calls;
};

class DestroyObjectTest : public SceneObjectsTest
{
};

TEST_F(DestroyObjectTest, HierarchyIsToldFirstThenFreedBottomUp)
{
    GameObject* parent = CreateGameObject("Parent", "Transform", nullptr);
    // Counted after Parent but before the hierarchy, so the number must come back exactly when the
    // four new game objects die and Parent lives.
    const int gameObjectsBefore = Object::CountDerivedObjects(ClassID(GameObject));
    Hierarchy h;
    h.root->GetTransform().SetParent(&parent->GetTransform());
    DestructionLog log;
    h.WatchAll(log);

    DestroyObjectImmediateChecked(h.root, false);

    EXPECT_EQ(log.freed, kBottomUpOrder);
    EXPECT_TRUE(log.allMarkedBeforeFirstFree);
    // The surviving parent must drop its link to the freed root.
    EXPECT_EQ(parent->GetTransform().GetChildrenCount(), 0);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(GameObject)), gameObjectsBefore);
}

TEST_F(DestroyObjectTest, DestroyAtFrameEndUsesTheSameRules)
{
    FrameEndCalls frame;
    Hierarchy h;
    DestructionLog log;
    h.WatchAll(log);
    // Saved now, because h.root can't be dereferenced once the frame has ended.
    const InstanceID rootID = h.root->GetInstanceID();

    ScheduleObjectDestruction(h.root, 0.0f);
    // Even with a delay of zero, scheduling only queues the work: the root is still found and
    // nothing has been freed.
    EXPECT_NE(Object::IDToPointer(rootID), nullptr);
    EXPECT_TRUE(log.freed.empty());

    frame.EndFrame();
    EXPECT_EQ(log.freed, kBottomUpOrder);
    EXPECT_EQ(Object::IDToPointer(rootID), nullptr);
}

TEST_F(DestroyObjectTest, ComponentRefusalsLeaveItAlive)
{
    GameObject& go = MakeBareGameObject("Panel");
    // The RectTransform takes the place of the plain Transform, so the component list later starts
    // with it and holds no Transform.
    Component* rect = AddComponent(go, ClassID(RectTransform), nullptr, nullptr);
    ASSERT_NE(rect, nullptr);
    // Adding the joint also brings in the Rigidbody it needs, which the test fetches two steps
    // below.
    Component* joint = AddComponent(go, ClassID(HingeJoint), nullptr, nullptr);
    ASSERT_NE(joint, nullptr);
    Component* body = go.FindComponentExactClass(ClassID(Rigidbody));

    DestroyObjectImmediateChecked(rect, false);
    EXPECT_TRUE(LogContains("Can't destroy RectTransform component of 'Panel'. If you want to destroy the game object, "
                            "please call 'Destroy' on the game object instead. Destroying the RectTransform component "
                            "is not allowed."));
    DestroyObjectImmediateChecked(body, false);
    EXPECT_TRUE(LogContains("Can't remove Rigidbody because HingeJoint depends on it"));

    // This switch is shared state, so it is turned off again right after the two calls; left on,
    // it would also refuse the later removals. The game object and the component each get their
    // own message.
    SetImmediateDestroyForbidden(true);
    DestroyObjectImmediateChecked(joint, false);
    DestroyObjectImmediateChecked(&go, false);
    SetImmediateDestroyForbidden(false);
    EXPECT_TRUE(LogContains("Destroying components immediately is not permitted during physics trigger/contact"));
    EXPECT_TRUE(LogContains("Destroying GameObjects immediately is not permitted during physics trigger/contact"));

    // Four calls have been refused by now, and the list must show no trace of them.
    EXPECT_EQ(ComponentClassNames(go), (std::vector<std::string>{"RectTransform", "Rigidbody", "HingeJoint"}));

    // Once the joint is gone the body may go too. Skipping the dependency
    // check does not skip the RectTransform rule.
    DestroyObjectImmediateChecked(joint, false);
    DestroyObjectImmediateChecked(body, false);
    DestroyObjectImmediateChecked(rect, true);
    EXPECT_EQ(ComponentClassNames(go), (std::vector<std::string>{"RectTransform"}));
}

// Add the hook before calling WatchAll, or its own destruction won't appear in the log.
DestructionHookComponent& AddHook(GameObject& gameObject)
{
    return *static_cast<DestructionHookComponent*>(AddComponent(gameObject, ClassID(WorldParticleCollider), nullptr, nullptr));
}

TEST_F(DestroyObjectTest, DestroyingAgainFromAnOnDestroyChangesNothing)
{
    Hierarchy h;
    DestructionHookComponent& hook = AddHook(*h.a);
    GameObject* root = h.root;
    // The nested call arrives while the root's destruction is already under way, so it must log
    // and return without starting a second walk.
    hook.onWillBeDestroyed = [root] { DestroyObjectImmediateChecked(root, false); };
    DestructionLog log;
    h.WatchAll(log);

    DestroyObjectImmediateChecked(h.root, false);
    EXPECT_TRUE(LogContains("Destroying object multiple times. Don't use DestroyImmediate on the same object in "
                            "OnDisable or OnDestroy."));
    // Ten entries plus the hook give eleven. An object freed twice or missed would change the
    // total.
    EXPECT_EQ(log.freed.size(), kBottomUpOrder.size() + 1);  // and the hook
}

TEST_F(DestroyObjectTest, ChildInItsActivationPassSurvivesAsARoot)
{
    // Deactivating A runs A's pass; a callback inside it destroys the root.
    // A (and A1 below it) survive, detached; the root and B die.
    Hierarchy h;
    DestructionHookComponent& hook = AddHook(*h.a);
    GameObject* root = h.root;
    bool fired = false;
    // The guard lets the destruction run once. A second run would use the captured root pointer
    // after the root has been freed. Deactivations with another mode are ignored.
    hook.onDeactivate = [root, &fired](DeactivationMode mode) {
        if (mode == kNormalDeactivate && !fired)
        {
            fired = true;
            DestroyObjectImmediateChecked(root, false);
        }
    };
    // The root and B die during SetActive, so they can be checked afterwards only through IDs
    // saved here.
    const InstanceID rootID = h.root->GetInstanceID();
    const InstanceID bID = h.b->GetInstanceID();
    const InstanceID aID = h.a->GetInstanceID();

    h.a->SetActive(false);

    EXPECT_TRUE(fired);
    EXPECT_EQ(Object::IDToPointer(rootID), nullptr);
    EXPECT_EQ(Object::IDToPointer(bID), nullptr);
    // Fatal on failure, since the lines below dereference A.
    ASSERT_EQ(Object::IDToPointer(aID), h.a);
    EXPECT_EQ(h.a->GetTransform().GetParent(), nullptr);
    // Only the link between A and the root is cut; A1 stays below A.
    EXPECT_EQ(h.a1->GetTransform().GetParent(), &h.a->GetTransform());
    EXPECT_TRUE(LogContains("Cannot destroy GameObject while it is being activated or deactivated."));
}

TEST_F(DestroyObjectTest, DestroyingFromInsideAnActivationPassIsRefused)
{
    // A's own components hear Deactivate after A1's pass has finished, while A's runs.
    Hierarchy h;
    DestructionHookComponent& hook = AddHook(*h.a);
    GameObject* a = h.a;
    GameObject* a1 = h.a1;
    int refusals = 0;
    hook.onDeactivate = [a, a1, &refusals](DeactivationMode mode) {
        if (mode != kNormalDeactivate)
            return;
        DestroyObjectImmediateChecked(a, false);   // its own pass
        DestroyObjectImmediateChecked(a1, false);  // its parent's pass
        // The log is counted inside the callback, which proves that both refusals came while the
        // pass was running. Each matching entry adds 1, so two refused calls give 2.
        for (const CapturedLogEntry& entry : CapturedLog())
            refusals += entry.text.find("Cannot destroy GameObject while it is being activated or deactivated.") !=
                        std::string::npos;
    };
    const InstanceID aID = h.a->GetInstanceID();
    const InstanceID a1ID = h.a1->GetInstanceID();
    h.a->SetActive(false);
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(Object::IDToPointer(aID), h.a);
    EXPECT_EQ(Object::IDToPointer(a1ID), h.a1);
}

TEST_F(DestroyObjectTest, UnattachedComponentSkipsEveryRule)
{
    // Created directly, so it belongs to no game object. Attached, it would be refused twice over:
    // as a RectTransform and by the physics lock set below.
    Object* loose = Object::CreateByClassID(ClassID(RectTransform), 0, kMemBaseObject, kCreateObjectDefault);
    const InstanceID id = loose->GetInstanceID();
    SetImmediateDestroyForbidden(true);
    DestroyObjectImmediateChecked(loose, false);
    SetImmediateDestroyForbidden(false);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

TEST_F(DestroyObjectTest, ObjectsAttachedAfterTheCountStillFitAndDie)
{
    // The count of a smaller walk stands in for a callback that attaches
    // objects between the two walks: the array grows instead of overflowing.
    const int objectsBefore = Object::CountDerivedObjects(ClassID(EditorExtension));
    Hierarchy h;
    int count = 0;
    PrepareHierarchyForDestruction(*h.a1, count);
    PrepareHierarchyForDestruction(*h.root, count);
    DestructionArray objects(kMemGarbageCollector);
    // Two is what the walk from A1 needs: its Transform and A1 itself. The walk from the root
    // collects ten, so the array has to grow while it is being filled.
    objects.reserve(2);
    CollectHierarchyForDestruction(*h.root, objects);
    EXPECT_EQ(objects.size(), kBottomUpOrder.size());
    DestroyObjectArray(objects);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(EditorExtension)), objectsBefore);
}

TEST_F(DestroyObjectTest, ASecondTransformBelowTheFirstIsNotWalkedInto)
{
    // As a stored game object may keep it: a second Transform, linked as a
    // child of its first. Walking into its owner from there never ended.
    const int objectsBefore = Object::CountDerivedObjects(ClassID(EditorExtension));
    GameObject* gameObject = CreateGameObject("Twice", "Transform", nullptr);
    Transform* second = static_cast<Transform*>(
        Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    second->Reset();
    gameObject->AttachComponentRaw(*second);
    // Both ends of the link are written by hand, and both Transforms belong to the same game
    // object. A walk that steps from the child Transform to its owner would arrive back at Twice.
    second->GetParentPtrInternal().SetObject(&gameObject->GetTransform());
    gameObject->GetTransform().GetChildrenInternal().push_back(LazyObjectPtr<Transform>(second));

    DestroyObjectImmediateChecked(gameObject, false);
    // The second Transform must die too: it isn't entered as a child, but it is still one of the
    // game object's components.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(EditorExtension)), objectsBefore);
}

TEST_F(DestroyObjectTest, AChildTheWalkSkipsForgetsItsFreedParent)
{
    // A stored Transform without a game object, linked below the root both
    // ways: the walk enters no game object there, so it survives, and its
    // parent link once pointed into freed memory.
    GameObject* root = CreateGameObject("Root", "Transform", nullptr);
    Transform* loose = static_cast<Transform*>(
        Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    loose->Reset();
    loose->GetParentPtrInternal().SetObject(&root->GetTransform());
    root->GetTransform().GetChildrenInternal().push_back(LazyObjectPtr<Transform>(loose));
    const InstanceID looseID = loose->GetInstanceID();

    DestroyObjectImmediateChecked(root, false);
    // The survivor is checked through its ID first, so that a freed Transform is never
    // dereferenced on the next line.
    ASSERT_EQ(Object::IDToPointer(looseID), loose);
    EXPECT_EQ(loose->GetParent(), nullptr);
    DestroyObjectImmediateChecked(loose, false);
}

TEST_F(DestroyObjectTest, ByInstanceIDIgnoresUnknownAndRepeatedIDs)
{
    Object* a = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    Object* b = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    // The second entry names no object, and the fourth repeats the first, whose object is already
    // gone by then. The IDs are copies, so they can still be looked up after the objects have been
    // freed.
    const InstanceID ids[] = {a->GetInstanceID(), 123456, b->GetInstanceID(), a->GetInstanceID()};
    DestroyObjectsByInstanceID(ids, 4);
    EXPECT_EQ(Object::IDToPointer(ids[0]), nullptr);
    EXPECT_EQ(Object::IDToPointer(ids[2]), nullptr);
}
} // namespace
