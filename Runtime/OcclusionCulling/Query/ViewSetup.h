#pragma once
// The camera query's set-up: the split of the 128 x 128 grid into jobs and
// the ViewRecord of one job, built from the caller's VisibilityCamera.

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"

struct VisibilityCamera;

namespace occlusion
{
struct ViewRecord;

constexpr int kMaxQueryJobs = 64;
// The grid is 8 x 8 blocks of 16 x 16 pixels.
constexpr int kJobBlocks = 8;
constexpr int kJobBlockPixels = 16;

// Column groups by row groups: the first pair X (1 to 8) by Y (X - 2 to X)
// that holds the jobs with the least waste; an exact fit ends the search.
struct JobGrid
{
    int columns;
    int rows;
};
JobGrid ChooseJobGrid(int jobs);
// The pixels of job j of n: column group j / rows, row group j % rows, the
// first 8 % X groups a block wider; a job whose neighbour j + rows does not
// exist though its place in the grid does also takes that place.
PixelRect JobRectangle(int job, int jobs);

// Whether the camera can be queried: a set transform (not the identity's
// unset pattern, m00 = m11 = m22 with a zero 3 x 3 off-diagonal), a near
// plane with a normal, finite numbers.
bool CameraIsUsable(const VisibilityCamera& camera);

// The record for job j of n with expansion e: normalised near plane, the far
// plane row 3 - row 2 (normalised and valid only when it faces against the
// near plane), the job's side planes, the camera's extra planes, the test
// planes with their sign masks, the frustum box, the eye plane.
void BuildViewRecord(ViewRecord& view, const VisibilityCamera& camera, float expansion, int job, int jobs);
void CopyViewRecord(ViewRecord& destination, const ViewRecord& source);
} // namespace occlusion
