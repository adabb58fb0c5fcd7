#pragma once
// PhysicsMaterial2D: the friction and bounciness that colliders give their
// fixtures (or the settings' default material's, when they have none).
// Fixtures that exist keep their values until their collider rebuilds them.

#include "Runtime/ObjectModel/Names/NamedObject.h"

class PhysicsMaterial2D : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicsMaterial2D, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr float kMaxValue = 100000.0f;

    PhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;

    float GetFriction() const { return m_Friction; }
    // Clamped to 0..100000; not finite keeps the value.
    void SetFriction(float friction);
    float GetBounciness() const { return m_Bounciness; }
    void SetBounciness(float bounciness);

protected:
    ~PhysicsMaterial2D() override;

private:
    float m_Friction;
    float m_Bounciness;
};
