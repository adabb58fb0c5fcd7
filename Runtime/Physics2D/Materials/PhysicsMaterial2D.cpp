/*
 * Stores a friction and a bounciness value and keeps both finite and within 0..kMaxValue. Loaded
 * data is repaired in CheckConsistency and new values pass through the setters; both use ClampOr
 * and differ only in what replaces a non-finite value, the default or the current one.
 */
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"

#include "Runtime/CoreServices/Math/ClampFinite.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>

IMPLEMENT_CLASS(PhysicsMaterial2D)

namespace
{
constexpr float kDefaultFriction = 0.4f;
constexpr float kDefaultBounciness = 0.0f;

float ClampOr(float value, float fallback)
{
    return ClampFinite(value, 0.0f, PhysicsMaterial2D::kMaxValue, fallback);
}
} // namespace

PhysicsMaterial2D::PhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Friction(kDefaultFriction), m_Bounciness(kDefaultBounciness)
{
}

PhysicsMaterial2D::~PhysicsMaterial2D() = default;

template <class TransferFunction>
void PhysicsMaterial2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The stored keys lack the members' m_ prefix; changing them would orphan existing data.
    transfer.Transfer(m_Friction, "friction", kMetaFlagClassBit11);
    transfer.Transfer(m_Bounciness, "bounciness", kMetaFlagClassBit11);
}
IMPLEMENT_OBJECT_SERIALIZE(PhysicsMaterial2D)

void PhysicsMaterial2D::Reset()
{
    Super::Reset();
    m_Friction = kDefaultFriction;
    m_Bounciness = kDefaultBounciness;
}

void PhysicsMaterial2D::CheckConsistency()
{
    Super::CheckConsistency();
    // A damaged file's NaN would pass a clamp: it takes the default instead.
    m_Friction = ClampOr(m_Friction, kDefaultFriction);
    m_Bounciness = ClampOr(m_Bounciness, kDefaultBounciness);
}

void PhysicsMaterial2D::SetFriction(float friction)
{
    m_Friction = ClampOr(friction, m_Friction);
}

void PhysicsMaterial2D::SetBounciness(float bounciness)
{
    // Shares friction's range, so bounciness is not held to 1: 1.5 stays 1.5, -0.5 becomes 0 and
    // NaN leaves the old value.
    m_Bounciness = ClampOr(bounciness, m_Bounciness);
}
