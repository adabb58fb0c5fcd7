#pragma once
// Collider: the base of every 3D collider. A collider owns at most one shape
// of the physics kit and puts it on the actor of the Rigidbody on its own game
// object or the nearest ancestor (a compound body), or else on a static actor
// of its own. It keeps the shape's pose, size, layer, trigger flags and
// material in step with the transform, the game object and its settings, and
// rebuilds it when the body it belongs to changes.
//
// The shape exists only while the game object is active in the hierarchy and
// the collider is enabled:
//
//   collider->SetEnabled(false);           // the shape goes
//   collider->SetEnabled(true);            // made again, on the right actor
//   collider->SetTrigger(true);            // reports overlaps, takes no contacts
//   AABB box = collider->GetWorldBounds(); // exact world box of the shape
//
// The shape's user data is the collider; its actor's user data is the
// Rigidbody, or null for the collider's own static actor.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Scripting/ScriptingTypes.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>

class GameObject;
class NxCCDSkeleton;
class NxShape;
class NxShapeDesc;
class Rigidbody;
class Transform;
struct CollisionRecord;
struct Ray;
struct RaycastHit;

// The transform-change bit colliders add for changes of their own centre or orientation.
constexpr int kColliderSettingChanged = static_cast<int>(0x80000000u);

class Collider : public Component
{
    REGISTER_DERIVED_CLASS(Collider, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Collider(MemoryLabel label, ObjectCreationMode mode);

    // Registers the layer, rebuild and transform-change handlers of every collider class.
    static void InitializeClass();
    static void CleanupClass() {}

    // ---- Object and Component.
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Reset() override;
    // The static actor's contact-report group follows the scripts' handlers.
    void SetTransformChangeInterest(uint32_t mask) override;
    void Deactivate(DeactivationMode mode) override;

    // ---- The operations every collider class has, in slot order.
    virtual void SetEnabled(bool enabled);
    virtual bool AcceptsMaterial() const { return true; }
    virtual void SetTrigger(bool trigger);
    virtual AABB GetWorldBounds();
    // Builds the shape; ignore names a body that must not be chosen (one going away).
    virtual void Create(Rigidbody* ignore) = 0;
    // Sets the scaled size on the existing shape.
    virtual void ApplyScale() = 0;
    virtual void Cleanup();
    virtual void Recreate();
    // own's pose in body's frame (no scale); false, logged, when not finite.
    virtual bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out);
    virtual void TransformChanged(int mask);
    virtual void SetStaticPose();
    virtual NxCCDSkeleton* BuildCCDSkeleton(float scale);

    bool GetEnabled() const { return m_Enabled; }
    bool GetIsTrigger() const { return m_IsTrigger; }
    NxShape* GetShape() const { return m_Shape; }

    // Finishes a shape description and creates the shape on the right actor.
    void CreateShape(NxShapeDesc& desc, bool useMaterial, Rigidbody* ignore);
    Rigidbody* FindBody(Rigidbody* ignore) const;
    // The body of the shape's actor; null without a shape or on a static actor.
    Rigidbody* GetAttachedRigidbody() const;
    void CreateIfActive(Rigidbody* ignore);
    // The shape, made first when there is none and the collider could have one.
    NxShape* EnsureShape();
    void UpdateBodyMass();
    void UpdateCCDSkeleton();
    uint16_t GetMaterialIndex() const;
    bool GetRelativePoseWithCenter(Transform& own, Transform& body, const Vector3f& center, Matrix4x4f& out);
    void SetStaticPoseWithCenter(const Vector3f& center);
    // The shape's world pose; a pose that is not finite is logged and not set.
    void SetStaticPoseAt(const Vector3f& position, const Quaternionf& rotation);

    // Classes that take no material log an error and still store it.
    void SetMaterial(PhysicMaterial* material);
    PhysicMaterial* GetMaterial() const;
    InstanceID GetMaterialInstanceID() const { return m_Material.GetInstanceID(); }

    // The point of the world bounds nearest to point, and its squared distance.
    Vector3f ClosestPointOnBounds(const Vector3f& point, float& squaredDistance);
    // This collider's shape alone; an infinite distance counts as the largest float.
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit);

protected:
    ~Collider() override;

    // Relative pose of a shape whose frame is TR(world position, world rotation).
    bool RelativePoseOf(Transform& body, const Vector3f& position, const Quaternionf& rotation, Matrix4x4f& out);
    // The contact-report group of a static actor whose game object supports
    // the message mask (the scripts' collision handlers).
    static uint16_t ActorGroupForMessageMask(uint32_t mask);
    // After a size or setting change of an existing shape: the body's mass and the CCD skeleton.
    void ShapeSizeChanged();
    // The transform-change step that every primitive shares (re-pose, re-balance, resize).
    void PrimitiveTransformChanged(int mask, const Vector3f& center, const Quaternionf& shapeRotation);

    PPtr<PhysicMaterial> m_Material;
    NxShape* m_Shape;
    bool m_IsTrigger;
    bool m_Enabled;
};

// The managed Collision of a collision message's record, for the side the
// record's flipped flag names; null without the scripting classes.
ScriptingObjectPtr BuildScriptCollision(const CollisionRecord& record);
