/*
 * Grows, transforms and measures boxes. Growing a box or collecting transformed corners goes
 * through MinMaxAABB and back, because a minimum and maximum can take in one point at a time.
 * Rotations treat the parts separately: the centre moves as a point, the half-sizes go through
 * absolute matrix rows. The distance functions share one per-axis helper.
 */
#include "Runtime/CoreServices/Math/AABB.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"

void AABB::Encapsulate(const Vector3f& p)
{
    // The centre shifts too: on x, centre 0 and extent 1 taking in 3 become -1..3, so centre 1 and
    // extent 2.
    MinMaxAABB box(*this);
    box.Encapsulate(p);
    FromMinMaxAABB(box);
}

bool AABB::IsInside(const Vector3f& p) const
{
    const Vector3f lo = GetMin();
    const Vector3f hi = GetMax();
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

void AABB::GetCorners(Vector3f corners[8]) const
{
    // The numbering differs from MinMaxAABB::GetCorners: 2 and 3 are swapped, as are 6 and 7.
    for (int i = 0; i < 8; ++i)
    {
        corners[i] = Vector3f(m_Center.x + ((i & 1) ? m_Extent.x : -m_Extent.x),
                              m_Center.y + ((i & 2) ? m_Extent.y : -m_Extent.y),
                              m_Center.z + ((i & 4) ? m_Extent.z : -m_Extent.z));
    }
}

void MinMaxAABB::GetCorners(Vector3f corners[8]) const
{
    const Vector3f& lo = m_Min;
    const Vector3f& hi = m_Max;
    corners[0] = Vector3f(lo.x, lo.y, lo.z);
    corners[1] = Vector3f(hi.x, lo.y, lo.z);
    corners[2] = Vector3f(hi.x, hi.y, lo.z);
    corners[3] = Vector3f(lo.x, hi.y, lo.z);
    corners[4] = Vector3f(lo.x, lo.y, hi.z);
    corners[5] = Vector3f(hi.x, lo.y, hi.z);
    corners[6] = Vector3f(hi.x, hi.y, hi.z);
    corners[7] = Vector3f(lo.x, hi.y, hi.z);
}

void CombineMinMaxAABB(MinMaxAABB& out, const MinMaxAABB& a, const MinMaxAABB& b)
{
    // This clears out before the inputs are read, so out must not be the same object as a or b.
    out.Init();
    if (a.IsValid())
        out = a;
    // An empty b must be skipped: its inverted infinite corners would stretch out over all space.
    if (b.IsValid())
    {
        out.Encapsulate(b.m_Max);
        out.Encapsulate(b.m_Min);
    }
}

Vector3f RotateExtents(const Vector3f& extent, const Matrix3x3f& m)
{
    // The absolute values select the corner reaching farthest along each output axis. A 45 degree
    // turn about z takes extent (1, 1, 0) to 0.707 + 0.707 = 1.414 on x.
    Vector3f result;
    for (int r = 0; r < 3; ++r)
        result[r] = Abs(m.Get(r, 0) * extent.x) + Abs(m.Get(r, 1) * extent.y) + Abs(m.Get(r, 2) * extent.z);
    return result;
}

Vector3f RotateExtentsByMatrix4x4(const Vector3f& extent, const Matrix4x4f& m)
{
    Vector3f result;
    for (int r = 0; r < 3; ++r)
        result[r] = Abs(m.Get(r, 0) * extent.x) + Abs(m.Get(r, 1) * extent.y) + Abs(m.Get(r, 2) * extent.z);
    return result;
}

AABB TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation)
{
    Matrix3x3f m;
    QuaternionToMatrix3x3(rotation, m);
    return AABB(m.MultiplyVector3(box.m_Center) + position, RotateExtents(box.m_Extent, m));
}

AABB InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation)
{
    Matrix3x3f m;
    // The conjugate is the inverse only for a unit quaternion. The position comes off before the
    // turn, the reverse of TransformAABB's order.
    QuaternionToMatrix3x3(Conjugate(rotation), m);
    return AABB(m.MultiplyVector3(box.m_Center - position), RotateExtents(box.m_Extent, m));
}

AABB TransformAABBByMatrix(const AABB& box, const Matrix4x4f& m)
{
    return AABB(m.MultiplyPoint3(box.m_Center), RotateExtentsByMatrix4x4(box.m_Extent, m));
}

AABB TransformAABBByCorners(const AABB& box, const Matrix4x4f& m)
{
    Vector3f corners[8];
    box.GetCorners(corners);
    MinMaxAABB result;
    for (const Vector3f& corner : corners)
        result.Encapsulate(m.MultiplyPoint3(corner));
    return AABB(result);
}

namespace
{
// d is the offset from the centre, e the half-size: 3 against 1 gives 4, and 0.5 against 1 gives
// 0.
inline float AxisSqrExcess(float d, float e)
{
    if (d < -e)
        return Sqr(d + e);
    if (d > e)
        return Sqr(d - e);
    return 0.0f;
}
}

float CalculateSqrDistance(const Vector3f& p, const AABB& box)
{
    const Vector3f d = p - box.m_Center;
    return AxisSqrExcess(d.x, box.m_Extent.x) + AxisSqrExcess(d.y, box.m_Extent.y) + AxisSqrExcess(d.z, box.m_Extent.z);
}

void CalculateClosestPointAndSqrDistance(const Vector3f& p, const AABB& box, Vector3f& outPoint, float& outSqrDistance)
{
    outSqrDistance = CalculateSqrDistance(p, box);
    // Within the extents each axis adds exactly 0.0f, so an exact comparison is enough.
    if (outSqrDistance == 0.0f)
    {
        outPoint = p;
        return;
    }
    const Vector3f lo = box.GetMin();
    const Vector3f hi = box.GetMax();
    for (int i = 0; i < 3; ++i)
        outPoint[i] = p[i] < lo[i] ? lo[i] : (p[i] > hi[i] ? hi[i] : p[i]);
}
