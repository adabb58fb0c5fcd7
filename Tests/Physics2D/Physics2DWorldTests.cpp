// The 2D world and its fixed step: the settings' tuning reaching Box2D's
// solver, gravity, the write-back of poses into transforms and the
// interpolation between steps.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"

#include <cmath>
#include <limits>

namespace
{
class Physics2DWorld : public Physics2DTest
{
protected:
    // Steps until the body sleeps: the step count, or -1 when it stays awake for limit steps.
    int StepsUntilAsleep(Rigidbody2D& body, int limit)
    {
        for (int i = 1; i <= limit; ++i)
        {
            Step();
            if (body.IsSleeping())
                return i;
        }
        return -1;
    }
};
} // namespace

TEST_F(Physics2DWorld, TheModuleFillsItsPlayerLoopSlotsAndStepsTheWorld)
{
    ASSERT_NE(GetPhysics2DWorld(), nullptr);
    ASSERT_NE(GetPhysics2DGroundBody(), nullptr);
    EXPECT_EQ(GetPhysics2DGroundBody()->GetType(), b2_staticBody);
    ASSERT_NE(GetPlayerLoopHooks().Physics2DFixedStep, nullptr);
    ASSERT_NE(GetPlayerLoopHooks().Physics2DAfterFixedSteps, nullptr);
    Rigidbody2D* body = NewBody("Ball", Vector3f(0, 10, 0));
    GetPlayerLoopHooks().Physics2DFixedStep();
    EXPECT_LT(PositionOf(*body).y, 10.0f);
}

TEST_F(Physics2DWorld, TheTimeToSleepDecidesAfterHowManyStepsARestingBodySleeps)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    struct Case
    {
        float timeToSleep;
        int steps;
    } cases[] = {{0.5f, 25}, {0.1f, 5}};
    for (const Case& c : cases)
    {
        m_Settings->SetTimeToSleep(c.timeToSleep);
        Rigidbody2D* body = NewBody("Resting");
        const int steps = StepsUntilAsleep(*body, 100);
        EXPECT_GE(steps, c.steps - 1) << c.timeToSleep;
        EXPECT_LE(steps, c.steps + 1) << c.timeToSleep;
        DestroyObjectImmediateChecked(&body->GetGameObject(), false);
    }
}

TEST_F(Physics2DWorld, TheLinearSleepToleranceDecidesWhetherADriftingBodySleeps)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    m_Settings->SetLinearSleepTolerance(0.01f);
    Rigidbody2D* drifting = NewBody("Drifting");
    drifting->SetVelocity(Vector2f(0.02f, 0));
    EXPECT_EQ(StepsUntilAsleep(*drifting, 200), -1);

    m_Settings->SetLinearSleepTolerance(0.05f);
    EXPECT_GT(StepsUntilAsleep(*drifting, 200), 0);
}

TEST_F(Physics2DWorld, TheMaximumTranslationSpeedLimitsTheMovePerStep)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    m_Settings->SetMaxTranslationSpeed(0.5f);
    Rigidbody2D* body = NewBody("Fast");
    body->SetVelocity(Vector2f(100, 0));
    Step();
    EXPECT_NEAR(body->GetPosition().x, 0.5f, 1e-4f);
    Step();
    EXPECT_NEAR(body->GetPosition().x, 1.0f, 1e-4f);
}

TEST_F(Physics2DWorld, ABodyFallsAsTheSymplecticEulerStepSays)
{
    Rigidbody2D* body = NewBody("Ball", Vector3f(0, 10, 0));
    Step(50);
    const double expected = 10.0 - 9.81 * 0.02 * 0.02 * 50 * 51 / 2;
    EXPECT_NEAR(body->GetPosition().y, expected, 1e-3);
    EXPECT_NEAR(PositionOf(*body).y, expected, 1e-3);
    EXPECT_NEAR(expected, 4.9969, 1e-4);
}

TEST_F(Physics2DWorld, ZeroGravityWakesNobodyAndAnyOtherGravityWakesEveryPulledBody)
{
    Rigidbody2D* pulled = NewBody("Pulled");
    Rigidbody2D* floating = NewBody("Floating");
    floating->SetGravityScale(0);
    Rigidbody2D* kinematic = NewBody("Kinematic");
    kinematic->SetIsKinematic(true);
    for (Rigidbody2D* body : {pulled, floating, kinematic})
        body->Sleep();

    m_Settings->SetGravity(Vector2f(0, 0));
    EXPECT_TRUE(pulled->IsSleeping());

    // The current value again still wakes.
    m_Settings->SetGravity(Vector2f(0, 0));
    m_Settings->SetGravity(Vector2f(1, -2));
    pulled->Sleep();
    m_Settings->SetGravity(Vector2f(1, -2));
    EXPECT_FALSE(pulled->IsSleeping());
    EXPECT_TRUE(floating->IsSleeping());
    EXPECT_TRUE(kinematic->IsSleeping());
}

TEST_F(Physics2DWorld, AParentIsWrittenBeforeItsChildAndTheChildKeepsItsSimulatedPose)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    GameObject* parent = NewGameObject("Parent", Vector3f(0, 0, 0));
    GameObject* child = NewGameObject("Child", Vector3f(2, 0, 0));
    child->GetTransform().SetParent(&parent->GetTransform());
    Rigidbody2D* parentBody = Add<Rigidbody2D>(*parent);
    Rigidbody2D* childBody = Add<Rigidbody2D>(*child);
    parentBody->SetVelocity(Vector2f(0, 50));
    childBody->SetVelocity(Vector2f(50, 0));
    Step();
    // Were the child written first, the parent's write would carry it up by one.
    EXPECT_NEAR(PositionOf(*parentBody).y, 1.0f, 1e-4f);
    EXPECT_NEAR(PositionOf(*childBody).x, 3.0f, 1e-4f);
    EXPECT_NEAR(PositionOf(*childBody).y, 0.0f, 1e-4f);
    EXPECT_NEAR(childBody->GetPosition().y, 0.0f, 1e-4f);
}

TEST_F(Physics2DWorld, OnlyTheRotationAboutZFollowsTheBody)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    GameObject* gameObject = NewGameObject("Tilted");
    const Quaternionf tiltX = EulerToQuaternion(Vector3f(0.5f, 0, 0));
    gameObject->GetTransform().SetRotation(tiltX);
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    body->SetAngularDrag(0);
    body->SetAngularVelocity(45.0f * 50.0f);  // 45 degrees in one step
    Step();
    const Quaternionf expected = RotationAboutZ(body->GetRotation() * Rigidbody2D::kDegToRad) * tiltX;
    const Quaternionf actual = gameObject->GetTransform().GetRotation();
    EXPECT_NEAR(std::fabs(Dot(actual, expected)), 1.0f, 1e-4f);
    EXPECT_NEAR(body->GetRotation(), 45.0f, 0.01f);
}

TEST_F(Physics2DWorld, ASleepingBodyIsNotWrittenBack)
{
    Rigidbody2D* body = NewBody("Sleeper", Vector3f(0, 5, 0));
    body->Sleep();
    // Moved by hand through Box2D alone: the transform never hears of it while it sleeps.
    body->GetBody()->SetTransform(b2Vec2(3, 3), 0);
    body->GetBody()->SetAwake(false);
    Step();
    EXPECT_NEAR(PositionOf(*body).y, 5.0f, 1e-5f);
}

TEST_F(Physics2DWorld, ABodyWhoseVelocityOverflowsEndsTheStepAtTheOriginAtRest)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    m_Settings->SetMaxTranslationSpeed(Physics2DSettings::kMaxTuning);
    Rigidbody2D* body = NewBody("Runaway", Vector3f(4, 4, 0));
    body->GetBody()->SetLinearVelocity(b2Vec2(std::numeric_limits<float>::infinity(), 0));
    Step();
    EXPECT_EQ(PositionOf(*body), Vector3f(0, 0, 0));
    EXPECT_EQ(body->GetVelocity(), Vector2f(0, 0));
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
}

TEST_F(Physics2DWorld, InterpolationClampsTAndExtrapolationAddsTheVelocity)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    ManualClock clock;
    m_Time->ResetTime();
    Rigidbody2D* interpolated = NewBody("Interpolated");
    interpolated->SetInterpolation(kRigidbodyInterpolate2DInterpolate);
    Rigidbody2D* extrapolated = NewBody("Extrapolated", Vector3f(0, 5, 0));
    extrapolated->SetInterpolation(kRigidbodyInterpolate2DExtrapolate);
    interpolated->SetVelocity(Vector2f(10, 0));
    extrapolated->SetVelocity(Vector2f(10, 0));
    // The first step puts both in the interpolation list, the second gives them a history.
    Step(2);
    const float previous = 0.2f;  // after the first step
    const float current = 0.4f;

    // Frame time half a step past the fixed time: the midpoint, and the velocity times 0.01 ahead.
    m_Time->SetTime(m_Time->GetFixedTime() + 0.01);
    GetPhysics2DManager()->Interpolate();
    EXPECT_NEAR(PositionOf(*interpolated).x, (previous + current) / 2, 1e-4f);
    EXPECT_NEAR(PositionOf(*extrapolated).x, current + 10 * 0.01f, 1e-4f);
    EXPECT_NEAR(PositionOf(*extrapolated).y, 5.0f, 1e-5f);

    // Far behind or far ahead, t stays within 0..1.
    m_Time->SetTime(m_Time->GetFixedTime() - 1.0);
    GetPhysics2DManager()->Interpolate();
    EXPECT_NEAR(PositionOf(*interpolated).x, previous, 1e-4f);
    m_Time->SetTime(m_Time->GetFixedTime() + 1.0);
    GetPhysics2DManager()->Interpolate();
    EXPECT_NEAR(PositionOf(*interpolated).x, current, 1e-4f);
    // The interpolated transform did not move the body.
    EXPECT_NEAR(interpolated->GetPosition().x, current, 1e-4f);

    // Asleep: left where it is.
    interpolated->Sleep();
    m_Time->SetTime(m_Time->GetFixedTime() - 1.0);
    GetPhysics2DManager()->Interpolate();
    EXPECT_NEAR(PositionOf(*interpolated).x, current, 1e-4f);
}

TEST_F(Physics2DWorld, AJointWhoseImpulseIsNotFiniteLeavesTheGroundWhereItIs)
{
    // Box2D's position solve can overflow on a damaged level's joint; zero mass
    // times that infinite impulse is NaN, which the ground must not take into
    // every later step. An infinite motor speed gives the same impulse directly.
    b2World* world = GetPhysics2DWorld();
    b2Body* ground = GetPhysics2DGroundBody();
    b2BodyDef bodyDef;
    bodyDef.type = b2_dynamicBody;
    bodyDef.position.Set(0, 1);
    b2Body* slider = world->CreateBody(&bodyDef);
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    slider->CreateFixture(&circle, 1.0f);
    b2PrismaticJointDef jointDef;
    jointDef.Initialize(ground, slider, b2Vec2(0, 1), b2Vec2(1, 0));
    jointDef.enableMotor = true;
    jointDef.maxMotorForce = std::numeric_limits<float>::infinity();
    jointDef.motorSpeed = std::numeric_limits<float>::infinity();
    world->CreateJoint(&jointDef);
    Step(2);

    EXPECT_EQ(ground->GetPosition().x, 0.0f);
    EXPECT_EQ(ground->GetPosition().y, 0.0f);
    EXPECT_EQ(ground->GetAngle(), 0.0f);
    EXPECT_EQ(ground->GetLinearVelocity().x, 0.0f);
    world->DestroyBody(slider);  // and its joint

    // The ground's other joints go on working.
    m_Settings->SetGravity(Vector2f(0, -10));
    Rigidbody2D* hung = NewBody("Hung", Vector3f(3, 0, 0));
    b2RevoluteJointDef hinge;
    hinge.Initialize(ground, hung->GetBody(), b2Vec2(3, 0));
    b2Joint* pin = world->CreateJoint(&hinge);
    Step(5);
    EXPECT_NEAR(hung->GetPosition().y, 0.0f, 1e-3f);
    world->DestroyJoint(pin);
}
