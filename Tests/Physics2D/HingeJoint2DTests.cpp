// Joints: the Joint2D base's lifecycle and rules through the hinge.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Joints/HingeJoint2D.h"

namespace
{
// Changes a hinge through its setters and looks at the Box2D joint behind it after each step.
// Hinge adds the body first and the joint second, and the result is pinned to the ground body
// until SetConnectedBody names another. The tests follow when the Box2D joint is built, rebuilt or
// dropped, so they ask GetJoint again after such a change instead of keeping the pointer.
class HingeJoint2DTest : public Physics2DTest
{
protected:
    HingeJoint2D* Hinge(const char* name, const Vector3f& position)
    {
        GameObject* gameObject = NewGameObject(name, position);
        Add<Rigidbody2D>(*gameObject);
        return Add<HingeJoint2D>(*gameObject);
    }
};
} // namespace

TEST_F(HingeJoint2DTest, ANewHingeHasItsDefaultsAndMotorAndLimitsTurnThemselvesOn)
{
    HingeJoint2D* hinge = Hinge("Gate", Vector3f());
    EXPECT_EQ(hinge->GetLimits().m_LowerAngle, 0.0f);
    EXPECT_EQ(hinge->GetLimits().m_UpperAngle, 359.0f);
    EXPECT_EQ(hinge->GetMotor().m_MotorSpeed, 0.0f);
    EXPECT_EQ(hinge->GetMotor().m_MaximumMotorForce, 10000.0f);
    EXPECT_FALSE(hinge->GetUseMotor());
    EXPECT_FALSE(hinge->GetUseLimits());
    ASSERT_NE(hinge->GetJoint(), nullptr);
    // Pinned to the world: body B is the ground.
    EXPECT_EQ(hinge->GetJoint()->GetBodyB(), GetPhysics2DGroundBody());

    JointMotor2D motor;
    motor.m_MotorSpeed = 90;
    hinge->SetMotor(motor);
    EXPECT_TRUE(hinge->GetUseMotor());
    JointAngleLimit2D limits;
    limits.m_LowerAngle = 90;
    limits.m_UpperAngle = -90;
    hinge->SetLimits(limits);
    EXPECT_EQ(hinge->GetLimits().m_LowerAngle, 90.0f);
    const auto* joint = static_cast<const b2RevoluteJoint*>(hinge->GetJoint());
    // The getter still gives the lower angle as 90, but Box2D needs lower <= upper, so its joint
    // holds the pair in order and in radians: -pi/2 to pi/2.
    EXPECT_NEAR(joint->GetLowerLimit(), -b2_pi / 2, 1e-5f);
    EXPECT_NEAR(joint->GetUpperLimit(), b2_pi / 2, 1e-5f);
}

TEST_F(HingeJoint2DTest, AMotorTurnsTheBodyAndALimitStopsIt)
{
    m_Settings->SetGravity(Vector2f(0, 0));
    HingeJoint2D* hinge = Hinge("Wheel", Vector3f(0, 0, 0));
    JointMotor2D motor;
    motor.m_MotorSpeed = 90;
    hinge->SetMotor(motor);
    Step(50);
    EXPECT_NEAR(hinge->GetJointSpeed(), 90.0f, 0.5f);

    HingeJoint2D* gate = Hinge("Gate", Vector3f(5, 0, 0));
    JointAngleLimit2D limits;
    limits.m_LowerAngle = 0;
    limits.m_UpperAngle = 45;
    gate->SetLimits(limits);
    gate->SetMotor(motor);
    // At 90 degrees a second the gate reaches 45 degrees after half a second, about 25 steps of
    // 0.02 s; the rest show that the limit holds against the running motor.
    Step(100);
    hinge = gate;
    EXPECT_NEAR(hinge->GetJointAngle(), 45.0f, 1.0f);
    EXPECT_EQ(hinge->GetLimitState(), kJointLimitAtUpper);
}

TEST_F(HingeJoint2DTest, RebuildsKeepOrForgetTheReferenceAngleAndSelfConnectionIsRefused)
{
    HingeJoint2D* hinge = Hinge("Gate", Vector3f(0, 0, 0));
    Rigidbody2D* own = static_cast<Rigidbody2D*>(hinge->GetGameObject().FindComponentExactClass(ClassID(Rigidbody2D)));
    own->SetRotation(30);
    hinge->SetAnchor(Vector2f(0.5f, 0));
    // The anchor change kept the zero angle measured at the first build.
    EXPECT_NEAR(hinge->GetReferenceAngle(), 0.0f, 1e-3f);

    Rigidbody2D* other = NewBody("Post", Vector3f(2, 0, 0));
    hinge->SetConnectedBody(other->GetInstanceID());
    // Connecting a body measures the angle anew, as the connected body's rotation minus the
    // hinge's own: 0 - 30 = -30.
    EXPECT_NEAR(hinge->GetReferenceAngle(), -30.0f, 1e-3f);

    hinge->SetConnectedBody(own->GetInstanceID());
    // The refusal also leaves nothing of the earlier joint to the post.
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Cannot create 2D joint on 'Gate' as it connects to itself."), 1);

    // On a disabled joint the anchor is only stored.
    hinge->SetConnectedBody(0);
    hinge->SetEnabled(false);
    hinge->SetAnchor(Vector2f(1, 1));
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    hinge->SetEnabled(true);
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_EQ(static_cast<const b2RevoluteJoint*>(hinge->GetJoint())->GetLocalAnchorA(), b2Vec2(1, 1));
}

TEST_F(HingeJoint2DTest, AnchorsScaleWithTheTransformAndTheConnectedBodysLossTakesTheJoint)
{
    HingeJoint2D* hinge = Hinge("Scaled", Vector3f());
    hinge->GetGameObject().GetTransform().SetLocalScale(Vector3f(2, 3, 1));
    hinge->SetAnchor(Vector2f(1, 1));
    ASSERT_NE(hinge->GetJoint(), nullptr);
    // Box2D bodies have no scale, so the anchor is multiplied before it is handed over: (1 * 2, 1
    // * 3).
    EXPECT_EQ(static_cast<const b2RevoluteJoint*>(hinge->GetJoint())->GetLocalAnchorA(), b2Vec2(2, 3));

    Rigidbody2D* other = NewBody("Post", Vector3f(2, 0, 0));
    hinge->SetConnectedBody(other->GetInstanceID());
    ASSERT_NE(hinge->GetJoint(), nullptr);
    // Box2D destroys a body's joints along with the body, so the hinge must drop its pointer at
    // once or it would dangle. The step afterwards shows that no new joint to the ground takes its
    // place.
    DestroyObjectImmediateChecked(other, false);
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    Step();
    EXPECT_EQ(hinge->GetJoint(), nullptr);
}
