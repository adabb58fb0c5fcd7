// The activation queue: priorities by class, the order of activation within
// and across priorities, and entries whose objects go away before their turn.

#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"
#include "Tests/ObjectModel/TestSupport/FinishLoadingLog.h"
#include "Tests/ObjectModel/TestSupport/LoadingTestClasses.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <map>
#include <memory>
#include <vector>

namespace
{
// Makes an object with a chosen ID that can be looked up at once. The static_cast is unchecked, so
// the factory registered for T's class ID must really produce a T.
template <class T>
T* NewWithID(InstanceID instanceID)
{
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), instanceID, kMemBaseObject,
                                                   kCreateObjectDefault));
}

// The scripting bridge's answer: each behaviour's script order, 0 unless set.
class ScriptOrders : public ScriptingServices
{
public:
    // Installs itself as the scripting services for as long as it lives; the destructor installs
    // null so that no pointer to a dead object remains.
    ScriptOrders() { Install(this); }
    ~ScriptOrders() override { Install(nullptr); }

    int GetScriptExecutionOrder(Object* behaviour) override
    {
        // Uses find instead of operator[], so asking for an order does not add an entry to the
        // map.
        auto found = orders.find(behaviour->GetInstanceID());
        return found == orders.end() ? 0 : found->second;
    }
    std::map<InstanceID, int> orders;
};
} // namespace

// Tests here may leave their objects alive, because TearDown destroys the live ones after each
// test.
class ActivationQueueTest : public ObjectModelTest
{
protected:
    void TearDown() override { DestroyAllLiveObjects(); }
};

TEST_F(ActivationQueueTest, ClassesTakeThePriorityOfTheirKind)
{
    // Lower numbers are activated sooner: managers and settings at 0, assets at 1, and so on up to
    // script behaviours at 7. CanvasGroup belongs with the ordinary components at 4, although
    // Canvas itself has 3.
    const struct
    {
        int classID;
        int priority;
    } cases[] = {
        {ClassID(TimeManager), 0},   {ClassID(AudioManager), 0}, {ClassID(SceneSettings), 0},
        {ClassID(Texture2D), 1},     {ClassID(Material), 1},     {ClassID(TextAsset), 1},
        {ClassID(Rigidbody2D), 2},   {ClassID(Rigidbody), 2},    {ClassID(Canvas), 3},
        {ClassID(GameObject), 4},    {ClassID(Transform), 4},    {ClassID(MeshRenderer), 4},
        {ClassID(Camera), 4},        {ClassID(CanvasGroup), 4},  {ClassID(Animator), 5},
        {ClassID(TerrainData), 6},   {ClassID(MonoBehaviour), 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivationQueue::GetPriority(c.classID), c.priority) << ClassRegistry::GetClassName(c.classID);
}

TEST_F(ActivationQueueTest, ActivateAllFinishesByPriorityThenAscendingInstanceID)
{
    TestMonoBehaviour* behaviour = NewTestObject<TestMonoBehaviour>();
    TestTransform* transform = NewTestObject<TestTransform>();
    TestTexture2D* texture = NewTestObject<TestTexture2D>();
    TestTexture2D* storedTexture = NewWithID<TestTexture2D>(10);
    TestTexture2D* otherStoredTexture = NewWithID<TestTexture2D>(4);

    ActivationQueue queue(kMemTempAlloc);
    // Added with the last priority first, so that activating in order of addition would fail the
    // test.
    for (Object* object : std::vector<Object*>{behaviour, transform, texture, storedTexture, otherStoredTexture})
        queue.Add(object);
    EXPECT_EQ(queue.GetCount(ActivationQueue::kAssetPriority), 3u);
    queue.ActivateAll(kDidLoadThreaded);

    // The first texture has a negative run-time ID and so precedes 4 and 10. The transform
    // (priority 4) and the behaviour (priority 7) follow, although their IDs are negative too:
    // priority outranks ID.
    const std::vector<InstanceID> expected = {texture->GetInstanceID(), 4, 10, transform->GetInstanceID(),
                                              behaviour->GetInstanceID()};
    EXPECT_EQ(FinishedInstanceIDs(), expected);
    for (const FinishLoadingRecord& record : FinishLoadingLog().finished)
        EXPECT_EQ(record.loadMode, kDidLoadThreaded);
}

TEST_F(ActivationQueueTest, APriorityIsSortedBySignedInstanceIDBeforeItIsActivated)
{
    // -2 is the instance-ID map's marker for erased entries, so no live object
    // can carry it: that entry shows its place in the order and is skipped when
    // its turn comes (the previous test activates a run-time ID before 4 and 10).
    TestTexture2D* four = NewWithID<TestTexture2D>(4);
    // Made in the mode that does not enter the map, so the queue can hold an entry whose ID no
    // lookup will resolve.
    Object* minusTwo = Object::CreateByClassID(ClassID(Texture2D), -2, kMemBaseObject, kCreateObjectFromNonMainThread);
    TestTexture2D* ten = NewWithID<TestTexture2D>(10);

    ActivationQueue queue(kMemTempAlloc);
    queue.Add(four);
    queue.Add(minusTwo);
    queue.Add(ten);
    queue.ActivateAll(kDidLoadThreaded);

    // Entries stay in the queue after activation, which lets the test read the sorted order.
    ASSERT_EQ(queue.GetCount(ActivationQueue::kAssetPriority), 3u);
    // Compared as an unsigned number, -2 would be huge and come last instead of first.
    EXPECT_EQ(queue.GetEntry(ActivationQueue::kAssetPriority, 0).instanceID, -2);
    EXPECT_EQ(queue.GetEntry(ActivationQueue::kAssetPriority, 1).instanceID, 4);
    EXPECT_EQ(queue.GetEntry(ActivationQueue::kAssetPriority, 2).instanceID, 10);
    EXPECT_EQ(FinishedInstanceIDs(), (std::vector<InstanceID>{4, 10}));
    // This object is not in the map, so the test deletes it itself.
    Object::DeleteObject(minusTwo);
}

TEST_F(ActivationQueueTest, ScriptOrderSortsOnlyTheBehavioursAndKeepsAdditionOrderElsewhere)
{
    // Held by pointer so that the test can uninstall the script orders before it ends.
    auto scripts = std::make_unique<ScriptOrders>();
    TestTexture2D* laterTexture = NewWithID<TestTexture2D>(20);
    TestTexture2D* earlierTexture = NewWithID<TestTexture2D>(6);
    // Run-time IDs count down, so first has the largest ID of the three behaviours and early the
    // smallest.
    TestMonoBehaviour* first = NewTestObject<TestMonoBehaviour>();
    TestMonoBehaviour* second = NewTestObject<TestMonoBehaviour>();
    TestMonoBehaviour* early = NewTestObject<TestMonoBehaviour>();
    scripts->orders[early->GetInstanceID()] = -100;

    ActivationQueue queue(kMemTempAlloc);
    // The order of addition is chosen to tell the rules apart: texture 20 comes before 6, and
    // second comes before first.
    for (Object* object : std::vector<Object*>{second, laterTexture, first, early, earlierTexture})
        queue.Add(object);
    queue.ActivateInScriptOrder(kActivateAwakeFromLoad);

    // Equal orders: the larger ID (the one made first) goes first.
    const std::vector<InstanceID> expected = {20, 6, early->GetInstanceID(), first->GetInstanceID(),
                                              second->GetInstanceID()};
    // The textures keep their order of addition, 20 then 6, where ActivateAll would give 6 then
    // 20. Among the behaviours, early leads with -100; first and second both have 0, so the larger
    // ID decides.
    EXPECT_EQ(FinishedInstanceIDs(), expected);
    EXPECT_EQ(GetScriptExecutionOrderOf(laterTexture->GetInstanceID()), 0);
    scripts.reset();
    // With no services installed the order falls back to 0, even for the behaviour that had -100.
    EXPECT_EQ(GetScriptExecutionOrderOf(early->GetInstanceID()), 0);
}

TEST_F(ActivationQueueTest, AnObjectDestroyedBeforeItsTurnIsSkipped)
{
    TestTexture2D* texture = NewTestObject<TestTexture2D>();
    TestTransform* transform = NewTestObject<TestTransform>();
    TestMonoBehaviour* behaviour = NewTestObject<TestMonoBehaviour>();
    // Saved now because the transform will be gone when its ID is needed.
    const InstanceID transformID = transform->GetInstanceID();
    // Runs while the queue is being worked through, so the destruction happens between two
    // activations of the same ActivateAll call.
    FinishLoadingLog().onFinishLoading = [&](Object* object, int) {
        if (object == texture)
            DestroyObjectByInstanceID(transformID);
    };

    ActivationQueue queue(kMemTempAlloc);
    queue.Add(behaviour);
    queue.Add(transform);
    queue.Add(texture);
    queue.ActivateAll(kDidLoadThreaded);
    // The callback captures local variables by reference and must not outlive them.
    FinishLoadingLog().onFinishLoading = nullptr;

    // The texture at priority 1 finishes first and destroys the transform, whose turn at priority
    // 4 is then passed over; the behaviour at priority 7 is still reached.
    EXPECT_EQ(FinishedInstanceIDs(), (std::vector<InstanceID>{texture->GetInstanceID(), behaviour->GetInstanceID()}));
}

TEST_F(ActivationQueueTest, RegisterAllEntersObjectsMadeOffTheMap)
{
    // The two objects fall under different priorities, 1 and 4, so RegisterAll has to go through
    // more than one of the queue's lists.
    Object* a = Object::CreateByClassID(ClassID(Texture2D), 40, kMemBaseObject, kCreateObjectFromNonMainThread);
    Object* b = Object::CreateByClassID(ClassID(Transform), 42, kMemBaseObject, kCreateObjectFromNonMainThread);
    ActivationQueue queue(kMemTempAlloc);
    queue.Add(a);
    queue.Add(b);
    EXPECT_EQ(Object::IDToPointer(40), nullptr);
    queue.RegisterAll();
    EXPECT_EQ(Object::IDToPointer(40), a);
    EXPECT_EQ(Object::IDToPointer(42), b);
    queue.Clear();
    EXPECT_EQ(queue.GetTotalCount(), 0u);
}
