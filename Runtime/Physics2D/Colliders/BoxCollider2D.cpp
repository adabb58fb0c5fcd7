/*
 * Keeps a box's size and centre and turns them into a polygon fixture. The setters and the
 * load-time check hold the values in range; a setter that changes something calls Recreate, which
 * drops the old fixtures and comes back to Create here. Create carries the four corners into the
 * space of the body chosen by GetShapeMatrix, checks them, and leaves the fixture itself to the
 * base class.
 */
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/ColliderFitting.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(BoxCollider2D)

namespace
{
constexpr float kMinSize = 0.0001f;

float AtLeastMinimum(float value)
{
    // Negative sizes and NaN both fail the comparison and become the minimum.
    return value > kMinSize ? value : kMinSize;
}

bool IsFiniteVector(const Vector2f& v)
{
    return IsFinite(v.x) && IsFinite(v.y);
}
} // namespace

BoxCollider2D::BoxCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Size(1.0f, 1.0f), m_Center(0.0f, 0.0f)
{
}

BoxCollider2D::~BoxCollider2D() = default;

template <class TransferFunction>
void BoxCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
}
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider2D)

void BoxCollider2D::Reset()
{
    Super::Reset();
    m_Size = Vector2f(1.0f, 1.0f);
    m_Center = Vector2f(0.0f, 0.0f);
}

void BoxCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // One bad component resets the whole size to 1 by 1, while finite values are raised one by
    // one: (2, -3) becomes (2, 0.0001). No fixture is rebuilt here.
    if (!IsFiniteVector(m_Size))
        m_Size = Vector2f(1.0f, 1.0f);
    else
        m_Size = Vector2f(AtLeastMinimum(m_Size.x), AtLeastMinimum(m_Size.y));
    if (!IsFiniteVector(m_Center))
        m_Center = Vector2f(0.0f, 0.0f);
}

void BoxCollider2D::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // A new box covers what the game object shows.
    Vector2f center, extents;
    if (GetLocalBounds2D(*this, center, extents))
    {
        // Extents are half sizes: (0.5, 1) gives a size of (1, 2).
        SetSize(Vector2f(extents.x * 2.0f, extents.y * 2.0f));
        SetCenter(center);
        return;
    }
    m_Size = Vector2f(1.0f, 1.0f);
    m_Center = Vector2f(0.0f, 0.0f);
}

void BoxCollider2D::SetSize(const Vector2f& size)
{
    if (size == m_Size)
        return;
    // NaN compares false: it becomes the minimum.
    m_Size = Vector2f(AtLeastMinimum(size.x), AtLeastMinimum(size.y));
    Recreate(true, nullptr);
}

void BoxCollider2D::SetCenter(const Vector2f& center)
{
    // A centre that is not finite is ignored and the old one stays, unlike a bad size, which is
    // replaced.
    if (center == m_Center || !IsFiniteVector(center))
        return;
    m_Center = center;
    Recreate(true, nullptr);
}

void BoxCollider2D::Create(const Rigidbody2D* ignore)
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    b2Body* body = nullptr;
    Matrix4x4f m;
    GetShapeMatrix(body, m, ignore);
    const Vector2f h = m_Size * 0.5f;
    const Vector2f c = m_Center;
    // Counter-clockwise from the lower left: size (2, 1) around the origin gives (-1, -0.5), (1,
    // -0.5), (1, 0.5), (-1, 0.5).
    const Vector2f local[4] = {{c.x - h.x, c.y - h.y}, {c.x + h.x, c.y - h.y}, {c.x + h.x, c.y + h.y}, {c.x - h.x, c.y + h.y}};
    Vector2f corners[4];
    b2Vec2 vertices[4];
    for (int i = 0; i < 4; ++i)
    {
        // The corners have z = 0, so the matrix's third column drops out; its fourth adds the
        // offset.
        corners[i] = Vector2f(m.Get(0, 0) * local[i].x + m.Get(0, 1) * local[i].y + m.Get(0, 3),
                              m.Get(1, 0) * local[i].x + m.Get(1, 1) * local[i].y + m.Get(1, 3));
        vertices[i].Set(corners[i].x, corners[i].y);
    }
    bool usable = true;
    for (const Vector2f& corner : corners)
        usable = usable && IsUsableShapePoint(corner);
    // Tested before Set, which asserts on degenerate polygons.
    if (!usable || !IsValidPolygonShape(corners, 4))
    {
        SetErrorState(kColliderErrorNoShapes);
        return;
    }
    b2PolygonShape shape;
    shape.m_radius = b2_polygonRadius;
    shape.Set(vertices, 4);
    b2FixtureDef def;
    def.shape = &shape;
    // Box2D clones the shape when it makes the fixture, so a local one is enough.
    CreateFixtures(def, body, nullptr);
}
