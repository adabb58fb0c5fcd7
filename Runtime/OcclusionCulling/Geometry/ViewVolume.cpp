/*
 * Finds the corners and inward-facing planes of a view volume, from a view's planes or from a clip
 * matrix, transforms boxes, and builds the planes that bound the volume extended against the
 * light. The matrix form of LightVolumePlanes computes corners and planes and hands them to the
 * other form, which relies on their shared numbering: face 2 x axis is the low side, plus 1 the
 * high side, and bit axis of a corner picks between them. ViewVolumeCorner numbers its corners
 * differently, so its results do not fit there.
 */
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"

namespace occlusion
{
namespace
{
// Cramer's rule over three planes.
Vec3 MeetingPoint(const Plane& p, const Plane& q, const Plane& r)
{
    const Vec3 a = p.Normal(), b = q.Normal(), c = r.Normal();
    const Vec3 bc = Cross(b, c), ca = Cross(c, a), ab = Cross(a, b);
    // The planes must meet in a single point: two parallel ones make this 0 and the division below
    // yields no finite point.
    const float det = Dot(a, bc);
    return (bc * -p.d + ca * -q.d + ab * -r.d) * (1.0f / det);
}

Plane RowCombination(const Matrix& m, int row, float sign)
{
    // The clip condition -w <= x becomes row 3 plus row 0 >= 0, and x <= w becomes row 3 minus row
    // 0 >= 0.
    return {m(3, 0) + sign * m(row, 0), m(3, 1) + sign * m(row, 1), m(3, 2) + sign * m(row, 2),
            m(3, 3) + sign * m(row, 3)};
}

Plane OverNormalLength(const Plane& p)
{
    const float length = Length(p.Normal());
    // A plane without a normal, such as the far plane of an infinite projection, is returned
    // unscaled instead of divided by zero.
    if (!(length > 0.0f))
        return p;
    const float inverse = 1.0f / length;
    return {p.a * inverse, p.b * inverse, p.c * inverse, p.d * inverse};
}
} // namespace

Vec3 ViewVolumeCorner(const ViewRecord& view, int k)
{
    const Plane& depth = view.planes[(k & 4) ? kFarPlane : kNearPlane];
    const Plane& side = view.planes[(k & 2) ? kLeftPlane : kRightPlane];
    const Plane& height = view.planes[(k & 1) ? kBottomPlane : kTopPlane];
    return MeetingPoint(depth, side, height);
}

void NearRectangle(const ViewRecord& view, Vec3 out[4])
{
    // Successive corners differ in one bit and so share an edge; the order 0, 1, 2, 3 would cut
    // across the diagonal.
    out[0] = ViewVolumeCorner(view, 0);
    out[1] = ViewVolumeCorner(view, 1);
    out[2] = ViewVolumeCorner(view, 3);
    out[3] = ViewVolumeCorner(view, 2);
}

void ViewVolumeCornersFromMatrix(const Matrix& clip, Vec3 out[8])
{
    Matrix inverse;
    InvertMatrix(inverse, clip);
    for (int k = 0; k < 8; ++k)
    {
        const Vec3 p = {(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : 0.0f};
        float h[4];
        TransformPoint4(inverse, p, h);
        const float w = 1.0f / h[3];
        out[k] = {h[0] * w, h[1] * w, h[2] * w};
    }
}

bool ViewVolumePlanesFromMatrix(const Matrix& clip, Plane out[6])
{
    out[0] = OverNormalLength(RowCombination(clip, 0, 1.0f));
    out[1] = OverNormalLength(RowCombination(clip, 0, -1.0f));
    out[2] = OverNormalLength(RowCombination(clip, 1, 1.0f));
    out[3] = OverNormalLength(RowCombination(clip, 1, -1.0f));
    // Depth starts at 0 rather than -w, so the near plane is row 2 alone, without row 3.
    out[4] = OverNormalLength({clip(2, 0), clip(2, 1), clip(2, 2), clip(2, 3)});
    const Plane far = RowCombination(clip, 2, -1.0f);
    out[5] = OverNormalLength(far);
    // All six planes are written even when this is false.
    return Length(far.Normal()) > 0.0f && Dot(out[5].Normal(), out[4].Normal()) < 0.0f;
}

Box TransformBoxCorners(const Matrix& m, const Box& box)
{
    Box out = {{kFloatMax, kFloatMax, kFloatMax}, {-kFloatMax, -kFloatMax, -kFloatMax}};
    for (int k = 0; k < 8; ++k)
    {
        const Vec3 p = {(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                        (k & 4) ? box.max.z : box.min.z};
        float h[4];
        TransformPoint4(m, p, h);
        for (int a = 0; a < 3; ++a)
        {
            // The result encloses the transformed box only while w keeps one sign, and never
            // reaches 0, across the box.
            const float v = h[a] / h[3];
            out.min[a] = v < out.min[a] ? v : out.min[a];
            out.max[a] = v > out.max[a] ? v : out.max[a];
        }
    }
    return out;
}

Box AffineBoxTransform(const float rows[3][4], const Box& box)
{
    Box out;
    for (int a = 0; a < 3; ++a)
    {
        float low = rows[a][3], high = rows[a][3];
        for (int c = 0; c < 3; ++c)
        {
            // A negative entry swaps the roles of the bounds: entry -2 with translation 1 and x
            // from 1 to 3 gives low = 1 - 6 = -5 and high = 1 - 2 = -1.
            const float p = rows[a][c] * box.min[c], q = rows[a][c] * box.max[c];
            low += p < q ? p : q;
            high += p < q ? q : p;
        }
        out.min[a] = low;
        out.max[a] = high;
    }
    return out;
}

int LightVolumePlanes(const Vec3 corners[8], const Plane planes[6], const Vec3& lightDirection,
                      Plane out[kMaxLightVolumePlanes])
{
    int count = 0;
    bool away[6];
    for (int f = 0; f < 6; ++f)
    {
        // Moving against the light never leaves such a plane's inner side, so these planes keep
        // the volume open towards the light.
        away[f] = Dot(planes[f].Normal(), lightDirection) < 0.0f;
        if (away[f])
            out[count++] = planes[f];
    }
    Vec3 centre = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 8; ++k)
        centre = centre + corners[k];
    centre = centre * 0.125f;

    // An edge joins corners that differ in one bit; its two faces are those of the other two bits.
    for (int bit = 0; bit < 3; ++bit)
        for (int c = 0; c < 8; ++c)
        {
            // Starting only from the corner with the bit clear visits each of the 12 edges once.
            if (c & (1 << bit))
                continue;
            const int b1 = (bit + 1) % 3, b2 = (bit + 2) % 3;
            // For bit 0 and c = 6, f1 = 3 and f2 = 5: the edge from corner 6 to 7 lies between the
            // top and far faces.
            const int f1 = 2 * b1 + ((c >> b1) & 1), f2 = 2 * b2 + ((c >> b2) & 1);
            if (away[f1] == away[f2])
                continue;
            const Vec3 p0 = corners[c], p1 = corners[c | (1 << bit)];
            // Perpendicular to both the edge and the light, so the plane through p0 contains the
            // whole edge and its sweep along the light.
            const Vec3 n = Cross(p1 - p0, lightDirection);
            Plane plane = {n.x, n.y, n.z, -Dot(n, p0)};
            if (plane.Distance(centre) < 0.0f)
                plane = {-plane.a, -plane.b, -plane.c, -plane.d};
            const float length = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c + plane.d * plane.d);
            // An edge parallel to the light has a zero cross product and sweeps out no plane.
            if (!(length > 0.0f) || !(Length(n) > 0.0f))
                continue;
            const float inverse = 1.0f / length;
            out[count++] = {plane.a * inverse, plane.b * inverse, plane.c * inverse, plane.d * inverse};
        }
    return count;
}

int LightVolumePlanes(const Matrix& clip, const Vec3& lightDirection, Plane out[kMaxLightVolumePlanes])
{
    Vec3 corners[8];
    Plane planes[6];
    ViewVolumeCornersFromMatrix(clip, corners);
    ViewVolumePlanesFromMatrix(clip, planes);
    return LightVolumePlanes(corners, planes, lightDirection, out);
}
} // namespace occlusion
