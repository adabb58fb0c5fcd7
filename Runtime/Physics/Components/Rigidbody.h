#pragma once
// Rigidbody: makes a game object a dynamic (or kinematic) body of the physics
// kit. It owns one kit actor with a body; the colliders of its game object and
// of its children put their shapes on that actor. While the game object is
// inactive the actor waits in the inactive scene, which is never simulated,
// so velocities and sleep survive deactivation.
//
//   body->SetVelocity(Vector3f(0, 5, 0));
//   body->AddForce(Vector3f(0, 10, 0), kForceModeImpulse);   // applied at the next step
//   body->MovePosition(target);                              // kinematic: reached at the next step
//
// Transform changes teleport the actor (kinematic bodies are moved instead);
// the physics manager writes simulated poses back into the transform. Every
// operation on a body without an actor answers neutral values (zero vectors,
// identity, 0, false) and changes nothing.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>
#include <vector>

class NxActor;
struct AnimatorMoveData;
struct InterpolationRecord;

// The kit's force modes, as scripts pass them.
enum ForceMode
{
    kForceModeForce = 0,
    kForceModeImpulse = 1,
    kForceModeVelocityChange = 2,
    kForceModeAcceleration = 5,
};

enum RigidbodyInterpolation
{
    kInterpolateNone = 0,
    kInterpolateInterpolate = 1,
    kInterpolateExtrapolate = 2,
};

// The six freeze bits of "m_Constraints" (the kit's body flags).
constexpr int kRigidbodyConstraintsMask = 126;
constexpr int kRigidbodyFreezeRotation = 112;
// A move that kinematic bodies follow without teleporting (an animator's).
constexpr int kMoveWithoutTeleport = 0x10;

class Rigidbody : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Rigidbody(MemoryLabel label, ObjectCreationMode mode);

    // Registers "OnTransformChanged" and "OnAnimatorMoveBuiltin".
    static void InitializeClass();
    static void CleanupClass() {}

    // ---- Object and Component.
    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SetTransformChangeInterest(uint32_t mask) override;
    void Deactivate(DeactivationMode mode) override;

    // ---- The actor.
    // Makes sure the actor lives in the main scene (active) or the inactive one.
    void Create(bool active);
    void ReleaseActor(bool rebuildColliders);
    NxActor* GetActor() const { return m_Actor; }
    bool IsActiveInScene() const { return m_ActiveInScene; }
    // Teleports the actor to the transform; a kinematic one is also moved there.
    void MoveToTransform();
    // Centre of mass and inertia from the colliders, for the mass "m_Mass".
    void UpdateMassProperties();
    void TransformChanged(int mask);
    void ApplyAnimatorMove(AnimatorMoveData& move);

    // ---- Sweeps of the body's solid shapes along a unit direction
    // (Queries/PhysicsQueries.cpp); an infinite distance moves 1000000. The
    // all-hits form answers one shared buffer (at most 128 hits, in order of
    // touch), valid until its next call; without an actor: no hit.
    bool SweepTest(const Vector3f& direction, float distance, RaycastHit& hit);
    const std::vector<RaycastHit>& SweepTestAll(const Vector3f& direction, float distance);

    // ---- Pose and motion.
    Vector3f GetPosition() const;
    void SetPosition(const Vector3f& position);
    Quaternionf GetRotation() const;
    void SetRotation(const Quaternionf& rotation);
    void MovePosition(const Vector3f& position);
    void MoveRotation(const Quaternionf& rotation);
    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetPointVelocity(const Vector3f& worldPoint) const;
    Vector3f GetRelativePointVelocity(const Vector3f& localPoint) const;

    // ---- Settings.
    float GetMass() const;
    void SetMass(float mass);
    void SetDensity(float density);
    float GetDrag() const;
    void SetDrag(float drag);
    float GetAngularDrag() const;
    void SetAngularDrag(float drag);
    bool GetUseGravity() const;
    void SetUseGravity(bool useGravity);
    bool GetIsKinematic() const;
    void SetIsKinematic(bool kinematic);
    bool GetFreezeRotation() const;
    void SetFreezeRotation(bool freeze);
    int GetConstraints() const;
    void SetConstraints(int constraints);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetCollisionDetectionMode(int mode);
    int GetInterpolation() const { return m_Interpolate; }
    void SetInterpolation(int interpolation);
    bool GetDetectCollisions() const;
    void SetDetectCollisions(bool detect);
    bool GetUseConeFriction() const;
    void SetUseConeFriction(bool use);
    int GetSolverIterationCount() const;
    void SetSolverIterationCount(int count);
    float GetSleepVelocity() const;
    void SetSleepVelocity(float velocity);
    float GetSleepAngularVelocity() const;
    void SetSleepAngularVelocity(float velocity);
    float GetMaxAngularVelocity() const;
    void SetMaxAngularVelocity(float velocity);

    // ---- Mass distribution; setting any of them hands it to scripts for good.
    Vector3f GetCenterOfMass() const;
    void SetCenterOfMass(const Vector3f& center);
    Vector3f GetWorldCenterOfMass() const;
    Vector3f GetInertiaTensor() const;
    // Every component must exceed the float epsilon, else an error and no change.
    void SetInertiaTensor(const Vector3f& tensor);
    Quaternionf GetInertiaTensorRotation() const;
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    bool GetAutoMassProperties() const { return m_AutoMassProperties; }

    // ---- Forces (ignored on kinematic bodies).
    void AddForce(const Vector3f& force, int mode);
    void AddRelativeForce(const Vector3f& force, int mode);
    void AddTorque(const Vector3f& torque, int mode);
    void AddRelativeTorque(const Vector3f& torque, int mode);
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, int mode);
    void AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier, int mode);
    // The point of the shapes' bounds nearest to position and its squared distance.
    Vector3f ClosestPointOnBounds(const Vector3f& position, float& squaredDistance) const;

    // ---- Sleep.
    void Sleep();
    bool IsSleeping() const;
    void WakeUp();

    // ---- The physics manager's bookkeeping.
    IntrusiveListNode<Rigidbody>& GetDepthNode() { return m_DepthNode; }
    int GetDepthList() const { return m_DepthList; }
    void SetDepthList(int list) { m_DepthList = list; }
    bool IsDrivenByTransform() const { return m_DrivenByTransform != 0; }
    InterpolationRecord* GetInterpolationRecord() const { return m_Interpolation; }

protected:
    ~Rigidbody() override;

private:
    template <class TransferFunction>
    void TransferConstraints(TransferFunction& transfer);
    void UpdateInterpolation();
    void UpdateDepth();
    void SkipInterpolationThisFrame();
    bool IsKinematicActor() const;
    void ApplyConstraints(int constraints);

    IntrusiveListNode<Rigidbody> m_DepthNode;
    int m_DepthList;
    NxActor* m_Actor;
    float m_Mass;
    float m_Drag;
    float m_AngularDrag;
    bool m_ActiveInScene;
    bool m_AutoMassProperties;
    bool m_UseGravity;
    bool m_IsKinematic;
    int m_Constraints;
    int m_CollisionDetection;
    int m_AppliedCollisionDetection;
    uint8_t m_Interpolate;
    int m_DrivenByTransform;
    InterpolationRecord* m_Interpolation;
};
