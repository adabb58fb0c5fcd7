/*
 * Splits the pixel grid among a query's jobs and fills the ViewRecord a job works from.
 * BuildViewRecord derives the planes from the rows of the clip matrix, and asks JobRectangle,
 * which relies on ChooseJobGrid, for the part of the grid its side planes have to enclose. It does
 * not check the matrix, so a camera has to pass CameraIsUsable first. The rectangle depends on the
 * job number and job count alone, so jobs can work out their shares independently.
 */
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <cmath>
#include <cstring>

namespace occlusion
{
JobGrid ChooseJobGrid(int jobs)
{
    // Remains the answer when no pair fits, that is for more than 64 jobs.
    JobGrid best = {kJobBlocks, kJobBlocks};
    int bestWaste = -1;
    for (int x = 1; x <= kJobBlocks; ++x)
        for (int y = x - 2; y <= x; ++y)
        {
            if (y < 1 || x * y < jobs)
                continue;
            const int waste = x * y - jobs;
            // Strictly less, so the earlier pair wins a tie. Five jobs get 3 x 2 with one place to
            // spare; six fill it exactly and end the search.
            if (bestWaste < 0 || waste < bestWaste)
            {
                best = {x, y};
                bestWaste = waste;
            }
            if (waste == 0)
                return best;
        }
    return best;
}

namespace
{
// Block index where group g of count groups starts.
int GroupStart(int g, int count)
{
    // The first extra groups are one block wider. Three groups start at 0, 3 and 6, and g = count
    // gives the end, 8.
    const int extra = kJobBlocks % count;
    return g * (kJobBlocks / count) + (g < extra ? g : extra);
}
} // namespace

PixelRect JobRectangle(int job, int jobs)
{
    const JobGrid grid = ChooseJobGrid(jobs);
    const int column = job / grid.rows, row = job % grid.rows;
    int lastColumn = column;
    // Five jobs on 3 x 2: job 3 sits in column 1, row 1, and place 5 has no job, so job 3 covers x
    // 48 to 128 and y 64 to 128.
    if (job + grid.rows >= jobs && job + grid.rows < grid.columns * grid.rows)
        ++lastColumn;
    return {GroupStart(column, grid.columns) * kJobBlockPixels, GroupStart(row, grid.rows) * kJobBlockPixels,
            GroupStart(lastColumn + 1, grid.columns) * kJobBlockPixels,
            GroupStart(row + 1, grid.rows) * kJobBlockPixels};
}

bool CameraIsUsable(const VisibilityCamera& camera)
{
    const Matrix& m = camera.clip;
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(camera.eye[a]))
            return false;
    // The pattern of the identity a camera starts with: its transform was never set.
    if (m(0, 0) == m(1, 1) && m(1, 1) == m(2, 2) && m(0, 1) == 0.0f && m(0, 2) == 0.0f && m(1, 0) == 0.0f &&
        m(1, 2) == 0.0f && m(2, 0) == 0.0f && m(2, 1) == 0.0f)
        return false;
    // BuildViewRecord divides by this length. Finite entries can still overflow when squared, 1e20
    // for instance, hence the second finite check.
    const float nearLength = std::sqrt(m(2, 0) * m(2, 0) + m(2, 1) * m(2, 1) + m(2, 2) * m(2, 2));
    return nearLength > 0.0f && std::isfinite(nearLength);
}

namespace
{
Plane Row(const Matrix& m, int r)
{
    return {m(r, 0), m(r, 1), m(r, 2), m(r, 3)};
}
Plane Scaled(const Plane& p, float s)
{
    return {p.a * s, p.b * s, p.c * s, p.d * s};
}
Plane Sum(const Plane& p, const Plane& q, float s)
{
    return {p.a + s * q.a, p.b + s * q.b, p.c + s * q.c, p.d + s * q.d};
}
} // namespace

void BuildViewRecord(ViewRecord& view, const VisibilityCamera& camera, float expansion, int job, int jobs)
{
    ClearViewRecord(view);
    view.expanded = expansion != 0.0f;
    view.expansion[0] = view.expansion[1] = view.expansion[2] = expansion;
    view.expansion[3] = 0.0f;
    view.eye = camera.eye;
    view.depthRange = camera.depthRange;
    view.clip = camera.clip;
    view.mirrored = MatrixDeterminant(camera.clip) < 0.0f;
    // Clamped at both ends, because this count drives the copy of the camera's extra planes into
    // places 6 onwards.
    const int extra = camera.extraPlaneCount < 0 ? 0
                      : camera.extraPlaneCount > kMaxExtraClipPlanes ? kMaxExtraClipPlanes
                                                                     : camera.extraPlaneCount;
    view.planeCount = 6 + extra;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            view.rows[r][c] = camera.clip(r, c);
            view.columns[c][r] = camera.clip(r, c);
        }

    const Plane nearRow = Row(camera.clip, 2);
    const Plane nearPlane = Scaled(nearRow, 1.0f / Length(nearRow.Normal()));
    view.planes[kNearPlane] = nearPlane;
    // Inside, clip depth runs from 0 to w: near is row 2 >= 0, far is row 3 - row 2 >= 0.
    const Plane far = Sum(Row(camera.clip, 3), nearRow, -1.0f);
    const float farLength = Length(far.Normal());
    view.farValid = farLength > 0.0f && Dot(far.Normal(), nearPlane.Normal()) < 0.0f;
    if (view.farValid)
    {
        view.planes[kFarPlane] = Scaled(far, 1.0f / farLength);
        // For parallel planes facing each other the offsets add up to the gap: near (0, 0, 1, -1)
        // and far (0, 0, -1, 10) are 9 apart.
        view.nearFarDistance = std::fabs(view.planes[kFarPlane].d + nearPlane.d);
    }
    else
    {
        // Kept unnormalised, since its length may be zero; readers have to look at farValid first.
        view.planes[kFarPlane] = far;
        view.nearFarDistance = kFloatMax;
    }
    const Vec3 n = nearPlane.Normal();
    // Parallel to the near plane but passing through the eye, where it evaluates to 0.
    view.eyePlane = {n.x, n.y, n.z, -Dot(n, camera.eye)};
    for (int i = 0; i < extra; ++i)
        view.planes[6 + i] = camera.extraPlanes[i];

    // The job's side planes: the matrix that maps its rectangle onto -1..1.
    const PixelRect rect = JobRectangle(job, jobs);
    view.jobRect[0] = rect.x0;
    view.jobRect[1] = rect.y0;
    view.jobRect[2] = rect.x1;
    view.jobRect[3] = rect.y1;
    for (int i = 0; i < 4; i += 2)
    {
        view.jobMin[i] = rect.x0;
        view.jobMin[i + 1] = rect.y0;
        view.jobMax[i] = rect.x1;
        view.jobMax[i + 1] = rect.y1;
    }
    // Scale and shift in clip space. For x from 64 to 128 of 128, sx = 2 and tx = -1, which takes
    // 0..1 to -1..1; a full-width job gets 1 and 0.
    const float sx = float(kGridSize) / float(rect.x1 - rect.x0), sy = float(kGridSize) / float(rect.y1 - rect.y0);
    const float tx = sx - 1.0f - sx * (2.0f * float(rect.x0) / float(kGridSize));
    const float ty = sy - 1.0f - sy * (2.0f * float(rect.y0) / float(kGridSize));
    const Plane w = Row(camera.clip, 3);
    const Plane x = Sum(Scaled(Row(camera.clip, 0), sx), w, tx);
    const Plane y = Sum(Scaled(Row(camera.clip, 1), sy), w, ty);
    // Inside means -w <= x <= w, split into w - x >= 0 and w + x >= 0. These planes are not
    // normalised, so their values are not distances.
    view.planes[kRightPlane] = Sum(w, x, -1.0f);
    view.planes[kLeftPlane] = Sum(w, x, 1.0f);
    view.planes[kTopPlane] = Sum(w, y, -1.0f);
    view.planes[kBottomPlane] = Sum(w, y, 1.0f);

    for (int a = 0; a < 3; ++a)
    {
        // The box stays unbounded when the view is expanded or has no valid far plane to close it.
        view.frustumMin[a] = -kFloatMax;
        view.frustumMax[a] = kFloatMax;
    }
    view.frustumMin[3] = view.frustumMax[3] = 1.0f;
    if (!view.expanded && view.farValid)
    {
        for (int a = 0; a < 3; ++a)
        {
            // Turned inside out, so that the first corner sets both ends.
            view.frustumMin[a] = kFloatMax;
            view.frustumMax[a] = -kFloatMax;
        }
        for (int k = 0; k < 8; ++k)
        {
            const Vec3 corner = ViewVolumeCorner(view, k);
            for (int a = 0; a < 3; ++a)
            {
                view.frustumMin[a] = std::fmin(view.frustumMin[a], corner[a]);
                view.frustumMax[a] = std::fmax(view.frustumMax[a], corner[a]);
            }
        }
    }

    // Has to come last, since it copies the finished planes. A zero component gets mask 0 like a
    // negative one: (0, 0, -1, 10) sets only the fourth.
    for (int i = 0; i < view.planeCount; ++i)
    {
        view.planeOrder[i] = i;
        view.testPlanes[i] = view.planes[i];
        for (int c = 0; c < 4; ++c)
            view.signMasks[i][c] = view.planes[i][c] > 0.0f ? 0xFFFFFFFFu : 0u;
    }
}

void CopyViewRecord(ViewRecord& destination, const ViewRecord& source)
{
    // Every byte, padding included: jobs that share a buffer leave the same header.
    std::memcpy(static_cast<void*>(&destination), &source, sizeof(ViewRecord));
}
} // namespace occlusion
