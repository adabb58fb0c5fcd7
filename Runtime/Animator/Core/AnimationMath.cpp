/*
 * Quaternion and angle helpers on float4, with a quaternion's scalar part in w and angles in
 * radians. The functions keep no state. Euler conversion halves the angles and passes them through
 * SinCosEach; the other lane-wise helpers work on four values at once.
 */
#include "Runtime/Animator/Core/AnimationMath.h"

#include <algorithm>

float4 QuatFromToRotation(const float4& from, const float4& to)
{
    // The sum in w yields the half angle without trigonometry, but leaves the result unnormalized;
    // opposite vectors give all zeros.
    float4 axis = Cross(from, to);
    axis.w = Length3(from) * Length3(to) + Dot3(from, to);
    return axis;
}

float4 QuatFromAxes(const float4& X, const float4& Y, const float4& Z)
{
    // The signs of the diagonal pick the branch whose 1 + ... term is at least 1, so Normalize
    // never meets a near-zero vector. Identity axes give (0, 0, 0, 4), hence (0, 0, 0, 1).
    const float m00 = X.x, m11 = Y.y, m22 = Z.z;
    float4 v;
    if (m00 >= 0.0f)
    {
        if (m11 + m22 >= 0.0f)
            v = float4{Y.z - Z.y, Z.x - X.z, X.y - Y.x, 1.0f + m00 + m11 + m22};
        else
            v = float4{1.0f + m00 - m11 - m22, X.y + Y.x, X.z + Z.x, Y.z - Z.y};
    }
    else
    {
        if (m11 - m22 >= 0.0f)
            v = float4{X.y + Y.x, 1.0f - m00 + m11 - m22, Y.z + Z.y, Z.x - X.z};
        else
            v = float4{Z.x + X.z, Y.z + Z.y, 1.0f - m00 - m11 + m22, X.y - Y.x};
    }
    return Normalize(v);
}

float4 QuatClampAngle(const float4& q, float maxAngle)
{
    const float c = std::cos(maxAngle * 0.5f);
    float4 n = Normalize(q);
    if (n.w < 0.0f)
        n = -n;
    if (n.w < c)
    {
        // At w equal to c nothing changes; a half turn has w 0, so f is 1 and the result is the
        // identity. Values between are not renormalized.
        const float f = (c - n.w) / c;
        const float keep = 1.0f - f;
        return float4{n.x * keep, n.y * keep, n.z * keep, c + (1.0f - c) * f};
    }
    return q;
}

void SinCosEach(const float4& v, float4& sine, float4& cosine)
{
    sine = float4{std::sin(v.x), std::sin(v.y), std::sin(v.z), std::sin(v.w)};
    cosine = float4{std::cos(v.x), std::cos(v.y), std::cos(v.z), std::cos(v.w)};
}

float4 EulerToQuat(const float4& angles)
{
    float4 s, c;
    SinCosEach(angles * 0.5f, s, c);
    return float4{c.y * c.z * s.x - s.y * c.x * s.z, c.y * s.x * s.z + s.y * c.x * c.z,
                  c.y * c.x * s.z - s.y * c.z * s.x, c.y * c.x * c.z + s.y * s.x * s.z};
}

float4 QuatToEuler(const float4& q)
{
    // Expects a unit quaternion. Near a y angle of a quarter turn x and z turn about the same
    // axis, so x takes the whole turn and z is 0.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float f = x * z - y * w;
    if (f >= 0.499999f)
        return float4{std::atan2(x * w - y * z, -x * z - y * w), -1.5707964f, 0.0f, 0.0f};
    if (f <= -0.499999f)
        return float4{std::atan2(x * y - z * w, w * w - 0.5f + y * y), 1.5707964f, 0.0f, 0.0f};
    return float4{std::atan2(y * z + x * w, w * w + z * z - 0.5f), -std::asin(2.0f * f),
                  std::atan2(x * y + z * w, w * w + x * x - 0.5f), 0.0f};
}

float4 DoubleAtan(const float4& v)
{
    return float4{2.0f * std::atan(v.x), 2.0f * std::atan(v.y), 2.0f * std::atan(v.z), 2.0f * std::atan(v.w)};
}

float4 HalfTan(const float4& a)
{
    return float4{HalfTanLane(a.x), HalfTanLane(a.y), HalfTanLane(a.z), HalfTanLane(a.w)};
}

float4 LawOfCosinesAngle(float a, float b, float c)
{
    // Sides 3, 4, 5 give cosine 0, a right angle opposite c. Clamping keeps acos defined when the
    // sides cannot close: 1, 1, 3 gives -3.5, so pi.
    const float cosine = std::clamp((a * a + b * b - c * c) / (a * b) / 2.0f, -1.0f, 1.0f);
    const float angle = std::acos(cosine);
    return float4{angle, angle, angle, angle};
}
