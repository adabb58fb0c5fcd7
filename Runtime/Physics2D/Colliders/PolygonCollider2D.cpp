/*
 * Stores closed paths, fills them from point arrays, sprite outlines or regular polygons, and
 * turns them into convex fixtures. The setters of PolygonCollider2D edit m_Poly and then call
 * Recreate. Create reads the paths through GetPaths, gets the body and matrix from GetShapeMatrix,
 * lets BuildPolygonShapes cut the paths into pieces and passes these to CreateFixtures. Reset and
 * ResetForNewInstance write the paths without calling Recreate themselves.
 */
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Physics2D/Colliders/ColliderFitting.h"
#include "Runtime/Physics2D/Colliders/PolygonDecomposition.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(PolygonCollider2D)

// ---- Polygon2D.

Polygon2D::Polygon2D()
{
    const Vector2f square[] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    SetPoints(square, 4);
}

template <class TransferFunction>
void Polygon2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Paths, "m_Paths");
}

void Polygon2D::SetPathCount(int count)
{
    // Growing adds empty paths and shrinking drops the last ones; the paths that remain keep their
    // points. A negative count acts as 0.
    m_Paths.resize(count < 0 ? 0 : static_cast<size_t>(count), Path(kMemDynamicArray));
}

void Polygon2D::SetPath(int index, const Vector2f* points, size_t count)
{
    if (index == 0 && m_Paths.empty())
        SetPathCount(1);
    if (index < 0 || index >= GetPathCount())
    {
        ErrorString("Failed setting path. Index is out of bounds.");
        return;
    }
    Path& path = m_Paths[index];
    path.clear();
    // Null points or a zero count leave the path in place but empty, so the indices of the other
    // paths do not move.
    if (points && count)
        path.assign(points, points + count);
}

void Polygon2D::SetPoints(const Vector2f* points, size_t count)
{
    SetPathCount(1);
    SetPath(0, points, count);
}

int Polygon2D::GetTotalPointCount() const
{
    int total = 0;
    for (const Path& path : m_Paths)
        total += static_cast<int>(path.size());
    return total;
}

void Polygon2D::GenerateFromSprite(Object* object, const Vector2f& offset, float detail, unsigned char alphaTolerance,
                                   bool holeDetection)
{
    m_Paths.clear();
    Sprite* sprite = dynamic_cast<Sprite*>(object);
    if (!sprite)
        return;
    std::vector<std::vector<Vector2f>> outlines;
    sprite->GenerateOutline(detail, alphaTolerance, holeDetection, outlines);
    for (std::vector<Vector2f>& outline : outlines)
    {
        if (outline.empty())
            continue;
        Path path;
        path.reserve(outline.size());
        for (const Vector2f& point : outline)
            path.push_back(Vector2f(point.x + offset.x, point.y + offset.y));
        m_Paths.push_back(std::move(path));
    }
}

// ---- PolygonColliderBase2D.

void PolygonColliderBase2D::Create(const Rigidbody2D* ignore)
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    const Polygon2D& paths = GetPaths();
    // Path 0 decides whether a build is tried: with fewer than 3 points there, the later paths are
    // not looked at and the error state keeps its value.
    if (paths.GetPathCount() == 0 || paths.GetPath(0).size() < 3)
        return;
    b2Body* body = nullptr;
    Matrix4x4f m;
    GetShapeMatrix(body, m, ignore);
    std::vector<b2PolygonShape> shapes = BuildPolygonShapes(paths, m, this);
    if (shapes.empty())
    {
        // Replaces the kColliderErrorRemovedShapes that dropped pieces may have set during the
        // build: here no piece is left at all.
        SetErrorState(kColliderErrorNoShapes);
        return;
    }
    // The list points into shapes, so shapes must not grow or go away before CreateFixtures
    // returns.
    dynamic_array<b2Shape*> list(kMemTempAlloc);
    list.reserve(shapes.size());
    for (b2PolygonShape& shape : shapes)
        list.push_back(&shape);
    b2FixtureDef def;
    CreateFixtures(def, body, &list);
}

// ---- PolygonCollider2D.

PolygonCollider2D::PolygonCollider2D(MemoryLabel label, ObjectCreationMode mode) : PolygonColliderBase2D(label, mode)
{
    MakeRegularPolygon(m_Poly, 5, Vector2f(1, 1), Vector2f(0, 0));
}

template <class TransferFunction>
void PolygonCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Poly, "m_Poly");
}
IMPLEMENT_OBJECT_SERIALIZE(PolygonCollider2D)

void PolygonCollider2D::Reset()
{
    Super::Reset();
    MakeRegularPolygon(m_Poly, 5, Vector2f(1, 1), Vector2f(0, 0));
}

void PolygonCollider2D::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // A sprite's own outline, holes included, where the game object shows one.
    if (GameObject* gameObject = GetGameObjectPtr())
        if (SpriteRenderer* renderer = gameObject->QueryComponent<SpriteRenderer>())
            if (Sprite* sprite = renderer->GetSprite())
            {
                // GenerateFromSprite empties m_Poly before it looks for outlines; if none come
                // back, the pentagon code below fills it again.
                m_Poly.GenerateFromSprite(sprite, Vector2f(0, 0), 0.25f, 200, true);
                if (m_Poly.GetPathCount() > 0)
                    return;
            }
    // Else the pentagon around what it shows, or the unit one.
    Vector2f center, extents;
    if (GetLocalBounds2D(*this, center, extents))
    {
        // The larger half size sets the circle: extents (2, 0.5) put the five points at distance 2
        // from center. Extents of zero fall back to radius 1.
        float radius = std::max(extents.x, extents.y);
        if (!(radius > 0.0f))
            radius = 1.0f;
        MakeRegularPolygon(m_Poly, 5, Vector2f(radius, radius), center);
        return;
    }
    MakeRegularPolygon(m_Poly, 5, Vector2f(1, 1), Vector2f(0, 0));
}

void PolygonCollider2D::MakeRegularPolygon(Polygon2D& polygon, int sides, const Vector2f& scale,
                                           const Vector2f& offset)
{
    if (sides < 3)
        return;
    const float step = 6.2831855f / static_cast<float>(sides);
    std::vector<Vector2f> points(static_cast<size_t>(sides));
    float angle = 0.0f;
    for (int i = 0; i < sides; ++i)
    {
        // Sine for x and cosine for y start at the top and turn to the right: with 5 sides, unit
        // scale and no offset, step is about 1.257 and the first two points are (0, 1) and about
        // (0.951, 0.309).
        points[i] = Vector2f(std::sin(angle) * scale.x + offset.x, std::cos(angle) * scale.y + offset.y);
        angle += step;
    }
    polygon.SetPathCount(1);
    polygon.SetPath(0, points.data(), points.size());
}

void PolygonCollider2D::SetPoints(const Vector2f* points, size_t count)
{
    m_Poly.SetPoints(points, count);
    Recreate(true, nullptr);
}

void PolygonCollider2D::SetPath(int index, const Vector2f* points, size_t count)
{
    // An index that SetPath refuses still leads to Recreate, with the paths unchanged.
    m_Poly.SetPath(index, points, count);
    Recreate(true, nullptr);
}

void PolygonCollider2D::SetPathCount(int count)
{
    m_Poly.SetPathCount(count);
    Recreate(true, nullptr);
}

void PolygonCollider2D::CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset)
{
    // Fewer than 3 sides leave m_Poly as it was; otherwise one path replaces all it held.
    MakeRegularPolygon(m_Poly, sides, scale, offset);
    Recreate(true, nullptr);
}
