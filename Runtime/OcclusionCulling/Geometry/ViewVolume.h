#pragma once
// Corners and planes of a camera's view volume, box transforms, and the
// light volume of shadow-caster culling: the part of space whose shadow can
// fall into the view.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

namespace occlusion
{
struct ViewRecord;

// The meeting point of three of the view's planes: bit 2 of k far (else near),
// bit 1 left (else right), bit 0 bottom (else top).
Vec3 ViewVolumeCorner(const ViewRecord& view, int k);
// The near corners 0, 1, 3, 2: a closed loop.
void NearRectangle(const ViewRecord& view, Vec3 out[4]);

// The clip-space box (x, y in -1..1, z in 0..1) through the inverse clip
// matrix: corner k has x = 1 when bit 0 is set, y = 1 with bit 1, z = 1 with bit 2.
void ViewVolumeCornersFromMatrix(const Matrix& clip, Vec3 out[8]);
// Left, right, bottom, top, near, far, each over the length of its normal,
// pointing inwards. True when the volume is closed: the far plane has a
// normal and it faces against the near plane's.
bool ViewVolumePlanesFromMatrix(const Matrix& clip, Plane out[6]);

// The box of the 8 corners through the matrix, divided by w.
Box TransformBoxCorners(const Matrix& m, const Box& box);
// The box through three rows (with translation): per output axis the sums of
// the smaller and the larger of each entry times the box's minimum and maximum.
Box AffineBoxTransform(const float rows[3][4], const Box& box);

// At most 6 + 12 planes.
constexpr int kMaxLightVolumePlanes = 18;
// The view volume's planes that face away from the light (normal . direction
// < 0), then for every edge between a face towards the light and one away
// from it, the plane through the edge along the light direction, oriented
// with the volume's centre on its positive side and scaled to unit length
// over all four components. Returns the plane count.
int LightVolumePlanes(const Matrix& clip, const Vec3& lightDirection, Plane out[kMaxLightVolumePlanes]);
// The same from the volume's corners (numbered as by ViewVolumeCornersFromMatrix)
// and its planes (left, right, bottom, top, near, far).
int LightVolumePlanes(const Vec3 corners[8], const Plane planes[6], const Vec3& lightDirection,
                      Plane out[kMaxLightVolumePlanes]);
} // namespace occlusion
