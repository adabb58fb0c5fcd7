// The distance, spring, slider and wheel joints, and the rules of the Joint2D
// base they share with the hinge: collide-connected, rebuilds on unchanged
// values, reaction forces, stored data of older versions.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Joints/DistanceJoint2D.h"
#include "Runtime/Physics2D/Joints/HingeJoint2D.h"
#include "Runtime/Physics2D/Joints/SliderJoint2D.h"
#include "Runtime/Physics2D/Joints/SpringJoint2D.h"
#include "Runtime/Physics2D/Joints/WheelJoint2D.h"

#include <cmath>
#include <limits>

namespace
{
// Drives each joint through its setters, steps the world, and compares positions, speeds and
// forces with values worked out by hand. SetUp turns gravity off, so a test that needs a load
// turns it on again before it makes its bodies. A joint's own object is body A and the connected
// body, or the world, is body B, which settles the signs of angles and movements. The Stored
// structs write an earlier data layout that ReadStored loads into a current object, and this NaN
// plays the damaged value there and in a script's input.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A slider of the first stored layout: its angle was measured from the vertical.
struct StoredSliderVersion1
{
    float angle = 0.0f;
    // Only x is damaged. The test expects y to load as 0 as well, so one bad component resets the
    // whole vector and the good 1.0 is not kept.
    Vector2f anchor{kNaN, 1.0f};
    static const char* GetTypeString() { return "SliderJoint2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(anchor, "m_Anchor");
        transfer.Transfer(angle, "m_Angle");
    }
};

// A suspension of the first stored layout: an axis where the angle stands now.
struct StoredSuspensionVersion1
{
    float dampingRatio = 0.5f;
    float frequency = 3.0f;
    // Filled in by each test case before the data is read.
    Vector2f axis;
    static const char* GetTypeString() { return "JointSuspension2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
        transfer.Transfer(axis, "m_LocalAxis");
    }
};

// Wraps the old suspension under m_Suspension, because the conversion from axis to angle concerns
// a field nested inside the wheel joint.
struct StoredWheelVersion1
{
    StoredSuspensionVersion1 suspension;
    static const char* GetTypeString() { return "WheelJoint2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(suspension, "m_Suspension");
    }
};

class Joints2DTest : public Physics2DTest
{
protected:
    void SetUp() override
    {
        Physics2DTest::SetUp();
        m_Settings->SetGravity(Vector2f(0, 0));
    }

    // The body is added before the joint that acts on it. Without a connected body the joint stays
    // as Add left it: pinned to the world for a hinge, but without a Box2D joint for a wheel.
    template <class T>
    T* Joint(const char* name, const Vector3f& position, Rigidbody2D* connected = nullptr)
    {
        GameObject* gameObject = NewGameObject(name, position);
        Add<Rigidbody2D>(*gameObject);
        T* joint = Add<T>(*gameObject);
        if (connected)
            joint->SetConnectedBody(connected->GetInstanceID());
        return joint;
    }

    // The result of the search is dereferenced unchecked, so the component's game object must have
    // a Rigidbody2D, as those made by Joint do.
    static Rigidbody2D& BodyOf(Component& component)
    {
        return *static_cast<Rigidbody2D*>(component.GetGameObject().FindComponentExactClass(ClassID(Rigidbody2D)));
    }

    static bool Touching(Rigidbody2D& body)
    {
        // A contact in this list means only that the bounding boxes overlap; IsTouching tells
        // whether the shapes really meet.
        for (b2ContactEdge* edge = body.GetBody()->GetContactList(); edge; edge = edge->next)
            if (edge->contact->IsTouching())
                return true;
        return false;
    }

    // Makes a component without a game object, so stored data can be read into it with no body or
    // world involved. The caller destroys it.
    template <class T>
    static T* NewUnattached()
    {
        auto* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        return object;
    }
};
} // namespace

TEST_F(Joints2DTest, CollideConnectedDecidesWhetherTheJoinedBodiesCollide)
{
    for (bool collide : {false, true})
    {
        // The post stands half a unit above the arm, so their 1 x 1 boxes overlap from the start.
        // The second round is moved 10 units away, as the bodies of the first are still in the
        // world.
        Rigidbody2D* post = NewBody("Post", Vector3f(collide ? 10.0f : 0.0f, 0.5f, 0));
        Add<BoxCollider2D>(post->GetGameObject());
        auto* hinge = Joint<HingeJoint2D>("Arm", Vector3f(collide ? 10.0f : 0.0f, 0, 0), post);
        Add<BoxCollider2D>(hinge->GetGameObject());
        hinge->SetCollideConnected(collide);
        Step(2);
        EXPECT_EQ(Touching(*post), collide) << collide;
    }
}

TEST_F(Joints2DTest, ConnectedBodyAndCollideConnectedRebuildAlsoWhenUnchanged)
{
    m_Settings->SetGravity(Vector2f(0, -10));
    auto* hinge = Joint<HingeJoint2D>("Lamp", Vector3f(0, 0, 0));
    // Gives the joint time to take up the weight: mass 1 times gravity 10 is the reaction of 10
    // expected next.
    Step(5);
    // A rebuilt joint starts without the impulse that held the body up.
    EXPECT_NEAR(std::fabs(hinge->GetReactionForce(0.02f).y), 10.0f, 0.5f);
    hinge->SetCollideConnected(false);
    EXPECT_EQ(hinge->GetReactionForce(0.02f).y, 0.0f);
    // The same connected body again measures a new zero angle.
    BodyOf(*hinge).SetRotation(20);
    // Zero means the world, which the hinge is already pinned to. The new zero angle is the
    // world's 0 minus the body's 20.
    hinge->SetConnectedBody(0);
    EXPECT_NEAR(hinge->GetReferenceAngle(), -20.0f, 1e-3f);
    // Time steps below 0.0001 answer nothing, as a joint without Box2D's.
    EXPECT_EQ(hinge->GetReactionForce(0).x, 0.0f);
    // A force is an impulse divided by the time step, so a step of zero has to be caught before
    // the division.
    EXPECT_EQ(hinge->GetReactionForce(0).y, 0.0f);
    EXPECT_EQ(hinge->GetReactionTorque(0.00005f), 0.0f);
}

TEST_F(Joints2DTest, ADistanceJointIsARodOrARope)
{
    auto* joint = Joint<DistanceJoint2D>("Weight", Vector3f(0, -1, 0));
    joint->SetDistance(0);
    // Zero is raised to 0.005, Box2D's linear slop, which is the shortest length its distance
    // joint takes.
    EXPECT_EQ(joint->GetDistance(), 0.005f);
    // The body starts 1 below the world anchor at the origin, so the rod has to push it down to y
    // = -2.
    joint->SetDistance(2);
    // A rod pushes the closer body out to its distance.
    Step(50);
    EXPECT_NEAR(PositionOf(*joint).y, -2.0f, 0.01f);

    Rigidbody2D& body = BodyOf(*joint);
    joint->SetMaxDistanceOnly(true);
    body.SetPosition(Vector2f(0, -1));
    // The speed left over from the rod is cleared, so that with gravity off the body stays at -1
    // unless the joint moves it.
    body.SetVelocity(Vector2f(0, 0));
    Step(20);
    EXPECT_NEAR(PositionOf(*joint).y, -1.0f, 1e-3f);  // closer is allowed
    // Left free, the body would travel 5 units in these 50 steps (one second) and end at -6; the
    // rope stops it at -2.
    body.SetVelocity(Vector2f(0, -5));
    Step(50);
    EXPECT_NEAR(PositionOf(*joint).y, -2.0f, 0.02f);  // farther is not
    const Vector2f pull = joint->GetReactionForce(0.02f);
    EXPECT_TRUE(IsFinite(pull.x) && IsFinite(pull.y));
}

TEST_F(Joints2DTest, ASpringStretchesUnderLoadUnlessItsFrequencyIsZero)
{
    m_Settings->SetGravity(Vector2f(0, -10));
    for (float frequency : {0.0f, 1.0f})
    {
        // The two bobs hang at x = 0 and x = 10, each under its own connected anchor, so they do
        // not disturb each other.
        auto* spring = Joint<SpringJoint2D>("Bob", Vector3f(frequency * 10, -2, 0));
        spring->SetConnectedAnchor(Vector2f(frequency * 10, 0));
        spring->SetDistance(2);
        // A frequency of 0 makes the link rigid rather than slack: the length is expected to stay
        // at 2 under the same load.
        spring->SetFrequency(frequency);
        // Half a period of the 1 Hz spring: the farthest it swings (0.5 under g / k = 0.25).
        Step(25);
        const float length = -PositionOf(*spring).y;
        if (frequency == 0)
            EXPECT_NEAR(length, 2.0f, 0.01f);
        else
            EXPECT_NEAR(length, 2.5f, 0.05f);
    }
}

TEST_F(Joints2DTest, ASpringsStiffnessFollowsTheBodysMass)
{
    auto* spring = Joint<SpringJoint2D>("Bob", Vector3f(0, -2, 0));
    spring->SetFrequency(2);
    spring->SetDampingRatio(0.5f);
    // This pointer is used again after SetMass, so the test also relies on the stiffness being
    // updated in place, without a rebuild.
    const auto* joint = static_cast<const b2DistanceJoint*>(spring->GetJoint());
    ASSERT_NE(joint, nullptr);
    const float omega = 2 * b2_pi * 2;
    // Stiffness is mass * omega^2, with omega = 2 * pi * 2 = 12.57: about 157.9 for mass 1 and
    // 631.7 for mass 4. The world end counts as immovable, so only the body's own mass enters.
    EXPECT_NEAR(joint->GetStiffness(), 1 * omega * omega, 1e-3f);
    BodyOf(*spring).SetMass(4);
    EXPECT_NEAR(joint->GetStiffness(), 4 * omega * omega, 1e-2f);
    // Damping is 2 * mass * ratio * omega: 2 * 4 * 0.5 * 12.57 = 50.3.
    EXPECT_NEAR(joint->GetDamping(), 2 * 4 * 0.5f * omega, 1e-3f);
}

TEST_F(Joints2DTest, ASlidersMotorDrivesItsBodyAlongTheAxisToTheUpperLimit)
{
    auto* slider = Joint<SliderJoint2D>("Lift", Vector3f(0, 0, 0));
    slider->SetAngle(90);
    JointTranslationLimits2D limits;
    limits.m_LowerTranslation = 3;
    limits.m_UpperTranslation = -1;  // raised to the lower
    slider->SetLimits(limits);
    EXPECT_EQ(slider->GetLimits().m_UpperTranslation, 3.0f);
    // Both limits are now 3, which is reported as a state of its own and not as being at the lower
    // or upper one.
    EXPECT_EQ(slider->GetLimitState(), kJointLimitEqual);
    limits.m_LowerTranslation = 0;
    limits.m_UpperTranslation = 2;
    slider->SetLimits(limits);
    JointMotor2D motor;
    motor.m_MotorSpeed = 90;  // through the degree factor: pi / 2 per second
    slider->SetMotor(motor);
    EXPECT_TRUE(slider->GetUseMotor());
    Step(10);
    EXPECT_NEAR(slider->GetJointSpeed(), 90.0f, 0.5f);
    // At pi / 2 units a second the 2 units take 1.27 s, about 64 of the 160 steps, so the slider
    // has long been at its limit when it is checked.
    Step(150);
    EXPECT_NEAR(slider->GetJointTranslation(), 2.0f, 0.01f);
    EXPECT_EQ(slider->GetLimitState(), kJointLimitAtUpper);
    // Body A is the slider's own: it moves against the axis, away from the world anchor.
    EXPECT_NEAR(PositionOf(*slider).x, 0.0f, 1e-3f);
    EXPECT_NEAR(PositionOf(*slider).y, -2.0f, 0.01f);
    // The motor goes on pushing against the limit, so its force does not drop to zero at the end
    // of the travel.
    EXPECT_NE(slider->GetMotorForce(0.02f), 0.0f);

    // A new angle rebuilds the joint and forgets its zero angle.
    BodyOf(*slider).SetRotation(10);
    slider->SetAngle(0);
    // Measured again as the world's 0 minus the body's 10.
    EXPECT_NEAR(slider->GetReferenceAngle(), -10.0f, 1e-3f);
}

TEST_F(Joints2DTest, AWheelsMotorTurnsItsWheelAndAWheelWithoutOneHasNoJoint)
{
    Rigidbody2D* wheel = NewBody("Wheel", Vector3f(1, -1, 0));
    Add<CircleCollider2D>(wheel->GetGameObject());
    auto* joint = Joint<WheelJoint2D>("Cart", Vector3f(0, 0, 0));
    EXPECT_EQ(joint->GetJoint(), nullptr);
    // With no Box2D joint behind it, each of these getters answers 0.
    EXPECT_EQ(joint->GetJointTranslation(), 0.0f);
    EXPECT_EQ(joint->GetJointSpeed(), 0.0f);
    EXPECT_EQ(joint->GetMotorTorque(0.02f), 0.0f);

    // The anchor is put at the wheel's centre, (1, -1) from the cart, before the connection, so
    // the joint is built with both ends meeting there.
    joint->SetAnchor(Vector2f(1, -1));
    joint->SetConnectedBody(wheel->GetInstanceID());
    ASSERT_NE(joint->GetJoint(), nullptr);
    JointMotor2D motor;
    motor.m_MotorSpeed = -360;
    motor.m_MaximumMotorForce = 2000000;  // stored as given
    joint->SetMotor(motor);
    EXPECT_EQ(joint->GetMotor().m_MaximumMotorForce, 2000000.0f);
    // The component keeps the 2000000 it was given, while Box2D receives the torque capped at
    // 1000000.
    EXPECT_EQ(static_cast<const b2WheelJoint*>(joint->GetJoint())->GetMaxMotorTorque(), 1000000.0f);
    Step(25);
    EXPECT_NEAR(joint->GetJointSpeed(), -360.0f, 1.0f);
    // The joint speed is relative. With gravity off nothing holds the cart, so the motor turns it
    // the other way, and only the difference between the two bodies is -360.
    EXPECT_NEAR(wheel->GetAngularVelocity() - BodyOf(*joint).GetAngularVelocity(), -360.0f, 1.0f);

    // A suspension from a script is stored as given and reaches Box2D clamped.
    JointSuspension2D suspension;
    suspension.m_DampingRatio = 7;
    suspension.m_Frequency = kNaN;
    suspension.m_Angle = 0;
    joint->SetSuspension(suspension);
    EXPECT_EQ(joint->GetSuspension().m_DampingRatio, 7.0f);
    // Fetched again after SetSuspension, which may have replaced the Box2D joint.
    auto* live = static_cast<b2WheelJoint*>(joint->GetJoint());
    ASSERT_NE(live, nullptr);
    EXPECT_NEAR(live->GetLocalAxisA().x, 1.0f, 1e-6f);
    float stiffness = 0, damping = 0;
    // Works out what Box2D should hold for 2 Hz and a ratio of 1: the NaN frequency is replaced by
    // 2 and the damping ratio of 7 is cut to 1.
    b2LinearStiffness(stiffness, damping, 2.0f, 1.0f, live->GetBodyA(), live->GetBodyB());
    EXPECT_NEAR(live->GetStiffness(), stiffness, 1e-3f);
    EXPECT_NEAR(live->GetDamping(), damping, 1e-3f);
}

TEST_F(Joints2DTest, OlderStoredLayoutsConvertAndDamagedValuesAreMended)
{
    auto* slider = NewUnattached<SliderJoint2D>();
    StoredSliderVersion1 storedSlider;
    ReadStored(*slider, storedSlider);
    // The stored angle is 0 from the vertical, which is 90 from the horizontal.
    EXPECT_EQ(slider->GetAngle(), 90.0f);
    EXPECT_EQ(slider->GetAnchor().x, 0.0f);  // a NaN anchor loads as (0, 0)
    EXPECT_EQ(slider->GetAnchor().y, 0.0f);

    struct Case
    {
        Vector2f axis;
        float angle;
    };
    // The angle is the axis direction in degrees from the x axis, so (0, 1) gives 90 and (-1, 0)
    // gives 180. An axis with a NaN in it falls back to 90, straight up.
    for (const Case& c : {Case{{0, 1}, 90.0f}, Case{{1, 0}, 0.0f}, Case{{-1, 0}, 180.0f}, Case{{kNaN, 0}, 90.0f}})
    {
        auto* wheel = NewUnattached<WheelJoint2D>();
        StoredWheelVersion1 storedWheel;
        storedWheel.suspension.axis = c.axis;
        ReadStored(*wheel, storedWheel);
        EXPECT_NEAR(wheel->GetSuspension().m_Angle, c.angle, 1e-4f) << c.axis.x << " " << c.axis.y;
        EXPECT_EQ(wheel->GetSuspension().m_Frequency, 3.0f);
        DestroyOneObject(wheel);
    }
    DestroyOneObject(slider);
}

TEST_F(Joints2DTest, AJointAnchoredTooFarOutBuildsNothingAndLeavesTheGroundWhole)
{
    m_Settings->SetGravity(Vector2f(0, -10));
    auto* hinge = Joint<HingeJoint2D>("Gate", Vector3f(0, 0, 0));
    ASSERT_NE(hinge->GetJoint(), nullptr);
    // A damaged level's anchor: finite, but far beyond what Box2D can solve with.
    hinge->SetAnchor(Vector2f(-1.0e34f, 0));
    // Squaring 1e34 overflows a float, so the solver would work with infinities; the joint is
    // refused with one warning instead.
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Cannot create 2D joint on 'Gate' as its anchors lie more than 1000000 units out."), 1);
    Step(5);
    const b2Vec2 ground = GetPhysics2DGroundBody()->GetPosition();
    // The ground has an inverse mass of 0, but 0 times infinity is NaN, which would spoil the one
    // body that world-pinned joints share.
    EXPECT_TRUE(IsFinite(ground.x) && IsFinite(ground.y));
    EXPECT_TRUE(IsFinite(PositionOf(*hinge).y));
}
