/*
 * Keeps a circle's radius and centre and turns them into a single circle fixture. Changes made
 * through the setters reach Box2D by way of Recreate, which destroys the fixtures and calls
 * Create. There the centre goes through the full shape matrix, while the radius takes only the
 * transform's scale, and a circle that ends up out of range gets an error state instead of a
 * fixture.
 */
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/ColliderFitting.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(CircleCollider2D)

namespace
{
constexpr float kMinRadius = 0.0001f;
constexpr float kMaxRadius = 1000000.0f;

float ClampRadius(float radius)
{
    // A radius of -3 becomes 0.0001, whereas NaN or infinity falls back to the default 0.5; clamp
    // alone would let NaN through.
    return IsFinite(radius) ? std::clamp(radius, kMinRadius, kMaxRadius) : 0.5f;
}
} // namespace

CircleCollider2D::CircleCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Radius(0.5f), m_Center(0.0f, 0.0f)
{
}

CircleCollider2D::~CircleCollider2D() = default;

template <class TransferFunction>
void CircleCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Center, "m_Center");
}
IMPLEMENT_OBJECT_SERIALIZE(CircleCollider2D)

void CircleCollider2D::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Center = Vector2f(0.0f, 0.0f);
}

void CircleCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Loaded data may hold any value, so the fields are corrected in place, without a rebuild.
    m_Radius = ClampRadius(m_Radius);
    if (!IsFinite(m_Center.x) || !IsFinite(m_Center.y))
        m_Center = Vector2f(0.0f, 0.0f);
}

void CircleCollider2D::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // A new circle reaches the farther side of what the game object shows.
    Vector2f center, extents;
    if (GetLocalBounds2D(*this, center, extents))
    {
        // Extents are half sizes, so the larger one is already a radius: (0.5, 2) gives 2.
        SetRadius(std::clamp(std::max(extents.x, extents.y), 0.0001f, 1000000.0f));
        SetCenter(center);
        return;
    }
    m_Radius = 0.5f;
    m_Center = Vector2f(0.0f, 0.0f);
}

void CircleCollider2D::SetRadius(float radius)
{
    // Values that are not finite stop here and the old radius stays, so ClampRadius only ever
    // limits the range for this caller.
    if (radius == m_Radius || !IsFinite(radius))
        return;
    m_Radius = ClampRadius(radius);
    // Without fixtures the new radius is just stored, and the next Create reads it.
    if (GetShapeCount() > 0)
        Recreate(true, nullptr);
}

void CircleCollider2D::SetCenter(const Vector2f& center)
{
    if (center == m_Center || !IsFinite(center.x) || !IsFinite(center.y))
        return;
    m_Center = center;
    Recreate(true, nullptr);
}

void CircleCollider2D::Create(const Rigidbody2D* ignore)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    b2Body* body = nullptr;
    Matrix4x4f m;
    GetShapeMatrix(body, m, ignore);
    const Vector2f p(m.Get(0, 0) * m_Center.x + m.Get(0, 1) * m_Center.y + m.Get(0, 3),
                     m.Get(1, 0) * m_Center.x + m.Get(1, 1) * m_Center.y + m.Get(1, 3));
    const Vector3f scale = gameObject->GetTransform().GetLossyScale();
    // Absolute values, because a mirrored axis has a negative scale: radius 0.5 under scale (2,
    // -3) becomes 1.5.
    float radius = m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.y));
    // The negated test also catches NaN, which a plain less-than would let pass.
    if (!(radius > kMinRadius))
        radius = kMinRadius;
    radius = std::min(radius, kMaxRadius);
    // A centre carried out of range (or a circle reaching past 10^6) gets no fixture, as a bad box does.
    if (!IsUsableShapePoint(p) || !IsUsableShapePoint(Vector2f(std::fabs(p.x) + radius, std::fabs(p.y) + radius)))
    {
        // Recreate has cleared the state by the time Create runs, so the error set here describes
        // this attempt.
        SetErrorState(kColliderErrorNoShapes);
        return;
    }
    b2CircleShape shape;
    shape.m_p.Set(p.x, p.y);
    shape.m_radius = radius;
    b2FixtureDef def;
    def.shape = &shape;
    CreateFixtures(def, body, nullptr);
}
