#pragma once
// The 3D joints. A joint sits on a game object with a Rigidbody and binds that
// body to the connected body, or to a fixed place in the world when there is
// none. Each owns at most one kit joint of the main scene (NxJoint.h):
//
//   HingeJoint       a revolute joint: one turn about the axis, with spring,
//                    motor and limits (degrees here, radians in the kit)
//   FixedJoint       a six-degree-of-freedom joint with every motion locked
//   SpringJoint      a distance joint: a band of distances and a damped spring
//   CharacterJoint   ball and socket with twist and swing limits (ragdolls)
//   ConfigurableJoint the six-degree-of-freedom joint field by field
//
// Anchor and axis are given in the game object's own space (the anchor with
// its scale); Joint turns them into the two local frames the kit expects. A
// joint does not watch its bodies: it sees a changed body at its next Create
// (activation, loading, set_connectedBody, swapping bodies). The kit joint
// breaks under a force above breakForce or a torque above breakTorque; the
// physics manager then sends "OnJointBreak" and destroys the component.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/Physics/Components/Rigidbody.h"

#include <cfloat>

class NxJoint;
class NxJointDesc;
class NxJointLimitPairDesc;

// Degrees and radians as the kit gets them: in double precision with the float value of pi.
float JointDegreesToRadians(float degrees);
float JointRadiansToDegrees(float radians);

struct JointSpring
{
    float spring = 0;
    float damper = 0;
    float targetPosition = 0;  // degrees for a hinge

    static const char* GetTypeString() { return "JointSpring"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(spring, "spring", kMetaFlagClassBit11);
        transfer.Transfer(damper, "damper", kMetaFlagClassBit11);
        transfer.Transfer(targetPosition, "targetPosition", kMetaFlagClassBit11);
    }
};

struct JointMotor
{
    float targetVelocity = 0;  // degrees per second
    float force = 0;
    int freeSpin = 0;

    static const char* GetTypeString() { return "JointMotor"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(targetVelocity, "targetVelocity", kMetaFlagClassBit11);
        transfer.Transfer(force, "force");
        transfer.Transfer(freeSpin, "freeSpin", kMetaFlagClassBit8);
    }
};

// Six words in memory (the scripts see all six); the two hardness words are never stored.
struct JointLimits
{
    float min = 0;
    float minBounce = 0;
    float minHardness = 0;
    float max = 0;
    float maxBounce = 0;
    float maxHardness = 0;

    static const char* GetTypeString() { return "JointLimits"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(min, "min", kMetaFlagClassBit11);
        transfer.Transfer(max, "max", kMetaFlagClassBit11);
        transfer.Transfer(minBounce, "minBounce", kMetaFlagClassBit11);
        transfer.Transfer(maxBounce, "maxBounce", kMetaFlagClassBit11);
    }
};

struct SoftJointLimit
{
    float limit = 0;  // degrees, or a distance for a linear limit
    float bounciness = 0;
    float spring = 0;
    float damper = 0;

    static const char* GetTypeString() { return "SoftJointLimit"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(limit, "limit", kMetaFlagClassBit11);
        transfer.Transfer(bounciness, "bounciness", kMetaFlagClassBit11);
        transfer.Transfer(spring, "spring", kMetaFlagClassBit11);
        transfer.Transfer(damper, "damper", kMetaFlagClassBit11);
    }
};

struct JointDrive
{
    int mode = 0;  // 1 toward the target position or rotation, 2 toward the target velocity
    float positionSpring = 0;
    float positionDamper = 0;
    float maximumForce = FLT_MAX;

    static const char* GetTypeString() { return "JointDrive"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(mode, "mode", kMetaFlagClassBit11);
        transfer.Transfer(positionSpring, "positionSpring", kMetaFlagClassBit11);
        transfer.Transfer(positionDamper, "positionDamper", kMetaFlagClassBit11);
        transfer.Transfer(maximumForce, "maximumForce", kMetaFlagClassBit11);
        // Version 1 had no force for position drives: they were unlimited.
        if (transfer.IsReading() && transfer.IsVersionAtMost(1) && mode == 1)
            maximumForce = FLT_MAX;
    }
};

// A SoftJointLimit as scripts hold it: the same four values in another order.
struct ScriptSoftJointLimit
{
    float limit;
    float spring;
    float damper;
    float bounciness;

    static ScriptSoftJointLimit From(const SoftJointLimit& l) { return {l.limit, l.spring, l.damper, l.bounciness}; }
    SoftJointLimit ToLimit() const
    {
        SoftJointLimit l;
        l.limit = limit;
        l.bounciness = bounciness;
        l.spring = spring;
        l.damper = damper;
        return l;
    }
};

class Joint : public Component
{
    REGISTER_DERIVED_CLASS(Joint, Component)
public:
    Joint(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(DeactivationMode mode) override;

    // The other body (null: the joint holds its body to the world).
    Rigidbody* GetConnectedBody() const { return m_ConnectedBody; }
    void SetConnectedBody(PPtr<Rigidbody> body);

    const Vector3f& GetAxis() const { return m_Axis; }
    virtual void SetAxis(const Vector3f& axis);
    const Vector3f& GetAnchor() const { return m_Anchor; }
    virtual void SetAnchor(const Vector3f& anchor);
    const Vector3f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    virtual void SetConnectedAnchor(const Vector3f& anchor);
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    virtual void SetAutoConfigureConnectedAnchor(bool value);
    bool GetEnableCollision() const { return m_EnableCollision; }
    virtual void SetEnableCollision(bool enable) { m_EnableCollision = enable; }
    float GetBreakForce() const { return m_BreakForce; }
    void SetBreakForce(float force);
    float GetBreakTorque() const { return m_BreakTorque; }
    void SetBreakTorque(float torque);

    // The joint frame in the world: anchor, axis and normal.
    virtual void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal);
    // Builds the kit description and creates or reloads the kit joint.
    virtual void Create() = 0;
    // Rewrites the frames of a live kit joint: 1 axes and normals, 2 anchors.
    virtual void UpdateFrames(int flags) = 0;

    NxJoint* GetKitJoint() const { return m_Joint; }
    // The kit broke the joint and releases it itself.
    void ForgetBrokenKitJoint() { m_Joint = nullptr; }
    Vector3f GetWorldConnectedAnchor(bool autoConfigure);

    enum
    {
        kUpdateAxes = 1,
        kUpdateAnchors = 2
    };

protected:
    ~Joint() override;

    template <class TransferFunction>
    void TransferHead(TransferFunction& transfer, bool withAxis, bool withAnchors);
    template <class TransferFunction>
    void TransferTail(TransferFunction& transfer);

    // The common part of a description; false when the joint cannot have a
    // kit joint (no Rigidbody of its own, no physics).
    bool SetupJointDesc(NxJointDesc& desc, bool swapBodies);
    void CalculateLocalFrames(NxJointDesc& desc, int flags);
    void ReleaseKitJoint();
    // After a description was filled: reload the live kit joint or create one.
    template <class Desc, class KitJoint>
    void CommitDesc(Desc& desc, KitJoint* (NxJoint::*as)());
    // The live kit joint's description, edited and loaded back.
    template <class Desc, class KitJoint, class Edit>
    void ReloadDesc(KitJoint* (NxJoint::*as)(), Edit edit);
    // Anchors or axes moved, and collision between the two bodies switched:
    // every kind whose description needs nothing refilled answers them alike.
    template <class Desc, class KitJoint>
    void ReloadFrames(KitJoint* (NxJoint::*as)(), int flags);
    template <class Desc, class KitJoint>
    void ReloadEnableCollision(KitJoint* (NxJoint::*as)(), bool enable);
    bool IsActiveJoint() const;

    NxJoint* m_Joint = nullptr;
    PPtr<Rigidbody> m_ConnectedBody;
    Vector3f m_Anchor;
    Vector3f m_Axis = Vector3f(1, 0, 0);
    bool m_AutoConfigureConnectedAnchor = true;
    Vector3f m_ConnectedAnchor;
    bool m_FramesInitialized = false;
    float m_BreakForce;
    float m_BreakTorque;
    bool m_EnableCollision = false;
};

class HingeJoint : public Joint
{
    REGISTER_DERIVED_CLASS(HingeJoint, Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint(MemoryLabel label, ObjectCreationMode mode);

    void Create() override;
    void UpdateFrames(int flags) override;
    void SetEnableCollision(bool enable) override;

    const JointMotor& GetMotor() const { return m_Motor; }
    void SetMotor(const JointMotor& motor);
    const JointLimits& GetLimits() const { return m_Limits; }
    void SetLimits(const JointLimits& limits);
    const JointSpring& GetSpring() const { return m_Spring; }
    void SetSpring(const JointSpring& spring);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use);
    bool GetUseSpring() const { return m_UseSpring; }
    void SetUseSpring(bool use);
    // Degrees per second and degrees; 0 without a kit joint.
    float GetVelocity() const;
    float GetAngle() const;

    // The kit's limit pair: clamped to +-360 degrees (logged), in radians, low below high.
    static void ConvertHingeLimits(const JointLimits& limits, NxJointLimitPairDesc& out);

protected:
    ~HingeJoint() override;

private:
    void SetFlag(unsigned flag, bool on);
    JointLimits m_Limits;
    JointSpring m_Spring;
    JointMotor m_Motor;
    bool m_UseLimits = false;
    bool m_UseMotor = false;
    bool m_UseSpring = false;
};

class FixedJoint : public Joint
{
    REGISTER_DERIVED_CLASS(FixedJoint, Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    FixedJoint(MemoryLabel label, ObjectCreationMode mode);

    void Create() override;
    void UpdateFrames(int flags) override;
    void SetEnableCollision(bool enable) override;

protected:
    ~FixedJoint() override;
};

class SpringJoint : public Joint
{
    REGISTER_DERIVED_CLASS(SpringJoint, Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void Create() override;
    void UpdateFrames(int flags) override;
    void SetEnableCollision(bool enable) override;

    float GetSpring() const { return m_Spring; }
    void SetSpring(float spring);
    float GetDamper() const { return m_Damper; }
    void SetDamper(float damper);
    float GetMinDistance() const { return m_MinDistance; }
    void SetMinDistance(float distance);
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMaxDistance(float distance);

protected:
    ~SpringJoint() override;

private:
    void ApplyDistances();
    float m_Spring = 0;
    float m_Damper = 0;
    float m_MinDistance = 0;
    float m_MaxDistance = 0;
};

class CharacterJoint : public Joint
{
    REGISTER_DERIVED_CLASS(CharacterJoint, Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    CharacterJoint(MemoryLabel label, ObjectCreationMode mode);

    void CheckConsistency() override;
    void Reset() override;
    void Create() override;
    void UpdateFrames(int flags) override;
    void SetEnableCollision(bool enable) override;
    void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal) override;

    const Vector3f& GetSwingAxis() const { return m_SwingAxis; }
    virtual void SetSwingAxis(const Vector3f& axis);
    ScriptSoftJointLimit GetScriptLowTwistLimit() const { return ScriptSoftJointLimit::From(m_LowTwistLimit); }
    ScriptSoftJointLimit GetScriptHighTwistLimit() const { return ScriptSoftJointLimit::From(m_HighTwistLimit); }
    ScriptSoftJointLimit GetScriptSwing1Limit() const { return ScriptSoftJointLimit::From(m_Swing1Limit); }
    ScriptSoftJointLimit GetScriptSwing2Limit() const { return ScriptSoftJointLimit::From(m_Swing2Limit); }
    const SoftJointLimit& GetLowTwistLimit() const { return m_LowTwistLimit; }
    void SetLowTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetHighTwistLimit() const { return m_HighTwistLimit; }
    void SetHighTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing1Limit() const { return m_Swing1Limit; }
    void SetSwing1Limit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing2Limit() const { return m_Swing2Limit; }
    void SetSwing2Limit(const SoftJointLimit& limit);
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    void SetTargetRotation(const Quaternionf& rotation);
    const Vector3f& GetTargetAngularVelocity() const { return m_TargetAngularVelocity; }
    void SetTargetAngularVelocity(const Vector3f& velocity);
    const JointDrive& GetRotationDrive() const { return m_RotationDrive; }
    void SetRotationDrive(const JointDrive& drive);

protected:
    ~CharacterJoint() override;

private:
    template <class Edit>
    void Reload(Edit edit);
    void ApplyTargetRotation();
    Vector3f m_SwingAxis = Vector3f(0, 1, 0);
    SoftJointLimit m_LowTwistLimit;
    SoftJointLimit m_HighTwistLimit;
    SoftJointLimit m_Swing1Limit;
    SoftJointLimit m_Swing2Limit;
    Quaternionf m_TargetRotation = Quaternionf::identity();
    Vector3f m_TargetAngularVelocity;
    JointDrive m_RotationDrive;
    Quaternionf m_FrameRotation = Quaternionf::identity();
};

class ConfigurableJoint : public Joint
{
    REGISTER_DERIVED_CLASS(ConfigurableJoint, Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConfigurableJoint(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void Create() override;
    void UpdateFrames(int flags) override;
    void SetEnableCollision(bool enable) override;
    void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal) override;

    const Vector3f& GetSecondaryAxis() const { return m_SecondaryAxis; }
    virtual void SetSecondaryAxis(const Vector3f& axis);

    // Motions: 0 locked, 1 limited, 2 free; x, y, z, angular x, y, z.
    int GetMotion(int index) const { return m_Motions[index]; }
    void SetMotion(int index, int motion);
    int GetXMotion() const { return m_Motions[0]; }
    int GetYMotion() const { return m_Motions[1]; }
    int GetZMotion() const { return m_Motions[2]; }
    int GetAngularXMotion() const { return m_Motions[3]; }
    int GetAngularYMotion() const { return m_Motions[4]; }
    int GetAngularZMotion() const { return m_Motions[5]; }
    void SetXMotion(int motion) { SetMotion(0, motion); }
    void SetYMotion(int motion) { SetMotion(1, motion); }
    void SetZMotion(int motion) { SetMotion(2, motion); }
    void SetAngularXMotion(int motion) { SetMotion(3, motion); }
    void SetAngularYMotion(int motion) { SetMotion(4, motion); }
    void SetAngularZMotion(int motion) { SetMotion(5, motion); }
    // Limits: linear, low angular x, high angular x, angular y, angular z.
    const SoftJointLimit& GetLimit(int index) const { return m_Limits[index]; }
    ScriptSoftJointLimit GetScriptLimit(int index) const { return ScriptSoftJointLimit::From(m_Limits[index]); }
    void SetLimit(int index, const SoftJointLimit& limit);
    // Drives: x, y, z, angular x, angular yz, slerp.
    const JointDrive& GetDrive(int index) const { return m_Drives[index]; }
    void SetDrive(int index, const JointDrive& drive);
    int GetRotationDriveMode() const { return m_RotationDriveMode; }
    void SetRotationDriveMode(int mode);
    int GetProjectionMode() const { return m_ProjectionMode; }
    void SetProjectionMode(int mode);
    float GetProjectionDistance() const { return m_ProjectionDistance; }
    void SetProjectionDistance(float distance);
    float GetProjectionAngle() const { return m_ProjectionAngle; }
    void SetProjectionAngle(float angle);
    const Vector3f& GetTargetPosition() const { return m_TargetPosition; }
    void SetTargetPosition(const Vector3f& position);
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    void SetTargetRotation(const Quaternionf& rotation);
    const Vector3f& GetTargetVelocity() const { return m_TargetVelocity; }
    void SetTargetVelocity(const Vector3f& velocity);
    const Vector3f& GetTargetAngularVelocity() const { return m_TargetAngularVelocity; }
    void SetTargetAngularVelocity(const Vector3f& velocity);
    bool GetConfiguredInWorldSpace() const { return m_ConfiguredInWorldSpace; }
    void SetConfiguredInWorldSpace(bool value);
    bool GetSwapBodies() const { return m_SwapBodies; }
    void SetSwapBodies(bool value);

    enum
    {
        kLinearLimit,
        kLowAngularXLimit,
        kHighAngularXLimit,
        kAngularYLimit,
        kAngularZLimit
    };
    enum
    {
        kXDrive,
        kYDrive,
        kZDrive,
        kAngularXDrive,
        kAngularYZDrive,
        kSlerpDrive
    };

protected:
    ~ConfigurableJoint() override;

private:
    void ApplySettings();
    void FillD6Desc(class NxD6JointDesc& desc) const;
    void RecreateKitJoint();
    Vector3f m_SecondaryAxis = Vector3f(0, 0, 0);
    int m_Motions[6] = {2, 2, 2, 2, 2, 2};
    SoftJointLimit m_Limits[5];
    Vector3f m_TargetPosition;
    Vector3f m_TargetVelocity;
    JointDrive m_Drives[6];
    Quaternionf m_TargetRotation = Quaternionf::identity();
    Vector3f m_TargetAngularVelocity;
    int m_RotationDriveMode = 0;
    int m_ProjectionMode = 0;
    float m_ProjectionDistance = 0.1f;
    float m_ProjectionAngle = 5.0f;
    bool m_ConfiguredInWorldSpace = false;
    bool m_SwapBodies = false;
};
