#pragma once
// EdgeCollider2D: an open line strip (points in collider space) that becomes
// one two-sided Box2D chain, one fixture whose children are the segments. It
// has no inside: ground lines and thin walls. Points that the transform
// carries closer than a segment Box2D accepts are welded away; fewer than two
// left (or any not finite or beyond 10^6) give no fixture and error state 1.

#include "Runtime/Physics2D/Colliders/Collider2D.h"

class EdgeCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(EdgeCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    EdgeCollider2D(MemoryLabel label, ObjectCreationMode mode);

    // The defaults only: the fixtures stay until the next rebuild.
    void Reset() override;
    void ResetForNewInstance() override;
    void Create(const Rigidbody2D* ignore) override;

    // Fewer than 2 points: false, nothing changes. Else every call rebuilds.
    bool SetPoints(const Vector2f* points, size_t count);
    const dynamic_array<Vector2f>& GetPoints() const { return m_Points; }
    int GetPointCount() const { return static_cast<int>(m_Points.size()); }
    int GetEdgeCount() const { return static_cast<int>(m_Points.size()) - 1; }

protected:
    ~EdgeCollider2D() override;

private:
    dynamic_array<Vector2f> m_Points;
};
