/*
 * Checks wheel colliders in two ways: their settings against the physics kit's wheel shape, read
 * straight from it, and their behaviour in a stepped scene. The fixture hangs a wheel on its own
 * object under a body, and builds a four-wheeled car from such wheels on a wide floor. A wheel
 * needs a body above it to get a shape, so one test covers a wheel without. The driving tests
 * first let the car settle on its springs, then set torque or steering, step again and compare the
 * motion.
 */
#include "Runtime/Physics/Components/WheelCollider.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <cmath>

class WheelColliderTest : public PhysicsTest
{
protected:
    // A wheel on its own game object, child of the body when there is one.
    WheelCollider* Wheel(GameObject* body, const Vector3f& position)
    {
        GameObject* gameObject = Make("Wheel", position);
        if (body)
            gameObject->GetTransform().SetParent(&body->GetTransform(), Transform::kWorldPositionStays);
        // The collider is added after parenting, so that the body is already above it when it
        // looks for one; otherwise it would have no shape until it is enabled again.
        AddComponentsByName(*gameObject, "WheelCollider", nullptr);
        return Get<WheelCollider>(gameObject);
    }

    // A 1,000 kg car of four wheels (radius 0.4, travel 0.3, the spring given)
    // whose wheels' tops stand 0.6 above the floor.
    struct Car
    {
        GameObject* floor;
        GameObject* body;
        // Wheels 0 and 1 sit at z 1.5, the front, and 2 and 3 at the rear; the steering test
        // relies on this order.
        WheelCollider* wheels[4];
    };
    Car MakeCar(float spring, float damper)
    {
        Car car;
        car.floor = Floor();
        Get<BoxCollider>(car.floor)->SetSize(Vector3f(100, 1, 100));
        car.body = Make("Car", Vector3f(0, 0.8f, 0), "BoxCollider", "Rigidbody");
        Get<BoxCollider>(car.body)->SetSize(Vector3f(2, 0.5f, 4));
        Get<Rigidbody>(car.body)->SetMass(1000);
        const float xs[] = {-0.8f, 0.8f, -0.8f, 0.8f}, zs[] = {1.5f, 1.5f, -1.5f, -1.5f};
        for (int i = 0; i < 4; ++i)
        {
            // A wheel reaches 0.3 + 0.4 = 0.7 below its top, which starts 0.6 above the floor, so
            // the springs begin squeezed by 0.1.
            WheelCollider* wheel = Wheel(car.body, Vector3f(xs[i], 0.6f, zs[i]));
            wheel->SetRadius(0.4f);
            wheel->SetSuspensionDistance(0.3f);
            JointSpring suspension;
            suspension.spring = spring;
            suspension.damper = damper;
            wheel->SetSuspensionSpring(suspension);
            car.wheels[i] = wheel;
        }
        return car;
    }

    static float Speed(const Car& car) { return Get<Rigidbody>(car.body)->GetVelocity().z; }
};

TEST_F(WheelColliderTest, SettingsReachTheKitShape)
{
    GameObject* body = Make("Body", Vector3f(0, 5, 0), "Rigidbody");
    WheelCollider* wheel = Wheel(body, Vector3f(0, 5, 0));
    NxWheelShape* shape = wheel->GetShape()->isWheel();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->getMaterial(), 2);
    EXPECT_EQ(shape->getWheelFlags(), static_cast<NxU32>(NX_WF_INPUT_LAT_SLIPVELOCITY | NX_WF_INPUT_LNG_SLIPVELOCITY));
    EXPECT_FALSE(wheel->GetIsTrigger());

    // A mass of 0 is raised to 0.00001, which keeps the inverse finite: 1 / 0.00001 = 100,000.
    wheel->SetMass(0);
    EXPECT_FLOAT_EQ(wheel->GetMass(), 0.00001f);
    EXPECT_FLOAT_EQ(shape->getInverseWheelMass(), 100000.0f);

    // The component takes degrees and the shape holds radians: 30 degrees is about 0.5236.
    wheel->SetSteerAngle(30);
    EXPECT_NEAR(wheel->GetSteerAngle(), 30.0f, 1e-4f);
    EXPECT_NEAR(shape->getSteerAngle(), 30.0f * 3.14159265f / 180.0f, 1e-6f);

    // 2 pi radians a second is one turn a second, so 60 a minute.
    shape->setAxleSpeed(6.28318548f);
    EXPECT_FLOAT_EQ(wheel->GetRpm(), 60.0f);

    // An equal curve is still given to the shape.
    shape->setLongitudalTireForceFunction(NxTireFunctionDesc());
    wheel->SetForwardFriction(wheel->GetForwardFriction());
    EXPECT_FLOAT_EQ(shape->getLongitudalTireForceFunction().extremumValue, 20000.0f);

    wheel->SetRadius(0.5f);
    // The radius follows the y scale, 0.5 x 2 = 1.0, where the 3 of x or z would give 1.5. It
    // reaches the shape without a step in between.
    wheel->GetGameObject().GetTransform().SetLocalScale(Vector3f(3, 2, 3));
    EXPECT_FLOAT_EQ(shape->getRadius(), 1.0f);
    EXPECT_FLOAT_EQ(shape->getSuspensionTravel(), 0.2f);
}

TEST_F(WheelColliderTest, WithoutABodyItHasNoShapeAndSaysWhy)
{
    WheelCollider* wheel = Wheel(nullptr, Vector3f(0, 1, 0));
    EXPECT_EQ(wheel->GetShape(), nullptr);
    EXPECT_TRUE(LogContains("WheelCollider requires an attached Rigidbody to function."));
    // With no shape, what is set here is not kept: the getters below answer 0.
    wheel->SetMotorTorque(100);
    wheel->SetSteerAngle(10);
    EXPECT_EQ(wheel->GetMotorTorque(), 0.0f);
    EXPECT_EQ(wheel->GetSteerAngle(), 0.0f);
    EXPECT_EQ(wheel->GetRpm(), 0.0f);
    EXPECT_FALSE(wheel->IsGrounded());
    WheelHit hit;
    EXPECT_FALSE(wheel->GetGroundHit(hit));

    // With a body added, enabling it again makes the shape.
    AddComponentsByName(wheel->GetGameObject(), "Rigidbody", nullptr);
    wheel->SetEnabled(false);
    wheel->SetEnabled(true);
    EXPECT_NE(wheel->GetShape(), nullptr);
}

TEST_F(WheelColliderTest, InTheAirThereIsNoGroundHit)
{
    Floor();
    GameObject* body = Make("Body", Vector3f(0, 5, 0), "Rigidbody");
    WheelCollider* wheel = Wheel(body, Vector3f(0, 5, 0));
    Step(2);
    WheelHit hit;
    // A marker value: a miss must leave the caller's hit untouched.
    hit.force = 123;
    EXPECT_FALSE(wheel->GetGroundHit(hit));
    EXPECT_EQ(hit.force, 123);
    EXPECT_FALSE(wheel->IsGrounded());
}

TEST_F(WheelColliderTest, ACarSettlesOnItsSpringsDrivesAndBrakes)
{
    Car car = MakeCar(35000, 4500);
    Step(200);
    // Each spring carries a quarter of the weight.
    const float expected = 1000 * 9.81f / (4 * 35000);
    for (WheelCollider* wheel : car.wheels)
    {
        WheelHit hit;
        ASSERT_TRUE(wheel->GetGroundHit(hit));
        EXPECT_EQ(hit.collider, Get<Collider>(car.floor));
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
        EXPECT_NEAR(hit.force, 1000 * 9.81f / 4, 1000 * 9.81f / 4 * 0.1f);
        const float top = wheel->GetGameObject().GetTransform().GetPosition().y;
        // The wheel's full reach less the distance from its top to the ground: with the top at
        // 0.63 and the hit at 0, 0.7 - 0.63 = 0.07.
        const float compression = 0.3f + 0.4f - (top - hit.point.y);
        EXPECT_NEAR(compression, expected, expected * 0.1f);
    }

    for (WheelCollider* wheel : car.wheels)
        wheel->SetMotorTorque(400);
    Step(100);
    EXPECT_GT(Speed(car), 1.0f);
    EXPECT_GT(car.body->GetTransform().GetPosition().z, 0.5f);
    EXPECT_NEAR(car.body->GetTransform().GetPosition().x, 0.0f, 0.05f);
    // Rolling without slip, 4 m/s over a radius of 0.4 is 10 radians a second, about 95.5 rpm; the
    // 5 rpm allowed leaves room for slip.
    for (WheelCollider* wheel : car.wheels)
        EXPECT_NEAR(wheel->GetRpm(), Speed(car) / 0.4f / 6.28318548f * 60, 5.0f);

    for (WheelCollider* wheel : car.wheels)
    {
        // The motor torque stays until it is changed, so it is cleared or it would work against
        // the brake.
        wheel->SetMotorTorque(0);
        wheel->SetBrakeTorque(2000);
    }
    Step(150);
    EXPECT_NEAR(Speed(car), 0.0f, 0.05f);
    for (WheelCollider* wheel : car.wheels)
        EXPECT_NEAR(wheel->GetRpm(), 0.0f, 1.0f);
}

TEST_F(WheelColliderTest, SteeredWheelsTurnTheCar)
{
    Car car = MakeCar(35000, 4500);
    Step(100);
    for (WheelCollider* wheel : car.wheels)
        wheel->SetMotorTorque(400);
    car.wheels[0]->SetSteerAngle(20);
    car.wheels[1]->SetSteerAngle(20);
    Step(150);
    // Positive angles steer toward +x.
    EXPECT_GT(car.body->GetTransform().GetPosition().x, 0.3f);
}
