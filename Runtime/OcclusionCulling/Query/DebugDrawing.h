#pragma once
// Debug drawings shared by the queries, through the query's DiagnosticsSink;
// each does nothing when none is attached. They serve inspection only.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

struct OcclusionBuffer;

namespace occlusion
{
struct QueryAccessScope;
struct ViewRecord;

// 32 steps of longitude by 16 of latitude, four lines each.
void DrawDebugSphere(QueryAccessScope& scope, const Vec3& centre, float radius, const float colour[4]);
// Filled: every face outlined and hatched both ways at tenths.
void DrawDebugBox(QueryAccessScope& scope, const Vec3& minimum, const Vec3& maximum, const float colour[4],
                  bool filled);
// The near rectangle, and the far one with the edges joining them when the far plane is valid; in yellow.
void DrawDebugViewVolume(QueryAccessScope& scope, const ViewRecord& view);
// The depth surface brought back through the buffer's inverse clip matrix,
// equal samples of two rows merged up to 16 at a time, closed along the borders.
void DrawDebugDepthBuffer(QueryAccessScope& scope, const OcclusionBuffer& buffer);
} // namespace occlusion
