#pragma once
// CharacterController: a collider that moves a character by sweeping an
// upright capsule through the scene instead of simulating it. It wraps one
// controller of the kit's controller manager (NxController.h); the collider's
// shape is the capsule on the controller's kinematic actor, so rays and
// contacts meet it like any collider (it has no Rigidbody).
//
//   controller->Move(Vector3f(0.1f, 0, 0));      // collision flags: 1 sides, 2 above, 4 below
//   controller->SimpleMove(Vector3f(2, 0, 0));    // a speed, with gravity; answers grounded
//
// After every move the transform follows the capsule's centre, and the
// velocity and collision flags of the move are kept. Scripts whose game object
// handles "OnControllerColliderHit" hear of every shape the move touched.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Physics/Components/Collider.h"

#include <cstdint>

class NxController;
class NxControllerManager;
struct AnimatorMoveData;

class CharacterController : public Collider
{
    REGISTER_DERIVED_CLASS(CharacterController, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum CollisionFlags
    {
        kCollidedSides = 1,
        kCollidedAbove = 2,
        kCollidedBelow = 4,
    };

    CharacterController(MemoryLabel label, ObjectCreationMode mode);

    // Registers "OnAnimatorMoveBuiltin".
    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    // Fits the game object's bounds.
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void SetTrigger(bool trigger) override;
    AABB GetWorldBounds() override;
    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    void Cleanup() override;
    void TransformChanged(int mask) override;

    // The collision flags of the move; 0 without a controller.
    int Move(const Vector3f& motion);
    // A horizontal speed with the built-in gravity; whether the move ended grounded.
    bool SimpleMove(const Vector3f& speed);
    void ApplyRootMotion(AnimatorMoveData& motion);

    bool IsGrounded() const { return (m_CollisionFlags & kCollidedBelow) != 0; }
    int GetCollisionFlags() const { return static_cast<int>(m_CollisionFlags); }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    // What SimpleMove and root motion accumulate from gravity; a landing ends a fall.
    float GetVerticalSpeed() const { return m_VerticalSpeed; }

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetSlopeLimit() const { return m_SlopeLimit; }
    void SetSlopeLimit(float degrees);
    float GetStepOffset() const { return m_StepOffset; }
    void SetStepOffset(float offset);
    float GetSkinWidth() const { return m_SkinWidth; }
    float GetMinMoveDistance() const { return m_MinMoveDistance; }
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetDetectCollisions(bool detect);

    // The kit's sizes under the world scale: radius, and the distance between the centres of the ends.
    float GetScaledRadius() const;
    float GetScaledHeight() const;
    // The kit's slope limit: the cosine of the limit, 0 when that is negative.
    float GetKitSlopeLimit() const;
    NxController* GetController() const { return m_Controller; }
    // The world position of the local point m_Center.
    Vector3f GetWorldCenter() const;

protected:
    ~CharacterController() override;

private:
    void ApplySize();

    NxController* m_Controller;
    float m_MinMoveDistance;
    float m_SkinWidth;
    float m_SlopeLimit;
    float m_StepOffset;
    float m_Height;
    float m_Radius;
    Vector3f m_Center;
    bool m_DetectCollisions;
    float m_VerticalSpeed;
    Vector3f m_Velocity;
    Vector3f m_LastGroundedSpeed;
    uint32_t m_CollisionFlags;
};

// The physics module's controller manager: made at physics start-up, released at shutdown.
NxControllerManager* GetControllerManager();
void CreateControllerManager();
void ReleaseControllerManager();
