/*
 * Runs rigid bodies through real simulation steps and compares their motion, sleep, mass and
 * transforms with values worked out by hand. Most tests build game objects through the fixture and
 * advance the world with Step. Those about interpolation and constant forces use FrameAt instead,
 * which replays a frame of the player loop in its order: fixed updates, simulation, then the
 * smoothing of transforms. The expected numbers rest on a fixed step of 0.02 seconds and a gravity
 * of 9.81. Calls that change a body's state are often checked after a further step, to show that
 * nothing was left queued.
 */
#include "Runtime/Physics/Components/ConstantForce.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Messages/AnimatorMoveData.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Physics/StoredBodyVersion1.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>
#include <functional>

namespace
{
// Compares by component, so that a failure names the axis that is off.
void ExpectBodyNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class RigidbodyTest : public PhysicsTest
{
protected:
    // A unit box with a body that falls under gravity unless the test turns it off.
    GameObject* Crate(const Vector3f& position) { return Make("Crate", position, "BoxCollider", "Rigidbody"); }

    // One frame of the player loop's physics at the dynamic time: the fixed
    // steps due (the first resetting the interpolated transforms), then the
    // interpolation; the number of fixed steps.
    int FrameAt(double seconds)
    {
        const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
        time->SetTime(seconds);
        int steps = 0;
        // Steps the fixed clock until it has caught up with the dynamic time, which can take no
        // step at all or several.
        while (time->StepFixedTime())
        {
            if (steps == 0)
                hooks.PhysicsBeforeFirstFixedStep();
            // Runs before the simulation, so that forces added here act in the same step.
            if (constantForceFixedUpdate)
                constantForceFixedUpdate();
            hooks.PhysicsFixedSimulate();
            ++steps;
        }
        // Runs in frames without a fixed step too; those still have to move the smoothed
        // transforms.
        hooks.PhysicsAfterFixedSteps();
        return steps;
    }

    // Stands in for the scripts' fixed update. Left empty, it is skipped.
    std::function<void()> constantForceFixedUpdate;
};
} // namespace

TEST_F(RigidbodyTest, BodiesComeToRestAsDeepAsTheSkinWidth)
{
    Floor();
    const struct
    {
        const char* shape;
        float penetration;
        // Half the height, 0.5, less the allowed penetration: 0.5 - 0.05 = 0.45 in the last case.
        float expected;
    } cases[] = {{"BoxCollider", 0.01f, 0.49f}, {"SphereCollider", 0.01f, 0.49f}, {"BoxCollider", 0.05f, 0.45f}};
    // The bodies stand three units apart, so that those already at rest are not touched by the
    // next one.
    float x = -6;
    for (const auto& c : cases)
    {
        physics->SetMinPenetrationForPenalty(c.penetration);
        GameObject* body = Make(c.shape, Vector3f(x, 3, 0), c.shape, "Rigidbody");
        x += 3;
        // 250 steps are 5 seconds, enough to fall from y = 3, settle and go to sleep.
        Step(250);
        EXPECT_NEAR(body->GetTransform().GetPosition().y, c.expected, 0.002f) << c.shape << " " << c.penetration;
        EXPECT_TRUE(Get<Rigidbody>(body)->IsSleeping()) << c.shape;
    }
}

TEST_F(RigidbodyTest, FallingFromRestGainsGravityTimesTime)
{
    Rigidbody* body = Get<Rigidbody>(Crate(Vector3f(0, 100, 0)));
    for (int n = 1; n <= 20; ++n)
    {
        Step();
        // Velocity grows by 9.81 * 0.02 = 0.1962 per step with no loss to drag, so after 20 steps
        // it is -3.924.
        EXPECT_NEAR(body->GetVelocity().y, -9.81f * 0.02f * n, 1e-4f) << n;
    }
}

TEST_F(RigidbodyTest, InterpolationDrawsBetweenTheLastTwoPosesAndExtrapolationAhead)
{
    GameObject* smooth = Make("Smooth", Vector3f(0, 0, 0), "SphereCollider", "Rigidbody");
    GameObject* ahead = Make("Ahead", Vector3f(0, 0, 5), "SphereCollider", "Rigidbody");
    for (GameObject* gameObject : {smooth, ahead})
    {
        // Without gravity and at one unit per second a body's x equals the simulated time, so
        // positions can be read as times.
        Get<Rigidbody>(gameObject)->SetUseGravity(false);
        Get<Rigidbody>(gameObject)->SetVelocity(Vector3f(1, 0, 0));
    }
    Get<Rigidbody>(smooth)->SetInterpolation(kInterpolateInterpolate);
    Get<Rigidbody>(ahead)->SetInterpolation(kInterpolateExtrapolate);

    EXPECT_EQ(FrameAt(0.0), 1);  // the first fixed step after a reset runs at time 0
    EXPECT_EQ(FrameAt(0.03), 1);
    // Simulated: 0.02 after the step at 0 and 0.04 after the one at 0.02; the
    // frame at 0.03 lies halfway, 0.01 past the fixed clock.
    ExpectBodyNear(smooth->GetTransform().GetPosition(), Vector3f(0.03f, 0, 0));
    // Extrapolation starts from the newest pose, 0.04, and adds the 0.01 by which the frame is
    // past the fixed clock.
    ExpectBodyNear(ahead->GetTransform().GetPosition(), Vector3f(0.05f, 0, 5));

    // A frame without a fixed step interpolates from the unchanged fixed clock.
    EXPECT_EQ(FrameAt(0.035), 0);
    // The fixed clock still stands at 0.02, so the frame is 0.015 / 0.02 = 0.75 of the way from
    // 0.02 to 0.04, which is 0.035.
    ExpectBodyNear(smooth->GetTransform().GetPosition(), Vector3f(0.035f, 0, 0));
    ExpectBodyNear(ahead->GetTransform().GetPosition(), Vector3f(0.055f, 0, 5));

    // Two fixed steps in one frame: the pose before the last of them is the start.
    EXPECT_EQ(FrameAt(0.07), 2);
    // The steps at 0.04 and 0.06 leave the poses 0.06 and 0.08, and the frame lies halfway between
    // them. Starting from the pose before both steps would give less than 0.07.
    ExpectBodyNear(smooth->GetTransform().GetPosition(), Vector3f(0.07f, 0, 0));

    // A teleport through the transform is not smoothed in its frame.
    EXPECT_EQ(FrameAt(0.09), 1);
    smooth->GetTransform().SetPosition(Vector3f(10, 0, 0));
    // No fixed step is due here, so the old poses are still at hand and would pull the object back
    // if the teleport had not cancelled the smoothing.
    EXPECT_EQ(FrameAt(0.095), 0);
    ExpectBodyNear(smooth->GetTransform().GetPosition(), Vector3f(10, 0, 0));
}

TEST_F(RigidbodyTest, WriteBackGoesParentsFirstAndLeavesSleepersAndDrivenBodies)
{
    GameObject* parent = Make("Parent", Vector3f(0, 10, 0), "BoxCollider", "Rigidbody");
    GameObject* child = Make("Child", Vector3f(3, 10, 0));
    child->GetTransform().SetParent(&parent->GetTransform());
    // The body is added after the parenting, so that it is placed one level below its parent's
    // body from the start.
    AddComponentsByName(*child, "SphereCollider", "Rigidbody", nullptr);
    EXPECT_EQ(Get<Rigidbody>(parent)->GetDepthList(), 0);
    EXPECT_EQ(Get<Rigidbody>(child)->GetDepthList(), 1);
    Step(10);
    // The child's own simulated pose, not disturbed by its parent's later write.
    const float expected = 10.0f - 0.5f * 9.81f * 0.02f * 0.02f * 10 * 11;
    // Ten steps fall 9.81 * 0.0004 * 55 = 0.216, to about 9.784. Were the child written first,
    // moving the parent afterwards would carry it down a second time, to about 9.568.
    EXPECT_NEAR(child->GetTransform().GetPosition().y, expected, 1e-3f);
    EXPECT_NEAR(parent->GetTransform().GetPosition().y, expected, 1e-3f);

    Get<Rigidbody>(parent)->Sleep();
    Get<Rigidbody>(child)->Sleep();
    parent->GetTransform().SetPosition(Vector3f(0, 20, 0));  // a sleeping body follows its transform
    Step();
    EXPECT_NEAR(parent->GetTransform().GetPosition().y, 20.0f, 1e-5f);

    GameObject* lift = Make("Lift", Vector3f(10, 0, 0), "BoxCollider", "Rigidbody");
    Rigidbody* kinematic = Get<Rigidbody>(lift);
    kinematic->SetIsKinematic(true);
    lift->GetTransform().SetPosition(Vector3f(10, 2, 0));
    // A kinematic body moved through its transform takes its pose from there, so the step must not
    // write an older pose back over it.
    EXPECT_TRUE(kinematic->IsDrivenByTransform());
    Step();
    EXPECT_NEAR(kinematic->GetPosition().y, 2.0f, 1e-5f);
    EXPECT_EQ(lift->GetTransform().GetPosition(), Vector3f(10, 2, 0));
    // Moved by a script, it is written back.
    kinematic->MovePosition(Vector3f(10, 3, 0));
    Step();
    EXPECT_NEAR(lift->GetTransform().GetPosition().y, 3.0f, 1e-5f);
    // MovePosition covers the whole unit within one step, and 1 / 0.02 gives a velocity of 50.
    EXPECT_NEAR(kinematic->GetVelocity().y, 50.0f, 1e-2f);
}

TEST_F(RigidbodyTest, VelocityChangesReachTheirHandlers)
{
    GameObject* ball = Make("Ball", Vector3f(0, 10, 0), "SphereCollider", "Rigidbody");
    AddComponentsByName(*ball, "WorldParticleCollider", nullptr);
    auto* reporter = static_cast<InterestReporter*>(ball->FindComponentExactClass(ClassID(WorldParticleCollider)));
    reporter->bits = 0x20;
    // The game object keeps a mask of the messages its components handle, so it has to be
    // refreshed after the reporter's bits change.
    ball->UpdateSupportedMessageMask();
    Step(2);
    // One message per step. The second carries the velocity after two steps, 9.81 * 0.04 = 0.392
    // downwards.
    ASSERT_EQ(reporter->velocities.size(), 2u);
    EXPECT_NEAR(reporter->velocities[1].y, -9.81f * 0.04f, 1e-4f);
}

TEST_F(RigidbodyTest, ConstraintsWakeOnlyWhenAnAxisIsFreed)
{
    Rigidbody* body = Get<Rigidbody>(Crate(Vector3f(0, 5, 0)));
    body->SetConstraints(2);
    body->Sleep();
    // Setting the same constraints again frees nothing, so the body stays asleep; clearing them
    // lets it move and must wake it.
    body->SetConstraints(2);
    EXPECT_TRUE(body->IsSleeping());
    body->SetConstraints(0);
    EXPECT_FALSE(body->IsSleeping());

    body->SetConstraints(6);
    body->SetFreezeRotation(true);
    // Freezing the rotation adds the three rotation bits, 16 + 32 + 64 = 112, to the 6 already
    // set. Unfreezing removes those three and keeps the 6.
    EXPECT_EQ(body->GetConstraints(), 118);
    body->SetFreezeRotation(false);
    EXPECT_EQ(body->GetConstraints(), 6);
    body->SetConstraints(255);
    // Bits outside the six axes are dropped: 255 keeps 2 + 4 + 8 + 16 + 32 + 64 = 126.
    EXPECT_EQ(body->GetConstraints(), 126);
}

TEST_F(RigidbodyTest, ForcesSkipKinematicBodiesAndExplosionsPushFromTheirCentre)
{
    GameObject* crate = Crate(Vector3f(0, 50, 0));
    Rigidbody* body = Get<Rigidbody>(crate);
    body->SetUseGravity(false);
    body->SetIsKinematic(true);
    body->AddForce(Vector3f(0, 100, 0), kForceModeImpulse);
    // Dynamic again before the step, so that an impulse merely held back for later would show up
    // in the velocity.
    body->SetIsKinematic(false);
    Step();
    ExpectBodyNear(body->GetVelocity(), Vector3f(0, 0, 0));

    // Radius 0: the whole force, from the closest point of the bounds away from the explosion.
    body->AddExplosionForce(2.0f, Vector3f(-5, 50, 0), 0.0f, 0.0f, kForceModeVelocityChange);
    Step();
    // The explosion lies on the -x side at the crate's own height and so pushes along +x. A
    // velocity change does not depend on the mass, so the 2 arrives undivided.
    ExpectBodyNear(body->GetVelocity(), Vector3f(2, 0, 0), 1e-3f);
    body->SetVelocity(Vector3f(0, 0, 0));
    // The spin is cleared as well, so that the second explosion meets a body at rest.
    body->SetAngularVelocity(Vector3f(0, 0, 0));

    // Inside the bounds with no upward shift: straight up with falloff 1.
    body->AddExplosionForce(3.0f, crate->GetTransform().GetPosition(), 10.0f, 0.0f, kForceModeVelocityChange);
    Step();
    ExpectBodyNear(body->GetVelocity(), Vector3f(0, 3, 0), 1e-3f);
}

TEST_F(RigidbodyTest, AModeThatIsNoForceModeIsRefusedAndMovesNothing)
{
    Rigidbody* body = Get<Rigidbody>(Crate(Vector3f(0, 50, 0)));
    body->SetUseGravity(false);
    // Values on both sides of the valid modes and one far beyond them; 1 << 30 is the 1073741824
    // looked for in the log.
    for (const int mode : {-1, 6, 1 << 30})
    {
        body->AddForce(Vector3f(0, 100, 0), mode);
        body->AddRelativeTorque(Vector3f(0, 100, 0), mode);
        body->AddExplosionForce(2.0f, Vector3f(-5, 50, 0), 0.0f, 0.0f, mode);
    }
    // Forces take effect in a step, so without one the zero velocities would prove nothing.
    Step();
    ExpectBodyNear(body->GetVelocity(), Vector3f(0, 0, 0));
    ExpectBodyNear(body->GetAngularVelocity(), Vector3f(0, 0, 0));
    EXPECT_TRUE(LogContains("Unknown force mode -1"));
    EXPECT_TRUE(LogContains("Unknown force mode 1073741824"));
}

TEST_F(RigidbodyTest, ScriptedInertiaTakesTheMassDistributionForGood)
{
    GameObject* crate = Crate(Vector3f(0, 0, 0));
    Get<BoxCollider>(crate)->SetCenter(Vector3f(0, 1, 0));
    Rigidbody* body = Get<Rigidbody>(crate);
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(0, 1, 0));
    // Kept to show that the refused tensor below, with its zero in x, leaves the old one in place.
    const Vector3f tensor = body->GetInertiaTensor();
    body->SetInertiaTensor(Vector3f(0, 1, 1));
    EXPECT_TRUE(LogContains("Inertia tensor must be larger then zero in all coordinates."));
    ExpectBodyNear(body->GetInertiaTensor(), tensor);
    // Neither the collider's nor the mass's change recomputes the centre any more.
    Get<BoxCollider>(crate)->SetCenter(Vector3f(0, 2, 0));
    body->SetMass(5.0f);
    // The mass itself still changes; what has stopped is the recomputation of the centre. The
    // refused tensor is the one inertia this test sets, so the attempt already counts as taking
    // over.
    EXPECT_FLOAT_EQ(body->GetMass(), 5.0f);
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(0, 1, 0));
}

TEST_F(RigidbodyTest, ABodyWithOnlyATriggerGetsItsOwnMassAndAUnitInertia)
{
    GameObject* zone = Make("Zone", Vector3f(0, 0, 0), "BoxCollider");
    Get<Collider>(zone)->SetTrigger(true);
    Get<BoxCollider>(zone)->SetCenter(Vector3f(0, 3, 0));
    // The body comes after the collider has become a trigger, so it never sees a solid shape to
    // take its mass distribution from.
    AddComponentsByName(*zone, "Rigidbody", nullptr);
    Rigidbody* body = Get<Rigidbody>(zone);
    body->SetMass(4.0f);
    EXPECT_FLOAT_EQ(body->GetMass(), 4.0f);
    // The centre is the body's origin, not the trigger's centre at y = 3, and the inertia stays at
    // 1 although the mass is 4.
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(0, 0, 0));
    ExpectBodyNear(body->GetInertiaTensor(), Vector3f(1, 1, 1));
}

TEST_F(RigidbodyTest, VersionOneFrozenRotationLoadsAsConstraints)
{
    GameObject* crate = Crate(Vector3f(0, 0, 0));
    Rigidbody* body = Get<Rigidbody>(crate);
    StoredBodyVersion1 stored;
    stored.mass = 2;
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "Rigidbody");
    ByteVector bytes(kMemTempAlloc);
    WriteValueInto(stored, bytes);
    ReadObjectSafe(*body, tree, bytes);
    body->FinishLoading(kDefaultAwakeFromLoad);
    // 112 is the three rotation bits, the same value that SetFreezeRotation adds to the
    // constraints.
    EXPECT_EQ(body->GetConstraints(), 112);
    EXPECT_FLOAT_EQ(body->GetMass(), 2.0f);
}

TEST_F(RigidbodyTest, DeactivationKeepsMotionAndSleepButNotDetectCollisions)
{
    GameObject* moving = Crate(Vector3f(0, 50, 0));
    GameObject* resting = Crate(Vector3f(5, 50, 0));
    Rigidbody* body = Get<Rigidbody>(moving);
    body->SetUseGravity(false);
    body->SetVelocity(Vector3f(1, 2, 3));
    // Switched off so that the check after reactivation can show it on again; unlike velocity and
    // sleep, this setting is not carried over.
    body->SetDetectCollisions(false);
    Get<Rigidbody>(resting)->Sleep();
    for (GameObject* gameObject : {moving, resting})
    {
        gameObject->SetActive(false);
        EXPECT_FALSE(Get<Rigidbody>(gameObject)->IsActiveInScene());
        gameObject->SetActive(true);
        EXPECT_TRUE(Get<Rigidbody>(gameObject)->IsActiveInScene());
    }
    ExpectBodyNear(body->GetVelocity(), Vector3f(1, 2, 3));
    EXPECT_TRUE(body->GetDetectCollisions());
    EXPECT_TRUE(Get<Rigidbody>(resting)->IsSleeping());
    // The actor in use after reactivation must point back to the component, since that is the way
    // from an engine shape to its body.
    EXPECT_EQ(ShapeOf(moving)->getActor().userData, body);
}

TEST_F(RigidbodyTest, SolidShapesRebalanceTheBodyAtItsMassTriggersDoNot)
{
    GameObject* root = Make("Root", Vector3f(0, 0, 0), "BoxCollider", "Rigidbody");
    Rigidbody* body = Get<Rigidbody>(root);
    body->SetMass(3.0f);
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(0, 0, 0));

    GameObject* sensor = Make("Sensor", Vector3f(4, 0, 0));
    // Parented before the collider is added, so that the new shape belongs to the root's body.
    sensor->GetTransform().SetParent(&root->GetTransform());
    AddComponentsByName(*sensor, "BoxCollider", nullptr);
    Get<Collider>(sensor)->SetTrigger(true);
    // The sensor's box was solid between being added and becoming a trigger, so the switch itself
    // has to bring the centre back to the origin.
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(0, 0, 0));

    GameObject* weight = Make("Weight", Vector3f(2, 0, 0));
    weight->GetTransform().SetParent(&root->GetTransform());
    AddComponentsByName(*weight, "BoxCollider", nullptr);
    // The set mass is shared out over the shapes and does not grow with them. Two equal boxes at x
    // = 0 and 2 put the centre at 1.
    EXPECT_FLOAT_EQ(body->GetMass(), 3.0f);
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(1, 0, 0));

    // Moving the child collider re-balances; moving the body's own game object does not.
    weight->GetTransform().SetLocalPosition(Vector3f(4, 0, 0));
    // The boxes are now at 0 and 4, so their middle is 2. The centre is given in the body's own
    // space, which is why moving the root does not change it.
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(2, 0, 0));
    root->GetTransform().SetPosition(Vector3f(0, 5, 0));
    ExpectBodyNear(body->GetCenterOfMass(), Vector3f(2, 0, 0));
}

TEST_F(RigidbodyTest, AnimatorMovesKinematicBodiesByTheirDelta)
{
    GameObject* crate = Crate(Vector3f(1, 0, 0));
    Rigidbody* body = Get<Rigidbody>(crate);
    body->SetIsKinematic(true);
    AnimatorMoveData move;
    move.deltaPosition = Vector3f(0, 2, 0);
    MessageData data;
    // The message carries a pointer, so the body's handler can mark this very structure as
    // applied.
    data.SetPointer(&move, kAnimatorMoveMessageParameter);
    crate->SendMessage(kOnAnimatorMoveBuiltin, data);
    EXPECT_TRUE(move.applied);
    // The delta is added to the current position and can be read at once, without a simulation
    // step.
    ExpectBodyNear(body->GetPosition(), Vector3f(1, 2, 0));
    // Applied already: nothing more.
    crate->SendMessage(kOnAnimatorMoveBuiltin, data);
    ExpectBodyNear(body->GetPosition(), Vector3f(1, 2, 0));
}

TEST_F(RigidbodyTest, OperationsWithoutAnActorAnswerNeutrally)
{
    // Created without a game object, and so without an actor in the scene.
    auto* body = static_cast<Rigidbody*>(
        Object::CreateByClassID(ClassID(Rigidbody), 0, kMemBaseObject, kCreateObjectDefault));
    body->Reset();
    EXPECT_EQ(body->GetActor(), nullptr);
    EXPECT_EQ(body->GetVelocity(), Vector3f(0, 0, 0));
    EXPECT_EQ(body->GetRotation(), Quaternionf::identity());
    EXPECT_EQ(body->GetMass(), 0.0f);
    EXPECT_FALSE(body->IsSleeping());
    EXPECT_TRUE(body->GetDetectCollisions());
    // With no actor to act on, these calls have to return quietly; the test passes if they do.
    body->AddForce(Vector3f(1, 1, 1), kForceModeForce);
    body->SetVelocity(Vector3f(1, 1, 1));
    body->SetConstraints(126);
    body->Sleep();
    // No game object owns this body, so the test destroys it itself.
    DestroyOneObject(body);
}

TEST_F(RigidbodyTest, ConstantForcesPushOncePerFixedStepWhileTheyMayRun)
{
    GameObject* pushed = Make("Pushed", Vector3f(0, 50, 0), "SphereCollider", "Rigidbody", "ConstantForce");
    Rigidbody* body = Get<Rigidbody>(pushed);
    body->SetUseGravity(false);
    body->SetMass(1.0f);
    ConstantForce* force = Get<ConstantForce>(pushed);
    force->SetForce(Vector3f(10, 0, 0));
    // The fixed-update pass of scripts runs the listed constant forces.
    constantForceFixedUpdate = [] { GetFixedUpdateList()->RunPass(); };
    EXPECT_EQ(FrameAt(0.0), 1);
    EXPECT_EQ(FrameAt(0.1), 5);
    // One step at time 0 and five up to 0.1 make six pushes: 10 * 0.02 * 6 = 1.2 at mass 1. A
    // force applied once per frame would give far less.
    EXPECT_NEAR(body->GetVelocity().x, 10.0f * 0.02f * 6, 1e-3f);

    // Disabled, inactive or kinematic: nothing applied, nothing logged.
    body->SetVelocity(Vector3f(0, 0, 0));
    force->SetEnabled(false);
    // The dynamic time has to move on in each phase, or no fixed step would be due and the check
    // would show nothing.
    FrameAt(0.2);
    force->SetEnabled(true);
    body->SetIsKinematic(true);
    FrameAt(0.3);
    body->SetIsKinematic(false);
    body->SetVelocity(Vector3f(0, 0, 0));
    pushed->SetActive(false);
    FrameAt(0.4);
    pushed->SetActive(true);
    EXPECT_NEAR(body->GetVelocity().x, 0.0f, 1e-5f);
    EXPECT_FALSE(LogContains("ConstantForce requires"));

    // A relative force follows the body's rotation.
    force->SetForce(Vector3f(0, 0, 0));
    force->SetRelativeForce(Vector3f(0, 0, 10));
    // A quarter turn about y, as a quaternion of the half angle of 45 degrees. It turns the local
    // z axis to the world's x.
    body->SetRotation(Quaternionf(0, std::sin(0.25f * 3.14159265f), 0, std::cos(0.25f * 3.14159265f)));
    body->SetAngularVelocity(Vector3f(0, 0, 0));
    FrameAt(0.42);
    // One fixed step of the relative force: 10 * 0.02 = 0.2 along x, although it was set along z.
    ExpectBodyNear(body->GetVelocity(), Vector3f(0.2f, 0, 0), 1e-3f);

    // Without a body (stored data may lack it; scripts cannot remove it): an error in every fixed step.
    GameObject* lonely = Make("Lonely", Vector3f(0, 0, 0));
    auto* lonelyForce = static_cast<ConstantForce*>(
        Object::CreateByClassID(ClassID(ConstantForce), 0, kMemBaseObject, kCreateObjectDefault));
    lonelyForce->Reset();
    // Attached directly, so that the object can hold the force without the body it needs.
    lonely->AttachComponent(*lonelyForce);
    // The number of steps is taken from the frame instead of being written out, because the errors
    // must match it one for one.
    const int steps = FrameAt(0.5);
    EXPECT_EQ(CountLogEntries(LogType_Error, "ConstantForce requires a Rigidbody component, but non is present."),
              steps);
}
