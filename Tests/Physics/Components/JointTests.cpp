/*
 * Checks how joint components are turned into kit joints and how these behave when simulated. Most
 * tests build a body with a joint, set component values and read them back from a descriptor saved
 * by the kit joint, while the simulated ones call Step and look at poses, velocities and break
 * messages. The last part also reads a drive from stored bytes of an older version. Descriptors
 * are copies, so a test must fetch a new one after each change it wants to see. Break messages
 * arrive through one static handler, which has to be cleared before the locals it reaches go away.
 */
#include "Platform/PhysicsKit/NxJoint.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

namespace
{
// Joint frames go through rotations and scaling, so the default tolerance is wider than single
// float rounding would need.
void ExpectJointNear(const NxVec3& actual, const Vector3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectJointNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Counts the log entries that contain the text. An entry that contains it twice still counts once.
int CountLog(const std::string& text)
{
    int count = 0;
    for (const auto& entry : CapturedLog())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Adds helpers to the physics fixture that build jointed bodies and read the kit's view of a
// joint.
class JointTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        // The handler is static and would outlive the test, while the records it writes to are
        // locals of the test. A failed ASSERT leaves a test early and skips the reset there, so it
        // is done here as well, before the base class tears the scene down.
        InterestReporter::reportHandler = nullptr;
        PhysicsTest::TearDown();
    }

    // A unit box with a body, at the position, and then the joint.
    template <class T>
    T* Jointed(const char* name, const Vector3f& position, const char* joint, float mass = 1.0f)
    {
        // The body exists and has its mass before the joint is added, so the joint can bind to it
        // as soon as it is created.
        GameObject* gameObject = Make(name, position, "BoxCollider", "Rigidbody");
        Get<Rigidbody>(gameObject)->SetMass(mass);
        AddComponentsByName(*gameObject, joint, nullptr);
        return Get<T>(gameObject);
    }

    GameObject* Box(const char* name, const Vector3f& position) { return Make(name, position, "BoxCollider", "Rigidbody"); }

    // Reads the settings of a kit joint through one of the kit's checked casts, such as
    // isRevoluteJoint, which returns null for a joint of another kind. The descriptor then keeps
    // its default values.
    template <class Desc, class KitJoint>
    static Desc KitDesc(Joint& joint, KitJoint* (NxJoint::*as)())
    {
        Desc desc;
        // The function returns a value, so it can't use ASSERT_NE, which returns without one. The
        // failure is recorded here and the next test for null avoids the call.
        EXPECT_NE(joint.GetKitJoint(), nullptr);
        if (joint.GetKitJoint())
            if (KitJoint* kit = (joint.GetKitJoint()->*as)())
                kit->saveToDesc(desc);
        return desc;
    }
    static NxRevoluteJointDesc Revolute(Joint& joint) { return KitDesc<NxRevoluteJointDesc>(joint, &NxJoint::isRevoluteJoint); }
    static NxD6JointDesc D6(Joint& joint) { return KitDesc<NxD6JointDesc>(joint, &NxJoint::isD6Joint); }
    static NxDistanceJointDesc Distance(Joint& joint)
    {
        return KitDesc<NxDistanceJointDesc>(joint, &NxJoint::isDistanceJoint);
    }
};
} // namespace

TEST_F(JointTest, FramesFollowAxisAnchorAndScale)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(1, 2, 3), "HingeJoint");
    // A new joint is unbreakable; the kit gets the largest float.
    EXPECT_TRUE(std::isinf(hinge->GetBreakForce()));
    NxRevoluteJointDesc desc = Revolute(*hinge);
    // The component keeps infinity, but the kit has to receive a finite number, so the largest
    // float takes its place.
    EXPECT_EQ(desc.maxForce, FLT_MAX);
    EXPECT_EQ(desc.maxTorque, FLT_MAX);
    EXPECT_EQ(desc.actor[0], Get<Rigidbody>(hinge->GetGameObjectPtr())->GetActor());
    // In the kit a null actor stands for the world.
    EXPECT_EQ(desc.actor[1], nullptr);

    // A zero axis has no direction to use, so the frame falls back to x, with y as its normal.
    hinge->SetAxis(Vector3f(0, 0, 0));
    hinge->SetAnchor(Vector3f(0, 0, 0));
    desc = Revolute(*hinge);
    ExpectJointNear(desc.localAxis[0], Vector3f(1, 0, 0));
    ExpectJointNear(desc.localNormal[0], Vector3f(0, 1, 0));
    // Auto-configured without a connected body: the anchor's world point.
    ExpectJointNear(hinge->GetConnectedAnchor(), Vector3f(1, 2, 3));
    ExpectJointNear(desc.localAnchor[1], Vector3f(1, 2, 3));

    GameObject* scaled = Make("Scaled", Vector3f(0, 5, 0), "BoxCollider", "Rigidbody");
    scaled->GetTransform().SetLocalScale(Vector3f(2, 2, 2));
    // A quarter turn about z, in radians, takes the body's y axis to the world's -x.
    scaled->GetTransform().SetRotation(EulerToQuaternion(Vector3f(0, 0, float(M_PI / 2))));
    AddComponentsByName(*scaled, "HingeJoint", nullptr);
    HingeJoint* scaledHinge = Get<HingeJoint>(scaled);
    scaledHinge->SetAnchor(Vector3f(0, 1, 0));
    // Two units along the body's rotated y axis, in the unscaled actor frame: (0, 2, 0).
    ExpectJointNear(Revolute(*scaledHinge).localAnchor[0], Vector3f(0, 2, 0));
    // The anchor is one unit up in local space and two after scaling. The turn makes that (-2, 0,
    // 0), and the body's position adds (0, 5, 0).
    ExpectJointNear(scaledHinge->GetConnectedAnchor(), Vector3f(-2, 5, 0));

    // With a connected body the connected anchor lands in that body's space.
    GameObject* frame = Box("Frame", Vector3f(4, 2, 3));
    hinge->SetAnchor(Vector3f(0.5f, 0, 0));
    hinge->SetConnectedBody(Get<Rigidbody>(frame));
    // The anchor's world point is (1.5, 2, 3). The frame sits at (4, 2, 3) without rotation, which
    // leaves -2.5 in x.
    ExpectJointNear(hinge->GetConnectedAnchor(), Vector3f(-2.5f, 0, 0));
    desc = Revolute(*hinge);
    EXPECT_EQ(desc.actor[1], Get<Rigidbody>(frame)->GetActor());
    ExpectJointNear(desc.localAnchor[1], Vector3f(-2.5f, 0, 0));
}

// Follows one hinge through an inactive partner, its own deactivation and a change of partner
// while it is inactive.
TEST_F(JointTest, ConnectedBodiesAndCreationRules)
{
    GameObject* frame = Box("Frame", Vector3f(3, 0, 0));
    frame->SetActive(false);
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), "HingeJoint");
    hinge->SetConnectedBody(Get<Rigidbody>(frame));
    // A connected body on an inactive game object: bound to the world, the
    // connected anchor still in its space.
    EXPECT_EQ(Revolute(*hinge).actor[1], nullptr);
    // Creating the joint again through activation must follow the same rule as SetConnectedBody
    // did, and must still place the anchor in the frame's space: 0 - 3 = -3.
    hinge->GetGameObjectPtr()->SetActive(false);
    hinge->GetGameObjectPtr()->SetActive(true);
    EXPECT_EQ(Revolute(*hinge).actor[1], nullptr);
    ExpectJointNear(hinge->GetConnectedAnchor(), Vector3f(-3, 0, 0));

    // An inactive joint only stores the body; activation creates the kit joint.
    GameObject* other = Box("Other", Vector3f(0, 3, 0));
    GameObject* door = hinge->GetGameObjectPtr();
    door->SetActive(false);
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    hinge->SetConnectedBody(Get<Rigidbody>(other));
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    EXPECT_EQ(hinge->GetConnectedBody(), Get<Rigidbody>(other));
    door->SetActive(true);
    EXPECT_EQ(Revolute(*hinge).actor[1], Get<Rigidbody>(other)->GetActor());

}

// Calling Create again with unchanged actors must not work out the frames from the current poses,
// as that would make the bodies' present offset the new rest position.
TEST_F(JointTest, SecondCreationWithTheSameActorsKeepsTheKitFrames)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), "HingeJoint");
    GameObject* frame = Box("Frame", Vector3f(2, 0, 0));
    hinge->SetConnectedBody(Get<Rigidbody>(frame));
    NxJoint* kit = hinge->GetKitJoint();
    // Read before the frame moves. The frame is at x = 2, so this is -2 in x, while a fresh
    // calculation after the move would give -4.
    const NxVec3 connected = Revolute(*hinge).localAnchor[1];
    // Moved apart: fresh frames would put the connected anchor elsewhere.
    frame->GetTransform().SetPosition(Vector3f(4, 0, 0));
    hinge->Create();
    EXPECT_EQ(hinge->GetKitJoint(), kit);
    ExpectJointNear(Revolute(*hinge).localAnchor[1], Vector3f(connected.x, connected.y, connected.z));
    // Keeping the frames holds only for a repeated Create. An anchor set on purpose still reaches
    // the kit.
    hinge->SetAnchor(Vector3f(0, 0.25f, 0));
    ExpectJointNear(Revolute(*hinge).localAnchor[0], Vector3f(0, 0.25f, 0));
}

// A mass of 10 hanging from the hinge pulls with about 98 under normal gravity. The force of 50 is
// below that and must break, and 200 is above it and must hold.
TEST_F(JointTest, HingeBreaksUnderItsLoadOnceAndIsGoneAfterTheStep)
{
    for (float breakForce : {50.0f, 200.0f})
    {
        GameObject* weight = Make("Weight", Vector3f(0, 10, 0), "BoxCollider", "Rigidbody", "WorldParticleCollider");
        weight->UpdateSupportedMessageMask();
        Get<Rigidbody>(weight)->SetMass(10);
        AddComponentsByName(*weight, "HingeJoint", nullptr);
        HingeJoint* hinge = Get<HingeJoint>(weight);
        hinge->SetBreakForce(breakForce);
        // The joint is destroyed when it breaks, which leaves the pointer dangling. The ID can
        // still be looked up safely afterwards.
        const InstanceID id = hinge->GetInstanceID();
        std::vector<float> forces;
        bool foundJoint = false;
        // The handler is a plain function: it reaches the test's records through these.
        static std::vector<float>* s_Forces;
        // A static is initialised only once, so the addresses are assigned separately in each pass
        // of the loop, as the locals are made anew each time.
        static bool* s_Found;
        s_Forces = &forces;
        s_Found = &foundJoint;
        InterestReporter::reportHandler = [](InterestReporter& receiver, int messageID, MessageData& data) {
            // The reporter hears other messages as well, and only the break message may be
            // counted.
            if (messageID != kOnJointBreak.GetMessageID())
                return;
            s_Forces->push_back(data.GetFloat());
            *s_Found = receiver.GetGameObject().QueryComponent<HingeJoint>() != nullptr;
        };
        Step(20);
        if (breakForce < 98)
        {
            // One message and no more, although the steps go on after the break. The size is
            // asserted first because the next line reads the first element.
            ASSERT_EQ(forces.size(), 1u);
            EXPECT_GT(forces[0], 50.0f);
            // While the message is delivered the joint is still on its game object. It is gone
            // once stepping has finished, as the next two lines check.
            EXPECT_TRUE(foundJoint);
            EXPECT_EQ(Object::IDToPointer(id), nullptr);
            EXPECT_EQ(weight->QueryComponent<HingeJoint>(), nullptr);
            EXPECT_LT(weight->GetTransform().GetPosition().y, 9.5f);
        }
        else
        {
            EXPECT_TRUE(forces.empty());
            EXPECT_NE(weight->QueryComponent<HingeJoint>(), nullptr);
            EXPECT_NEAR(weight->GetTransform().GetPosition().y, 10.0f, 0.01f);
        }
        // The records end with this pass of the loop, so the handler is cleared before the game
        // object is destroyed and before the next pass sets up new ones.
        InterestReporter::reportHandler = nullptr;
        DestroyGameObjectHierarchy(*weight);
    }
}

TEST_F(JointTest, ZeroBreakForceAndAMissingBodyMakeNoKitJoint)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), "HingeJoint");
    hinge->GetGameObjectPtr()->SetActive(false);
    // The break force is set while the object is inactive, so activation is the moment that has to
    // decide against a kit joint.
    hinge->SetBreakForce(0);
    hinge->GetGameObjectPtr()->SetActive(true);
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    EXPECT_EQ(GetMainScene()->getNbJoints(), 0u);

    // A joint without a Rigidbody of its own binds nothing and says so.
    GameObject* lone = Make("Lone", Vector3f(0, 0, 0));
    GameObject* other = Box("Other", Vector3f(0, 3, 0));
    // The joint is put together by hand, in the order of creation, Reset, attachment and
    // FinishLoading. The check for a body therefore runs with the owner known, and the message can
    // name it.
    auto* joint = static_cast<Joint*>(Object::CreateByClassID(ClassID(FixedJoint), 0, kMemBaseObject, kCreateObjectDefault));
    joint->Reset();
    joint->SetConnectedBody(Get<Rigidbody>(other));
    lone->AttachComponent(*joint);
    // Dropping earlier entries makes the count below cover only what FinishLoading logs.
    CapturedLog().clear();
    joint->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(joint->GetKitJoint(), nullptr);
    EXPECT_EQ(CountLog("FixedJoint on \"Lone\" needs a Rigidbody"), 1);
    EXPECT_EQ(GetMainScene()->getNbJoints(), 0u);
}

TEST_F(JointTest, HingeLimitsMotorAndFlagsReachTheKit)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), "HingeJoint");
    JointLimits limits;
    // The limits are given in the wrong order on purpose. The kit needs low below high, so they
    // are swapped together with their bounce: low becomes -30 degrees, or -0.5236 radians, with
    // 0.75 from max.
    limits.min = 30;
    limits.minBounce = 0.25f;
    limits.max = -30;
    limits.maxBounce = 0.75f;
    hinge->SetLimits(limits);
    NxRevoluteJointDesc desc = Revolute(*hinge);
    EXPECT_NEAR(desc.limit.low.value, -0.5236f, 1e-4f);
    EXPECT_NEAR(desc.limit.high.value, 0.5236f, 1e-4f);
    EXPECT_EQ(desc.limit.low.restitution, 0.75f);
    EXPECT_EQ(desc.limit.high.restitution, 0.25f);

    CapturedLog().clear();
    limits = JointLimits();
    limits.min = -400;
    limits.max = 10;
    hinge->SetLimits(limits);
    EXPECT_EQ(CountLog("Joint limits for hinge joint out of bounds. Limits need to be between -360 and 360 degrees."), 1);
    // The kit gets -360 degrees, which is -2 pi, while the component goes on returning the -400 it
    // was given.
    EXPECT_EQ(Revolute(*hinge).limit.low.value, -6.2831855f);
    EXPECT_EQ(hinge->GetLimits().min, -400.0f);

    // set_limits re-sends the motor.
    JointMotor motor;
    motor.targetVelocity = 180;
    motor.force = 5;
    hinge->SetMotor(motor);
    // The component works in degrees per second and the kit in radians, so 180 becomes pi.
    EXPECT_EQ(Revolute(*hinge).motor.velTarget, 3.1415927f);
    hinge->SetLimits(limits);
    EXPECT_EQ(Revolute(*hinge).motor.maxForce, 5.0f);

    // Comparing with the flags from before shows that the motor bit is added and the others are
    // left alone.
    const NxU32 flagsBefore = Revolute(*hinge).flags;
    hinge->SetUseMotor(true);
    EXPECT_EQ(Revolute(*hinge).flags, flagsBefore | NX_RJF_MOTOR_ENABLED);

    hinge->GetGameObjectPtr()->SetActive(false);
    // An inactive joint has no kit joint to ask, so the readings are zero rather than an error.
    EXPECT_EQ(hinge->GetAngle(), 0.0f);
    EXPECT_EQ(hinge->GetVelocity(), 0.0f);
}

TEST_F(JointTest, HingeMotorTurnsItsBodyAndStopsAtTheLimit)
{
    // Without gravity only the motor acts on the bodies.
    physics->SetGravity(Vector3f(0, 0, 0));
    for (bool limited : {false, true})
    {
        HingeJoint* hinge = Jointed<HingeJoint>(limited ? "Limited" : "Free", Vector3f(limited ? 5.0f : 0.0f, 0, 0),
                                                "HingeJoint");
        // The motor turns about y, so the free hinge's speed can be checked on that one component
        // of the angular velocity.
        hinge->SetAxis(Vector3f(0, 1, 0));
        JointMotor motor;
        motor.targetVelocity = 90;
        motor.force = 100;
        hinge->SetMotor(motor);
        hinge->SetUseMotor(true);
        if (limited)
        {
            JointLimits limits;
            limits.min = -30;
            limits.max = 30;
            hinge->SetLimits(limits);
            // The range and its use are separate settings, like the motor and its use above.
            hinge->SetUseLimits(true);
        }
        Step(50);
        if (limited)
            EXPECT_NEAR(hinge->GetAngle(), 30.0f, 2.0f);
        else
        {
            // The tolerance is 5 percent of the 90 degrees per second asked for. The body's own
            // angular velocity is checked too, after conversion from radians, so a wrong unit in
            // GetVelocity can't hide.
            EXPECT_NEAR(hinge->GetVelocity(), 90.0f, 4.5f);
            const float turning = Get<Rigidbody>(hinge->GetGameObjectPtr())->GetAngularVelocity().y;
            EXPECT_NEAR(turning * 180.0f / float(M_PI), 90.0f, 4.5f);
        }
    }
}

TEST_F(JointTest, FixedBodiesKeepTheirRelativePose)
{
    GameObject* base = Box("Base", Vector3f(0, 5, 0));
    FixedJoint* joint = Jointed<FixedJoint>("Held", Vector3f(1.5f, 5.5f, 0), "FixedJoint");
    joint->SetConnectedBody(Get<Rigidbody>(base));
    // A fixed joint is a six-axis kit joint with its motions locked. One linear and one angular
    // motion are checked here.
    NxD6JointDesc desc = D6(*joint);
    EXPECT_EQ(desc.xMotion, NX_D6JOINT_MOTION_LOCKED);
    EXPECT_EQ(desc.twistMotion, NX_D6JOINT_MOTION_LOCKED);
    Step(30);
    const Vector3f offset = joint->GetGameObject().GetTransform().GetPosition() - base->GetTransform().GetPosition();
    ExpectJointNear(offset, Vector3f(1.5f, 0.5f, 0), 0.02f);
    // The pair must fall together: the base starts at y = 5 and has to drop below 4, which shows
    // that the joint ties the bodies to each other and not to the world.
    EXPECT_LT(base->GetTransform().GetPosition().y, 4.0f);
}

TEST_F(JointTest, SpringJointDefaultsBandAndSettling)
{
    SpringJoint* spring = Jointed<SpringJoint>("Weight", Vector3f(0, 5, 0), "SpringJoint");
    EXPECT_EQ(spring->GetSpring(), 2.0f);
    EXPECT_EQ(spring->GetDamper(), 0.2f);
    EXPECT_EQ(spring->GetMinDistance(), 0.0f);
    EXPECT_EQ(spring->GetMaxDistance(), 0.5f);
    // The connected anchor sits on the anchor: at rest.
    const Vector3f anchorWorld = spring->GetGameObject().GetTransform().TransformPoint(spring->GetAnchor());
    ExpectJointNear(spring->GetConnectedAnchor(), anchorWorld);

    // The minimum is set above the maximum. The kit receives the pair in order, 1 and 3, while the
    // component returns the values as they were set.
    spring->SetMinDistance(3);
    spring->SetMaxDistance(1);
    NxDistanceJointDesc desc = Distance(*spring);
    EXPECT_EQ(desc.minDistance, 1.0f);
    EXPECT_EQ(desc.maxDistance, 3.0f);
    EXPECT_EQ(spring->GetMinDistance(), 3.0f);
    EXPECT_EQ(spring->GetMaxDistance(), 1.0f);

    Step(500);
    // There is no connected body, so the connected anchor is already a point in the world and can
    // be subtracted directly. After settling, the distance must lie within the ordered band, with
    // 0.02 of slack.
    const float distance = Magnitude(spring->GetGameObject().GetTransform().TransformPoint(spring->GetAnchor()) -
                                     spring->GetConnectedAnchor());
    EXPECT_GE(distance, 1.0f - 0.02f);
    EXPECT_LE(distance, 3.0f + 0.02f);
}

TEST_F(JointTest, CharacterJointLimitsAxesAndTarget)
{
    GameObject* limb = Make("Limb", Vector3f(0, 3, 0), "BoxCollider", "Rigidbody");
    // The turn makes the limb's rotation differ from the identity, so that the target rotation
    // taken from it can be told apart from a default one.
    limb->GetTransform().SetRotation(EulerToQuaternion(Vector3f(0, float(M_PI / 4), 0)));
    AddComponentsByName(*limb, "CharacterJoint", nullptr);
    CharacterJoint* joint = Get<CharacterJoint>(limb);
    EXPECT_EQ(joint->GetLowTwistLimit().limit, -20.0f);
    EXPECT_EQ(joint->GetHighTwistLimit().limit, 70.0f);
    EXPECT_EQ(joint->GetSwing1Limit().limit, 40.0f);
    EXPECT_EQ(joint->GetSwing2Limit().limit, 0.0f);
    const Quaternionf rotation = limb->GetTransform().GetRotation();
    // For unit quaternions a dot product of 1 means equal rotations.
    EXPECT_NEAR(Dot(joint->GetTargetRotation(), rotation), 1.0f, 1e-5f);

    SoftJointLimit low;
    low.limit = 10;
    low.bounciness = 0.1f;
    low.spring = 1;
    low.damper = 2;
    SoftJointLimit high;
    high.limit = -30;
    high.bounciness = 0.3f;
    high.spring = 3;
    high.damper = 4;
    // After the first call the low limit is 10, and the second sets the high one to -30. The kit
    // gets them swapped as whole sets, so low is -30 with the bounce 0.3 and damper 4 that came
    // with it.
    joint->SetLowTwistLimit(low);
    joint->SetHighTwistLimit(high);
    NxD6JointDesc desc = D6(*joint);
    EXPECT_NEAR(desc.twistLimit.low.value, -30 * float(M_PI) / 180, 1e-6f);
    EXPECT_EQ(desc.twistLimit.low.restitution, 0.3f);
    EXPECT_EQ(desc.twistLimit.low.damping, 4.0f);
    EXPECT_NEAR(desc.twistLimit.high.value, 10 * float(M_PI) / 180, 1e-6f);
    EXPECT_EQ(desc.twistLimit.high.spring, 1.0f);
    EXPECT_EQ(desc.swing1Motion, NX_D6JOINT_MOTION_LIMITED);
    EXPECT_EQ(desc.xMotion, NX_D6JOINT_MOTION_LOCKED);

    joint->SetAxis(Vector3f(0, 0, 1));
    // The swing axis is parallel to the axis, so the two span no plane and their cross product is
    // zero. The frame then takes some vector orthogonal to the axis as its normal.
    joint->SetSwingAxis(Vector3f(0, 0, 2));
    ExpectJointNear(D6(*joint).localNormal[0], OrthogonalVector(Vector3f(0, 0, 1)));

    SoftJointLimit wide;
    wide.limit = 200;
    joint->SetSwing1Limit(wide);
    // The consistency check is called directly, and it brings the swing limit of 200 down to 180.
    joint->CheckConsistency();
    EXPECT_EQ(joint->GetSwing1Limit().limit, 180.0f);
}

TEST_F(JointTest, ConfigurableJointMapsItsFieldsAndSwapsBodies)
{
    ConfigurableJoint* joint = Jointed<ConfigurableJoint>("Free", Vector3f(0, 0, 0), "ConfigurableJoint");
    NxD6JointDesc desc = D6(*joint);
    for (NxD3JointMotion motion :
         {desc.xMotion, desc.yMotion, desc.zMotion, desc.twistMotion, desc.swing1Motion, desc.swing2Motion})
        EXPECT_EQ(motion, NX_D6JOINT_MOTION_FREE);
    // The default projection angle is 5 degrees, handed to the kit in radians.
    EXPECT_EQ(desc.projectionAngle, 0.08726647f);
    EXPECT_EQ(desc.projectionDistance, 0.1f);

    SoftJointLimit low;
    low.limit = 40;
    low.bounciness = 0.5f;
    SoftJointLimit high;
    high.limit = -40;
    high.spring = 7;
    // As with the character joint, crossed limits are swapped with their settings: low becomes -40
    // with the spring of 7, and high becomes 40 with the bounce of 0.5.
    joint->SetLimit(ConfigurableJoint::kLowAngularXLimit, low);
    joint->SetLimit(ConfigurableJoint::kHighAngularXLimit, high);
    desc = D6(*joint);
    EXPECT_NEAR(desc.twistLimit.low.value, -40 * float(M_PI) / 180, 1e-6f);
    EXPECT_EQ(desc.twistLimit.low.spring, 7.0f);
    EXPECT_NEAR(desc.twistLimit.high.value, 40 * float(M_PI) / 180, 1e-6f);
    EXPECT_EQ(desc.twistLimit.high.restitution, 0.5f);

    // In world space the axis ignores the object's rotation; the anchor does not.
    GameObject* turned = Make("Turned", Vector3f(0, 5, 0), "BoxCollider", "Rigidbody");
    turned->GetTransform().SetRotation(EulerToQuaternion(Vector3f(0, 0, float(M_PI / 2))));
    AddComponentsByName(*turned, "ConfigurableJoint", nullptr);
    auto* world = Get<ConfigurableJoint>(turned);
    world->SetAnchor(Vector3f(1, 0, 0));
    world->SetConfiguredInWorldSpace(true);
    // Index 1 is the world side, as there is no connected body. The quarter turn about z would
    // make a local x axis point along y, so an unchanged (1, 0, 0) shows that the axis was taken
    // in world space.
    ExpectJointNear(D6(*world).localAxis[1], Vector3f(1, 0, 0));
    // The anchor does turn with the object: (1, 0, 0) becomes (0, 1, 0), and the position adds (0,
    // 5, 0).
    ExpectJointNear(world->GetConnectedAnchor(), Vector3f(0, 6, 0));

    // Swapped: the own body is the kit's second actor.
    GameObject* other = Box("Other", Vector3f(3, 0, 0));
    joint->SetConnectedBody(Get<Rigidbody>(other));
    joint->GetGameObjectPtr()->SetActive(false);
    // Unlike SetConnectedBody on an inactive hinge, setting the swap is expected to leave a kit
    // joint even while the game object is inactive.
    joint->SetSwapBodies(true);
    ASSERT_NE(joint->GetKitJoint(), nullptr);
    desc = D6(*joint);
    EXPECT_EQ(desc.actor[1], Get<Rigidbody>(joint->GetGameObjectPtr())->GetActor());
}

TEST_F(JointTest, DestroyingTheConnectedBodyLeavesTheHingeOnTheWorld)
{
    GameObject* frame = Box("Frame", Vector3f(0, 5, 0));
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(1, 5, 0), "HingeJoint");
    hinge->SetConnectedBody(Get<Rigidbody>(frame));
    Step(3);
    DestroyGameObjectHierarchy(*frame);
    Step(3);
    // Destroying the frame takes its actor away from under the joint. The component still holds
    // the kit joint, but the kit has marked it as broken.
    EXPECT_EQ(hinge->GetKitJoint()->getState(), NX_JS_BROKEN);
    // Here Create must not keep the existing kit joint as it does for unchanged actors. It has to
    // make a working one bound to the world.
    hinge->Create();
    ASSERT_NE(hinge->GetKitJoint(), nullptr);
    EXPECT_EQ(hinge->GetKitJoint()->getState(), NX_JS_SIMULATING);
    EXPECT_EQ(Revolute(*hinge).actor[1], nullptr);
    Step(3);
}

namespace
{
// A drive as version 1 stored it, inside a holder read through its stored tree.
struct StoredDriveVersion1
{
    // Mode 1 is the case whose stored force of 7 must be ignored on reading.
    int mode = 1;
    float positionSpring = 10, positionDamper = 2, maximumForce = 7;
    // The nested type has to carry the real name, so that the tree looks like one stored for a
    // JointDrive.
    static const char* GetTypeString() { return "JointDrive"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(mode, "mode");
        transfer.Transfer(positionSpring, "positionSpring");
        transfer.Transfer(positionDamper, "positionDamper");
        transfer.Transfer(maximumForce, "maximumForce");
    }
};

// Writes the old drive under the same root name and field name that DriveHolder reads, so the safe
// read can match the two trees.
struct StoredDriveHolder
{
    StoredDriveVersion1 drive;
    static const char* GetTypeString() { return "DriveHolder"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(drive, "m_Drive");
    }
};

struct DriveHolder
{
    // The current drive type, whose own Transfer is under test when it meets the old version.
    JointDrive drive;
    static const char* GetClassStringStatic() { return "DriveHolder"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(drive, "m_Drive");
    }
};

// Writes a version 1 drive with the given mode into memory and reads it back as a current
// JointDrive. The tree is built from the stored type and given to the reader, which is what makes
// it see the old version.
JointDrive ReadVersion1Drive(int mode)
{
    StoredDriveHolder stored;
    stored.drive.mode = mode;
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "DriveHolder");
    ByteVector bytes(kMemTempAlloc);
    WriteValueInto(stored, bytes);
    // The reader works on the bytes without being told to free them, so the buffer is declared
    // earlier and outlives it.
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    read.Start(tree, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&memory, 0, bytes.size());
    DriveHolder holder;
    read.TransferObjectRoot(holder);
    // The cache is closed while the memory reader and the bytes behind it still exist.
    read.GetCache().Finish();
    return holder.drive;
}
} // namespace

TEST_F(JointTest, AVersion1PositionDriveReadsAsUnlimited)
{
    const JointDrive position = ReadVersion1Drive(1);
    EXPECT_EQ(position.mode, 1);
    EXPECT_EQ(position.positionSpring, 10.0f);
    EXPECT_EQ(position.maximumForce, FLT_MAX);
    // With mode 2 the stored force of 7 is kept, so the change to the largest float depends on the
    // mode.
    EXPECT_EQ(ReadVersion1Drive(2).maximumForce, 7.0f);
}

TEST_F(JointTest, AJointBrokenOnAnInactiveGameObjectGoesWithoutItsMessage)
{
    // Two weights break in the same step; whichever hears first deactivates the other.
    GameObject* weights[2];
    InstanceID joints[2];
    for (int i = 0; i < 2; ++i)
    {
        // The weights hang 3 units apart, so the unit boxes don't touch and each hinge carries
        // only its own load of about 98 against a limit of 50.
        weights[i] = Make(i == 0 ? "A" : "B", Vector3f(3.0f * i, 10, 0), "BoxCollider", "Rigidbody", "WorldParticleCollider");
        weights[i]->UpdateSupportedMessageMask();
        Get<Rigidbody>(weights[i])->SetMass(10);
        AddComponentsByName(*weights[i], "HingeJoint", nullptr);
        Get<HingeJoint>(weights[i])->SetBreakForce(50);
        joints[i] = Get<HingeJoint>(weights[i])->GetInstanceID();
    }
    static GameObject** s_Weights;
    static int s_Heard;
    // Both statics are set here and not where they are declared, so that a repeated run of the
    // test starts from zero and from its own array.
    s_Weights = weights;
    s_Heard = 0;
    InterestReporter::reportHandler = [](InterestReporter& receiver, int messageID, MessageData&) {
        if (messageID != kOnJointBreak.GetMessageID())
            return;
        ++s_Heard;
        // Either weight may hear first, so the other is found by comparing addresses and no order
        // is assumed.
        GameObject* other = &receiver.GetGameObject() == s_Weights[0] ? s_Weights[1] : s_Weights[0];
        other->SetActive(false);
    };
    Step(3);
    // Only the first joint sends its message. The second is destroyed all the same, although its
    // game object was made inactive before its turn.
    EXPECT_EQ(s_Heard, 1);
    EXPECT_EQ(Object::IDToPointer(joints[0]), nullptr);
    EXPECT_EQ(Object::IDToPointer(joints[1]), nullptr);
}
