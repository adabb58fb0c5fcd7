/*
 * Converts between Euler angles, quaternions and matrices, and blends or steps rotations and
 * vectors. Angles are in radians throughout. Matrices are the common middle form: Euler
 * extraction, from-to and look rotations build one and then read the result from it. Inputs that
 * are too short or parallel to define a direction are caught by small length thresholds and get a
 * fixed fallback.
 */
#include "Runtime/CoreServices/Math/Rotations.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"

// The product applies its right operand first, so a vector turns about z, then x, then y.
// MatrixToEuler assumes this same order.
Quaternionf EulerToQuaternion(const Vector3f& angles)
{
    const float hx = angles.x * 0.5f, hy = angles.y * 0.5f, hz = angles.z * 0.5f;
    const Quaternionf qx(std::sin(hx), 0.0f, 0.0f, std::cos(hx));
    const Quaternionf qy(0.0f, std::sin(hy), 0.0f, std::cos(hy));
    const Quaternionf qz(0.0f, 0.0f, std::sin(hz), std::cos(hz));
    return (qy * qx) * qz;
}

// The pole result of MatrixToEuler is dropped: near x = +-90 degrees the angles come back with z =
// 0.
Vector3f QuaternionToEuler(const Quaternionf& q)
{
    Matrix3x3f m;
    QuaternionToMatrix3x3(q, m);
    Vector3f angles(0.0f, 0.0f, 0.0f);
    MatrixToEuler(m, angles);
    return angles;
}

// With the z, x, y order, element (1, 2) is -sin(x). Beyond 0.999, about 87.4 degrees, cos(x) is
// too small to separate y from z: x snaps to a quarter turn, z is set to 0, y takes the combined
// turn, and the result is false.
bool MatrixToEuler(const Matrix3x3f& m, Vector3f& v)
{
    bool result;
    if (m.Get(1, 2) >= 0.999f)
    {
        v.x = -kHalfPI;
        // At this pole row 0 starts with cos(y + z), -sin(y + z), so y receives the sum.
        v.y = std::atan2(-m.Get(0, 1), m.Get(0, 0));
        v.z = 0.0f;
        result = false;
    }
    else if (m.Get(1, 2) <= -0.999f)
    {
        v.x = kHalfPI;
        // Here the row starts with cos(y - z), sin(y - z), so y receives the difference.
        v.y = std::atan2(m.Get(0, 1), m.Get(0, 0));
        v.z = 0.0f;
        result = false;
    }
    else
    {
        v.x = Asin(-m.Get(1, 2));
        v.y = std::atan2(m.Get(0, 2), m.Get(2, 2));
        v.z = std::atan2(m.Get(1, 0), m.Get(1, 1));
        result = true;
    }
    WrapEulerAngles(v);
    return result;
}

// Adds or removes a single turn, which is enough for the -pi..pi results of atan2. -1.5708 becomes
// about 4.7124. The small margins let values just around zero stay there instead of jumping to a
// full turn.
void WrapEulerAngles(Vector3f& angles)
{
    for (int i = 0; i < 3; ++i)
    {
        float& a = angles[i];
        if (a < -0.0001f)
            a += kTwoPI;
        else if (a > 6.2830853f)
            a -= kTwoPI;
    }
}

float QuaternionAngle(const Quaternionf& a, const Quaternionf& b)
{
    // q and -q are the same rotation, hence Abs. The minimum keeps rounding from pushing the
    // argument of Acos past 1.
    return 2.0f * Acos(FloatMin(Abs(Dot(a, b)), 1.0f));
}

// Negates b when the dot product is negative, to take the shorter way round. For unit inputs and t
// in 0..1 this also keeps the blend's length at about 0.707 or more, so the normalisation never
// divides by zero.
Quaternionf NLerpQuaternion(const Quaternionf& a, const Quaternionf& b, float t)
{
    Quaternionf r;
    if (Dot(a, b) < 0.0f)
        r = a + t * (-b - a);
    else
        r = a + t * (b - a);
    return NormalizeQuaternion(r);
}

Quaternionf SlerpQuaternion(const Quaternionf& a, const Quaternionf& bIn, float t)
{
    Quaternionf b = bIn;
    float d = Dot(a, b);
    if (d < 0.0f)
    {
        b = -b;
        d = -d;
    }
    // Close rotations would make sin(angle) small and the division below inaccurate; there the
    // normalised linear blend is nearly the same.
    if (d >= 0.95f)
        return NLerpQuaternion(a, b, t);

    const float angle = Acos(d);
    const float s = 1.0f / std::sin(angle);
    return (a * std::sin((1.0f - t) * angle) + b * std::sin(t * angle)) * s;
}

Quaternionf FromToRotationQuaternion(const Vector3f& from, const Vector3f& to)
{
    const float fromLength = Magnitude(from);
    const float toLength = Magnitude(to);
    if (fromLength < 0.00001f || toLength < 0.00001f)
        return Quaternionf::identity();
    Matrix3x3f m;
    m.SetFromToRotation(from / fromLength, to / toLength);
    Quaternionf q;
    MatrixToQuaternion(m, q);
    return q;
}

// Builds the columns x, y, z as right, up and forward. up need not be unit length or perpendicular
// to forward, but a parallel or tiny one leaves no x axis and fails. Forward (0, 0, 1) with up (0,
// 1, 0) gives the identity.
bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out)
{
    const float length = Magnitude(forward);
    if (length < 0.00001f)
    {
        out.SetIdentity();
        return false;
    }
    const Vector3f z = forward / length;
    Vector3f x = Cross(up, z);
    const float xLength = Magnitude(x);
    if (xLength < 0.00001f)
    {
        out.SetIdentity();
        return false;
    }
    x = x / xLength;
    const Vector3f y = Cross(z, x);
    if (Abs(Dot(y, y) - 1.0f) >= 1e-6f)
        return false;
    out.SetColumn(0, x);
    out.SetColumn(1, y);
    out.SetColumn(2, z);
    return true;
}

// On failure out keeps its previous value.
bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out)
{
    Matrix3x3f m;
    if (!LookRotationToMatrix(forward, up, m))
        return false;
    MatrixToQuaternion(m, out);
    return true;
}

// Expects a unit n and returns a unit vector. Choosing the branch by |z| keeps the value under the
// root at 0.5 or more: (0, 0, 1) gives (0, -1, 0).
Vector3f OrthogonalVector(const Vector3f& n)
{
    if (Abs(n.z) > 0.70710677f)
    {
        const float k = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0f, -n.z * k, n.y * k);
    }
    const float k = 1.0f / std::sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0f);
}

namespace
{
void NormalizeNormal(Vector3f& normal)
{
    const float length = Magnitude(normal);
    if (length > 0.00001f)
        normal = normal / length;
    else
        normal = Vector3f(1.0f, 0.0f, 0.0f);
}

// Subtracts the part of tangent along normal, which is correct only for a unit normal, so
// NormalizeNormal has to run first.
void OrthogonaliseTangent(const Vector3f& normal, Vector3f& tangent)
{
    tangent = tangent - normal * Dot(normal, tangent);
    const float length = Magnitude(tangent);
    if (length > 0.00001f)
        tangent = tangent / length;
    else
        tangent = OrthogonalVector(normal);
}
}

void OrthoNormalize(Vector3f& normal, Vector3f& tangent)
{
    NormalizeNormal(normal);
    OrthogonaliseTangent(normal, tangent);
}

// The normal keeps its direction, the tangent yields to it, and the binormal yields to both. A
// usable binormal keeps its own side, so a left-handed set stays left-handed; the cross product
// serves only as a fallback.
void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal)
{
    NormalizeNormal(normal);
    OrthogonaliseTangent(normal, tangent);

    const float alongTangent = Dot(tangent, binormal);
    const float alongNormal = Dot(binormal, normal);
    binormal = binormal - tangent * alongTangent - normal * alongNormal;
    const float length = Magnitude(binormal);
    if (length > 0.00001f)
        binormal = binormal / length;
    else
        binormal = Cross(normal, tangent);
}

Vector3f MoveTowards(const Vector3f& current, const Vector3f& target, float maxDistance)
{
    const Vector3f delta = target - current;
    const float sqrDistance = Dot(delta, delta);
    // Comparing squares avoids the root when the target is within reach, and returning target
    // itself avoids rounding.
    if (maxDistance * maxDistance >= sqrDistance)
        return target;
    const float distance = std::sqrt(sqrDistance);
    if (distance <= 0.00001f)
        return current;
    return current + delta / distance * maxDistance;
}

// Never passes the target: from 5 towards 2 by 1 gives 4, by 10 gives 2.
float MoveTowardsFloat(float current, float target, float maxDelta)
{
    const float diff = target - current;
    if (diff > 0.0f)
        return current + (maxDelta < diff ? maxDelta : diff);
    return current - (-diff > maxDelta ? maxDelta : -diff);
}

// Direction and length change separately, each with its own limit. From (1, 0, 0) to (0, 3, 0)
// with limits 0.5 and 1, the turn is 0.5 radians and the new length 2.
Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxAngle, float maxLengthChange)
{
    const float currentLength = Magnitude(current);
    const float targetLength = Magnitude(target);
    if (!(currentLength > 0.00001f && targetLength > 0.00001f))
        return MoveTowards(current, target, maxLengthChange);

    const Vector3f currentDir = current / currentLength;
    const Vector3f targetDir = target / targetLength;
    const float d = Dot(currentDir, targetDir);
    if (d > 0.99999f)
        return MoveTowards(current, target, maxLengthChange);

    Vector3f axis;
    float turn;
    // Opposite directions have a cross product near zero, so some perpendicular axis is picked
    // instead.
    if (d < -0.99999f)
    {
        axis = OrthogonalVector(currentDir);
        turn = maxAngle;
    }
    else
    {
        axis = Normalize(Cross(currentDir, targetDir));
        turn = FloatMin(maxAngle, Acos(d));
    }
    Matrix3x3f m;
    m.SetAxisAngle(axis, turn);
    return m.MultiplyVector3(currentDir) * MoveTowardsFloat(currentLength, targetLength, maxLengthChange);
}

// Turns a's direction towards b's while the length is blended linearly. For perpendicular vectors
// of lengths 1 and 3, t = 0.5 turns by 45 degrees at length 2. Tiny or nearly parallel inputs give
// no usable axis and are blended in a straight line.
Vector3f SlerpVector3(const Vector3f& a, const Vector3f& b, float t)
{
    const float la = Magnitude(a);
    const float lb = Magnitude(b);
    if (la < 0.00001f || lb < 0.00001f)
        return Lerp(a, b, t);

    const float length = la * (1.0f - t) + lb * t;
    const float d = Dot(a, b) / (la * lb);
    if (d > 0.99999f)
        return Lerp(a, b, t);

    const Vector3f an = a / la;
    Vector3f axis;
    float angle;
    if (d < -0.99999f)
    {
        axis = OrthogonalVector(an);
        angle = kPI * t;
    }
    else
    {
        axis = Normalize(Cross(a, b));
        angle = Acos(d) * t;
    }
    Matrix3x3f m;
    m.SetAxisAngle(axis, angle);
    return m.MultiplyVector3(an) * length;
}
