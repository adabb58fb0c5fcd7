// Rigidbody2D: its body's lifecycle and mass data, the script-facing
// operations, pending moves and stored data.

#include "Tests/Physics2D/Physics2DFixture.h"

#include <limits>

namespace
{
class Rigidbody2DTest : public Physics2DTest
{
protected:
    // Makes a component with no game object, so no fixture teardown through an owner can be relied
    // on: the caller destroys it. Reset comes before any read, so a member the read leaves alone
    // has its default.
    static Rigidbody2D* NewComponentForRead()
    {
        auto* body = static_cast<Rigidbody2D*>(
            Object::CreateByClassID(ClassID(Rigidbody2D), 0, kMemBaseObject, kCreateObjectDefault));
        body->Reset();
        return body;
    }
};

// A stored rigid body with every field given.
struct StoredRigidbody
{
    float mass = 2, linearDrag = 0, angularDrag = 0.05f, gravityScale = 1;
    bool fixedAngle = false, isKinematic = false;
    // None of these three bytes is a value the component keeps: 7, 9 and 3 read back as 0, 1 and 0
    // in the last test.
    UInt8 interpolate = 7, sleepingMode = 9, collisionDetection = 3;
    static const char* GetTypeString() { return "Rigidbody2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(linearDrag, "m_LinearDrag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        transfer.Transfer(gravityScale, "m_GravityScale");
        transfer.Transfer(fixedAngle, "m_FixedAngle");
        transfer.Transfer(isKinematic, "m_IsKinematic");
        transfer.Transfer(interpolate, "m_Interpolate");
        transfer.Transfer(sleepingMode, "m_SleepingMode");
        transfer.Transfer(collisionDetection, "m_CollisionDetection");
        // The two bools and three bytes take five bytes, so the stream is brought back to its
        // alignment after them.
        transfer.Align();
    }
};
} // namespace

TEST_F(Rigidbody2DTest, WithoutFixturesABodyHasItsMassAndInertiaOne)
{
    Rigidbody2D* body = NewBody("Body");
    ASSERT_NE(body->GetBody(), nullptr);
    // The b2Body points back to its component, which is how code holding only the Box2D body can
    // find it.
    EXPECT_EQ(body->GetBody()->GetUserData().pointer, reinterpret_cast<uintptr_t>(body));
    EXPECT_FLOAT_EQ(body->GetBody()->GetMass(), 1.0f);
    EXPECT_FLOAT_EQ(body->GetInertia(), 1.0f);
    body->SetMass(3);
    EXPECT_FLOAT_EQ(body->GetBody()->GetMass(), 3.0f);
    // With no shape to derive it from, the inertia stays 1 and does not scale with the mass.
    EXPECT_FLOAT_EQ(body->GetInertia(), 1.0f);
    // Zero is raised to the smallest mass, 0.0001, which keeps the inverse mass finite.
    body->SetMass(0);
    EXPECT_EQ(body->GetMass(), 0.0001f);
    body->SetFixedAngle(true);
    EXPECT_EQ(body->GetBody()->GetInertia(), 0.0f);
    // A custom inertia does not loosen a fixed angle.
    body->SetInertia(5);
    EXPECT_EQ(body->GetBody()->GetInertia(), 0.0f);
}

TEST_F(Rigidbody2DTest, OurMassDataSurvivesBox2DsOwnRecomputation)
{
    Rigidbody2D* body = NewBody("Body");
    body->SetMass(4);
    b2PolygonShape box;
    box.SetAsBox(1, 0.5f);
    b2FixtureDef def;
    def.shape = &box;
    def.density = 1;
    // SetAsBox takes half extents, so the box is 2 x 1 with area 2. CreateFixture recomputes the
    // mass data from the density and overwrites the 4 set above.
    body->GetBody()->CreateFixture(&def);  // Box2D: mass 2 from the density
    body->RecomputeMassData();
    EXPECT_FLOAT_EQ(body->GetBody()->GetMass(), 4.0f);
    // A 2 x 1 box's inertia about its centre, scaled to the body's mass.
    EXPECT_NEAR(body->GetInertia(), 4.0f * (4 + 1) / 12.0f, 1e-5f);
    // Box2D resets the mass data on each change of type, so the round trip would leave mass 2 if
    // ours were not applied again.
    body->SetIsKinematic(true);
    body->SetIsKinematic(false);
    EXPECT_FLOAT_EQ(body->GetBody()->GetMass(), 4.0f);
}

TEST_F(Rigidbody2DTest, TwoMovePositionsReachTheSecondTargetAndRestoreTheFirstVelocity)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    Rigidbody2D* body = NewBody("Mover");
    body->SetVelocity(Vector2f(1, 2));
    body->MovePosition(Vector2f(5, 5));
    // The second call replaces the target but must keep the velocity saved by the first, or the
    // body would end with the speed of the abandoned move instead of (1, 2).
    body->MovePosition(Vector2f(3, -1));
    EXPECT_EQ(body->GetVelocity(), Vector2f(1, 2));
    // A velocity set while the move is pending is the one it ends with.
    body->SetVelocity(Vector2f(0, 4));
    // Gravity is held off the Box2D body while the move is pending, so that it cannot pull the
    // body off its target; the scale returns after the step.
    EXPECT_EQ(body->GetBody()->GetGravityScale(), 0.0f);
    Step();
    EXPECT_NEAR(body->GetPosition().x, 3.0f, 1e-4f);
    EXPECT_NEAR(body->GetPosition().y, -1.0f, 1e-4f);
    EXPECT_EQ(body->GetVelocity(), Vector2f(0, 4));
    EXPECT_EQ(body->GetBody()->GetGravityScale(), 1.0f);
}

TEST_F(Rigidbody2DTest, MoveRotationTakesTheShortWayAndRestoresTheAngularVelocity)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    Rigidbody2D* body = NewBody("Turner");
    body->SetAngularVelocity(10);
    // From 0 the short way is a quarter turn down to -90. Going the long way would end at 270, the
    // same pose but a different reading.
    body->MoveRotation(-90);
    EXPECT_NEAR(body->GetAngularVelocity(), 10.0f, 1e-4f);
    Step();
    EXPECT_NEAR(body->GetRotation(), -90.0f, 0.01f);
    EXPECT_NEAR(body->GetAngularVelocity(), 10.0f, 1e-3f);
}

TEST_F(Rigidbody2DTest, BecomingKinematicStopsTheBodyWhereItIs)
{
    Rigidbody2D* body = NewBody("Stopper", Vector3f(1, 2, 0));
    body->SetVelocity(Vector2f(3, 0));
    body->SetAngularVelocity(30);
    // A kinematic body ignores gravity but still moves at its velocity. If the 3 were left, five
    // steps of 0.02 would carry it 0.3 along x.
    body->SetIsKinematic(true);
    EXPECT_EQ(body->GetVelocity(), Vector2f(0, 0));
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
    Step(5);
    EXPECT_EQ(body->GetPosition(), Vector2f(1, 2));
    EXPECT_EQ(body->GetBody()->GetType(), b2_kinematicBody);
}

TEST_F(Rigidbody2DTest, SleepModesStartAsleepAndNeverSleep)
{
    // Created inactive, so that the sleep mode is already set when activation creates the body.
    GameObject* gameObject = NewGameObject("Sleeper", Vector3f(), false);
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    body->SetSleepMode(kRigidbodySleepStartAsleep);
    gameObject->Activate();
    ASSERT_NE(body->GetBody(), nullptr);
    EXPECT_TRUE(body->IsSleeping());
    body->SetSleepMode(kRigidbodySleepNeverSleep);
    EXPECT_FALSE(body->IsSleeping());
    // The mode only rules out falling asleep by itself; an explicit Sleep still works.
    body->Sleep();
    EXPECT_TRUE(body->IsSleeping());
    body->WakeUp();
    EXPECT_TRUE(body->IsAwake());
}

TEST_F(Rigidbody2DTest, OnAnInactiveGameObjectTheTransformAnswers)
{
    GameObject* gameObject = NewGameObject("Inactive", Vector3f(4, 5, 6), false);
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    EXPECT_EQ(body->GetBody(), nullptr);
    EXPECT_EQ(body->GetPosition(), Vector2f(4, 5));
    EXPECT_TRUE(body->IsAwake());
    EXPECT_FALSE(body->IsSleeping());
    EXPECT_FALSE(body->GetSimulated());
    EXPECT_EQ(body->GetVelocity(), Vector2f());
    body->SetCenterOfMass(Vector2f(1, 1));  // not kept
    // Unlike the centre of mass, this is held by the component and needs no Box2D body.
    body->SetInterpolation(kRigidbodyInterpolate2DExtrapolate);
    EXPECT_EQ(body->GetInterpolation(), 2);
    gameObject->Activate();
    ASSERT_NE(body->GetBody(), nullptr);
    EXPECT_EQ(body->GetCenterOfMass(), Vector2f());
    EXPECT_EQ(body->GetPosition(), Vector2f(4, 5));
    // Deactivating takes the body away.
    gameObject->Deactivate(kNormalDeactivate);
    EXPECT_EQ(body->GetBody(), nullptr);
    // Stepping after the body is gone checks that the simulation copes without it.
    Step();
}

TEST_F(Rigidbody2DTest, PointAndVectorConversionsUseTheBodysPose)
{
    GameObject* gameObject = NewGameObject("Turned", Vector3f(1, 0, 0));
    gameObject->GetTransform().SetRotation(RotationAboutZ(90 * Rigidbody2D::kDegToRad));
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    // (1, 1) less the position (1, 0) is (0, 1), which turned back by 90 degrees gives (1, 0).
    const Vector2f local = body->GetPoint(Vector2f(1, 1));
    EXPECT_NEAR(local.x, 1.0f, 1e-5f);
    EXPECT_NEAR(local.y, 0.0f, 1e-5f);
    // (1, 0) turns to (0, 1), and adding the position gives (1, 1). The vector below gets the turn
    // without the position.
    const Vector2f world = body->GetRelativePoint(Vector2f(1, 0));
    EXPECT_NEAR(world.x, 1.0f, 1e-5f);
    EXPECT_NEAR(world.y, 1.0f, 1e-5f);
    const Vector2f vector = body->GetRelativeVector(Vector2f(1, 0));
    EXPECT_NEAR(vector.x, 0.0f, 1e-5f);
    EXPECT_NEAR(vector.y, 1.0f, 1e-5f);
    body->SetAngularVelocity(Rigidbody2D::kRadToDeg);  // 1 radian per second
    // The local point lies at (0, 2) from the centre once turned, and 1 radian per second across
    // that arm gives (-2, 0).
    const Vector2f velocity = body->GetRelativePointVelocity(Vector2f(2, 0));
    EXPECT_NEAR(velocity.x, -2.0f, 1e-4f);
    EXPECT_NEAR(velocity.y, 0.0f, 1e-4f);
}

TEST_F(Rigidbody2DTest, ForcesAndImpulsesMoveOnlyDynamicBodies)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    Rigidbody2D* body = NewBody("Pushed");
    body->SetMass(2);
    // An impulse acts at once, without a step: 4 / 2 = 2.
    body->AddForce(Vector2f(4, 0), kForceMode2DImpulse);
    EXPECT_EQ(body->GetVelocity(), Vector2f(2, 0));
    body->AddTorque(3, kForceMode2DImpulse);  // inertia 1
    EXPECT_NEAR(body->GetAngularVelocity(), 3 * Rigidbody2D::kRadToDeg, 1e-3f);
    body->Sleep();
    // Box2D drops a force on a sleeping body, so AddForce has to wake it first. The force then
    // acts over the 0.02 second step: 100 / 2 * 0.02 = 1.
    body->AddForce(Vector2f(0, 100), kForceMode2DForce);
    EXPECT_TRUE(body->IsAwake());
    Step();
    EXPECT_NEAR(body->GetVelocity().y, 100 / 2.0f * 0.02f, 1e-4f);

    Rigidbody2D* kinematic = NewBody("Kinematic");
    kinematic->SetIsKinematic(true);
    kinematic->AddForce(Vector2f(4, 0), kForceMode2DImpulse);
    EXPECT_EQ(kinematic->GetVelocity(), Vector2f(0, 0));
}

TEST_F(Rigidbody2DTest, MovingTheTransformMovesTheBody)
{
    Rigidbody2D* body = NewBody("Dragged");
    body->Sleep();
    // The new pose reaches the body at once, without a step, and wakes it; z is dropped.
    body->GetGameObject().GetTransform().SetPosition(Vector3f(7, 8, 9));
    EXPECT_EQ(body->GetPosition(), Vector2f(7, 8));
    EXPECT_TRUE(body->IsAwake());
    body->GetGameObject().GetTransform().SetRotation(RotationAboutZ(1.0f));
    EXPECT_NEAR(body->GetRotation(), Rigidbody2D::kRadToDeg, 1e-3f);
}

TEST_F(Rigidbody2DTest, StoredOutOfRangeValuesAreMended)
{
    StoredRigidbody stored;
    // Comparisons with NaN are false, so a plain range clamp may let it through; it falls back to
    // 1, while the finite gravity scale is clamped to its limit.
    stored.mass = std::numeric_limits<float>::quiet_NaN();
    stored.gravityScale = -5e9f;
    Rigidbody2D* body = NewComponentForRead();
    ReadStored(*body, stored);
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->GetGravityScale(), -1000000.0f);
    EXPECT_EQ(body->GetInterpolation(), 0);
    EXPECT_EQ(body->GetSleepMode(), 1);
    EXPECT_EQ(body->GetCollisionDetectionMode(), 0);
    DestroyOneObject(body);
}
