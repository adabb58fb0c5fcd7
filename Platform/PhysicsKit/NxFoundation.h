#pragma once
// The physics kit's value types: vectors, quaternions, rigid poses, boxes and
// rays, as the engine's physics code hands them to the kit and gets them back.
// Plain data with the few operations callers need; everything heavier (pose
// inversion, products) is done inside the kit.
//
//   NxMat34 pose;                          // identity
//   pose.M.fromQuat(NxQuat(0, 0, 0, 1));
//   pose.t = NxVec3(0, 1, 0);
//   actor->setGlobalPose(pose);

#include <cmath>
#include <cstdint>

typedef float NxReal;
typedef float NxF32;
typedef double NxF64;
typedef uint8_t NxU8;
typedef uint16_t NxU16;
typedef uint32_t NxU32;
typedef int32_t NxI32;
typedef uint16_t NxActorGroup;
typedef uint16_t NxCollisionGroup;
typedef uint16_t NxMaterialIndex;

// The largest finite float: what the kit reads as "no limit".
constexpr NxReal NX_MAX_REAL = 3.40282347e+38f;

inline bool NxIsFinite(NxReal value)
{
    return std::isfinite(value);
}

class NxVec3
{
public:
    NxVec3() : x(0), y(0), z(0) {}
    NxVec3(NxReal a, NxReal b, NxReal c) : x(a), y(b), z(c) {}
    explicit NxVec3(NxReal a) : x(a), y(a), z(a) {}

    void set(NxReal a, NxReal b, NxReal c)
    {
        x = a;
        y = b;
        z = c;
    }
    void zero() { x = y = z = 0; }
    bool isFinite() const { return NxIsFinite(x) && NxIsFinite(y) && NxIsFinite(z); }
    bool isZero() const { return x == 0 && y == 0 && z == 0; }

    NxVec3 operator+(const NxVec3& v) const { return NxVec3(x + v.x, y + v.y, z + v.z); }
    NxVec3 operator-(const NxVec3& v) const { return NxVec3(x - v.x, y - v.y, z - v.z); }
    NxVec3 operator-() const { return NxVec3(-x, -y, -z); }
    NxVec3 operator*(NxReal s) const { return NxVec3(x * s, y * s, z * s); }
    NxVec3& operator+=(const NxVec3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    NxVec3& operator-=(const NxVec3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    NxVec3& operator*=(NxReal s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const NxVec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const NxVec3& v) const { return !(*this == v); }
    NxReal operator[](int i) const { return (&x)[i]; }
    NxReal& operator[](int i) { return (&x)[i]; }

    NxReal dot(const NxVec3& v) const { return x * v.x + y * v.y + z * v.z; }
    NxVec3 cross(const NxVec3& v) const { return NxVec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x); }
    NxReal magnitudeSquared() const { return dot(*this); }
    NxReal magnitude() const { return std::sqrt(magnitudeSquared()); }
    // Returns the old length; a zero vector stays zero.
    NxReal normalize()
    {
        const NxReal length = magnitude();
        if (length > 0)
            *this *= 1.0f / length;
        return length;
    }

    NxReal x, y, z;
};

inline NxVec3 operator*(NxReal s, const NxVec3& v)
{
    return v * s;
}

class NxQuat
{
public:
    NxQuat() : x(0), y(0), z(0), w(1) {}
    NxQuat(NxReal a, NxReal b, NxReal c, NxReal d) : x(a), y(b), z(c), w(d) {}

    void id()
    {
        x = y = z = 0;
        w = 1;
    }
    void setXYZW(NxReal a, NxReal b, NxReal c, NxReal d)
    {
        x = a;
        y = b;
        z = c;
        w = d;
    }
    bool isFinite() const { return NxIsFinite(x) && NxIsFinite(y) && NxIsFinite(z) && NxIsFinite(w); }

    NxReal x, y, z, w;
};

// A 3x3 matrix, row-major.
class NxMat33
{
public:
    NxMat33() { id(); }

    void id()
    {
        for (int i = 0; i < 9; ++i)
            m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }
    void setRowMajor(const NxReal* values)
    {
        for (int i = 0; i < 9; ++i)
            m[i] = values[i];
    }
    void getRowMajor(NxReal* values) const
    {
        for (int i = 0; i < 9; ++i)
            values[i] = m[i];
    }
    NxReal operator()(int row, int column) const { return m[row * 3 + column]; }
    NxReal& operator()(int row, int column) { return m[row * 3 + column]; }
    bool isFinite() const
    {
        for (NxReal value : m)
            if (!NxIsFinite(value))
                return false;
        return true;
    }
    bool isIdentity() const
    {
        for (int i = 0; i < 9; ++i)
            if (m[i] != ((i % 4 == 0) ? 1.0f : 0.0f))
                return false;
        return true;
    }

    // The rotation of a unit quaternion, and back.
    void fromQuat(const NxQuat& q);
    void toQuat(NxQuat& q) const;

    NxVec3 operator*(const NxVec3& v) const
    {
        return NxVec3(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                      m[6] * v.x + m[7] * v.y + m[8] * v.z);
    }
    NxMat33 operator*(const NxMat33& b) const;
    NxMat33 getTransposed() const;

    NxReal m[9];
};

// A rigid pose: rotation M, then translation t.
class NxMat34
{
public:
    NxMat34() = default;
    NxMat34(const NxMat33& rotation, const NxVec3& translation) : M(rotation), t(translation) {}

    void id()
    {
        M.id();
        t.zero();
    }
    bool isFinite() const { return M.isFinite() && t.isFinite(); }
    bool isIdentity() const { return M.isIdentity() && t.isZero(); }

    NxVec3 operator*(const NxVec3& v) const { return M * v + t; }
    NxMat34 operator*(const NxMat34& b) const { return NxMat34(M * b.M, M * b.t + t); }
    // The inverse of a rotation-and-translation pose.
    NxMat34 getInverseRT() const
    {
        const NxMat33 transposed = M.getTransposed();
        return NxMat34(transposed, -(transposed * t));
    }

    NxMat33 M;
    NxVec3 t;
};

class NxBounds3
{
public:
    NxBounds3() { setEmpty(); }
    void setEmpty()
    {
        min = NxVec3(NX_MAX_REAL);
        max = NxVec3(-NX_MAX_REAL);
    }
    void include(const NxVec3& v)
    {
        for (int i = 0; i < 3; ++i)
        {
            if (v[i] < min[i])
                min[i] = v[i];
            if (v[i] > max[i])
                max[i] = v[i];
        }
    }
    bool isEmpty() const { return min.x > max.x; }

    NxVec3 min, max;
};

// A spring toward a target: joints' springs and wheels' suspensions (whose
// target is the rest point, 0 fully extended and 1 fully compressed).
class NxSpringDesc
{
public:
    NxReal spring = 0;
    NxReal damper = 0;
    NxReal targetValue = 0;
    bool isValid() const
    {
        return NxIsFinite(spring) && NxIsFinite(damper) && NxIsFinite(targetValue) && spring >= 0 && damper >= 0;
    }
};

class NxRay
{
public:
    NxRay() = default;
    NxRay(const NxVec3& origin, const NxVec3& direction) : orig(origin), dir(direction) {}
    NxVec3 orig;
    NxVec3 dir;  // unit length
};

class NxSphere
{
public:
    NxSphere() : radius(0) {}
    NxSphere(const NxVec3& c, NxReal r) : center(c), radius(r) {}
    NxVec3 center;
    NxReal radius;
};

class NxSegment
{
public:
    NxSegment() = default;
    NxSegment(const NxVec3& a, const NxVec3& b) : p0(a), p1(b) {}
    NxVec3 p0, p1;
};

class NxCapsule : public NxSegment
{
public:
    NxCapsule() : radius(0) {}
    NxCapsule(const NxSegment& segment, NxReal r) : NxSegment(segment), radius(r) {}
    NxReal radius;
};

// A mesh of points and triangles: a CCD skeleton is described by one, and the
// mesh cooking descriptions add their own settings to it.
class NxSimpleTriangleMesh
{
public:
    NxU32 numVertices = 0;
    NxU32 numTriangles = 0;
    NxU32 pointStrideBytes = 0;
    NxU32 triangleStrideBytes = 0;
    const void* points = nullptr;
    const void* triangles = nullptr;
    NxU32 flags = 0;
};
