#pragma once
// WheelCollider: a vehicle's wheel, the kit's ray-cast wheel shape
// (NxWheelShape) on the actor of the Rigidbody it belongs to. It casts down
// the game object's -Y by the suspension distance plus the radius, pushes the
// body with the suspension spring, and turns slip into tire forces through the
// forward and sideways friction curves. Motor torque, brake torque and steer
// angle live only in the kit shape: without a shape they read 0.
//
//   wheel->SetMotorTorque(200);       // newton-metres on the axle
//   wheel->SetSteerAngle(30);         // degrees about the game object's Y
//   WheelHit hit;
//   if (wheel->GetGroundHit(hit))     // false in the air, hit left as it was
//       ...
//
// Without a Rigidbody on its game object or an ancestor it has no shape and
// logs "WheelCollider requires an attached Rigidbody to function." at every
// attempt to make one.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/Joints.h"

#include <cstddef>

class NxWheelShape;

struct WheelFrictionCurve
{
    float extremumSlip = 1;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2;
    float asymptoteValue = 0.01f;
    float stiffnessFactor = 1000000;

    bool operator==(const WheelFrictionCurve&) const = default;
    static const char* GetTypeString() { return "WheelFrictionCurve"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(extremumSlip, "extremumSlip", kMetaFlagClassBit11);
        transfer.Transfer(extremumValue, "extremumValue", kMetaFlagClassBit11);
        transfer.Transfer(asymptoteSlip, "asymptoteSlip", kMetaFlagClassBit11);
        transfer.Transfer(asymptoteValue, "asymptoteValue", kMetaFlagClassBit11);
        transfer.Transfer(stiffnessFactor, "stiffnessFactor", kMetaFlagClassBit11);
    }
};

// A wheel's ground contact, in the order scripts read it.
struct WheelHit
{
    Vector3f point;
    Vector3f normal;
    Vector3f forwardDir;
    Vector3f sidewaysDir;
    float force = 0;
    float forwardSlip = 0;
    float sidewaysSlip = 0;
    Collider* collider = nullptr;
};

static_assert(offsetof(WheelHit, collider) == 64 && sizeof(WheelHit) == 72,
              "WheelHit must match the managed struct on 64-bit Mono");
static_assert(sizeof(WheelFrictionCurve) == 20, "WheelFrictionCurve must match the managed struct");

class WheelCollider : public Collider
{
    REGISTER_DERIVED_CLASS(WheelCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    WheelCollider(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    // Fits the game object's bounds.
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    bool AcceptsMaterial() const override { return false; }
    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out) override;
    void TransformChanged(int mask) override;
    void SetStaticPose() override;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetSuspensionDistance() const { return m_SuspensionDistance; }
    void SetSuspensionDistance(float distance);
    const JointSpring& GetSuspensionSpring() const { return m_SuspensionSpring; }
    void SetSuspensionSpring(const JointSpring& spring);
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    const WheelFrictionCurve& GetForwardFriction() const { return m_ForwardFriction; }
    void SetForwardFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetSidewaysFriction() const { return m_SidewaysFriction; }
    void SetSidewaysFriction(const WheelFrictionCurve& curve);

    float GetMotorTorque() const;
    void SetMotorTorque(float torque);
    float GetBrakeTorque() const;
    void SetBrakeTorque(float torque);
    // Degrees.
    float GetSteerAngle() const;
    void SetSteerAngle(float angle);
    // Revolutions per minute of the axle.
    float GetRpm() const;
    bool IsGrounded() const;
    // False without a shape or contact; hit is then left as it was.
    bool GetGroundHit(WheelHit& hit) const;

    // The kit's sizes: radius and suspension travel times |scale y|, at least 0.00001.
    float GetScaledRadius() const;
    float GetScaledSuspensionDistance() const;

protected:
    ~WheelCollider() override;

private:
    NxWheelShape* Wheel() const;
    void WakeBody();

    Vector3f m_Center;
    JointSpring m_SuspensionSpring;
    WheelFrictionCurve m_ForwardFriction;
    WheelFrictionCurve m_SidewaysFriction;
    float m_Radius;
    float m_SuspensionDistance;
    float m_Mass;
};
