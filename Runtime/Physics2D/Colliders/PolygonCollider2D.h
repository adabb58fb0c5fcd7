#pragma once
// Polygon colliders: closed paths in collider space (concave, crossing, with
// holes; the odd rule decides what is inside) split into convex Box2D
// polygons of at most 8 points, one fixture per piece.
//
// Polygon2D holds the paths; PolygonColliderBase2D builds fixtures from any
// path source (BuildPolygonShapes, PolygonDecomposition.h); PolygonCollider2D
// stores its own paths, a regular pentagon of radius 1 when new.

#include "Runtime/Physics2D/Colliders/Collider2D.h"

#include <vector>

class Polygon2D
{
public:
    typedef dynamic_array<Vector2f> Path;

    // One path: the square (-1, -1), (-1, 1), (1, 1), (1, -1).
    Polygon2D();

    static const char* GetTypeString() { return "Polygon2D"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void SetPathCount(int count);
    // Index 0 of a polygon without paths first makes one; other indices out of range log and change nothing.
    void SetPath(int index, const Vector2f* points, size_t count);
    void SetPoints(const Vector2f* points, size_t count);
    int GetPathCount() const { return static_cast<int>(m_Paths.size()); }
    const Path& GetPath(int index) const { return m_Paths[index]; }
    int GetTotalPointCount() const;
    // The sprite's outlines around its opaque pixels (holes as paths of their
    // own), moved by offset; no paths for an object that is no sprite.
    void GenerateFromSprite(Object* sprite, const Vector2f& offset, float detail, unsigned char alphaTolerance,
                            bool holeDetection);

private:
    std::vector<Path> m_Paths;
};

class PolygonColliderBase2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(PolygonColliderBase2D, Collider2D)
public:
    PolygonColliderBase2D(MemoryLabel label, ObjectCreationMode mode) : Collider2D(label, mode) {}

    void Create(const Rigidbody2D* ignore) override;
    virtual const Polygon2D& GetPaths() const = 0;

protected:
    ~PolygonColliderBase2D() override = default;
};

class PolygonCollider2D : public PolygonColliderBase2D
{
    REGISTER_DERIVED_CLASS(PolygonCollider2D, PolygonColliderBase2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    PolygonCollider2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void ResetForNewInstance() override;
    const Polygon2D& GetPaths() const override { return m_Poly; }

    // Each change rebuilds the fixtures.
    void SetPoints(const Vector2f* points, size_t count);
    void SetPath(int index, const Vector2f* points, size_t count);
    void SetPathCount(int count);
    // A regular polygon of sides points, scaled and offset; the first point straight above, then clockwise.
    void CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset);

protected:
    ~PolygonCollider2D() override = default;

private:
    static void MakeRegularPolygon(Polygon2D& polygon, int sides, const Vector2f& scale, const Vector2f& offset);

    Polygon2D m_Poly;
};
