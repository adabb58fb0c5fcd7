/*
 * Checks how Transform objects are linked into trees, reordered, looked up by path and detached
 * again. The tests build a small tree with NewTransform or NewChain, make a change, and compare
 * the resulting links, poses, log text or messages. Tests about messages attach listeners first
 * and then clear HeardMessages(), so that set-up leaves nothing in the record they compare. The
 * record keeps the order of arrival, so whole-vector comparisons check the sequence of callbacks
 * as well as their content.
 */
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/Scene/Transform/TransformTestSupport.h"

#include <string>

namespace
{
// Copies the child list in index order, so comparing the result with a vector checks membership
// and order at once.
std::vector<Transform*> Children(Transform* t)
{
    std::vector<Transform*> children;
    for (int i = 0; i < t->GetChildrenCount(); ++i)
        children.push_back(t->GetChild(i));
    return children;
}

// Allows an absolute error of 1e-5 per component, because poses that pass through quaternion and
// scale arithmetic rarely come out bit-exact.
void ExpectNear(const Vector3f& expected, const Vector3f& actual)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-5f);
    EXPECT_NEAR(expected.y, actual.y, 1e-5f);
    EXPECT_NEAR(expected.z, actual.z, 1e-5f);
}
} // namespace

TEST_F(TransformTest, ParentingUnderOwnDescendantOrItselfIsRefusedAndChangesNothing)
{
    std::vector<Transform*> chain = NewChain(3);
    Transform* sibling = NewTransform("sibling", chain[0]);
    Listen<TransformChangeListener>(chain[1]);
    // From here on the record must stay empty, which shows that a refused call sends nothing, not
    // even the "before" message.
    HeardMessages().clear();

    // The new parent is tried two levels down, then one level down, then as the Transform itself.
    EXPECT_FALSE(chain[0]->SetParent(chain[2]));
    EXPECT_FALSE(chain[1]->SetParent(chain[2]));
    EXPECT_FALSE(chain[1]->SetParent(chain[1]));

    EXPECT_EQ(nullptr, chain[0]->GetParent());
    EXPECT_EQ(chain[0], chain[1]->GetParent());
    // chain[1] comes first because NewChain linked it before sibling was created. A refused call
    // that detached and re-added it would leave it last.
    EXPECT_EQ((std::vector<Transform*>{chain[1], sibling}), Children(chain[0]));
    EXPECT_EQ(std::vector<Transform*>{chain[2]}, Children(chain[1]));
    EXPECT_TRUE(HeardMessages().empty());
    // This refusal is silent. Callers learn of it from the return value alone, unlike the refusal
    // during deactivation, which logs an error.
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(TransformTest, ParentingIsRefusedSilentlyWhileEitherGameObjectIsBeingDestroyed)
{
    Transform* a = NewTransform("a");
    Transform* b = NewTransform("b");
    // Both directions are tried below: b as the new parent, then b as the Transform being moved.
    b->GetGameObjectPtr()->MarkForDestruction();
    EXPECT_FALSE(a->SetParent(b));
    EXPECT_FALSE(b->SetParent(a));
    EXPECT_EQ(0, a->GetChildrenCount());
    EXPECT_EQ(0, b->GetChildrenCount());
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(TransformTest, ParentingWhileAParentIsBeingDeactivatedIsRefusedWithAnError)
{
    Transform* parent = NewTransform("parent");
    Transform* child = NewTransform("child", parent);
    Transform* other = NewTransform("other");
    Listen<TransformChangeListener>(child);
    // Both trees are made active first, so that Deactivate has a real change to carry out and the
    // listener on child gets called.
    parent->GetGameObjectPtr()->SetActiveRecursively(true);
    other->GetGameObjectPtr()->Activate();

    // Starts as true so that the test also fails if the callback never runs.
    bool result = true;
    // The lambda captures locals of this test by reference. It is meant to run inside the
    // Deactivate call below, while parent is in the middle of its state change.
    TransformChangeListener::OnDeactivate() = [&](TransformChangeListener&) { result = child->SetParent(other); };
    parent->GetGameObjectPtr()->Deactivate(kNormalDeactivate);
    EXPECT_FALSE(result);
    EXPECT_EQ(parent, child->GetParent());
    EXPECT_TRUE(LogContains("Cannot change GameObject hierarchy while activating or deactivating the parent."));
}

TEST_F(TransformTest, KeepingTheWorldPoseRecomputesTheLocalPoseUnderTheNewParent)
{
    Transform* parent = NewTransform("parent");
    // A quarter turn about y (0.7071 is the sine and cosine of 45 degrees), together with an
    // offset and a uniform scale of 2, so that position, rotation and scale must all be
    // compensated.
    parent->SetLocalTRS(Vector3f(5, 0, 0), Quaternionf(0, 0.70710677f, 0, 0.70710677f), Vector3f(2, 2, 2));
    Transform* child = NewTransform("child");
    child->SetLocalPosition(Vector3f(1, 2, 3));

    ASSERT_TRUE(child->SetParent(parent, Transform::kWorldPositionStays));
    ExpectNear(Vector3f(1, 2, 3), child->GetPosition());
    EXPECT_TRUE(CompareApproximatelyQuaternion(Quaternionf::identity(), child->GetRotation(), 1e-5f));
    // The parent doubles sizes, so a world scale of 1 needs a local scale of 1 / 2 = 0.5 on each
    // axis.
    ExpectNear(Vector3f(0.5f, 0.5f, 0.5f), child->GetLocalScale());
    EXPECT_EQ(kUniformScale, child->GetTransformType());

    // Without it the local values stay and the world pose follows the parent.
    Transform* other = NewTransform("other");
    other->SetLocalPosition(Vector3f(1, 2, 3));
    ASSERT_TRUE(other->SetParent(parent, Transform::kLocalPositionStays));
    ExpectNear(Vector3f(1, 2, 3), other->GetLocalPosition());
    ExpectNear(Vector3f(1, 1, 1), other->GetLocalScale());
    // Scaling (1, 2, 3) by 2 gives (2, 4, 6). The quarter turn maps (x, y, z) to (z, y, -x),
    // giving (6, 4, -2), and the parent's offset adds 5 to x.
    ExpectNear(Vector3f(5 + 6, 4, -2), other->GetPosition());
}

TEST_F(TransformTest, SilentParentingChangesOnlyTheLinksAndCaches)
{
    Transform* parent = NewTransform("parent");
    parent->SetLocalPosition(Vector3f(3, 0, 0));
    Transform* child = NewTransform("child");
    Listen<TransformChangeListener>(child);
    Listen<TransformChangeListener>(parent);
    Matrix4x4f m;
    // Fills the child's cache, so that the IsCacheValid check further down proves that parenting
    // invalidated it.
    child->GetLocalToWorldMatrix(m);
    HeardMessages().clear();

    ASSERT_TRUE(child->SetParent(parent, Transform::kSetParentSilent | Transform::kWorldPositionStays));
    EXPECT_TRUE(HeardMessages().empty());
    // Keeping the world pose would need a local x of 0 - 3 = -3. It stays 0, so kSetParentSilent
    // takes precedence over kWorldPositionStays when both are given.
    ExpectNear(Vector3f(0, 0, 0), child->GetLocalPosition());
    EXPECT_FALSE(child->IsCacheValid());
    // The query rebuilds the matrix through the new link: 3 from the parent plus 0 from the child.
    EXPECT_EQ(3.0f, child->GetLocalToWorldMatrix(m).GetPosition().x);
}

TEST_F(TransformTest, SettingTheSameParentAgainMovesToTheEndAndAnnouncesEverything)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", parent);
    Listen<TransformChangeListener>(a);
    Listen<ParentChangeListener>(parent);
    HeardMessages().clear();

    // Passing the current parent is not a no-op: the child leaves its slot and is appended,
    // turning a, b into b, a.
    ASSERT_TRUE(a->SetParent(parent));
    EXPECT_EQ((std::vector<Transform*>{b, a}), Children(parent));
    // The third field is the change mask for OnTransformChanged and -1 for the other messages. The
    // parent is heard twice because it is both the old and the new parent here.
    const std::vector<HeardMessage> expected = {
        {"a", "OnBeforeTransformParentChanged", -1},
        {"a", "OnTransformChanged", kParentChanged},
        {"a", "OnTransformParentChanged", -1},
        {"parent", "OnTransformChildrenChanged", -1},
        {"parent", "OnTransformChildrenChanged", -1},
    };
    EXPECT_EQ(expected, HeardMessages());
}

TEST_F(TransformTest, SiblingIndexMovesWithinTheParentsList)
{
    // One move applied to a fresh parent whose children are a, b and c in that order.
    struct Case
    {
        int moved;  // which of a, b, c moves
        int index;
        const char* order;
        bool announced;
    };
    // The index counts positions after the moved child has been taken out. Moving a to 1 leaves b,
    // c and inserts a between them, giving "bac". Indices outside the list are clamped, not
    // rejected.
    const Case cases[] = {
        {1, 5, "acb", true},   // past the end: last
        {1, -3, "bac", true},  // before the start: first
        {0, 1, "bac", true},   // into the middle
        {1, 1, "abc", true},   // announced even where nothing moved
        {2, 2, "abc", false},  // already last
        {0, 0, "abc", false},  // already first
    };
    for (const Case& c : cases)
    {
        // A new parent for every case keeps the order left by one move from affecting the next.
        Transform* parent = NewTransform("parent");
        Transform* children[3] = {NewTransform("a", parent), NewTransform("b", parent), NewTransform("c", parent)};
        for (Transform* child : children)
            Listen<TransformChangeListener>(child);
        HeardMessages().clear();

        children[c.moved]->SetSiblingIndex(c.index);
        std::string order;
        for (Transform* child : Children(parent))
            order += child->GetName();
        EXPECT_EQ(c.order, order) << "moving " << c.moved << " to " << c.index;
        if (c.announced)
        {
            ASSERT_FALSE(HeardMessages().empty());
            // Just the first message is compared. The siblings have listeners too, so further
            // messages may follow it.
            EXPECT_EQ((HeardMessage{children[c.moved]->GetName(), "OnTransformChanged", kSiblingOrderChanged}),
                      HeardMessages()[0]);
        }
        else
        {
            EXPECT_TRUE(HeardMessages().empty());
        }
        // The names are one letter long, so a name's offset in the string equals its sibling
        // index.
        EXPECT_EQ(static_cast<int>(order.find(children[c.moved]->GetName())), children[c.moved]->GetSiblingIndex());
    }
}

TEST_F(TransformTest, PathsResolveRelativeToTheTransform)
{
    Transform* root = NewTransform("root");
    Transform* arm = NewTransform("Arm", root);
    Transform* hand = NewTransform("Hand", arm);
    Transform* sib = NewTransform("sib", root);
    // A second "Arm" without a hand: the search below the first match goes on.
    Transform* arm2 = NewTransform("Arm", root);
    Transform* finger = NewTransform("Finger", arm2);

    // An empty path names the starting Transform itself, while ".." climbs one level and may be
    // followed by more components.
    EXPECT_EQ(arm, arm->FindChildByPath(""));
    EXPECT_EQ(root, arm->FindChildByPath(".."));
    EXPECT_EQ(sib, arm->FindChildByPath("../sib"));
    EXPECT_EQ(hand, root->FindChildByPath("Arm/Hand"));
    // The first "Arm" has no "Finger", so the search must back out of it and try the next sibling
    // of the same name.
    EXPECT_EQ(finger, root->FindChildByPath("Arm/Finger"));
    EXPECT_EQ(nullptr, root->FindChildByPath("arm"));  // case-sensitive
    // A component must match the whole name; a prefix is not enough.
    EXPECT_EQ(nullptr, root->FindChildByPath("Ar"));
    // root has no parent, so climbing from it yields null, with or without further components.
    EXPECT_EQ(nullptr, root->FindChildByPath(".."));
    EXPECT_EQ(nullptr, root->FindChildByPath("../x"));

    EXPECT_EQ(finger, root->FindDescendantByName("Finger"));
    // The search by name starts with the Transform it is called on, not with its children.
    EXPECT_EQ(root, root->FindDescendantByName("root"));
    // The second argument is where the path starts, and its own name is left out. With nullptr the
    // path runs from the topmost ancestor and includes that name.
    EXPECT_EQ(EngineString("Arm/Hand"), CalculateTransformPath(hand, root));
    EXPECT_EQ(EngineString("root/Arm/Hand"), CalculateTransformPath(hand, nullptr));
    EXPECT_EQ(EngineString(""), CalculateTransformPath(root, root));
    EXPECT_EQ(root, hand->GetRoot());
    // Depth counts the links up to the root: Hand to Arm to root makes 2, and a root has depth 0.
    EXPECT_EQ(2, hand->GetDepth());
    EXPECT_TRUE(IsChildOrSameTransform(hand, root));
    EXPECT_TRUE(IsChildOrSameTransform(hand, hand));
    EXPECT_FALSE(IsChildOrSameTransform(root, hand));
    // A null first argument gives false.
    EXPECT_FALSE(IsChildOrSameTransform(nullptr, root));
}

TEST_F(TransformTest, PathsFromTheSceneRootsSeeOnlyActiveObjects)
{
    Transform* root = NewTransform("root");
    Transform* arm = NewTransform("Arm", root);
    Transform* nested = NewTransform("root", arm);  // same name, not a root
    (void)nested;
    // The scene-wide lookup skips inactive objects, so these two have to be activated before they
    // can be found.
    root->GetGameObjectPtr()->Activate();
    arm->GetGameObjectPtr()->Activate();

    // Despite its name, the function yields a Transform, as the comparison with arm shows. The
    // leading slash is optional here.
    EXPECT_EQ(arm, FindGameObjectByPath("root/Arm"));
    EXPECT_EQ(arm, FindGameObjectByPath("/root/Arm"));
    // A leading slash makes FindChildByPath start at the scene roots instead of at the Transform
    // it is called on. Without it, root would look for a child named "root".
    EXPECT_EQ(arm, root->FindChildByPath("/root/Arm"));
    EXPECT_EQ(root, FindGameObjectByPath("/root"));
    EXPECT_EQ(nullptr, FindGameObjectByPath("/"));
    EXPECT_EQ(nullptr, FindGameObjectByPath("/Arm"));  // not a root

    arm->GetGameObjectPtr()->Deactivate(kNormalDeactivate);
    EXPECT_EQ(nullptr, FindGameObjectByPath("root/Arm"));
}

TEST_F(TransformTest, PathSearchStopsAfterTwoThousandNestedLevels)
{
    const int kDepth = 2001;
    // 2002 Transforms, indices 0 to 2001, so a Transform exists even at the level the search must
    // refuse to reach.
    std::vector<Transform*> chain = NewChain(kDepth + 1, "n");
    for (Transform* t : chain)
        t->GetGameObjectPtr()->SetName("n");
    // One component here plus 1999 from the loop makes 2000, which leads from chain[0] to
    // chain[2000].
    std::string path = "n";
    for (int i = 1; i < kDepth - 1; ++i)
        path += "/n";
    // 2000 components: the deepest level still resolves.
    EXPECT_EQ(chain[2000], chain[0]->FindChildByPath(path.c_str()));
    // With 2001 components the path names chain[2001], which exists, so the null result comes from
    // the nesting limit and not from a missing child.
    path += "/n";
    EXPECT_EQ(nullptr, chain[0]->FindChildByPath(path.c_str()));
    // The nesting count was unwound: a short search works afterwards.
    EXPECT_EQ(chain[1], chain[0]->FindChildByPath("n"));
}

TEST_F(TransformTest, RemovingFromTheParentAnnouncesTheChange)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", parent);
    Listen<TransformChangeListener>(a);
    Listen<ParentChangeListener>(parent);
    HeardMessages().clear();

    // The argument decides whether listeners are told; the call with false below removes b without
    // a message.
    a->RemoveFromParent(true);
    EXPECT_EQ(std::vector<Transform*>{b}, Children(parent));
    // RemoveFromParent edits just the parent's list. The child's own link still points at the old
    // parent, so the two sides disagree until the caller deals with that link.
    EXPECT_EQ(parent, a->GetParent());  // the destroyer clears the link
    const std::vector<HeardMessage> expected = {
        {"a", "OnBeforeTransformParentChanged", -1},
        {"a", "OnTransformChanged", kParentChanged},
        {"a", "OnTransformParentChanged", -1},
        {"parent", "OnTransformChildrenChanged", -1},
    };
    EXPECT_EQ(expected, HeardMessages());

    HeardMessages().clear();
    b->RemoveFromParent(false);
    EXPECT_EQ(0, parent->GetChildrenCount());
    EXPECT_TRUE(HeardMessages().empty());
}

TEST_F(TransformTest, DetachChildrenMakesEveryChildARootKeepingItsWorldPose)
{
    Transform* parent = NewTransform("parent");
    parent->SetLocalPosition(Vector3f(1, 0, 0));
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", parent);
    parent->DetachChildren();
    EXPECT_EQ(0, parent->GetChildrenCount());
    EXPECT_EQ(nullptr, a->GetParent());
    EXPECT_EQ(nullptr, b->GetParent());
    // As a child, a had local x 0 under a parent at 1. As a root, its local position must itself
    // hold the world value 1.
    ExpectNear(Vector3f(1, 0, 0), a->GetLocalPosition());
}
