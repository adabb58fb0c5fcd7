#pragma once
// Boxes against segments and quadrilaterals, point-to-triangle distance, and
// the boxes and quadrilaterals of the stored (quantised) records.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

struct VisibilityData;

namespace occlusion
{
struct PortalRecord;

// Separating axes: the box's three and the segment's direction crossed with each.
bool SegmentIntersectsBox(const Box& box, const Vec3& start, const Vec3& end);
// The segment passes through the convex quadrilateral (corners in order around it).
bool SegmentCrossesQuad(const Vec3& start, const Vec3& end, const Vec3 quad[4]);
// A corner inside, an edge through the box, or the box's diagonal against the
// quad's normal through the quad; false as soon as every corner lies beyond
// one face of the box.
bool BoxIntersectsQuad(const Box& box, const Vec3 quad[4]);
// By the region of the closest point; 3.4028235e38 for a degenerate triangle.
float SquaredDistancePointTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p);

// Bounds included.
bool PointInBox(const Vec3& point, const Box& box);
Box BoxFromPaddedCorners(const float minimum[4], const float maximum[4]);
// Six 16-bit values (minimum x, y, z, maximum x, y, z) inside the tile box.
Box DequantiseBox(const std::uint16_t q[6], const Box& tile);
float DequantiseCoordinate(std::uint16_t q, const Box& tile, int axis);
// An ordinary portal's corners: the plane on its axis, its in-plane ranges on
// axes (axis + 1) % 3 and (axis + 2) % 3 widened by offset on both sides.
void PortalQuad(const PortalRecord& portal, const Box& tile, float offset, Vec3 out[4]);
// A box portal's stored box grown by margin.
Box BoxPortalBox(const VisibilityData& data, const PortalRecord& portal, float margin);
// Face 2 x axis (+ 1 for the maximum side): its corners in order around it.
void BoxFaceCorners(const Box& box, int face, Vec3 out[4]);
} // namespace occlusion
