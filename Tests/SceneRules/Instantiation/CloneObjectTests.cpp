/*
 * Clones game objects and components and compares the copies with their sources: names, activity,
 * placement and, above all, where references lead. A reference to something inside the copied
 * hierarchy must lead to its copy, while one to an outside object must stay as it was. The last
 * two tests check helpers on their own: RemapMap, which pairs source IDs with copy IDs, and
 * MemoryBlockCacheWriter, which stores bytes in blocks of fixed size.
 */
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Instantiation/CloneObject.h"
#include "Runtime/Scene/Instantiation/MemoryBlockCacheWriter.h"
#include "Tests/SceneRules/ComponentRules/ComponentRulesTestSupport.h"

#include <cmath>

namespace
{
class CloneObjectTest : public SceneObjectsTest
{
};

Rigidbody* BodyOf(GameObject& gameObject)
{
    return static_cast<Rigidbody*>(gameObject.FindComponentExactClass(ClassID(Rigidbody)));
}

// Searches by base class, so it finds a HingeJoint, which an exact search for Joint would miss.
Joint* JointOf(GameObject& gameObject)
{
    return static_cast<Joint*>(gameObject.FindComponentDerivedFrom(ClassID(Joint)));
}

TEST_F(CloneObjectTest, CloneNamesAppendCloneEachTime)
{
    GameObject& go = MakeBareGameObject("X");
    GameObject* copy = static_cast<GameObject*>(CloneObject(go));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetName(), "X(Clone)");
    GameObject* copyOfCopy = static_cast<GameObject*>(CloneObject(*copy));
    ASSERT_NE(copyOfCopy, nullptr);
    EXPECT_STREQ(copyOfCopy->GetName(), "X(Clone)(Clone)");
    EXPECT_STREQ(go.GetName(), "X");
    EXPECT_TRUE(copyOfCopy->IsActiveInHierarchy());
}

TEST_F(CloneObjectTest, ReferencesInsideTheHierarchyPointToTheCopies)
{
    // Root holds a joint connected to the child's body, and a joint connected
    // to a body outside the copied hierarchy.
    GameObject& outside = MakeBareGameObject("Outside");
    AddComponent(outside, ClassID(Rigidbody), nullptr, nullptr);
    GameObject& root = MakeBareGameObject("Root");
    GameObject& child = MakeBareGameObject("Child");
    child.GetTransform().SetParent(&root.GetTransform());
    child.GetTransform().SetLocalPosition(Vector3f(0, 5, 0));
    // The joint brings its own Rigidbody along, so BodyOf(child) has something to return. Outside
    // has no joint and needed its body added explicitly.
    AddComponent(child, ClassID(HingeJoint), nullptr, nullptr);
    Joint* rootJoint = static_cast<Joint*>(AddComponent(root, ClassID(HingeJoint), nullptr, nullptr));
    ASSERT_NE(rootJoint, nullptr);
    Joint* second = static_cast<Joint*>(AddComponent(root, ClassID(HingeJoint), nullptr, nullptr));
    ASSERT_NE(second, nullptr);
    rootJoint->SetConnectedBody(BodyOf(child));
    second->SetConnectedBody(BodyOf(outside));

    // Cloning a component copies its whole GameObject and returns the component's copy.
    Object* copy = CloneObject(*rootJoint);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetClassID(), ClassID(HingeJoint));
    GameObject* rootCopy = static_cast<Component*>(copy)->GetGameObjectPtr();
    ASSERT_NE(rootCopy, nullptr);
    ASSERT_NE(rootCopy, &root);
    EXPECT_STREQ(rootCopy->GetName(), "Root(Clone)");
    EXPECT_EQ(ComponentClassNames(*rootCopy), ComponentClassNames(root));
    EXPECT_EQ(rootCopy->GetTransform().GetParent(), nullptr);

    ASSERT_EQ(rootCopy->GetTransform().GetChildrenCount(), 1);
    Transform* childCopyTransform = rootCopy->GetTransform().GetChild(0);
    ASSERT_NE(childCopyTransform, &child.GetTransform());
    GameObject* childCopy = childCopyTransform->GetGameObjectPtr();
    ASSERT_NE(childCopy, nullptr);
    // Only the top object of the copy gets the "(Clone)" suffix; children keep their names.
    EXPECT_STREQ(childCopy->GetName(), "Child");
    EXPECT_EQ(childCopyTransform->GetParent(), &rootCopy->GetTransform());
    EXPECT_EQ(childCopyTransform->GetLocalPosition().y, 5.0f);

    // The connected body lies inside the hierarchy, so the reference must have moved to the copied
    // child's body.
    EXPECT_EQ(static_cast<Joint*>(copy)->GetConnectedBody(), BodyOf(*childCopy));
    // The four are Transform, the Rigidbody added by the first joint, and the two joints in order,
    // which puts the second joint at index 3.
    ASSERT_EQ(rootCopy->GetComponentCount(), 4);
    Joint* secondCopy = static_cast<Joint*>(rootCopy->GetComponentPtrAtIndex(3));
    // The outside body was not copied, so the copied joint shares it with the source.
    EXPECT_EQ(secondCopy->GetConnectedBody(), BodyOf(outside));
    // The source is untouched.
    EXPECT_EQ(rootJoint->GetConnectedBody(), BodyOf(child));
    EXPECT_EQ(ComponentClassNames(*childCopy), ComponentClassNames(child));
    ASSERT_NE(JointOf(*childCopy), nullptr);
    // The child's joint was never connected, and an empty reference must stay empty in the copy.
    EXPECT_EQ(JointOf(*childCopy)->GetConnectedBody(), nullptr);
}

TEST_F(CloneObjectTest, InstantiatePlacesACopyOfAChildAsANewRoot)
{
    GameObject& root = MakeBareGameObject("Root");
    GameObject& child = MakeBareGameObject("Child");
    root.GetTransform().SetPosition(Vector3f(10, 0, 0));
    child.GetTransform().SetParent(&root.GetTransform());

    const Quaternionf rotation = NormalizeQuaternion(Quaternionf(0.0f, 0.24740396f, 0.0f, 0.96891242f));
    GameObject* copy = static_cast<GameObject*>(InstantiateObject(child, Vector3f(1, 2, 3), rotation));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetName(), "Child(Clone)");
    Transform& transform = copy->GetTransform();
    EXPECT_EQ(transform.GetParent(), nullptr);
    // The position is in world space: the source's parent sits at x = 10, but the copy must land
    // at 1, not 11.
    EXPECT_NEAR(transform.GetPosition().x, 1.0f, 1e-5f);
    EXPECT_NEAR(transform.GetPosition().z, 3.0f, 1e-5f);
    // A quaternion and its negation describe the same rotation, so the sign is dropped before
    // comparing.
    EXPECT_NEAR(std::fabs(transform.GetRotation().y), std::fabs(rotation.y), 1e-5f);
    // The root still has just its original child, so the copy was not placed beside its source.
    EXPECT_EQ(root.GetTransform().GetChildrenCount(), 1);
}

TEST_F(CloneObjectTest, InactiveSourceGivesAnInactiveCopy)
{
    GameObject& go = MakeBareGameObject("Sleeper");
    go.SetActive(false);
    GameObject* copy = static_cast<GameObject*>(CloneObject(go));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->IsSelfActive());
    EXPECT_FALSE(copy->IsActiveInHierarchy());
}

TEST_F(CloneObjectTest, RemapMapStaysSortedAndUnique)
{
    RemapMap map(kMemTempAlloc);
    EXPECT_TRUE(map.Insert(-20, -100));
    EXPECT_TRUE(map.Insert(40, -102));
    EXPECT_TRUE(map.Insert(-30, -104));
    // A source that is already present is refused and keeps its first copy, so 40 still maps to
    // -102 below.
    EXPECT_FALSE(map.Insert(40, -106));
    std::vector<InstanceID> sources;
    for (const RemapPair& pair : map)
        sources.push_back(pair.source);
    EXPECT_EQ(sources, (std::vector<InstanceID>{-30, -20, 40}));
    EXPECT_EQ(map.Remap(40), -102);
    // Remap returns an unknown ID unchanged, as references leading out of the hierarchy need,
    // while FindCopy answers 0 so that a caller can tell there is no copy.
    EXPECT_EQ(map.Remap(7), 7);
    EXPECT_EQ(map.FindCopy(7), 0);
}

TEST_F(CloneObjectTest, BlockWriterKeepsBlocksOfTheLargestObject)
{
    MemoryBlockCacheWriter cache(kMemTempAlloc, 1);
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    // Block 3 is locked first, so the writer must create the blocks before it as well.
    cache.LockBlock(3, &begin, &end);
    EXPECT_EQ(end - begin, 256);
    begin[255] = 7;
    cache.UnlockBlock(3);
    EXPECT_EQ(cache.GetLockCount(), 0);
    EXPECT_TRUE(cache.FinishWriting(1000));
    // With 256 bytes to a block, 1000 bytes need four blocks, the last covering offsets 768 to
    // 1023. The byte written at its index 255 lies past the final size but is still there.
    EXPECT_EQ(cache.GetBlocks().size(), 4u);
    EXPECT_EQ(cache.GetBlocks()[3][255], 7);
    // Ten bytes fit in one block, so shrinking must release the other three.
    cache.Resize(10);
    EXPECT_EQ(cache.GetBlocks().size(), 1u);
    EXPECT_EQ(cache.GetSize(), 10u);
}
} // namespace
