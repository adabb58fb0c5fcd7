// Change walks follow packed copies of the child links; these tests edit the
// links every way the engine does and check that a walk still reaches exactly
// what the child lists say, also when a handler edits them mid-walk.

#include "Runtime/Scene/Transform/TransformStore.h"
#include "Tests/Scene/Transform/TransformTestSupport.h"

#include <algorithm>
#include <functional>

namespace
{
// root and every Transform its lists lead to, as GetChild answers.
void CollectLinked(Transform* t, std::vector<Transform*>& out)
{
    out.push_back(t);
    for (int i = 0; i < t->GetChildrenCount(); ++i)
    {
        if (Transform* child = t->GetChild(i))
            CollectLinked(child, out);
    }
}

// Fills every cache, moves root and answers whose cache the move cleared.
std::vector<Transform*> ClearedByMoving(Transform* root, const std::vector<Transform*>& all)
{
    Matrix4x4f m;
    for (Transform* t : all)
        t->GetLocalToWorldMatrix(m);
    root->SetLocalPosition(root->GetLocalPosition() + Vector3f(1, 0, 0));
    std::vector<Transform*> cleared;
    for (Transform* t : all)
    {
        if (!t->IsCacheValid())
            cleared.push_back(t);
    }
    return cleared;
}
} // namespace

TEST_F(TransformTest, AChangeReachesExactlyTheListedSubtreeAfterEveryKindOfLinkEdit)
{
    using Ref = Transform::TransformRef;
    struct Case
    {
        const char* what;
        // root lists a and b, a lists c; other is a root of its own.
        std::function<void(Transform* root, Transform* a, Transform* b, Transform* c, Transform* other)> edit;
    };
    const Case cases[] = {
        {"SetParent into the subtree", [](Transform*, Transform*, Transform* b, Transform*, Transform* other) { other->SetParent(b); }},
        {"SetParent out of it", [](Transform*, Transform*, Transform*, Transform* c, Transform* other) { c->SetParent(other); }},
        {"silent SetParent", [](Transform*, Transform*, Transform*, Transform* c, Transform* other) { c->SetParent(other, Transform::kSetParentSilent); }},
        {"RemoveFromParent", [](Transform*, Transform* a, Transform*, Transform*, Transform*) { a->RemoveFromParent(true); }},
        {"DetachChildren", [](Transform* root, Transform*, Transform*, Transform*, Transform*) { root->DetachChildren(); }},
        {"sibling order", [](Transform*, Transform*, Transform* b, Transform*, Transform*) { b->SetAsFirstSibling(); }},
        {"raw list edit", [](Transform* root, Transform*, Transform*, Transform*, Transform*) {
             Transform::TransformList& list = root->GetChildrenInternal();
             list.erase(list.begin());
         }},
        {"raw parent edit", [](Transform*, Transform*, Transform*, Transform* c, Transform* other) { c->GetParentPtrInternal().SetObject(other); }},
        {"raw adoption", [](Transform*, Transform*, Transform* b, Transform*, Transform* other) {
             other->GetParentPtrInternal().SetObject(b);
             b->GetChildrenInternal().push_back(Ref(other));
         }},
        {"child listed twice", [](Transform* root, Transform* a, Transform*, Transform*, Transform*) { root->GetChildrenInternal().push_back(Ref(a)); }},
    };
    for (const Case& c : cases)
    {
        Transform* root = NewTransform("root");
        Transform* a = NewTransform("a", root);
        Transform* b = NewTransform("b", root);
        Transform* leaf = NewTransform("c", a);
        Transform* other = NewTransform("other");
        const std::vector<Transform*> all = {root, a, b, leaf, other};
        ClearedByMoving(root, all);
        ASSERT_TRUE(root->HasPackedChildLinks()) << c.what;

        c.edit(root, a, b, leaf, other);
        std::vector<Transform*> expected;
        CollectLinked(root, expected);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::vector<Transform*> cleared = ClearedByMoving(root, all);
        std::sort(cleared.begin(), cleared.end());
        EXPECT_EQ(expected, cleared) << c.what;

        // Leave the links consistent for the teardown.
        for (Transform* t : all)
        {
            t->GetChildrenInternal().clear();
            t->GetParentPtrInternal().SetObject(nullptr);
        }
    }
}

TEST_F(TransformTest, AHandlerThatEditsTheChildListMidWalkIsFollowedAsTheListThenReads)
{
    struct Case
    {
        const char* what;
        // Quiet levels between root and the handler's Transform: enough of
        // them makes the walk deeper than it keeps at hand.
        int quietLevels;
        bool laterSiblingLeaves;  // else another Transform joins a list
        std::vector<HeardMessage> expected;
        // The joiner's new parent: root (0) or the n-th quiet level.
        int joinLevel = 0;
        // A quiet level with a rotation waiting to be announced (0: none).
        int pendingLevel = 0;
    };
    const Case cases[] = {
        {"a sibling joins", 0, false, {{"x", "OnTransformChanged", 1}, {"joiner", "OnTransformChanged", 1}}},
        {"a later sibling leaves", 0, true, {{"x", "OnTransformChanged", 1}}},
        {"a later sibling leaves, told from below", 1, true, {{"x", "OnTransformChanged", 1}}},
        {"a sibling joins, told from far below", 40, false, {{"x", "OnTransformChanged", 1}, {"joiner", "OnTransformChanged", 1}}},
        {"a later sibling leaves, told from far below", 40, true, {{"x", "OnTransformChanged", 1}}},
        {"a sibling joins a quiet level", 4, false, {{"x", "OnTransformChanged", 1}, {"joiner", "OnTransformChanged", 1}}, 2},
        {"a sibling joins below a pending rotation", 4, false,
         {{"x", "OnTransformChanged", 3}, {"joiner", "OnTransformChanged", 3}}, 3, 2},
        {"a sibling joins above a pending rotation", 4, false,
         {{"x", "OnTransformChanged", 3}, {"joiner", "OnTransformChanged", 1}}, 1, 2},
    };
    for (const Case& c : cases)
    {
        Transform* root = NewTransform("root");
        Transform* quiet = root;
        Transform* joinParent = root;
        Transform* pending = nullptr;
        for (int i = 1; i <= c.quietLevels; ++i)
        {
            quiet = NewTransform("quiet", quiet);
            if (i == c.joinLevel)
                joinParent = quiet;
            if (i == c.pendingLevel)
                pending = quiet;
        }
        Transform* x = NewTransform("x", quiet);
        Transform* y = c.laterSiblingLeaves ? NewTransform("y", root) : nullptr;
        Transform* joiner = NewTransform("joiner");
        Transform* elsewhere = NewTransform("elsewhere");
        Listen<TransformChangeListener>(x);
        Listen<TransformChangeListener>(joiner);
        if (y != nullptr)
            Listen<TransformChangeListener>(y);
        root->SetLocalPosition(Vector3f(1, 0, 0));  // packs the links
        joiner->SetLocalPosition(Vector3f(1, 0, 0));  // announces its first pose
        if (pending != nullptr)
            pending->SetLocalRotationDeferred(Quaternionf(0.0f, 0.3826834f, 0.0f, 0.9238795f));
        HeardMessages().clear();

        bool edited = false;
        OnHeardMessage() = [&](const HeardMessage& heard) {
            if (edited || heard.object != "x")
                return;
            edited = true;
            if (y != nullptr)
                y->SetParent(elsewhere, Transform::kSetParentSilent);
            else
                joiner->SetParent(joinParent, Transform::kSetParentSilent);
        };
        root->SetLocalPosition(Vector3f(2, 0, 0));
        OnHeardMessage() = nullptr;
        EXPECT_EQ(c.expected, HeardMessages()) << c.what;
    }
}

TEST_F(TransformTest, AChangeReachesEveryTransformOfAChainLongerThanAStoreChunk)
{
    // Made in order, the chain's records run on into the next chunk.
    const std::vector<Transform*> chain = NewChain(static_cast<int>(TransformStore::kChunkSize) + 64);
    EXPECT_EQ(chain.size(), ClearedByMoving(chain.front(), chain).size());
    Matrix4x4f m;
    chain.back()->GetLocalToWorldMatrix(m);
    EXPECT_FLOAT_EQ(1.0f, m.GetPosition().x);
}

TEST_F(TransformTest, APoseStaysInPlaceWhileManyMoreTransformsAreMade)
{
    Transform* t = NewTransform("t");
    t->SetLocalPosition(Vector3f(1, 2, 3));
    const Vector3f* position = &t->GetLocalPosition();
    const uint32_t before = TransformStore::GetLiveCount();
    const int more = 3 * static_cast<int>(TransformStore::kChunkSize);
    for (int i = 0; i < more; ++i)
        NewTransform("more");
    EXPECT_EQ(before + more, TransformStore::GetLiveCount());
    EXPECT_EQ(position, &t->GetLocalPosition());
    EXPECT_EQ(Vector3f(1, 2, 3), *position);
}
