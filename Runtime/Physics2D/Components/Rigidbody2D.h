#pragma once
// Rigidbody2D: a GameObject's body in the 2D world. While its GameObject is
// active it owns exactly one b2Body (user data: this component); the colliders
// of the GameObject and of its children without a rigid body of their own put
// their fixtures on it. The component mirrors its settings into the body, moves
// the body when scripts or the transform move it, and the manager writes the
// simulated pose back into the transform after each step (parents first, by
// depth bucket) and interpolates it between steps.
//
// Angles on this interface are degrees; Box2D's are radians. Every operation on
// a rigid body without a body is ignored (getters answer zeros), never logged.
//
// The body's mass data is always ours (RecomputeMassData): Box2D 2.4 recomputes
// it from fixture densities after CreateFixture, DestroyFixture, SetType and
// SetFixedRotation, so each of those is followed by RecomputeMassData.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>

class b2Body;
struct b2Vec2;
class GameObject;
class Rigidbody2D;
struct MessageData;

// The manager's per-body record of poses for interpolation and of pending moves.
struct Rigidbody2DInterpolation
{
    explicit Rigidbody2DInterpolation(Rigidbody2D* owner) : listNode(this), owner(owner) {}

    IntrusiveListNode<Rigidbody2DInterpolation> listNode;
    Rigidbody2D* owner;
    Vector3f previousPosition;
    Quaternionf previousRotation = Quaternionf::identity();
    Vector3f lastWrittenPosition;
    Quaternionf lastWrittenRotation = Quaternionf::identity();
    Vector3f currentPosition;
    Quaternionf currentRotation = Quaternionf::identity();
    Vector2f savedLinearVelocity;
    float savedAngularVelocity = 0.0f;  // radians per second
    bool writeGuard = false;
    bool historyValid = false;
    bool movePositionPending = false;
    bool moveRotationPending = false;
};

enum RigidbodyInterpolation2D
{
    kRigidbodyInterpolate2DNone = 0,
    kRigidbodyInterpolate2DInterpolate = 1,
    kRigidbodyInterpolate2DExtrapolate = 2
};

enum RigidbodySleepMode2D
{
    kRigidbodySleepNeverSleep = 0,
    kRigidbodySleepStartAwake = 1,
    kRigidbodySleepStartAsleep = 2
};

enum ForceMode2D
{
    kForceMode2DForce = 0,
    kForceMode2DImpulse = 1
};

// The density of every collider's fixtures, as the body's mass data counts them.
constexpr float kColliderDensity = 1.0f;

class Rigidbody2D : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody2D, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kRadToDeg = 57.29578f;

    Rigidbody2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;

    static void InitializeClass();
    static void CleanupClass() {}

    // ---- Body lifecycle.
    void CreateBody();
    void DestroyBody(DeactivationMode mode = kNormalDeactivate);
    b2Body* GetBody() const { return m_Body; }
    // The mass, centre and inertia the component decides (never the fixtures' densities alone).
    void RecomputeMassData();
    // Origin, angle 0, at rest; the manager's answer to a non-finite pose.
    void ResetBody();
    // Every joint on the body rebuilds after the body moved.
    void NotifyJoints();
    // Every enabled collider of the game object and its children moves its fixtures onto this body.
    void AttachColliders();

    // ---- Script-facing operations.
    Vector2f GetPosition() const;
    void SetPosition(const Vector2f& position);
    float GetRotation() const;
    void SetRotation(float degrees);
    void MovePosition(const Vector2f& target);
    void MoveRotation(float degrees);
    Vector2f GetVelocity() const;
    void SetVelocity(const Vector2f& velocity);
    float GetAngularVelocity() const;
    void SetAngularVelocity(float degreesPerSecond);
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    Vector2f GetCenterOfMass() const;
    void SetCenterOfMass(const Vector2f& center);
    Vector2f GetWorldCenterOfMass() const;
    float GetInertia() const;
    void SetInertia(float inertia);
    float GetDrag() const { return m_LinearDrag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    float GetGravityScale() const { return m_GravityScale; }
    void SetGravityScale(float scale);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetIsKinematic(bool kinematic);
    bool GetFixedAngle() const { return m_FixedAngle; }
    void SetFixedAngle(bool fixedAngle);
    bool IsSleeping() const;
    bool IsAwake() const { return !IsSleeping(); }
    void Sleep();
    void WakeUp();
    bool GetSimulated() const;
    void SetSimulated(bool simulated);
    int GetInterpolation() const { return m_Interpolate; }
    void SetInterpolation(int mode);
    int GetSleepMode() const { return m_SleepingMode; }
    void SetSleepMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetCollisionDetectionMode(int mode);
    void AddForce(const Vector2f& force, int mode);
    void AddRelativeForce(const Vector2f& force, int mode);
    void AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode);
    void AddTorque(float torque, int mode);
    Vector2f GetPoint(const Vector2f& worldPoint) const;
    Vector2f GetRelativePoint(const Vector2f& localPoint) const;
    Vector2f GetVector(const Vector2f& worldVector) const;
    Vector2f GetRelativeVector(const Vector2f& localVector) const;
    Vector2f GetPointVelocity(const Vector2f& worldPoint) const;
    Vector2f GetRelativePointVelocity(const Vector2f& localPoint) const;

    // ---- What the manager's step uses.
    void FinishMovePosition();
    void FinishMoveRotation();
    Rigidbody2DInterpolation& GetInterpolation2D() { return m_Interpolation; }
    IntrusiveListNode<Rigidbody2D>& GetDepthNode() { return m_DepthNode; }

    // Message handlers (public for the class's registration and for tests).
    void OnTransformChanged(int mask);
    // The animator's root-motion record: delta position, rotation, gravity weight, consumed.
    struct RootMotion
    {
        Vector3f deltaPosition;
        Quaternionf rotation;
        float gravityWeight;
        bool consumed;
    };
    void OnAnimatorMoveBuiltin(RootMotion& motion);

protected:
    ~Rigidbody2D() override;

private:
    void PushSettingsToBody();
    bool PositionChangedExternally(const Vector3f& worldPosition) const;
    void ApplyMoveRotation(float targetRadians);
    // Every move of the body outside a step goes through here: queries' caches follow it.
    void PlaceBody(const b2Vec2& position, float angle);

    // Stored.
    float m_Mass;
    float m_LinearDrag;
    float m_AngularDrag;
    float m_GravityScale;
    bool m_FixedAngle;
    bool m_IsKinematic;
    uint8_t m_Interpolate;
    uint8_t m_SleepingMode;
    uint8_t m_CollisionDetection;

    void SetMassDataFromFixtures();

    // Run time.
    bool m_UseCustomCenterOfMass;
    bool m_UseCustomInertia;
    Vector2f m_CustomCenterOfMass;
    float m_CustomInertia;
    b2Body* m_Body;
    IntrusiveListNode<Rigidbody2D> m_DepthNode;
    Rigidbody2DInterpolation m_Interpolation;
};

// The game object's own active Rigidbody2D unless it is excluded, else the
// nearest ancestor's; null when none applies.
Rigidbody2D* FindRigidbody2D(GameObject* gameObject, const Rigidbody2D* excluded);

// The z angle (radians) of a rotation: 2 atan2(z, w).
float ZAngleOfRotation(const Quaternionf& rotation);
// The rotation by an angle (radians) about z.
Quaternionf RotationAboutZ(float radians);
