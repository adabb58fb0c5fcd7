/*
 * Turns projection matrices into frustum planes and corners, then fits spheres, point sets and
 * screen bounds to the volume they enclose. The corner array is the common currency: entry i on
 * the near ring and entry i + 4 on the far ring are the two ends of one side edge, and slicing,
 * sphere fitting and box clipping index it on that basis. Both clipping functions pass polygons
 * through ClipPolygonByPlane and must size its output buffers beforehand. Nothing is kept between
 * calls.
 */
#include "Runtime/CoreServices/Math/FrustumGeometry.h"

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

void ExtractProjectionPlanes(const Matrix4x4f& m, Plane planes[6])
{
    const Vector4f row0 = m.GetRow(0);
    const Vector4f row1 = m.GetRow(1);
    const Vector4f row2 = m.GetRow(2);
    const Vector4f row3 = m.GetRow(3);
    // A point is inside the clip volume while -w <= x <= w, and likewise for y and z. Since w + x
    // is the dot product of row3 + row0 with the point, each sum or difference is already a plane
    // whose positive side is inside.
    const Vector4f sums[6] = {row3 + row0, row3 - row0, row3 + row1, row3 - row1, row3 + row2, row3 - row2};
    for (int i = 0; i < 6; ++i)
    {
        planes[i].Set(sums[i].x, sums[i].y, sums[i].z, sums[i].w);
        // Scaling to a unit normal leaves the side tests unchanged but makes plane values real
        // distances, which can then be compared between planes.
        NormalizePlane(planes[i]);
    }
}

namespace
{
// The order is fixed by its users: slices pair i with i + 4, and kFaces walks around each side by
// these indices.
const Vector3f kClipCubeCorners[8] = {
    Vector3f(-1, -1, -1), Vector3f(1, -1, -1), Vector3f(1, 1, -1), Vector3f(-1, 1, -1),
    Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1)};
}

bool GetFrustumCornersFromMatrix(const Matrix4x4f& clipToWorld, Vector3f corners[8])
{
    // Every corner counts: a corner at infinity left as (0, 0, 0) must not pass
    // for a real one because a later corner succeeded.
    bool success = true;
    for (int i = 0; i < 8; ++i)
    {
        // The loop goes on after a failure, so the remaining corners are still filled in.
        if (!clipToWorld.PerspectiveMultiplyPoint3(kClipCubeCorners[i], corners[i]))
            success = false;
    }
    return success;
}

// Blends linearly along each side edge. With near z = 1, far z = 101 and f0 = 0.25, the new near
// ring lies at 101 * 0.25 + 1 * 0.75 = 26. out must not be the corners array, because out[i] is
// written before corners[i] is read again for the far ring.
void GetFrustumSliceCorners(const Vector3f corners[8], float f0, float f1, Vector3f out[8])
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = corners[i + 4] * f0 + corners[i] * (1.0f - f0);
        out[i + 4] = corners[i + 4] * f1 + corners[i] * (1.0f - f1);
    }
}

void GetPyramidPoints(float distance, float divisor, const Matrix4x4f& m, Vector3f out[5])
{
    // distance 10 with divisor 2 gives s = 5, so a base from -5 to 5 at z = 10. The divisor must
    // not be zero.
    const float s = distance / divisor;
    out[0] = m.GetPosition();
    out[1] = m.MultiplyPoint3(Vector3f(-s, -s, distance));
    out[2] = m.MultiplyPoint3(Vector3f(s, -s, distance));
    out[3] = m.MultiplyPoint3(Vector3f(s, s, distance));
    out[4] = m.MultiplyPoint3(Vector3f(-s, s, distance));
}

namespace
{
// Takes a-b as the diameter and accepts it when p and q are no further from the midpoint than a
// is. Squared lengths suffice for the test, so the root is taken only on success; center and
// radius stay untouched otherwise.
bool DiameterSphereHolds(const Vector3f& a, const Vector3f& b, const Vector3f& p, const Vector3f& q, Vector3f& center, float& radius)
{
    const Vector3f c = (a + b) * 0.5f;
    const float sqrRadius = SqrMagnitude(a - c);
    if (SqrMagnitude(p - c) <= sqrRadius && SqrMagnitude(q - c) <= sqrRadius)
    {
        center = c;
        radius = std::sqrt(sqrRadius);
        return true;
    }
    return false;
}
}

void BoundingSphereOfFrustumSlice(const Vector3f corners[8], Vector3f& center, float& radius)
{
    const Vector3f& c0 = corners[0];
    const Vector3f& c3 = corners[3];
    const Vector3f& c5 = corners[5];
    const Vector3f& c7 = corners[7];
    // c5 and c7 are opposite corners of the far ring. In a slice symmetric about its axis their
    // midpoint lies on that axis, so the near corners are all equally far from it and testing two
    // of them settles the ring.
    if (DiameterSphereHolds(c5, c7, c0, c3, center, radius))
        return;
    if (DiameterSphereHolds(c0, c3, c5, c7, center, radius))
        return;
    const Vector3f points[4] = {c0, c3, c5, c7};
    // The result can be ignored because a sphere is written even when the four points are
    // coplanar.
    SphereThroughFourPoints(points, center, radius);
}

// Every point on the sphere satisfies s = 2*cx*x + 2*cy*y + 2*cz*z + k, where s is its squared
// length and k = radius^2 - |center|^2. Four points give four linear equations, which Cramer's
// rule solves with one determinant per unknown.
bool SphereThroughFourPoints(const Vector3f points[4], Vector3f& center, float& radius)
{
    float sqr[4];
    for (int i = 0; i < 4; ++i)
        sqr[i] = SqrMagnitude(points[i]);

    // Rows are the points; the columns are what each determinant names.
    auto determinant = [&](auto column0, auto column1, auto column2, auto column3) {
        Matrix4x4f m;
        for (int i = 0; i < 4; ++i)
        {
            m.Get(i, 0) = column0(i);
            m.Get(i, 1) = column1(i);
            m.Get(i, 2) = column2(i);
            m.Get(i, 3) = column3(i);
        }
        return m.GetDeterminant();
    };
    auto x = [&](int i) { return points[i].x; };
    auto y = [&](int i) { return points[i].y; };
    auto z = [&](int i) { return points[i].z; };
    auto s = [&](int i) { return sqr[i]; };
    auto one = [](int) { return 1.0f; };

    const double a = determinant(x, y, z, one);
    // An overflowed determinant takes this exit too, as dividing by it would give no usable
    // center.
    if (a == 0.0 || !std::isfinite(a))
    {
        // No sphere passes through four coplanar points; keep callers fed with
        // one that at least holds them all.
        Vector3f centroid = (points[0] + points[1] + points[2] + points[3]) * 0.25f;
        float maxSqr = 0.0f;
        for (int i = 0; i < 4; ++i)
            maxSqr = FloatMax(maxSqr, SqrMagnitude(points[i] - centroid));
        center = centroid;
        radius = std::sqrt(maxSqr);
        return false;
    }

    const double dx = determinant(s, y, z, one);
    const double dy = determinant(x, s, z, one);
    const double dz = determinant(x, y, s, one);
    const double c = determinant(s, x, y, z);
    const double cx = dx / (2.0 * a);
    const double cy = dy / (2.0 * a);
    const double cz = dz / (2.0 * a);
    // Moving s from the last column to the first flips the sign of the determinant, so k = -c / a.
    // For (1,0,0), (-1,0,0), (0,1,0) and (0,0,1) each s is 1: dx, dy and dz vanish through equal
    // columns, c = -a, and the squared radius is 0 + 1 = 1.
    const double sqrRadius = cx * cx + cy * cy + cz * cz - c / a;
    center = Vector3f(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz));
    // Rounding can push a tiny squared radius below zero, and the root would then be NaN.
    radius = static_cast<float>(std::sqrt(sqrRadius > 0.0 ? sqrRadius : 0.0));
    return true;
}

void FrustumBoxIntersectionPoints(const Vector3f corners[8], const Vector3f& lightDir, const MinMaxAABB& box,
                                  std::vector<Vector3f>& out)
{
    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    // Normals point into the box, so "in front" means inside. With lo.y = -2 the first plane is y
    // + 2 >= 0.
    const Plane boxPlanes[6] = {
        Plane(0.0f, 1.0f, 0.0f, -lo.y), Plane(0.0f, -1.0f, 0.0f, hi.y),
        Plane(1.0f, 0.0f, 0.0f, -lo.x), Plane(-1.0f, 0.0f, 0.0f, hi.x),
        Plane(0.0f, 0.0f, 1.0f, -lo.z), Plane(0.0f, 0.0f, -1.0f, hi.z)};

    struct Polygon
    {
        // An index rather than a pointer, since the vertex vector may reallocate while polygons
        // are being added.
        std::size_t first;
        int count;
    };
    std::vector<Vector3f> vertices[2];
    std::vector<Polygon> polygons[2];

    static const int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    for (const auto& face : kFaces)
    {
        polygons[0].push_back({vertices[0].size(), 4});
        for (int corner : face)
            vertices[0].push_back(corners[corner]);
    }

    std::vector<Vector3f> cuts;
    // The two buffers swap roles after each plane: one is read while the other is filled, so the
    // input pointers stay valid when the output grows.
    int current = 0;
    for (int p = 0; p < 6 && !polygons[current].empty(); ++p)
    {
        const int next = 1 - current;
        vertices[next].clear();
        polygons[next].clear();
        cuts.clear();

        for (const Polygon& polygon : polygons[current])
        {
            const std::size_t first = vertices[next].size();
            vertices[next].resize(first + 2 * polygon.count);
            cuts.resize(cuts.size() + polygon.count);
            // New cuts go behind those of earlier polygons. With 2 cuts held and a polygon of 4,
            // the vector grows to 6 and counting starts at 6 - 4 = 2; the resize after the call
            // drops unused slots.
            int cutCount = static_cast<int>(cuts.size()) - polygon.count;
            int outCount = 0;
            ClipPolygonByPlane(vertices[current].data() + polygon.first, polygon.count, boxPlanes[p],
                               vertices[next].data() + first, outCount, cuts.data(), cutCount);
            cuts.resize(cutCount);
            vertices[next].resize(first + outCount);
            if (outCount > 0)
                polygons[next].push_back({first, outCount});
        }

        // The cut points close the hole the plane left. After the last plane
        // nothing clips them again, and they lie on the kept faces anyway.
        if (p < 5 && !cuts.empty())
        {
            polygons[next].push_back({vertices[next].size(), static_cast<int>(cuts.size())});
            vertices[next].insert(vertices[next].end(), cuts.begin(), cuts.end());
        }
        current = next;
    }

    if (polygons[current].empty())
        return;

    std::size_t total = 0;
    for (const Polygon& polygon : polygons[current])
        total += polygon.count;
    out.reserve(out.size() + 2 * total);

    const Vector3f towardsLight = -lightDir;
    for (const Polygon& polygon : polygons[current])
    {
        // Faces share corners and edges, so the same point can be appended several times.
        for (int i = 0; i < polygon.count; ++i)
        {
            const Vector3f& v = vertices[current][polygon.first + i];
            out.push_back(v);
            Vector3f exit;
            // v is already clipped to the box, so this adds the far end of its path towards the
            // light.
            if (RayAABBExitPoint(towardsLight, v, exit, box))
                out.push_back(exit);
        }
    }
}

void ClippedVolumeScreenBounds(const Vector3f* vertices, const int* vertexCounts, int polygonCount, const Plane& plane,
                               const Matrix4x4f& m, MinMaxAABB& bounds)
{
    std::vector<Vector3f> clipped;
    std::vector<Vector3f> cuts;
    const Vector3f* polygon = vertices;
    for (int i = 0; i < polygonCount; ++i)
    {
        const int count = vertexCounts[i];
        if (count > 0)
        {
            // Sized for the worst case of this polygon before the call, which does not check for
            // room.
            clipped.resize(2 * static_cast<std::size_t>(count));
            cuts.resize(count);
            int outCount = 0;
            int cutCount = 0;
            // Clipping has to precede the divide: when plane is the camera's near plane, it
            // removes points behind the eye, whose negative w would mirror them across the screen.
            ClipPolygonByPlane(polygon, count, plane, clipped.data(), outCount, cuts.data(), cutCount);
            for (int v = 0; v < outCount; ++v)
            {
                Vector3f projected;
                m.PerspectiveMultiplyPoint3(clipped[v], projected);
                bounds.Encapsulate(projected);
            }
            // Advances by the input count, not outCount, because the source vertices are packed
            // unclipped.
            polygon += count;
        }
    }
    // Only the minimum is raised and the maximum lowered, so a volume wholly off screen ends up
    // inverted: x from 2 to 3 becomes min 2, max 1. z is left as it is.
    bounds.m_Min.x = FloatMax(bounds.m_Min.x, -1.0f);
    bounds.m_Min.y = FloatMax(bounds.m_Min.y, -1.0f);
    bounds.m_Max.x = FloatMin(bounds.m_Max.x, 1.0f);
    bounds.m_Max.y = FloatMin(bounds.m_Max.y, 1.0f);
}
