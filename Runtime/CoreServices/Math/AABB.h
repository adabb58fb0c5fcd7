#pragma once
#include <cstddef>

#include "Runtime/CoreServices/Math/Vector3f.h"

class Matrix3x3f;
class Matrix4x4f;
struct Quaternionf;
class MinMaxAABB;

// Axis-aligned box as centre and half-size per axis ("m_Center", "m_Extent").
// Extents are not negative for a real box.
class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    // Serialized as "AABB": "m_Center", "m_Extent" ("Vector3f").
    static const char* GetTypeString() { return "AABB"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 24; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center");
        transfer.Transfer(m_Extent, "m_Extent");
    }

    constexpr AABB() = default;
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    explicit AABB(const MinMaxAABB& box) { FromMinMaxAABB(box); }

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }
    void SetCenterAndExtent(const Vector3f& center, const Vector3f& extent)
    {
        m_Center = center;
        m_Extent = extent;
    }

    // centre = (min + max) / 2, extent = (max - min) / 2.
    AABB& FromMinMaxAABB(const MinMaxAABB& box);

    // Grows the box to hold p. A box of zero centre and extent grows from the origin.
    void Encapsulate(const Vector3f& p);

    // Inclusive: points on the faces are inside.
    bool IsInside(const Vector3f& p) const;

    // Corner i lies on the + side of x when bit 0 is set, of y for bit 1, of z for bit 2.
    void GetCorners(Vector3f corners[8]) const;

    bool operator==(const AABB& b) const { return m_Center == b.m_Center && m_Extent == b.m_Extent; }
    bool operator!=(const AABB& b) const { return !(*this == b); }
};

// Axis-aligned box as two corners. Empty is minimum = (+inf, +inf, +inf) and
// maximum = (-inf, -inf, -inf), which any Encapsulate replaces; a default box is empty.
class MinMaxAABB
{
public:
    Vector3f m_Min = Vector3f::infinityVec;
    Vector3f m_Max = Vector3f(-kInfinity, -kInfinity, -kInfinity);

    constexpr MinMaxAABB() = default;
    constexpr MinMaxAABB(const Vector3f& minimum, const Vector3f& maximum) : m_Min(minimum), m_Max(maximum) {}
    explicit MinMaxAABB(const AABB& box) { FromAABB(box); }

    void Init()
    {
        m_Min = Vector3f::infinityVec;
        m_Max = Vector3f(-kInfinity, -kInfinity, -kInfinity);
    }

    MinMaxAABB& FromAABB(const AABB& box)
    {
        m_Min = box.m_Center - box.m_Extent;
        m_Max = box.m_Center + box.m_Extent;
        return *this;
    }

    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }
    Vector3f GetCenter() const { return (m_Min + m_Max) * 0.5f; }
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }

    void Encapsulate(const Vector3f& p)
    {
        m_Min = MinPerComponent(m_Min, p);
        m_Max = MaxPerComponent(m_Max, p);
    }

    // The box's two extreme corners, maximum first.
    void Encapsulate(const AABB& box)
    {
        Encapsulate(box.m_Center + box.m_Extent);
        Encapsulate(box.m_Center - box.m_Extent);
    }

    // False only while the box is still exactly the empty sentinel on a side.
    bool IsValid() const
    {
        return !(m_Min == Vector3f::infinityVec || m_Max == Vector3f(-kInfinity, -kInfinity, -kInfinity));
    }

    // Two rings of four: the min-z ring (min x min y, max x min y, max x max y,
    // min x max y), then the same at max z.
    void GetCorners(Vector3f corners[8]) const;
};

inline AABB& AABB::FromMinMaxAABB(const MinMaxAABB& box)
{
    m_Center = (box.m_Min + box.m_Max) * 0.5f;
    m_Extent = (box.m_Max - box.m_Min) * 0.5f;
    return *this;
}

// out starts empty, takes a when a is valid, then b's corners when b is valid.
void CombineMinMaxAABB(MinMaxAABB& out, const MinMaxAABB& a, const MinMaxAABB& b);

// Half-sizes of the box around an extent turned by m: per row, the sum of |m(r, c) * e[c]|.
Vector3f RotateExtents(const Vector3f& extent, const Matrix3x3f& m);
Vector3f RotateExtentsByMatrix4x4(const Vector3f& extent, const Matrix4x4f& m);

// The box around box turned by rotation and moved by position.
AABB TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation);
// The box around box taken into the frame of position and rotation.
AABB InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation);
// Centre through m as a point (no divide), extent through |upper 3x3|.
AABB TransformAABBByMatrix(const AABB& box, const Matrix4x4f& m);
// The box around the eight corners transformed as points (no divide).
AABB TransformAABBByCorners(const AABB& box, const Matrix4x4f& m);

// Squared distance from p to the box; 0 on and inside it.
float CalculateSqrDistance(const Vector3f& p, const AABB& box);
// As CalculateSqrDistance; also the box point nearest to p (p itself when inside).
void CalculateClosestPointAndSqrDistance(const Vector3f& p, const AABB& box, Vector3f& outPoint, float& outSqrDistance);
