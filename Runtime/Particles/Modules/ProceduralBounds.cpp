// What the settings alone say of where particles can go: the bounds of a
// system whose particles need not be looked at one by one.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr float kPi = 3.1415927f;

// The box of the three curves' ranges, each scaled; turned into emitter space
// (rotation only) when the module works in world space.
void CurveBox(const std::pair<float, float> (&ranges)[3], float scale, bool inWorldSpace,
              const Matrix4x4f& localToWorld, Vector3f& min, Vector3f& max)
{
    min = Vector3f(ranges[0].first, ranges[1].first, ranges[2].first) * scale;
    max = Vector3f(ranges[0].second, ranges[1].second, ranges[2].second) * scale;
    if (!inWorldSpace)
        return;
    Matrix4x4f toLocal;
    InvertAffineMatrix(localToWorld, toLocal);
    // The ranges are displacements, not points, so the emitter's position must not shift them;
    // only the rotation and scale part of the inverse is kept.
    toLocal.SetPosition(Vector3f(0, 0, 0));
    Vector3f turnedMin, turnedMax;
    // A linear map carries the extremes of a box to its corners, so the box around the eight
    // turned corners encloses every turned displacement. Bits 0, 1 and 2 of corner pick max or min
    // for x, y and z: corner 5 is (max.x, min.y, max.z). min and max are read on each pass, so the
    // result gathers in separate variables.
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vector3f p((corner & 1) ? max.x : min.x, (corner & 2) ? max.y : min.y, (corner & 4) ? max.z : min.z);
        const Vector3f q = toLocal.MultiplyVector3(p);
        // Corner 0 seeds the box, since turnedMin and turnedMax hold nothing meaningful before it.
        turnedMin = corner == 0 ? q : MinPerComponent(turnedMin, q);
        turnedMax = corner == 0 ? q : MaxPerComponent(turnedMax, q);
    }
    min = turnedMin;
    max = turnedMax;
}
} // namespace

// Works in three stages: the box of the start positions by shape, its scaling, then its growth by
// the start directions' range times the distances.
void ShapeModule::GetBounds(Vector3f& min, Vector3f& max, const Vector3f& scale, float minDistance,
                            float maxDistance) const
{
    const float r = radius;
    const float a = angle / 360.0f * 2.0f * kPi;
    const float s = std::sin(a);
    switch (GetShapeType())
    {
    case ShapeType::SphereVolume:
    case ShapeType::SphereSurface:
        min = Vector3f(-r, -r, -r);
        max = Vector3f(r, r, r);
        break;
    case ShapeType::HemisphereVolume:
    case ShapeType::HemisphereSurface:
        min = Vector3f(-r, -r, 0);
        max = Vector3f(r, r, r);
        break;
    case ShapeType::ConeBase:
    case ShapeType::ConeBaseRim:
        min = Vector3f(-r, -r, 0);
        max = Vector3f(r, r, 0);
        break;
    case ShapeType::Box:
        max = Vector3f(boxX, boxY, boxZ) * 0.5f;
        min = -max;
        break;
    case ShapeType::Mesh:
        if (m_BoundMesh)
        {
            min = m_BoundMesh->GetBounds().GetMin();
            max = m_BoundMesh->GetBounds().GetMax();
        }
        else
        {
            // Without a mesh the shape places nothing, so the box shrinks to the emitter's origin
            // before travel is added.
            min = max = Vector3f(0, 0, 0);
        }
        break;
    default:
    {
        // The cone volumes: length runs along the slanted side, so the far end is s * length wider
        // than the base. Radius 1, length 5 and angle 30 give a half-width of 3.5 and a depth of
        // about 4.33.
        const float wide = s * length + r;
        min = Vector3f(-wide, -wide, 0);
        max = Vector3f(wide, wide, std::cos(a) * length);
        break;
    }
    }
    min = Scale(min, scale);
    max = Scale(max, scale);

    Vector3f dmin, dmax;
    if (randomDirection && GetShapeType() != ShapeType::ConeBase && GetShapeType() != ShapeType::ConeBaseRim)
    {
        dmin = Vector3f(-1, -1, -1);
        dmax = Vector3f(1, 1, 1);
        // The random direction box is symmetric, so a distance of -3 reaches as far as 3 and only
        // the size counts.
        minDistance = std::fabs(minDistance);
        maxDistance = std::fabs(maxDistance);
    }
    else if (GetShapeType() == ShapeType::SphereVolume || GetShapeType() == ShapeType::SphereSurface || GetShapeType() == ShapeType::Mesh)
    {
        dmin = Vector3f(-1, -1, -1);
        dmax = Vector3f(1, 1, 1);
    }
    else if (GetShapeType() == ShapeType::HemisphereVolume || GetShapeType() == ShapeType::HemisphereSurface)
    {
        dmin = Vector3f(-1, -1, 0);
        dmax = Vector3f(1, 1, 1);
    }
    else if (GetShapeType() == ShapeType::Box)
    {
        dmin = Vector3f(0, 0, 0);
        dmax = Vector3f(0, 0, 1);
    }
    else
    {
        // A unit direction tilted by the full cone angle has a sideways part of s.
        dmin = Vector3f(-s, -s, 0);
        dmax = Vector3f(s, s, 1);
    }
    // Comparing with the unmoved box keeps the start positions inside even when maxDistance is
    // negative. A sphere of radius 1 with maxDistance 5 spans -6 to 6.
    min = MinPerComponent(min, min + dmin * maxDistance);
    max = MaxPerComponent(max, max + dmax * maxDistance);
    for (const Vector3f& p : {dmin * minDistance, dmax * minDistance})
    {
        min = MinPerComponent(min, p);
        max = MaxPerComponent(max, p);
    }
}

void VelocityModule::GetBounds(Vector3f& min, Vector3f& max, float lifetime, const Matrix4x4f& localToWorld) const
{
    const std::pair<float, float> ranges[3] = {x.GetIntegratedRange(), y.GetIntegratedRange(), z.GetIntegratedRange()};
    CurveBox(ranges, lifetime, inWorldSpace, localToWorld, min, max);
}

void ForceModule::CalculateProceduralBounds(Vector3f& min, Vector3f& max, const Matrix4x4f& localToWorld,
                                            float lifetime) const
{
    const std::pair<float, float> ranges[3] = {x.GetDoubleIntegratedRange(), y.GetDoubleIntegratedRange(),
                                               z.GetDoubleIntegratedRange()};
    // Integrating twice over normalized age leaves a factor of lifetime squared: a constant force
    // of 2 over 3 seconds gives 1 * 9 = 9, the same as half of 2 * 3 * 3.
    CurveBox(ranges, lifetime * lifetime, inWorldSpace, localToWorld, min, max);
}
