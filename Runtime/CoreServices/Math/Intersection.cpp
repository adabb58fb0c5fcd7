/*
 * Answers overlap, ray and clipping queries with separating-axis, slab and plane-distance
 * arithmetic. Boxes are centre plus half-size in most tests, while the exit-point test takes
 * minimum and maximum corners. The plane tests share one box-behind-plane check, and the polygon
 * clipper gets its cut points from the segment test. Ray parameters count in multiples of the
 * direction vector, so they are distances only for unit directions.
 */
#include "Runtime/CoreServices/Math/Intersection.h"

// Boxes overlap when, on every axis, their centres are closer than the two half-sizes together.
// Centres 3 apart with extents 1 and 2 merely touch: 3 < 3 is false here, while the inclusive
// version accepts 3 <= 3.
bool IntersectAABBAABB(const AABB& a, const AABB& b)
{
    const Vector3f d = Abs(b.m_Center - a.m_Center);
    const Vector3f e = a.m_Extent + b.m_Extent;
    return d.x < e.x && d.y < e.y && d.z < e.z;
}

// Unlike the strict test, this also accepts two zero-size boxes at the same place.
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    const Vector3f d = Abs(b.m_Center - a.m_Center);
    const Vector3f e = a.m_Extent + b.m_Extent;
    return d.x <= e.x && d.y <= e.y && d.z <= e.z;
}

bool IntersectAABBSphere(const AABB& box, const Sphere& sphere)
{
    // Comparing squares avoids a root. A sphere of radius 0 fails even inside the box, since no
    // squared distance is below 0.
    return CalculateSqrDistance(sphere.center, box) < sphere.radius * sphere.radius;
}

namespace
{
// The box is wholly behind the plane when even its corner furthest along the
// normal is behind it.
inline bool BoxBehindPlane(const AABB& box, const Plane& plane)
{
    const Vector3f& n = plane.normal;
    // Half the length of the box's shadow on the normal; the absolute values pick the furthest
    // corner without trying all eight. For normal (0, 1, 0) through the origin, extent 2 and
    // centre y = -3 give 2 - 3 = -1, so the box is behind.
    const float radius = Abs(n.x) * box.m_Extent.x + Abs(n.y) * box.m_Extent.y + Abs(n.z) * box.m_Extent.z;
    const float distance = Dot(n, box.m_Center) + plane.distance;
    return radius + distance < 0.0f;
}
}

// A true result is conservative: a box outside near an edge or corner of the volume may be behind
// no single plane and still pass.
bool IntersectAABBPlanes(const AABB& box, const Plane* planes, int planeCount)
{
    for (int i = 0; i < planeCount; ++i)
    {
        if (BoxBehindPlane(box, planes[i]))
            return false;
    }
    return true;
}

bool IntersectAABBFrustum(const AABB& box, const Plane planes[6])
{
    return IntersectAABBPlanes(box, planes, 6);
}

bool IntersectAABBPlanesMasked(const AABB& box, const Plane* planes, std::uint32_t mask)
{
    // Stops once no set bits remain, so planes above the highest set bit are not read. Mask 5
    // tests planes 0 and 2; mask 0 returns true.
    for (int i = 0; mask != 0; ++i, mask >>= 1)
    {
        if ((mask & 1u) && BoxBehindPlane(box, planes[i]))
            return false;
    }
    return true;
}

bool TestPlanesAABB(const Plane* planes, int planeCount, const AABB& box)
{
    // Every plane is tested in order, the same as a mask of the lowest
    // planeCount bits, without a mask's limit on the count.
    return IntersectAABBPlanes(box, planes, planeCount);
}

float SmallestDistanceBehindPlanes(const Vector3f& p, const Plane* planes, int planeCount)
{
    float smallest = kInfinity;
    for (int i = 0; i < planeCount; ++i)
    {
        const float d = planes[i].GetDistanceToPoint(p);
        if (d < 0.0f && -d < smallest)
            smallest = -d;
    }
    // Infinity still in place means p was behind no plane. Distances of -3, 2 and -1 would give 1.
    return smallest == kInfinity ? 0.0f : smallest;
}

float TriangleArea(const Vector3f& p, const Vector3f& q, const Vector3f& r)
{
    // The cross product's length is the parallelogram's area, so legs of 3 and 4 at a right angle
    // give 12 / 2 = 6; collinear points give 0.
    return 0.5f * Magnitude(Cross(q - p, r - p));
}

// Intersects the t ranges in which the ray is between each pair of parallel faces. From x = -5
// along +x, a box centred at 0 with extent 1 gives t2 = 4 and t1 = 6, so that slab is entered at 4
// and left at 6.
bool IntersectRayAABB(const Ray& ray, const AABB& box, float& outEnter, float& outExit)
{
    float tEnter = -kInfinity;
    float tExit = kInfinity;
    const Vector3f d = box.m_Center - ray.origin;

    for (int axis = 0; axis < 3; ++axis)
    {
        // A zero direction component gives an infinite inverse: the slab then
        // holds every t when the origin is inside it and none when outside.
        const float inv = 1.0f / ray.direction[axis];
        const float t1 = (d[axis] + box.m_Extent[axis]) * inv;
        const float t2 = (d[axis] - box.m_Extent[axis]) * inv;
        // A negative direction swaps which face is met first, hence the sorting.
        const float nearT = t1 < t2 ? t1 : t2;
        const float farT = t1 < t2 ? t2 : t1;
        if (nearT > tEnter)
            tEnter = nearT;
        if (farT < tExit)
            tExit = farT;
        // The range is empty, or it ends behind the origin. The outputs are written only after all
        // three axes pass.
        if (tExit < tEnter || tExit < 0.0f)
            return false;
    }
    outEnter = tEnter;
    outExit = tExit;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float& tEnter)
{
    float tExit;
    return IntersectRayAABB(ray, box, tEnter, tExit);
}

namespace
{
// One face of the clipping test; false when the ray misses that half-space
// within the current interval.
inline bool ClipRayFace(float denominator, float numerator, float& tEnter, float& tExit)
{
    // The face allows those t with denominator * t <= numerator. A negative denominator means the
    // ray is heading inwards, so the quotient is a lower bound on t; a positive one means it is
    // heading out and gives an upper bound.
    if (denominator < -1e-10f)
    {
        const float t = numerator / denominator;
        if (t > tExit)
            return false;
        if (t > tEnter)
            tEnter = t;
    }
    else if (denominator > 1e-10f)
    {
        const float t = numerator / denominator;
        if (t < tEnter)
            return false;
        if (t < tExit)
            tExit = t;
    }
    else if (numerator < 0.0f)
    {
        // A ray parallel to the face stays on one side of it, and a negative numerator puts it
        // outside.
        return false;
    }
    return true;
}
}

bool RayAABBExitPoint(const Vector3f& direction, const Vector3f& origin, Vector3f& point, const MinMaxAABB& box)
{
    // Starting at 0 restricts the test to the forward half of the line. The six calls narrow this
    // one interval in turn, and the first miss ends the chain with point unwritten.
    float tEnter = 0.0f;
    float tExit = 1e30f;
    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    if (!ClipRayFace(-direction.z, origin.z - lo.z, tEnter, tExit) ||
        !ClipRayFace(direction.z, hi.z - origin.z, tEnter, tExit) ||
        !ClipRayFace(-direction.y, origin.y - lo.y, tEnter, tExit) ||
        !ClipRayFace(direction.y, hi.y - origin.y, tEnter, tExit) ||
        !ClipRayFace(-direction.x, origin.x - lo.x, tEnter, tExit) ||
        !ClipRayFace(direction.x, hi.x - origin.x, tEnter, tExit))
        return false;
    point = origin + direction * tExit;
    return true;
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& k, const Vector3f& l, const Vector3f& m, float& outT)
{
    const Vector3f e1 = l - k;
    const Vector3f e2 = m - k;
    const Vector3f h = Cross(ray.direction, e2);
    const float det = Dot(e1, h);
    // A det near zero means the ray runs along the triangle's plane or the triangle is degenerate.
    // Its sign is ignored, so both sides can be hit.
    if (Abs(det) < 1e-6f)
        return false;

    const float inv = 1.0f / det;
    const Vector3f s = ray.origin - k;
    const float u = Dot(s, h) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;

    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.direction, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;

    const float t = Dot(e2, q) * inv;
    if (t < 0.0f)
        return false;
    outT = t;
    return true;
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& k, const Vector3f& l, const Vector3f& m)
{
    float t;
    return IntersectRayTriangle(ray, k, l, m, t);
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t)
{
    const float den = Dot(ray.direction, plane.normal);
    if (Abs(den) < 1e-6f)
        return false;
    // Solves Dot(normal, origin + t * direction) + distance = 0 for t. From y = 5 straight down to
    // the plane y = 0 this is -5 / -1 = 5.
    t = (-Dot(ray.origin, plane.normal) - plane.distance) / den;
    return t > 0.0f;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point)
{
    const Vector3f delta = p1 - p0;
    const float den = Dot(plane.normal, delta);
    // den is the difference between the end points' plane values, so ends almost equally far from
    // the plane count as parallel.
    if (Abs(den) < 1e-6f)
        return false;
    const float t = (-Dot(p0, plane.normal) - plane.distance) / den;
    if (t < 0.0f || t > 1.0f)
        return false;
    point = p0 + delta * t;
    return true;
}

// Walks the edges and emits what each contributes: its end when both ends are in front, the cut
// when leaving, the cut and then the end when entering. A triangle with plane distances 1, 1, -1
// yields four vertices and two cuts. out must not overlap in, which is read throughout.
bool ClipPolygonByPlane(const Vector3f* in, int inCount, const Plane& plane, Vector3f* out, int& outCount,
                        Vector3f* intersections, int& intersectionCount)
{
    outCount = 0;
    if (inCount < 3)
        return false;

    // A vertex exactly on the plane counts as in front and is kept.
    auto behind = [&plane](const Vector3f& v) { return plane.GetDistanceToPoint(v) < 0.0f; };

    bool currentBehind = behind(in[0]);
    for (int i = 0; i < inCount; ++i)
    {
        const Vector3f& current = in[i];
        const Vector3f& next = in[(i + 1) % inCount];
        const bool nextBehind = behind(next);

        if (!currentBehind && !nextBehind)
        {
            out[outCount++] = next;
        }
        else if (currentBehind != nextBehind)
        {
            Vector3f cut;
            // Fails when the edge is almost parallel to the plane; the cut is then omitted, but an
            // end in front is still emitted below.
            if (IntersectSegmentPlane(current, next, plane, cut))
            {
                out[outCount++] = cut;
                intersections[intersectionCount++] = cut;
            }
            if (!nextBehind)
                out[outCount++] = next;
        }
        currentBehind = nextBehind;
    }
    return outCount > 0;
}
