/*
 * Keeps an open strip of points in collider space and turns it into a chain shape on the body that
 * GetShapeMatrix picks. SetPoints replaces the points and then calls Recreate. Create carries each
 * point into the body's space, drops those too close to the last one kept, and hands the chain to
 * CreateFixtures. Points that cannot be used, or too few of them, end Create with
 * kColliderErrorNoShapes before a fixture is made.
 */
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/ColliderFitting.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(EdgeCollider2D)

namespace
{
// Slightly above twice the square of Box2D's linear slop: every segment is longer than Box2D's minimum.
constexpr float kWeldDistanceSquared = 0.00005025f;
} // namespace

EdgeCollider2D::EdgeCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Points(kMemDynamicArray)
{
}

EdgeCollider2D::~EdgeCollider2D() = default;

template <class TransferFunction>
void EdgeCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points");
}
IMPLEMENT_OBJECT_SERIALIZE(EdgeCollider2D)

void EdgeCollider2D::Reset()
{
    Super::Reset();
    m_Points.clear_dealloc();
    m_Points.push_back(Vector2f(-0.5f, 0.0f));
    m_Points.push_back(Vector2f(0.5f, 0.0f));
}

void EdgeCollider2D::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // A new edge spans what the game object shows, across its middle; one
    // too narrow to span keeps its two default points.
    Vector2f center, extents;
    if (!GetLocalBounds2D(*this, center, extents) || extents.x < 0.00005025f)
        return;
    // Center (1, 2) with extents (3, 1) gives y = (3 + 1) * 0.5 = 2 and the points (-2, 2) and (4,
    // 2).
    const float y = ((center.y + extents.y) + (center.y - extents.y)) * 0.5f;
    const Vector2f points[2] = {Vector2f(center.x - extents.x, y), Vector2f(center.x + extents.x, y)};
    SetPoints(points, 2);
}

bool EdgeCollider2D::SetPoints(const Vector2f* points, size_t count)
{
    if (!points || count < 2)
        return false;
    m_Points.clear_dealloc();
    m_Points.assign(points, points + count);
    Recreate(true, nullptr);
    return true;
}

void EdgeCollider2D::Create(const Rigidbody2D* ignore)
{
    const GameObject* gameObject = GetGameObjectPtr();
    // An inactive object is no error: the error state keeps its value.
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    if (m_Points.size() < 2)
    {
        SetErrorState(kColliderErrorNoShapes);
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f m;
    GetShapeMatrix(body, m, ignore);
    dynamic_array<b2Vec2> taken(kMemTempAlloc);
    taken.reserve(m_Points.size());
    for (const Vector2f& point : m_Points)
    {
        // The point counts as z = 0, so the matrix's third column plays no part.
        const Vector2f p(m.Get(0, 0) * point.x + m.Get(0, 1) * point.y + m.Get(0, 3),
                         m.Get(1, 0) * point.x + m.Get(1, 1) * point.y + m.Get(1, 3));
        // A point Box2D cannot use fails the whole build, as a polygon path's does.
        if (!IsUsableShapePoint(p))
        {
            SetErrorState(kColliderErrorNoShapes);
            return;
        }
        // The distance is taken from the last point kept, not the last one read, so small steps
        // add up: x = 0, 0.005, 0.01 drops the middle point (0.000025) and keeps the third
        // (0.0001).
        if (taken.empty() || b2DistanceSquared(taken.back(), b2Vec2(p.x, p.y)) > kWeldDistanceSquared)
            taken.push_back(b2Vec2(p.x, p.y));
    }
    if (taken.size() < 2)
    {
        SetErrorState(kColliderErrorNoShapes);
        return;
    }
    for (size_t i = 1; i < taken.size(); ++i)
    {
        if (b2DistanceSquared(taken[i - 1], taken[i]) < kWeldDistanceSquared)
        {
            SetErrorState(kColliderErrorNoShapes);
            return;
        }
    }
    b2ChainShape chain;
    chain.m_radius = b2_polygonRadius;
    // The ends have no neighbours: the ghost vertices continue each end segment straight on.
    const b2Vec2 before = taken[0] + (taken[0] - taken[1]);
    // Points (0, 0) and (2, 1) give before = (-2, -1) and after = (4, 2).
    const b2Vec2 after = taken.back() + (taken.back() - taken[taken.size() - 2]);
    chain.CreateChain(taken.data(), static_cast<int>(taken.size()), before, after);
    chain.m_twoSided = true;
    // The list borrows the local chain, so both must live until CreateFixtures returns.
    dynamic_array<b2Shape*> shapes(kMemTempAlloc);
    shapes.push_back(&chain);
    b2FixtureDef def;
    CreateFixtures(def, body, &shapes);
}
