/*
 * Answers whether segments, quads, points and boxes touch, and unpacks portals and quantised boxes
 * into the shapes these tests take. BoxIntersectsQuad builds on the two segment tests, going from
 * cheap rejections to the costlier cases. PortalQuad and BoxFaceCorners give their corners in
 * order around the outline, which the quad tests rely on when they join each corner to the next.
 * Nothing here keeps state between calls.
 */
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

namespace occlusion
{
namespace
{
// Room for rounding on the separating axes: the tests err towards touching.
constexpr float kAxisSlack = 1e-6f;

unsigned Outcode(const Box& box, const Vec3& p)
{
    // Bits 0 to 2 mark the maximum sides, bits 3 to 5 the minimum sides. A point beyond maximum x
    // and below minimum z gets 1 + 32 = 33; a point on a face sets no bit for it.
    unsigned code = 0;
    for (int a = 0; a < 3; ++a)
    {
        code |= (p[a] > box.max[a] ? 1u : 0u) << a;
        code |= (p[a] < box.min[a] ? 1u : 0u) << (a + 3);
    }
    return code;
}

float Triple(const Vec3& a, const Vec3& b, const Vec3& c)
{
    return Dot(a, Cross(b, c));
}
} // namespace

bool SegmentIntersectsBox(const Box& box, const Vec3& start, const Vec3& end)
{
    // A separating axis test on centres and half lengths: first the three box axes, then the cross
    // products of the segment with each of them. One axis with a gap is enough to answer no.
    const Vec3 e = (box.max - box.min) * 0.5f;
    const Vec3 half = (end - start) * 0.5f;
    const Vec3 m = (start + half) - box.Centre();
    // For a segment parallel to a box axis, a cross product axis shrinks to nearly zero and both
    // sides of its test are tiny; the slack keeps rounding from showing a gap there.
    const Vec3 ad = {std::fabs(half.x) + kAxisSlack, std::fabs(half.y) + kAxisSlack, std::fabs(half.z) + kAxisSlack};
    for (int a = 0; a < 3; ++a)
        if (std::fabs(m[a]) > e[a] + ad[a])
            return false;
    if (std::fabs(m.y * half.z - m.z * half.y) > e.y * ad.z + e.z * ad.y)
        return false;
    if (std::fabs(m.z * half.x - m.x * half.z) > e.x * ad.z + e.z * ad.x)
        return false;
    if (std::fabs(m.x * half.y - m.y * half.x) > e.x * ad.y + e.y * ad.x)
        return false;
    return true;
}

bool SegmentCrossesQuad(const Vec3& start, const Vec3& end, const Vec3 quad[4])
{
    // The ends on either side of (or on) the quad's plane.
    const Vec3 normal = Cross(quad[2] - quad[0], quad[3] - quad[1]);
    const float ds = Dot(normal, start - quad[0]), de = Dot(normal, end - quad[0]);
    if ((ds > 0.0f && de > 0.0f) || (ds < 0.0f && de < 0.0f))
        return false;
    // The segment's line inside every edge: the volumes it makes with the
    // edges all have one sign.
    const Vec3 d = end - start;
    bool positive = false, negative = false;
    for (int i = 0; i < 4; ++i)
    {
        // Needs a convex quad with its corners in order. A zero volume counts for neither sign, so
        // a line through an edge or a corner still crosses.
        const float v = Triple(d, quad[i] - start, quad[(i + 1) % 4] - start);
        positive |= v > 0.0f;
        negative |= v < 0.0f;
    }
    return !(positive && negative);
}

bool BoxIntersectsQuad(const Box& box, const Vec3 quad[4])
{
    unsigned all = ~0u;
    for (int i = 0; i < 4; ++i)
    {
        const unsigned code = Outcode(box, quad[i]);
        if (code == 0)
            return true;
        // Keeps only the sides that all four corners lie beyond. One remaining bit means a box
        // face plane has the whole quad outside it.
        all &= code;
    }
    if (all != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (SegmentIntersectsBox(box, quad[i], quad[(i + 1) % 4]))
            return true;
    // With no edge touching the box, the quad can only meet it with its interior. The box diagonal
    // that runs most along the normal then has to pass through the quad; for normal (0, 0, 1) it
    // goes from the maximum corner to the minimum corner.
    const Vec3 normal = Cross(quad[1] - quad[0], quad[2] - quad[0]);
    Vec3 start, end;
    for (int a = 0; a < 3; ++a)
    {
        start[a] = normal[a] < 0.0f ? box.min[a] : box.max[a];
        end[a] = normal[a] < 0.0f ? box.max[a] : box.min[a];
    }
    return SegmentCrossesQuad(start, end, quad);
}

float SquaredDistancePointTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p)
{
    const Vec3 ab = b - a, ac = c - a;
    const float e = Dot(ab, ab), g = Dot(ac, ac), h = Dot(ab, ac);
    // This is the squared length of the cross product of ab and ac, four times the squared area.
    // Slivers and very small triangles count as infinitely far: legs of 0.05 at a right angle give
    // 0.00000625. Past this test the divisions below have nonzero denominators.
    if (std::fabs(e * g - h * h) < 0.0001f)
        return kFloatMax;

    // The Voronoi region of the closest point: a vertex, an edge or the face.
    Vec3 closest;
    const Vec3 ap = p - a;
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    const Vec3 bp = p - b;
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    const Vec3 cp = p - c;
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    // Unnormalised weights of c, b and a; one that is not positive puts the point outside the
    // opposite edge. With a (0,0,0), b (2,0,0), c (0,2,0) and p (1,-1,3), vc is -8, so the closest
    // point is (1,0,0) on ab and the result is 10.
    const float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d1 <= 0.0f && d2 <= 0.0f)
        closest = a;
    else if (d3 >= 0.0f && d4 <= d3)
        closest = b;
    else if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        closest = a + ab * (d1 / (d1 - d3));
    else if (d6 >= 0.0f && d5 <= d6)
        closest = c;
    else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        closest = a + ac * (d2 / (d2 - d6));
    else if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
        closest = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    else
    {
        const float inverse = 1.0f / (va + vb + vc);
        closest = a + ab * (vb * inverse) + ac * (vc * inverse);
    }
    const Vec3 d = p - closest;
    return Dot(d, d);
}

bool PointInBox(const Vec3& point, const Box& box)
{
    for (int a = 0; a < 3; ++a)
        if (!(point[a] >= box.min[a] && point[a] <= box.max[a]))
            return false;
    return true;
}

Box BoxFromPaddedCorners(const float minimum[4], const float maximum[4])
{
    return {{minimum[0], minimum[1], minimum[2]}, {maximum[0], maximum[1], maximum[2]}};
}

float DequantiseCoordinate(std::uint16_t q, const Box& tile, int axis)
{
    // Steps run from 0 at the tile's minimum to 65535 at its maximum: on an axis from 10 to 110, q
    // = 13107 is a fifth of the way, about 30.
    return tile.min[axis] + float(q) * ((tile.max[axis] - tile.min[axis]) * kQuantisationScale);
}

Box DequantiseBox(const std::uint16_t q[6], const Box& tile)
{
    Box out;
    for (int a = 0; a < 3; ++a)
    {
        out.min[a] = DequantiseCoordinate(q[a], tile, a);
        out.max[a] = DequantiseCoordinate(q[a + 3], tile, a);
    }
    return out;
}

void PortalQuad(const PortalRecord& portal, const Box& tile, float offset, Vec3 out[4])
{
    // The two axis bits can hold 3, and the remainder keeps the index inside a Vec3. Only ordinary
    // portals fit here, since box portals use words 2 and 3 for gates and their record.
    const int axis = PortalAxis(portal) % 3;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const float plane = DequantiseCoordinate(PortalPlane(portal), tile, axis);
    std::uint16_t q[4];
    PortalRange(portal, 0, q[0], q[1]);
    PortalRange(portal, 1, q[2], q[3]);
    // The offset widens the quad within its plane and never moves the plane.
    const float u0 = DequantiseCoordinate(q[0], tile, u) - offset, u1 = DequantiseCoordinate(q[1], tile, u) + offset;
    const float v0 = DequantiseCoordinate(q[2], tile, v) - offset, v1 = DequantiseCoordinate(q[3], tile, v) + offset;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i)
    {
        out[i][axis] = plane;
        out[i][u] = us[i];
        out[i][v] = vs[i];
    }
}

Box BoxPortalBox(const VisibilityData& data, const PortalRecord& portal, float margin)
{
    // Record indices count steps of 12 bytes, one float triple, so index 5 starts 60 bytes into
    // the table. The six floats are a box only for cell portals; cluster portals keep a shape
    // there.
    const float* f = At<float>(&data, data.boxPortalRecords + 12 * BoxPortalRecordIndex(portal));
    return GrowBox({{f[0], f[1], f[2]}, {f[3], f[4], f[5]}}, margin);
}

void BoxFaceCorners(const Box& box, int face, Vec3 out[4])
{
    // Per face, the corners' choice of maximum (bit set) on the two in-face
    // axes (axis + 1) % 3 and (axis + 2) % 3, in order around the face.
    static const int kAround[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Faces are numbered 2 × axis, plus 1 on the maximum side: face 3 is the maximum y side, with
    // z and x as its in-face axes.
    const int axis = (face / 2) % 3;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int i = 0; i < 4; ++i)
    {
        out[i][axis] = (face & 1) ? box.max[axis] : box.min[axis];
        out[i][u] = kAround[i][0] ? box.max[u] : box.min[u];
        out[i][v] = kAround[i][1] ? box.max[v] : box.min[v];
    }
}
} // namespace occlusion
