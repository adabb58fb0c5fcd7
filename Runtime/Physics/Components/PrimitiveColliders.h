#pragma once
// The colliders with an analytic shape: box, sphere and capsule. Each keeps
// its size in its own units with a local centre; the kit's shape carries the
// size times the game object's world scale, and follows transform changes and
// edits in place (only a change of body rebuilds it).
//
//   box->SetSize(Vector3f(1, 2, 1));       // under scale (2, 1, 1) the kit gets half extents (1, 1, 0.5)
//   capsule->SetDirection(0);             // lies along local X
//
// A capsule's height counts both ends; the kit's, the distance between the
// centres of the ends, is the height less twice the radius (at least 0.00001).
// A raycast collider is a ray pointing down from its centre, a swept capsule
// of almost no radius that bodies leave out of their mass.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Physics/Components/Collider.h"

// The smallest radius or capsule height the kit gets.
constexpr float kMinimumShapeSize = 0.00001f;

class BoxCollider : public Collider
{
    REGISTER_DERIVED_CLASS(BoxCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    // Fits the game object's bounds.
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out) override;
    void TransformChanged(int mask) override;
    void SetStaticPose() override;
    NxCCDSkeleton* BuildCCDSkeleton(float scale) override;

    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // |scale × size / 2| per axis.
    Vector3f GetScaledHalfExtents() const;

protected:
    ~BoxCollider() override;

private:
    Vector3f m_Center;
    Vector3f m_Size;
};

class SphereCollider : public Collider
{
    REGISTER_DERIVED_CLASS(SphereCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    SphereCollider(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    AABB GetWorldBounds() override;
    bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out) override;
    void TransformChanged(int mask) override;
    void SetStaticPose() override;
    NxCCDSkeleton* BuildCCDSkeleton(float scale) override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // The radius times the largest absolute scale, at least 0.00001.
    float GetScaledRadius() const;

protected:
    ~SphereCollider() override;

private:
    float m_Radius;
    Vector3f m_Center;
};

class CapsuleCollider : public Collider
{
    REGISTER_DERIVED_CLASS(CapsuleCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    CapsuleCollider(MemoryLabel label, ObjectCreationMode mode);

    // Radius 0.5, height 1, along the y axis, centred.
    void Reset() override;
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    AABB GetWorldBounds() override;
    bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out) override;
    void TransformChanged(int mask) override;
    // Moves the static actor itself.
    void SetStaticPose() override;
    NxCCDSkeleton* BuildCCDSkeleton(float scale) override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    int GetDirection() const { return m_Direction; }
    void SetDirection(int direction);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

    // The kit's radius and height (between the centres of the ends) under the world scale.
    float GetScaledRadius() const;
    float GetScaledHeight() const;
    // The capsule's rotation in its game object's frame (the kit's capsule lies along Y).
    Quaternionf GetLocalOrientation() const;

protected:
    ~CapsuleCollider() override;

private:
    void ApplySize();

    float m_Radius;
    float m_Height;
    int m_Direction;
    Vector3f m_Center;
};

class RaycastCollider : public Collider
{
    REGISTER_DERIVED_CLASS(RaycastCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    RaycastCollider(MemoryLabel label, ObjectCreationMode mode);

    // Centre (0, 0, 0), length 1.
    void Reset() override;
    void ResetForNewInstance() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void Create(Rigidbody* ignore) override;
    void ApplyScale() override;
    bool GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out) override;
    void TransformChanged(int mask) override;
    // Moves the static actor itself.
    void SetStaticPose() override;

    // The top of the ray in the game object's space.
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetLength() const { return m_Length; }
    void SetLength(float length);

    // |length| times the world scale's y, at least 0.00001: the kit capsule's height.
    float GetScaledLength() const;
    // The middle of the ray in the game object's space (a negative length puts it above the centre).
    Vector3f GetShapeCenter() const { return m_Center - Vector3f(0, m_Length * 0.5f, 0); }
    // The kit's capsule lies along Y: turned over, it points down the game object's Y.
    static Quaternionf GetLocalOrientation();

protected:
    ~RaycastCollider() override;

private:
    Vector3f m_Center;
    float m_Length;
};
