#pragma once
// Cameras for the tests: a perspective world-to-clip transform (depth 0..1,
// looking down -z from the origin) and the ViewRecord a camera query builds
// from it for the whole grid.

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"

#include <cmath>

namespace occltest
{
inline occlusion::Matrix PerspectiveClip(float fovDegrees, float aspect, float nearZ, float farZ)
{
    const float f = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
    occlusion::Matrix m = {};
    m(0, 0) = f / aspect;
    m(1, 1) = f;
    m(2, 2) = farZ / (nearZ - farZ);
    m(2, 3) = nearZ * farZ / (nearZ - farZ);
    m(3, 2) = -1.0f;
    return m;
}

// The camera moved so that its eye is at eye: the clip matrix times a translation by -eye.
inline occlusion::Matrix MovedClip(const occlusion::Matrix& clip, const occlusion::Vec3& eye)
{
    occlusion::Matrix translate = occlusion::IdentityMatrix();
    translate(0, 3) = -eye.x;
    translate(1, 3) = -eye.y;
    translate(2, 3) = -eye.z;
    occlusion::Matrix out;
    occlusion::CopyAndMultiplyMatrix(out, clip, translate);
    return out;
}

inline occlusion::ViewRecord ViewOf(const occlusion::Matrix& clip, const occlusion::Vec3& eye = {0, 0, 0})
{
    using namespace occlusion;
    ViewRecord view;
    ClearViewRecord(view);
    view.clip = clip;
    view.eye = eye;
    view.planeCount = 6;
    auto row = [&](int r) { return Plane{clip(r, 0), clip(r, 1), clip(r, 2), clip(r, 3)}; };
    auto combine = [&](int r, float sign) {
        const Plane w = row(3), p = row(r);
        return Plane{w.a + sign * p.a, w.b + sign * p.b, w.c + sign * p.c, w.d + sign * p.d};
    };
    const Plane nearRow = row(2);
    const float nearLength = Length(nearRow.Normal());
    view.planes[kNearPlane] = {nearRow.a / nearLength, nearRow.b / nearLength, nearRow.c / nearLength, nearRow.d / nearLength};
    const Plane far = combine(2, -1.0f);
    const float farLength = Length(far.Normal());
    view.farValid = farLength > 0.0f && Dot(far.Normal(), view.planes[kNearPlane].Normal()) < 0.0f;
    view.planes[kFarPlane] = view.farValid ? Plane{far.a / farLength, far.b / farLength, far.c / farLength, far.d / farLength} : far;
    view.planes[kRightPlane] = combine(0, -1.0f);
    view.planes[kLeftPlane] = combine(0, 1.0f);
    view.planes[kTopPlane] = combine(1, -1.0f);
    view.planes[kBottomPlane] = combine(1, 1.0f);
    view.nearFarDistance = view.farValid ? std::fabs(view.planes[kFarPlane].d + view.planes[kNearPlane].d) : kFloatMax;
    const Vec3 n = view.planes[kNearPlane].Normal();
    view.eyePlane = {n.x, n.y, n.z, -Dot(n, eye)};
    view.jobRect[2] = view.jobRect[3] = kGridSize;
    for (int i = 0; i < view.planeCount; ++i)
    {
        view.planeOrder[i] = i;
        view.testPlanes[i] = view.planes[i];
        for (int c = 0; c < 4; ++c)
            view.signMasks[i][c] = view.planes[i][c] > 0.0f ? ~0u : 0u;
    }
    for (int a = 0; a < 3; ++a)
    {
        view.frustumMin[a] = -kFloatMax;
        view.frustumMax[a] = kFloatMax;
    }
    if (view.farValid)
    {
        for (int a = 0; a < 3; ++a)
        {
            view.frustumMin[a] = kFloatMax;
            view.frustumMax[a] = -kFloatMax;
        }
        for (int k = 0; k < 8; ++k)
        {
            const Vec3 c = ViewVolumeCorner(view, k);
            for (int a = 0; a < 3; ++a)
            {
                view.frustumMin[a] = std::fmin(view.frustumMin[a], c[a]);
                view.frustumMax[a] = std::fmax(view.frustumMax[a], c[a]);
            }
        }
    }
    return view;
}
} // namespace occltest
