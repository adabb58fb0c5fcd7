/*
 * Checks the kit's joints by building them from descriptions, stepping the scene and comparing
 * forces, angles and distances with worked values. The fixture supplies unit boxes and a way to
 * fix one to a point of the world, and BreakNotify records the breaks the scene reports while it
 * steps. A notify object is local to its test, so it is set before stepping and taken off the
 * scene before the test ends. Where cases run in a loop, each pass removes its own bodies and
 * joints.
 */
#include "Platform/PhysicsKit/NxJoint.h"
#include "Platform/PhysicsKit/NxUserReports.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <cmath>
#include <functional>

namespace
{
// Keeps the impulse of every break in order and answers with release, which tells the scene
// whether to release the broken joint. While it is true, a test must not use the joint's pointer
// after the break.
class BreakNotify : public NxUserNotify
{
public:
    bool onJointBreak(NxReal impulse, NxJoint& joint) override
    {
        breaks.push_back(impulse);
        // Calling an empty std::function throws, so heard may be left unset.
        if (heard)
            heard(joint);
        return release;
    }
    void onWake(NxActor**, NxU32) override {}
    void onSleep(NxActor**, NxU32) override {}
    std::vector<NxReal> breaks;
    bool release = true;
    std::function<void(NxJoint&)> heard;
};

class KitJointTest : public KitTest
{
protected:
    NxActor* Box(const NxVec3& position, float mass = 1.0f)
    {
        NxBoxShapeDesc box;
        box.dimensions = NxVec3(0.5f, 0.5f, 0.5f);
        return Body(box, position, mass);
    }

    // A frame at the actor's origin: axis x, normal y, for slot 0; the same
    // point of the world for slot 1.
    template <class Desc>
    static void HoldToWorld(Desc& desc, NxActor* actor, const NxVec3& worldAnchor, const NxVec3& axis = NxVec3(1, 0, 0),
                            const NxVec3& normal = NxVec3(0, 1, 0))
    {
        // Slot 1 is given no actor, which stands for the world, so its anchor and axes are in
        // world coordinates.
        desc.actor[0] = actor;
        // Subtracts the position and ignores rotation, so the anchor and axes are right only for
        // an actor that is not turned.
        desc.localAnchor[0] = worldAnchor - actor->getGlobalPosition();
        desc.localAxis[0] = desc.localAxis[1] = axis;
        desc.localNormal[0] = desc.localNormal[1] = normal;
        desc.localAnchor[1] = worldAnchor;
    }
};
} // namespace

TEST_F(KitJointTest, RefusedDescriptionsMakeNoJointAndReport)
{
    NxActor* a = Box(NxVec3(0, 5, 0));
    NxActor* b = Box(NxVec3(2, 5, 0));
    NxActor* floor = Floor();
    const struct
    {
        const char* what;
        // Spoils one thing in a description that otherwise joins a to b.
        std::function<void(NxD6JointDesc&)> edit;
    } cases[] = {
        {"same actor twice", [&](NxD6JointDesc& d) { d.actor[1] = a; }},
        {"no actor", [&](NxD6JointDesc& d) { d.actor[0] = d.actor[1] = nullptr; }},
        {"static actor", [&](NxD6JointDesc& d) { d.actor[1] = floor; }},
        {"zero break force", [](NxD6JointDesc& d) { d.maxForce = 0; }},
        {"negative break torque", [](NxD6JointDesc& d) { d.maxTorque = -1; }},
        {"not-a-number break force", [](NxD6JointDesc& d) { d.maxForce = NAN; }},
        {"bounce above 1", [](NxD6JointDesc& d) { d.swing1Limit.restitution = 1.5f; }},
        {"negative drive spring", [](NxD6JointDesc& d) { d.xDrive.spring = -1; }},
        {"infinite anchor", [](NxD6JointDesc& d) { d.localAnchor[0].x = INFINITY; }},
        {"slerp with a locked angle",
         [](NxD6JointDesc& d) {
             d.flags = NX_D6JOINT_SLERP_DRIVE;
             d.twistMotion = NX_D6JOINT_MOTION_LOCKED;
         }},
        {"swing beyond pi",
         [](NxD6JointDesc& d) {
             d.swing1Motion = NX_D6JOINT_MOTION_LIMITED;
             d.swing2Motion = NX_D6JOINT_MOTION_LIMITED;
             // Just past pi, about 3.14.
             d.swing1Limit.value = 3.5f;
         }},
        {"crossed twist",
         [](NxD6JointDesc& d) {
             d.twistMotion = NX_D6JOINT_MOTION_LIMITED;
             d.twistLimit.low.value = 0.5f;
             d.twistLimit.high.value = -0.5f;
         }},
    };
    for (const auto& c : cases)
    {
        // Built afresh for each case, so that no earlier edit is carried over.
        NxD6JointDesc desc;
        desc.actor[0] = a;
        desc.actor[1] = b;
        c.edit(desc);
        output.errors.clear();
        EXPECT_EQ(scene->createJoint(desc), nullptr) << c.what;
        // Exactly one report: a refusal must be neither silent nor repeated.
        EXPECT_EQ(output.errors.size(), 1u) << c.what;
    }
    // Slot 1 is left empty, which is allowed and means the world, so the negative motor force is
    // the fault here.
    NxRevoluteJointDesc hinge;
    hinge.actor[0] = a;
    hinge.motor.maxForce = -1;
    EXPECT_EQ(scene->createJoint(hinge), nullptr);
    NxDistanceJointDesc distance;
    distance.actor[0] = a;
    distance.flags = NX_DJF_MAX_DISTANCE_ENABLED | NX_DJF_MIN_DISTANCE_ENABLED;
    // Both limits are enabled and the least distance is above the greatest, so no distance could
    // satisfy them.
    distance.minDistance = 3;
    distance.maxDistance = 1;
    EXPECT_EQ(scene->createJoint(distance), nullptr);
    EXPECT_EQ(scene->getNbJoints(), 0u);
}

TEST_F(KitJointTest, LockedJointReadsTheWeightItHoldsAndBreaksAboveItsForce)
{
    BreakNotify notify;
    scene->setUserNotify(&notify);
    // The body weighs 10 * 9.81 = 98.1, so a limit of 50 must break and one of 200 must hold.
    for (float maxForce : {50.0f, 200.0f})
    {
        notify.breaks.clear();
        NxActor* body = Box(NxVec3(0, 5, 0), 10);
        NxD6JointDesc desc;
        desc.xMotion = desc.yMotion = desc.zMotion = NX_D6JOINT_MOTION_LOCKED;
        desc.twistMotion = desc.swing1Motion = desc.swing2Motion = NX_D6JOINT_MOTION_LOCKED;
        HoldToWorld(desc, body, NxVec3(0, 5, 0));
        desc.maxForce = maxForce;
        NxJoint* joint = scene->createJoint(desc);
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->getState(), NX_JS_SIMULATING);
        Step(50);
        if (maxForce < 98)
        {
            ASSERT_EQ(notify.breaks.size(), 1u);
            // The reported value is the load that was carried, 98.1, and not the limit of 50 that
            // it passed.
            EXPECT_NEAR(notify.breaks[0], 98.1f, 1.0f);
            EXPECT_EQ(scene->getNbJoints(), 0u);  // released by the scene, as the notify asked
            // After the break the body falls freely: 50 steps are one second, or about 4.9 down
            // from 5.
            EXPECT_LT(body->getGlobalPosition().y, 1.0f);
        }
        else
        {
            EXPECT_TRUE(notify.breaks.empty());
            EXPECT_EQ(joint->getState(), NX_JS_SIMULATING);
            EXPECT_NEAR(body->getGlobalPosition().y, 5.0f, 0.01f);
            // The joint is touched in this branch alone, because in the other the scene has
            // already released it.
            scene->releaseJoint(*joint);
        }
        scene->releaseActor(*body);
    }
    // notify is about to go out of scope, so the scene must not keep its address.
    scene->setUserNotify(nullptr);
}

TEST_F(KitJointTest, ReleasingAnActorDetachesItsJointsSilently)
{
    BreakNotify notify;
    scene->setUserNotify(&notify);
    NxActor* a = Box(NxVec3(0, 5, 0));
    NxActor* b = Box(NxVec3(1, 5, 0));
    NxRevoluteJointDesc desc;
    desc.actor[0] = a;
    desc.actor[1] = b;
    desc.maxForce = 1;  // would break under the first step's load
    NxJoint* joint = scene->createJoint(desc);
    ASSERT_NE(joint, nullptr);
    scene->releaseActor(*b);
    EXPECT_EQ(joint->getState(), NX_JS_BROKEN);
    NxActor* first = nullptr;
    // Starts as a, so that the null expected below must have been written by getActors.
    NxActor* second = a;
    joint->getActors(&first, &second);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    Step(5);
    // Losing an actor leaves the joint broken but is not reported as a break, even with its low
    // force limit.
    EXPECT_TRUE(notify.breaks.empty());
    // The broken joint still belongs to the scene until the test releases it.
    EXPECT_EQ(scene->getNbJoints(), 1u);
    scene->releaseJoint(*joint);
    scene->setUserNotify(nullptr);
}

TEST_F(KitJointTest, RevoluteMotorTurnsAtItsSpeedAndStopsAtItsLimit)
{
    // Without gravity the motor is the only thing that moves the door.
    scene->setGravity(NxVec3(0, 0, 0));
    for (bool limited : {false, true})
    {
        NxActor* door = Box(NxVec3(0, 1, 0), 2);
        NxRevoluteJointDesc desc;
        // The axis is vertical here, so the default normal, also y, would be parallel to it; x is
        // passed instead.
        HoldToWorld(desc, door, NxVec3(0, 1, 0), NxVec3(0, 1, 0), NxVec3(1, 0, 0));
        desc.motor.velTarget = float(M_PI / 2);
        desc.motor.maxForce = 1000;
        desc.flags = NX_RJF_MOTOR_ENABLED;
        if (limited)
        {
            desc.flags |= NX_RJF_LIMIT_ENABLED;
            // 0.5235988 is pi / 6, or 30 degrees to either side.
            desc.limit.low.value = -0.5235988f;
            desc.limit.high.value = 0.5235988f;
        }
        auto* joint = static_cast<NxRevoluteJoint*>(scene->createJoint(desc));
        ASSERT_NE(joint, nullptr);
        // One second at pi / 2 per second is 90 degrees, so the limited door has ample time to
        // reach its stop at 30.
        Step(50);
        if (!limited)
        {
            EXPECT_NEAR(joint->getVelocity(), M_PI / 2, M_PI / 2 * 0.05);
            EXPECT_NEAR(door->getAngularVelocity().y, M_PI / 2, M_PI / 2 * 0.05);
            // The door turned about its axis only: its centre stays on the hinge line.
            EXPECT_NEAR(door->getGlobalPosition().y, 1.0f, 0.01f);
        }
        else
        {
            // Allows two degrees around the limit.
            EXPECT_NEAR(joint->getAngle(), 0.5235988f, 2 * M_PI / 180);
        }
        scene->releaseJoint(*joint);
        scene->releaseActor(*door);
    }
}

TEST_F(KitJointTest, BodyOnADistanceJointSettlesInsideItsBand)
{
    NxActor* weight = Box(NxVec3(0, 4, 0));
    NxDistanceJointDesc desc;
    desc.actor[0] = weight;
    // Slot 1 has no actor, so this is a point of the world. The weight starts 1 below it, inside
    // the band from 0.5 to 1.5.
    desc.localAnchor[1] = NxVec3(0, 5, 0);
    desc.minDistance = 0.5f;
    desc.maxDistance = 1.5f;
    desc.spring.spring = 5;
    desc.spring.damper = 2;
    desc.flags = NX_DJF_MAX_DISTANCE_ENABLED | NX_DJF_MIN_DISTANCE_ENABLED | NX_DJF_SPRING_ENABLED;
    ASSERT_NE(scene->createJoint(desc), nullptr);
    Step(400);
    // Takes the height alone, as the weight starts straight below the anchor and is pulled along
    // that line.
    const float distance = 5 - weight->getGlobalPosition().y;
    EXPECT_GE(distance, 0.5f - 0.02f);
    EXPECT_LE(distance, 1.5f + 0.02f);
    // A body merely swinging through the band would still have speed, so this checks that it has
    // settled.
    EXPECT_NEAR(weight->getLinearVelocity().y, 0.0f, 0.05f);
}

TEST_F(KitJointTest, PointProjectionTurnsADriftedBodyBackToTheProjectionAngle)
{
    // The body is turned 30 degrees about z between two steps; how far off the
    // world's frame is it after one more?
    auto angleAfterOneStep = [&](NxJointProjectionMode mode) {
        NxActor* body = Box(NxVec3(0, 5, 0));
        NxD6JointDesc desc;
        desc.xMotion = desc.yMotion = desc.zMotion = NX_D6JOINT_MOTION_LOCKED;
        desc.twistMotion = desc.swing1Motion = desc.swing2Motion = NX_D6JOINT_MOTION_LOCKED;
        HoldToWorld(desc, body, NxVec3(0, 5, 0));
        desc.projectionMode = mode;
        desc.projectionAngle = 5.0f * 3.14159265f / 180.0f;
        desc.projectionDistance = 0.1f;
        NxJoint* joint = scene->createJoint(desc);
        // Not an ASSERT, which returns without a value and so cannot be used in a lambda that
        // returns a float; hence the null check before the release below.
        EXPECT_NE(joint, nullptr);
        Step();
        // A quaternion holds half the angle, so 15 degrees here turns the body by 30.
        const float half = 15.0f * 3.14159265f / 180.0f;
        body->setGlobalOrientationQuat(NxQuat(0, 0, std::sin(half), std::cos(half)));
        Step();
        const NxQuat q = body->getGlobalOrientationQuat();
        // The angle is twice the arc cosine of w. fabs is needed because q and -q are the same
        // rotation, and min because rounding can lift w just above 1, where acos gives NaN.
        const float degrees = 2.0f * std::acos(std::min(1.0f, std::fabs(q.w))) * 180.0f / 3.14159265f;
        if (joint)
            scene->releaseJoint(*joint);
        scene->releaseActor(*body);
        return degrees;
    };
    // The projection angle is 5 degrees; the extra 0.01 is for rounding.
    EXPECT_LE(angleAfterOneStep(NX_JPM_POINT_MINDIST), 5.01f);
    // Without projection one step of the solver leaves it further off: the projection did the turning.
    EXPECT_GT(angleAfterOneStep(NX_JPM_NONE), 5.5f);
}
