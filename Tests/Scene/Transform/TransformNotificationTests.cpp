/*
 * Builds small hierarchies of game objects and checks what a transform change leaves behind in the
 * subtree: messages with their masks and order, cached matrices, has-changed flags and pending
 * masks. Listeners record into the one list behind HeardMessages(), so the message tests build a
 * scene, clear the list, make a change and compare the whole list. The last two tests write
 * through the Uncounted setters, which leave a pending mask, and then deliver it either by the
 * quiet call, which may decline, or by the ordinary walk.
 */
#include "Tests/Scene/Transform/TransformTestSupport.h"

#include <functional>

TEST_F(TransformTest, EverySetterAnnouncesItsMaskToListeningObjectsOfTheSubtree)
{
    struct Case
    {
        const char* what;
        std::function<void(Transform*)> change;
        // The mask t itself must hear. 0x0b is 0x01 | 0x02 | 0x08, so a scale change also carries
        // the bits that the position and rotation setters send alone; 0x4b adds 0x40.
        int mask;
    };
    const Quaternionf q = NormalizeSafe(Quaternionf(0, 0.3f, 0, 1));
    // The masks depend on the call, not on which values differ: SetLocalTRS passes a scale of one
    // and Reset acts on a transform that is already reset, yet both expect the full 0x0b.
    const Case cases[] = {
        {"SetLocalPosition", [](Transform* t) { t->SetLocalPosition(Vector3f(1, 0, 0)); }, 0x01},
        {"SetLocalRotation", [&](Transform* t) { t->SetLocalRotation(q); }, 0x02},
        {"SetLocalScale", [](Transform* t) { t->SetLocalScale(Vector3f(2, 2, 2)); }, 0x0b},
        {"SetLocalTRS", [&](Transform* t) { t->SetLocalTRS(Vector3f(1, 0, 0), q, Vector3f(1, 1, 1)); }, 0x0b},
        {"SetLocalEulerAngles", [](Transform* t) { t->SetLocalEulerAngles(Vector3f(0, 90, 0)); }, 0x02},
        {"SetPosition", [](Transform* t) { t->SetPosition(Vector3f(1, 0, 0)); }, 0x01},
        {"SetRotation", [&](Transform* t) { t->SetRotation(q); }, 0x02},
        {"SetPositionAndRotation", [&](Transform* t) { t->SetPositionAndRotation(Vector3f(1, 0, 0), q); }, 0x03},
        {"RotateAround", [](Transform* t) { t->RotateAround(Vector3f(0, 1, 0), 0.5f); }, 0x02},
        {"Reset", [](Transform* t) { t->Reset(); }, 0x0b},
        {"FinishLoading (created)", [](Transform* t) { t->FinishLoading(kDefaultAwakeFromLoad); }, 0x4b},
    };
    for (const Case& c : cases)
    {
        Transform* t = NewTransform("t");
        Transform* quiet = NewTransform("quiet", t);
        Transform* leaf = NewTransform("leaf", quiet);
        Listen<TransformChangeListener>(t);
        Listen<TransformChangeListener>(leaf);
        // The leaf's matrix is read and the flag lowered before the change; otherwise the checks
        // on cache and flag below could pass without the setter having done anything.
        Matrix4x4f m;
        leaf->GetLocalToWorldMatrix(m);
        quiet->SetHasChanged(false);
        HeardMessages().clear();

        // A listener further down also gets kPositionChanged, because turning or scaling an
        // ancestor can move it in the world. SetLocalRotation thus gives t 0x02 and leaf 0x02 |
        // kPositionChanged.
        c.change(t);
        // The quiet object in between hears nothing, yet its cache and flag follow.
        const std::vector<HeardMessage> expected = {
            {"t", "OnTransformChanged", c.mask},
            {"leaf", "OnTransformChanged", c.mask | kPositionChanged},
        };
        // Comparing whole vectors also catches an extra, repeated or misordered message.
        EXPECT_EQ(expected, HeardMessages()) << c.what;
        EXPECT_FALSE(quiet->IsCacheValid()) << c.what;
        EXPECT_FALSE(leaf->IsCacheValid()) << c.what;
        EXPECT_TRUE(quiet->GetHasChanged()) << c.what;
    }
}

TEST_F(TransformTest, ObjectsReadFromAFileAreNotAnnouncedWhenFinished)
{
    Transform* t = NewTransform("t");
    Listen<TransformChangeListener>(t);
    Matrix4x4f m;
    t->GetLocalToWorldMatrix(m);
    HeardMessages().clear();
    // Unlike the kDefaultAwakeFromLoad case above, which sends 0x4b, this mode sends nothing, but
    // the matrix cached before the call must still be dropped.
    t->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(HeardMessages().empty());
    EXPECT_FALSE(t->IsCacheValid());
}

TEST_F(TransformTest, ReparentingAnnouncesToTheWholeSubtreeInOrder)
{
    Transform* oldParent = NewTransform("old");
    Transform* newParent = NewTransform("new");
    Transform* moved = NewTransform("moved", oldParent);
    Transform* below = NewTransform("below", moved);
    Listen<ParentChangeListener>(oldParent);
    Listen<ParentChangeListener>(newParent);
    Listen<TransformChangeListener>(moved);
    Listen<ParentChangeListener>(below);  // hears parent changes without listening for transform changes
    HeardMessages().clear();

    // The mask includes kTRSChanged although the local values stay, since the same local values
    // now count from another parent. The "before" messages go down the subtree ahead of any other
    // message, and the two parents hear last, old before new.
    ASSERT_TRUE(moved->SetParent(newParent, Transform::kLocalPositionStays));
    const std::vector<HeardMessage> expected = {
        {"moved", "OnBeforeTransformParentChanged", -1},
        {"below", "OnBeforeTransformParentChanged", -1},
        {"moved", "OnTransformChanged", kParentChanged | kTRSChanged},
        {"moved", "OnTransformParentChanged", -1},
        {"below", "OnTransformParentChanged", -1},
        {"old", "OnTransformChildrenChanged", -1},
        {"new", "OnTransformChildrenChanged", -1},
    };
    EXPECT_EQ(expected, HeardMessages());
}

TEST_F(TransformTest, ASiblingMoveReachesParentChangeHandlersOnlyWhereTransformChangesAreHeard)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    // Gives a a sibling to move past: without b, a would already be last and SetAsLastSibling
    // would have no order to change.
    Transform* b = NewTransform("b", parent);
    Transform* underA = NewTransform("underA", a);
    Transform* underUnderA = NewTransform("underUnderA", underA);
    Listen<TransformChangeListener>(a);
    Listen<ParentChangeListener>(underA);
    Listen<TransformChangeListener>(underUnderA);
    (void)b;
    HeardMessages().clear();

    // Here OnTransformParentChanged goes only to objects that listen for transform changes. underA
    // has just a ParentChangeListener and hears nothing, but the walk must continue through it to
    // reach underUnderA.
    a->SetAsLastSibling();
    const std::vector<HeardMessage> expected = {
        {"a", "OnTransformChanged", kSiblingOrderChanged},
        {"a", "OnTransformParentChanged", -1},
        {"underUnderA", "OnTransformChanged", kSiblingOrderChanged | kPositionChanged},
        {"underUnderA", "OnTransformParentChanged", -1},
    };
    EXPECT_EQ(expected, HeardMessages());
}

TEST_F(TransformTest, TheListenerFlagFollowsTheComponentsOfTheGameObject)
{
    Transform* t = NewTransform("t");
    EXPECT_FALSE(t->HasTransformChangeListener());
    EXPECT_EQ(0u, t->GetTransformChangeInterest());
    Listen<ParentChangeListener>(t);
    EXPECT_FALSE(t->HasTransformChangeListener());
    Listen<TransformChangeListener>(t);
    EXPECT_TRUE(t->HasTransformChangeListener());
    EXPECT_EQ(Transform::kTransformChangeListenerBit, t->GetTransformChangeInterest());
    // Index 0 is the Transform, 1 the ParentChangeListener and 2 the TransformChangeListener. The
    // pointer is taken before detaching because the game object no longer lists the component
    // afterwards, and it is still needed to destroy it.
    Component* listener = t->GetGameObjectPtr()->GetComponentPtrAtIndex(2);
    t->GetGameObjectPtr()->DetachComponentAtIndex(2);
    DestroyOneObject(listener);
    EXPECT_FALSE(t->HasTransformChangeListener());
}

// A job that wrote transforms announces them without messages where it can;
// elsewhere it must leave everything for the main thread's walk.
TEST_F(TransformTest, AQuietAnnouncementMatchesTheWalkOrLeavesEverythingForIt)
{
    struct Case
    {
        const char* what;
        // root lists a (which lists b and c) and d; a and d were written.
        std::function<void(Transform* root, Transform* a, Transform* b, Transform* c, Transform* d)> setUp;
        // The expected return value: true when the quiet call did all the work, false when it
        // declined.
        bool quiet;
    };
    const Case cases[] = {
        {"nothing listens", [](Transform*, Transform*, Transform*, Transform*, Transform*) {}, true},
        {"the untouched root listens",
         [this](Transform* root, Transform*, Transform*, Transform*, Transform*) {
             Listen<TransformChangeListener>(root);
         },
         true},
        {"a child of a written one listens",
         [this](Transform*, Transform*, Transform*, Transform* c, Transform*) {
             Listen<TransformChangeListener>(c);
         },
         false},
        {"a written one listens",
         [this](Transform*, Transform*, Transform*, Transform*, Transform* d) {
             Listen<TransformChangeListener>(d);
         },
         false},
        {"below the depth a worker walks",
         [this](Transform*, Transform*, Transform* b, Transform*, Transform*) {
             // Nothing listens here, so depth alone must cause the refusal: 70 levels are hung
             // under b, which is itself two below the root.
             Transform* below = b;
             for (int i = 0; i < 70; ++i)
                 below = NewTransform("deep", below);
         },
         false},
    };
    for (const Case& c : cases)
    {
        // Two alike hierarchies: one announced quietly, one by the main thread's walk.
        std::vector<Transform*> quietSide, walkedSide;
        for (std::vector<Transform*>* side : {&quietSide, &walkedSide})
        {
            Transform* root = NewTransform("root");
            Transform* a = NewTransform("a", root);
            Transform* b = NewTransform("b", a);
            Transform* leaf = NewTransform("c", a);
            Transform* d = NewTransform("d", root);
            // Runs before the caches are filled and the writes are made, so listeners and extra
            // children are in place when the changes become pending.
            c.setUp(root, a, b, leaf, d);
            *side = {root, a, b, leaf, d};
            Matrix4x4f m;
            for (Transform* t : *side)
            {
                t->GetLocalToWorldMatrix(m);
                t->SetHasChanged(false);
            }
            // These writes send nothing; they only mark a and d as pending, which is the state
            // both ways of announcing start from.
            a->SetLocalPositionUncounted(Vector3f(1, 0, 0));
            d->SetLocalRotationUncounted(NormalizeSafe(Quaternionf(0, 0.3f, 0, 1)));
        }
        HeardMessages().clear();
        ASSERT_EQ(c.quiet, quietSide[0]->SendPendingTransformChangesQuietly()) << c.what;
        EXPECT_TRUE(HeardMessages().empty()) << c.what;
        // When the quiet call declines, the walked side is deliberately left unwalked. The
        // comparison below then proves that declining altered no mask, cache or flag, since both
        // sides must still look freshly written.
        if (c.quiet)
            walkedSide[0]->SendPendingTransformChanges();
        for (size_t i = 0; i < quietSide.size(); ++i)
        {
            const Transform* quiet = quietSide[i];
            const Transform* walked = walkedSide[i];
            EXPECT_EQ(walked->GetPendingChangeMask(), quiet->GetPendingChangeMask()) << c.what << " " << i;
            EXPECT_EQ(walked->IsCacheValid(), quiet->IsCacheValid()) << c.what << " " << i;
            EXPECT_EQ(walked->GetHasChanged(), quiet->GetHasChanged()) << c.what << " " << i;
        }
        // Where it declined, the walk still finds every change to send.
        if (!c.quiet)
        {
            quietSide[0]->SendPendingTransformChanges();
            // Indices 1 and 4 are a and d, the two written transforms; a mask of 0 means their
            // changes were delivered.
            for (const Transform* t : {quietSide[1], quietSide[4]})
                EXPECT_EQ(0, t->GetPendingChangeMask()) << c.what;
        }
    }
}

TEST_F(TransformTest, AQuietAnnouncementLeavesUnresolvedLinksToTheMainThread)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    StoredTransform stored = StoredFrom(*parent);
    ReadStored(*parent, stored);  // the links hold instance IDs until a walk resolves them
    // Guards the premise: with no listener and only two levels, the tagged child link is the one
    // thing left that can make the quiet call decline.
    ASSERT_TRUE(parent->GetChildrenInternal()[0].IsTagged());
    a->SetLocalPositionUncounted(Vector3f(1, 0, 0));

    EXPECT_FALSE(parent->SendPendingTransformChangesQuietly());
    // A refusal must keep the pending mask, or the walk that follows would have nothing to
    // announce for a.
    EXPECT_EQ(kPositionChanged, a->GetPendingChangeMask());
    parent->SendPendingTransformChanges();
    EXPECT_EQ(0, a->GetPendingChangeMask());
}
