#pragma once
// CircleCollider2D: a circle (radius, centre in collider space) that becomes one
// b2CircleShape. It stays a circle under any scale: the larger absolute axis
// scale of the transform scales the radius.

#include "Runtime/Physics2D/Colliders/Collider2D.h"

class CircleCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(CircleCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    CircleCollider2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void ResetForNewInstance() override;
    void Create(const Rigidbody2D* ignore) override;

    float GetRadius() const { return m_Radius; }
    // Clamped to 0.0001 .. 1000000; rebuilt only when the collider has fixtures.
    void SetRadius(float radius);
    const Vector2f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector2f& center);

protected:
    ~CircleCollider2D() override;

private:
    float m_Radius;
    Vector2f m_Center;
};
