#pragma once
// Cameras for the tests: a perspective world-to-clip transform (depth 0..1,
// looking down -z from the origin) and the ViewRecord a camera query builds
// from it for the whole grid.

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
} // namespace occltest
