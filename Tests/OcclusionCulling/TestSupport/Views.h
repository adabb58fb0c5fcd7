#pragma once
// Cameras for the tests: a perspective world-to-clip transform (depth 0..1,
// looking down -z from the origin), one looking from an eye at a target, and
// the ViewRecord a camera query builds from a transform for the whole grid.

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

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
    VisibilityCamera camera = {};
    camera.clip = clip;
    camera.eye = eye;
    occlusion::ViewRecord view;
    occlusion::BuildViewRecord(view, camera, 0.0f, 0, 1);
    return view;
}
// World to clip of a camera at eye looking at target (y up), depth 0..1.
inline occlusion::Matrix LookAtClip(const occlusion::Vec3& eye, const occlusion::Vec3& target, float fovDegrees = 60.0f,
                                    float nearZ = 0.1f, float farZ = 100.0f, float aspect = 1.0f)
{
    using namespace occlusion;
    const Vec3 forward = Normalise(target - eye);
    Vec3 up = {0.0f, 1.0f, 0.0f};
    if (std::fabs(Dot(forward, up)) > 0.999f)
        up = {0.0f, 0.0f, 1.0f};
    const Vec3 right = Normalise(Cross(forward, up));
    const Vec3 trueUp = Cross(right, forward);
    Matrix view = IdentityMatrix();
    for (int c = 0; c < 3; ++c)
    {
        view(0, c) = right[c];
        view(1, c) = trueUp[c];
        view(2, c) = -forward[c];
    }
    view(0, 3) = -Dot(right, eye);
    view(1, 3) = -Dot(trueUp, eye);
    view(2, 3) = Dot(forward, eye);
    Matrix clip;
    CopyAndMultiplyMatrix(clip, PerspectiveClip(fovDegrees, aspect, nearZ, farZ), view);
    return clip;
}

} // namespace occltest
