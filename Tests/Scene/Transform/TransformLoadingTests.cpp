/*
 * Checks what happens to a Transform when stored data is read into it, above all when that data is
 * damaged. Most tests take a StoredTransform from a live object, alter it, write it back with
 * ReadStored, and then let CheckConsistency or FinishLoading repair the links. Where several
 * objects refer to each other, they are all read before the first one is checked, because the
 * repair follows links from one object to the next. The last part covers the type tree and the
 * remapping of instance IDs.
 */
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tests/Scene/Transform/TransformTestSupport.h"

#include <limits>

namespace
{
// Counts log entries that contain the text. An entry counts once even if the text occurs in it
// several times, so the result is a number of messages.
int CountLogged(const char* text)
{
    int count = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        count += entry.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}
} // namespace

TEST_F(TransformTest, NonFinitePoseValuesLoadAsZeroAndTheRotationAsTheIdentity)
{
    Transform* t = NewTransform("t");
    StoredTransform stored = StoredFrom(*t);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One bad component is enough to replace the whole quaternion, since the remaining three would
    // not form a meaningful rotation.
    stored.rotation = Quaternionf(nan, 0, 0, 0);
    // Vectors are repaired per component: both infinities become 0 and the finite 2 in the middle
    // is kept.
    stored.position = Vector3f(inf, 2, -inf);
    stored.scale = Vector3f(1, nan, 1);
    ReadStored(*t, stored);
    t->CheckConsistency();

    EXPECT_EQ(Quaternionf::identity(), t->GetLocalRotation());
    EXPECT_EQ(Vector3f(0, 2, 0), t->GetLocalPosition());
    EXPECT_EQ(Vector3f(1, 0, 1), t->GetLocalScale());
    // The type must come from the repaired scale (1, 0, 1), not from the stored one that still
    // held a NaN.
    EXPECT_EQ(kNonUniformScale, t->GetTransformType());
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(TransformTest, ReadingRecomputesTheTypeAndRoundTripsTheLinks)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", parent);
    StoredTransform stored = StoredFrom(*parent);
    stored.scale = Vector3f(-1, 1, 1);
    // Swapping the stored entries shows that the child order comes from the data and not from the
    // links that existed before reading.
    std::swap(stored.children[0], stored.children[1]);
    ReadStored(*parent, stored);
    parent->CheckConsistency();

    // The type is not stored; it is derived again from the scale (-1, 1, 1) that was just read.
    EXPECT_EQ(6, parent->GetTransformType());
    ASSERT_EQ(2, parent->GetChildrenCount());
    EXPECT_EQ(b, parent->GetChild(0));
    EXPECT_EQ(a, parent->GetChild(1));
    EXPECT_TRUE(parent->GetChildrenInternal()[0].IsTagged() == false);  // resolved by the check
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(TransformTest, TheTypeTreeListsThePoseAndTheLinks)
{
    Transform* t = NewTransform("t");
    TypeTree tree;
    BuildObjectTypeTree(*t, tree);
    EXPECT_EQ("Base", std::string(tree.m_Name.c_str()));
    EXPECT_EQ("Transform", std::string(tree.m_Type.c_str()));
    std::vector<std::string> names;
    for (const TypeTree& child : tree.children)
        names.push_back(child.m_Name.c_str());
    // The order matters as well as the names. The remapping test further down meets the
    // GameObject, the children and the father in this same sequence.
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_LocalRotation", "m_LocalPosition", "m_LocalScale",
                                        "m_Children", "m_Father"}),
              names);
    EXPECT_EQ("PPtr<Transform>", std::string(tree.FindChild("m_Father")->m_Type.c_str()));
    // The mask isolates one flag, so other flags on the field do not affect the check.
    EXPECT_EQ(kMetaFlagGameObjectLink, tree.FindChild("m_Children")->m_MetaFlag & kMetaFlagGameObjectLink);
}

TEST_F(TransformTest, BrokenChildListsAreRepairedWithOneErrorEach)
{
    Transform* parent = NewTransform("parent");
    Transform* other = NewTransform("other");
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", other);  // b's parent is other

    StoredTransform stored = StoredFrom(*parent);
    // The list holds a three times, a child that belongs to other, and an ID without an object.
    // Only the first a is a valid entry.
    stored.children = {PPtr<Transform>(a), PPtr<Transform>(a), PPtr<Transform>(b), PPtr<Transform>(a)};
    stored.children.push_back(PPtr<Transform>::FromInstanceID(-123456));  // nothing there
    ReadStored(*parent, stored);
    parent->CheckConsistency();

    ASSERT_EQ(1, parent->GetChildrenCount());
    EXPECT_EQ(a, parent->GetChild(0));
    // A disputed child stays with the parent it names itself: the child's father link wins over
    // the parent's list.
    EXPECT_EQ(other, b->GetParent());
    // Two surplus entries for a produce a single message, so errors are counted per kind of damage
    // and not per dropped entry.
    EXPECT_EQ(1, CountLogged("CheckConsistency: Transform child is linked multiple times to parent"));
    EXPECT_EQ(1, CountLogged("CheckConsistency: Transform child has another parent"));
    EXPECT_EQ(1, CountLogged("CheckConsistency: Transform child can't be loaded"));

    // A child whose parent does not list it is added to the parent's list.
    StoredTransform orphan = StoredFrom(*b);
    // The opposite damage: b names a father whose list lacks it. The father link wins again, and b
    // is appended after a.
    orphan.father = parent;
    ReadStored(*b, orphan);
    b->CheckConsistency();
    ASSERT_EQ(2, parent->GetChildrenCount());
    EXPECT_EQ(b, parent->GetChild(1));
}

TEST_F(TransformTest, AStoredParentCycleIsCutAtItsClosingLinkAndEveryWalkEnds)
{
    Transform* a = NewTransform("a");
    Transform* b = NewTransform("b");
    Transform* c = NewTransform("c");
    Transform* d = NewTransform("d");
    // a -> b -> c -> a, and d hangs below c.
    StoredTransform sa = StoredFrom(*a), sb = StoredFrom(*b), sc = StoredFrom(*c), sd = StoredFrom(*d);
    // The child lists agree with the father links, so the loop is the only damage and no other
    // repair interferes.
    sa.father = b;
    sa.children = {PPtr<Transform>(c)};
    sb.father = c;
    sb.children = {PPtr<Transform>(a)};
    sc.father = a;
    sc.children = {PPtr<Transform>(b), PPtr<Transform>(d)};
    sd.father = c;
    ReadStored(*a, sa);
    ReadStored(*b, sb);
    ReadStored(*c, sc);
    ReadStored(*d, sd);
    // The order decides where the loop is cut. Starting with a, the walk goes a, b, c and meets a
    // again, so c loses its father.
    for (Transform* t : {a, b, c, d})
    {
        t->CheckConsistency();
        t->GetGameObjectPtr()->SetActiveRecursively(true);
    }

    // Checked first, a finds the loop; the link that closes it back to a is c's.
    // What remains is c -> b -> a and c -> d.
    EXPECT_EQ(1, CountLogged("Transform parent links form a cycle"));
    EXPECT_EQ(nullptr, c->GetParent());
    EXPECT_EQ(0, a->GetChildrenCount());
    EXPECT_EQ(a, b->GetChild(0));
    // c keeps both children, b and d. Cutting the loop removes one father link and the matching
    // entry in a's list, and nothing else.
    EXPECT_EQ(2, c->GetChildrenCount());
    EXPECT_EQ(c, a->GetRoot());
    EXPECT_EQ(c, d->GetRoot());
    // From a the walk goes to b and then to c, the new root, which makes two links.
    EXPECT_EQ(2, a->GetDepth());
    EXPECT_FALSE(IsChildOrSameTransform(c, a));

    // The walks that would have run forever now end.
    EXPECT_TRUE(a->GetGameObjectPtr()->IsActiveInHierarchy());
    Matrix4x4f m;
    // Fills the caches before c moves, so the position check below also shows that the change
    // reaches a through b.
    a->GetLocalToWorldMatrix(m);
    c->SetLocalPosition(Vector3f(1, 0, 0));
    EXPECT_FLOAT_EQ(1.0f, a->GetPosition().x);
    c->GetGameObjectPtr()->SetActive(false);
    // Switching off the root is enough: a is inactive in the hierarchy although its own flag was
    // not touched.
    EXPECT_FALSE(a->GetGameObjectPtr()->IsActiveInHierarchy());
    // The repaired hierarchy keeps refusing loops.
    EXPECT_FALSE(c->SetParent(a));
    // This one is allowed because d hangs below c, not below a, so no loop arises.
    EXPECT_TRUE(a->SetParent(d));
}

TEST_F(TransformTest, ALoopAboveTheCheckedTransformIsCutToo)
{
    // e -> a -> b -> a: the loop does not pass through e.
    Transform* a = NewTransform("a");
    Transform* b = NewTransform("b");
    Transform* e = NewTransform("e");
    StoredTransform sa = StoredFrom(*a), sb = StoredFrom(*b), se = StoredFrom(*e);
    sa.father = b;
    sa.children = {PPtr<Transform>(b), PPtr<Transform>(e)};
    sb.father = a;
    sb.children = {PPtr<Transform>(a)};
    se.father = a;
    ReadStored(*a, sa);
    ReadStored(*b, sb);
    ReadStored(*e, se);
    // e must be checked first. The walk then enters the loop from outside and never returns to its
    // starting point, so comparing with the start alone would not end it.
    e->CheckConsistency();
    a->CheckConsistency();
    b->CheckConsistency();

    EXPECT_EQ(1, CountLogged("Transform parent links form a cycle"));
    // From e the walk goes a, b and back to a. The link that returns to a visited Transform is
    // b's, so b becomes the root.
    EXPECT_EQ(nullptr, b->GetParent());
    EXPECT_EQ(b, e->GetRoot());
    // a drops b and keeps e, while b keeps a, which leaves one child each.
    EXPECT_EQ(std::vector<int>({1, 1}), std::vector<int>({a->GetChildrenCount(), b->GetChildrenCount()}));
}

TEST_F(TransformTest, ALoopIsAlsoCutWhenTheLoaderFinishesObjectsWithoutCheckingThem)
{
    Transform* a = NewTransform("a");
    Transform* b = NewTransform("b");
    StoredTransform sa = StoredFrom(*a), sb = StoredFrom(*b);
    sa.father = b;
    sa.children = {PPtr<Transform>(b)};
    sb.father = a;
    sb.children = {PPtr<Transform>(a)};
    ReadStored(*a, sa);
    ReadStored(*b, sb);
    // b finishes first, so the walk goes b, a and back to b, and the link that is cut is a's.
    // Finishing a first would start the walk at the other end.
    b->FinishLoading(kDidLoadThreaded);
    a->FinishLoading(kDidLoadThreaded);

    EXPECT_EQ(1, CountLogged("Transform parent links form a cycle"));
    EXPECT_EQ(nullptr, a->GetParent());
    EXPECT_EQ(a, b->GetRoot());
    a->GetGameObjectPtr()->SetActiveRecursively(true);
    // Activating a reaches b through the child list, so the cut left the surviving link intact on
    // both sides.
    EXPECT_TRUE(b->GetGameObjectPtr()->IsActiveInHierarchy());
}

TEST_F(TransformTest, ChildListsThatContradictTheParentLinksAreNeverWalked)
{
    // Each lists the other as its child, but neither names a parent.
    Transform* a = NewTransform("a");
    Transform* b = NewTransform("b");
    StoredTransform sa = StoredFrom(*a), sb = StoredFrom(*b);
    sa.children = {PPtr<Transform>(b)};
    sb.children = {PPtr<Transform>(a)};
    ReadStored(*a, sa);
    ReadStored(*b, sb);

    // Walks before the repair.
    EXPECT_EQ(1, a->GetChildrenCount());
    // The count still includes the entry, but GetChild returns null because b does not name a as
    // its father. Code that loops over the children before the repair must expect null.
    EXPECT_EQ(nullptr, a->GetChild(0));
    // Activation, the position change and the search by name all go downwards. Following these
    // lists blindly would bounce between a and b forever.
    a->GetGameObjectPtr()->SetActiveRecursively(true);
    a->SetLocalPosition(Vector3f(1, 0, 0));
    EXPECT_EQ(nullptr, a->FindDescendantByName("b"));

    // The check after loading drops both entries.
    a->CheckConsistency();
    b->CheckConsistency();
    EXPECT_EQ(0, a->GetChildrenCount());
    EXPECT_EQ(0, b->GetChildrenCount());
    // One message for each of the two lists.
    EXPECT_EQ(2, CountLogged("CheckConsistency: Transform child has another parent"));
}

namespace
{
// Records what a remap sees and moves every ID by a fixed step.
class ShiftingRemapper : public RemapInstanceIDCallback
{
public:
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override
    {
        // Links are recorded in the order they are visited, and the test compares that order too.
        seen.push_back({instanceID, metaFlags});
        // An ID of 0 stays 0, so an empty link does not turn into a reference to ID 1000.
        return instanceID == 0 ? 0 : instanceID + 1000;
    }
    std::vector<std::pair<InstanceID, TransferMetaFlags>> seen;
};
} // namespace

TEST_F(TransformTest, RemappingVisitsTheLinksAndStoresTheNewIDsUnresolved)
{
    Transform* parent = NewTransform("parent");
    Transform* t = NewTransform("t", parent);
    Transform* child = NewTransform("child", t);
    GameObject* go = t->GetGameObjectPtr();
    ShiftingRemapper remapper;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.SetRemapCallback(&remapper);
    t->TransferWithRemapPPtrTransfer(remap);

    // The IDs are those from before the shift, since the callback records its argument. The father
    // link carries different flags from the GameObject and child links.
    const std::vector<std::pair<InstanceID, TransferMetaFlags>> expected = {
        {go->GetInstanceID(), kMetaFlagGameObjectLink},
        {child->GetInstanceID(), kMetaFlagGameObjectLink},
        {parent->GetInstanceID(), kMetaFlagClassBit16 | kMetaFlagHidden},
    };
    EXPECT_EQ(expected, remapper.seen);
    // A tagged link holds an instance ID that has not yet been resolved to an object. The shifted
    // IDs belong to no object made here, so the test reads them back without following the links.
    EXPECT_TRUE(t->GetChildrenInternal()[0].IsTagged());
    EXPECT_EQ(child->GetInstanceID() + 1000, t->GetChildrenInternal()[0].GetInstanceID());
    EXPECT_EQ(parent->GetInstanceID() + 1000, t->GetParentPtrInternal().GetInstanceID());

    // Copying skips the links altogether.
    ShiftingRemapper skipping;
    RemapPPtrTransfer copy(kSkipGameObjectLinks, false);
    copy.SetRemapCallback(&skipping);
    // parent has a child, so there is a link that this pass would have recorded had it not skipped
    // it.
    parent->TransferWithRemapPPtrTransfer(copy);
    EXPECT_TRUE(skipping.seen.empty());

    // Put the links back so that tear-down finds real objects.
    t->GetChildrenInternal()[0].SetObject(child);
    t->GetParentPtrInternal().SetObject(parent);
    // The first pass shifted the GameObject link as well, so it needs restoring along with the
    // child and father links.
    t->SetGameObjectInternal(go);
}
