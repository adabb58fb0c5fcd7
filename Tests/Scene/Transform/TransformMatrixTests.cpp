/*
 * Checks the world matrices, the cache behind them and the queries built on top. A matrix query
 * fills the caches of a Transform and a limited number of its ancestors, and a change to a
 * Transform invalidates its own cache and those below it. The tests compare cached results with a
 * product worked out level by level, or with other queries for the same pose. Deferred writes are
 * covered last: they store the new value at once but leave caches and listeners alone until
 * SendPendingTransformChanges is called.
 */
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Tests/Scene/Transform/TransformTestSupport.h"

namespace
{
// The default tolerance of 1e-4 leaves room for the rounding of several chained rotations and
// scales.
void ExpectPointNear(const Vector3f& expected, const Vector3f& actual, float epsilon = 1e-4f)
{
    EXPECT_NEAR(expected.x, actual.x, epsilon);
    EXPECT_NEAR(expected.y, actual.y, epsilon);
    EXPECT_NEAR(expected.z, actual.z, epsilon);
}

// The local-to-world matrix multiplied out from the root without any cache.
Matrix4x4f UncachedLocalToWorld(const Transform* t)
{
    // Starts with the Transform's own matrix and puts each ancestor's on the left, so a point is
    // taken through the nearest level first and the root last.
    Matrix4x4f m = t->GetLocalMatrix();
    for (const Transform* p = t->GetParent(); p != nullptr; p = p->GetParent())
        m = p->GetLocalMatrix() * m;
    return m;
}
} // namespace

TEST_F(TransformTest, ADeepChainFillsTheCachesOfTheFixedPathAndOneMore)
{
    std::vector<Transform*> chain = NewChain(40);
    // Each level turns 15 degrees about z, and every second one scales by 1.1. Over 40 levels the
    // scale grows to 1.1^20, about 6.7, so a skipped or repeated level would show clearly in the
    // product.
    for (size_t i = 0; i < chain.size(); ++i)
        chain[i]->SetLocalTRS(Vector3f(1, 0.5f, 0), Quaternionf(0, 0, 0.13052619f, 0.99144486f),
                              i % 2 ? Vector3f(1, 1, 1) : Vector3f(1.1f, 1.1f, 1.1f));
    // The cache check after the query means something only if no cache was valid before it.
    for (Transform* t : chain)
        ASSERT_FALSE(t->IsCacheValid());

    Matrix4x4f m;
    chain[39]->GetLocalToWorldMatrix(m);
    // The queried Transform and its 31 nearest ancestors; the 8 above stay uncached.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(i >= 8, chain[i]->IsCacheValid()) << i;
    EXPECT_TRUE(CompareApproximatelyMatrix(UncachedLocalToWorld(chain[39]), m, 1e-3f));
    // Levels with and without scaling are mixed, but no level scales its axes differently, so the
    // chain as a whole counts as uniform.
    EXPECT_EQ(kUniformScale, chain[39]->GetCachedChainType());

    // A later query on any of them is answered from the cache and agrees with a full product.
    for (int i = 8; i < 40; ++i)
    {
        Matrix4x4f cached;
        chain[i]->GetLocalToWorldMatrix(cached);
        EXPECT_TRUE(CompareApproximatelyMatrix(UncachedLocalToWorld(chain[i]), cached, 1e-3f)) << i;
    }
    // The queries in the loop above were answered from caches that were already valid, so none of
    // them went on to fill the top eight levels.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(chain[i]->IsCacheValid()) << i;

    // A change above invalidates everything below it.
    chain[20]->SetLocalPosition(Vector3f(0, 0, 1));
    // Changing level 20 clears 20 to 39, itself included, while 8 to 19 do not depend on it and
    // stay valid.
    for (int i = 8; i < 40; ++i)
        EXPECT_EQ(i < 20, chain[i]->IsCacheValid()) << i;
    chain[39]->GetLocalToWorldMatrix(m);
    EXPECT_TRUE(CompareApproximatelyMatrix(UncachedLocalToWorld(chain[39]), m, 1e-3f));
}

TEST_F(TransformTest, ChainTypesCancelMirrorsAndMatchTheSplitAndWalkQueries)
{
    Transform* parent = NewTransform("parent");
    Transform* child = NewTransform("child", parent);
    Transform* grandchild = NewTransform("grandchild", child);
    parent->SetLocalScale(Vector3f(-1, 1, 1));
    child->SetLocalScale(Vector3f(-1, 1, 1));
    // GetTransformType describes a Transform's own scale. Both levels are mirrored, so both report
    // 6 whatever is above them.
    EXPECT_EQ(6, parent->GetTransformType());
    EXPECT_EQ(6, child->GetTransformType());

    Matrix4x4f m;
    // Two mirrors cancel, so the chain gives 2 where each level alone gives 6. The scales multiply
    // out to (1, 1, 1), but the type is combined from the levels and not derived from that
    // product.
    EXPECT_EQ(2, child->CalculateLocalToWorldMatrixCached(m));
    // The query on child also filled the parent's cache, whose chain holds one mirror and
    // therefore keeps 6.
    EXPECT_EQ(6, parent->GetCachedChainType());
    EXPECT_EQ(2, grandchild->CalculateLocalToWorldMatrixCached(m));

    Vector3f position;
    Quaternionf rotation;
    // The combined position and rotation query, the split-scale query and the plain walk must
    // agree with the cached type, since callers may use any of them.
    EXPECT_EQ(2, grandchild->GetPositionRotationAndType(position, rotation));
    Matrix4x4f split, scale;
    float uniform = 0;
    EXPECT_EQ(2, grandchild->GetLocalToWorldMatrixSplitScale(split, scale, uniform));
    EXPECT_EQ(2, Transform::CombineTransformTypeUpHierarchy(grandchild, 4));
    EXPECT_EQ(0, Transform::CombineTransformTypeUpHierarchy(grandchild, 0) & kOddNegativeScale);

    // Uniform scales stay uniform through the chain; split scale gives the product.
    parent->SetLocalScale(Vector3f(2, 2, 2));
    child->SetLocalScale(Vector3f(3, 3, 3));
    EXPECT_EQ(1, grandchild->GetLocalToWorldMatrixSplitScale(split, scale, uniform));
    // 2 * 3 * 1 = 6. A purely uniform scale is returned as this one number, and the scale matrix
    // stays the identity.
    EXPECT_FLOAT_EQ(6.0f, uniform);
    EXPECT_TRUE(scale.IsIdentity());
}

TEST_F(TransformTest, WorldQueriesAgreeWithTheMatrices)
{
    Transform* parent = NewTransform("parent");
    Transform* child = NewTransform("child", parent);
    // A rotated child under an unevenly scaled parent gives a sheared matrix, the case where
    // separate position, rotation and scale are not enough to describe the result. The quaternions
    // are not of unit length as written, hence NormalizeSafe.
    parent->SetLocalTRS(Vector3f(1, 2, 3), NormalizeSafe(Quaternionf(0.2f, 0.3f, 0.1f, 0.9f)), Vector3f(2, 1, 0.5f));
    child->SetLocalTRS(Vector3f(-1, 0.5f, 4), NormalizeSafe(Quaternionf(-0.4f, 0.1f, 0.3f, 0.8f)), Vector3f(1, 3, 1));

    Matrix4x4f localToWorld;
    child->GetLocalToWorldMatrix(localToWorld);
    const Vector3f p(0.3f, -2, 1.5f);
    ExpectPointNear(localToWorld.GetPosition(), child->GetPosition());
    ExpectPointNear(localToWorld.MultiplyPoint3(p), child->TransformPoint(p));
    ExpectPointNear(localToWorld.MultiplyVector3(p), child->TransformVector(p));
    // Going out and back must return the same point, which ties each inverse query to its forward
    // one without a second reference value.
    ExpectPointNear(p, child->InverseTransformPoint(child->TransformPoint(p)));
    ExpectPointNear(p, child->InverseTransformVector(child->TransformVector(p)));
    ExpectPointNear(p, child->InverseTransformDirection(child->TransformDirection(p)));
    ExpectPointNear(p, child->GetWorldToLocalMatrix().MultiplyPoint3(localToWorld.MultiplyPoint3(p)));

    // The world rotation-and-scale is the matrix's upper 3x3.
    const Matrix3x3f rs = child->GetWorldRotationAndScale();
    // Compared element by element because the shear has to be present here as well.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(localToWorld.Get(r, c), rs.Get(r, c), 1e-4f);

    // World setters land where they were asked to.
    child->SetPosition(Vector3f(7, 8, 9));
    ExpectPointNear(Vector3f(7, 8, 9), child->GetPosition());
    const Quaternionf target = NormalizeSafe(Quaternionf(0.1f, 0.7f, -0.2f, 0.5f));
    child->SetRotation(target);
    EXPECT_TRUE(CompareApproximatelyQuaternion(target, child->GetRotation(), 1e-4f));
    // Moves the Transform so that its local point (0, 1, 0), not its origin, lands on the world
    // point (1, 1, 1).
    child->SetPositionForLocalPoint(Vector3f(1, 1, 1), Vector3f(0, 1, 0));
    ExpectPointNear(Vector3f(1, 1, 1), child->TransformPoint(Vector3f(0, 1, 0)));
}

TEST_F(TransformTest, DegenerateValuesAreAbsorbed)
{
    Transform* parent = NewTransform("parent");
    Transform* t = NewTransform("t", parent);
    t->SetLocalRotation(Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(Quaternionf::identity(), t->GetLocalRotation());

    t->SetLocalScale(Vector3f(0, 1, 1));
    // A scale of 0 on x has no inverse. That axis yields 0 instead of an infinity or NaN, while y
    // is still divided normally: 5 / 1 = 5.
    const Vector3f local = t->InverseTransformPoint(Vector3f(4, 5, 6));
    EXPECT_EQ(0.0f, local.x);
    EXPECT_FLOAT_EQ(5.0f, local.y);

    // A too-short axis leaves the rotation alone.
    t->RotateAroundLocal(Vector3f(0.001f, 0, 0), 1.0f);
    EXPECT_EQ(Quaternionf::identity(), t->GetLocalRotation());
    // The axis has length 2, yet the result is an exact half turn that takes x to -x, so the axis
    // length must not affect the angle.
    t->RotateAroundLocal(Vector3f(0, 2, 0), 3.14159265f);
    ExpectPointNear(Vector3f(-1, 0, 0), RotateVectorByQuat(t->GetLocalRotation(), Vector3f(1, 0, 0)));
}

TEST_F(TransformTest, DeferredWritesChangeNothingWithinTheToleranceAndAreAnnouncedLater)
{
    Transform* parent = NewTransform("parent");
    Transform* child = NewTransform("child", parent);
    Listen<TransformChangeListener>(child);
    Matrix4x4f m;
    // Gives child a valid cache, which the later checks need in order to tell when it is
    // invalidated.
    child->GetLocalToWorldMatrix(m);
    HeardMessages().clear();

    parent->SetLocalPositionDeferred(Vector3f(0.000005f, 0, 0));
    // A quaternion and its negative describe the same rotation, so comparing the components
    // directly would report a change here.
    parent->SetLocalRotationDeferred(Quaternionf(0, 0, 0, -1));  // the same rotation
    parent->SetLocalScaleDeferred(Vector3f(1, 1, 1.000001f));
    // Values within the tolerance are not even stored: the position is still exactly 0, not
    // 0.000005.
    EXPECT_EQ(0, parent->GetPendingChangeMask());
    EXPECT_EQ(Vector3f(0, 0, 0), parent->GetLocalPosition());

    parent->SetLocalPositionDeferred(Vector3f(2, 0, 0));
    parent->SetLocalScaleDeferred(Vector3f(2, 2, 2));
    // The mask collects the kinds of change from separate writes until they are sent.
    EXPECT_EQ(kPositionChanged | kScaleChanged, parent->GetPendingChangeMask());
    EXPECT_EQ(kUniformScale, parent->GetTransformType());
    // World queries see the change at once; the cache and the listeners do not yet.
    EXPECT_FLOAT_EQ(2.0f, child->GetPosition().x);
    EXPECT_TRUE(child->IsCacheValid());
    EXPECT_TRUE(HeardMessages().empty());

    parent->SendPendingTransformChanges();
    EXPECT_EQ(0, parent->GetPendingChangeMask());
    EXPECT_FALSE(child->IsCacheValid());
    // Two writes lead to one message with both flags. It reaches child although just the parent
    // was written to, because the child's world pose changed with it.
    EXPECT_EQ((std::vector<HeardMessage>{{"child", "OnTransformChanged", kPositionChanged | kScaleChanged}}),
              HeardMessages());
}
