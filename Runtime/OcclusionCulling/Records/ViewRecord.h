#pragma once
// The per-query camera record: built by the camera query for every job from
// the VisibilityCamera, then copied into the header of the OcclusionBuffer it
// fills, where the box tests read it. Planes, matrix rows and columns are kept
// in the forms the four-lane tests load directly.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

namespace occlusion
{
// Near and far, the job's right, left, top and bottom, then up to 16 extra clip planes.
constexpr int kViewPlanes = 22;
enum ViewPlane
{
    kNearPlane = 0,
    kFarPlane = 1,
    kRightPlane = 2,
    kLeftPlane = 3,
    kTopPlane = 4,
    kBottomPlane = 5,
};
// The query's depth and coverage grid.
constexpr int kGridSize = 128;

struct alignas(16) ViewRecord
{
    Matrix clip;                         // world to clip; row 2 gives clip z, row 3 clip w
    Plane planes[kViewPlanes];
    Plane testPlanes[kViewPlanes];       // in the order the box tests visit them
    std::uint32_t signMasks[kViewPlanes][4];  // per test plane: all ones where the component is > 0
    float rows[4][4];
    float columns[4][4];
    Vec3 eye;
    int planeCount;                      // 6 plus the camera's extra planes
    int depthRange;
    std::uint8_t mirrored;               // the clip matrix's determinant is negative
    alignas(16) float expansion[4];      // (e, e, e, 0): every tested box grows by e
    std::uint8_t expanded;
    int planeOrder[kViewPlanes];
    alignas(16) float frustumMin[4];     // the view volume's box (huge when not closed or expanded)
    float frustumMax[4];
    Plane eyePlane;                      // the near plane's normal through the eye
    float nearFarDistance;
    std::uint8_t farValid;
    int jobRect[4];                      // x0, y0, x1, y1 in grid pixels
    alignas(16) std::int32_t jobMin[4];  // (x0, y0, x0, y0)
    std::int32_t jobMax[4];              // (x1, y1, x1, y1)
};

// The identity matrix, zero planes, zero eye and an empty job rectangle.
void ClearViewRecord(ViewRecord& view);
} // namespace occlusion
