#pragma once
// BoxCollider2D: a rectangle (size, centre in collider space) that becomes one
// four-point b2PolygonShape through the shape matrix. Corners that Box2D would
// refuse (a box thinner than 0.05 after scaling) give no fixture and error
// state 1.

#include "Runtime/Physics2D/Colliders/Collider2D.h"

class BoxCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(BoxCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void ResetForNewInstance() override;
    void Create(const Rigidbody2D* ignore) override;

    const Vector2f& GetSize() const { return m_Size; }
    // Each component at least 0.0001 (NaN too); the same size again rebuilds nothing.
    void SetSize(const Vector2f& size);
    const Vector2f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector2f& center);

protected:
    ~BoxCollider2D() override;

private:
    Vector2f m_Size;
    Vector2f m_Center;
};
