// The camera query's entry: its argument checks, the job grid and the
// ViewRecord of each job, the debug drawings, and jobs run on the job
// scheduler at several worker counts.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "Tests/OcclusionCulling/TestSupport/RecordingSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <xmmintrin.h>

using namespace occlusion;
using namespace occltest;

namespace
{
// Eye and target differ only in x, so the camera looks along +x. The plane checks below rely on
// this when they step from the eye by {0.5, 0, 0} and {50, 0, 0}.
const Vec3 kEye = {2, 2, 5};
const Vec3 kTarget = {12, 2, 5};

// Bakes the rooms scene, loads the baked block before each test and releases it afterwards. The
// SSE control register is put back too, because it belongs to the thread and a changed mask would
// leak into the tests that follow.
class CameraQueryTest : public ::testing::Test
{
protected:
    CameraQueryTest() : baked(RoomsScene({5, 2, 5})) {}
    void SetUp() override
    {
        data = LoadVisibilityDataFromMemory(baked.result.block.data(), baked.result.block.size(), nullptr);
        ASSERT_NE(data, nullptr);
    }
    void TearDown() override
    {
        ReleaseVisibilityData(data, nullptr);
        _mm_setcsr(m_Csr);
    }

    Baked baked;
    VisibilityData* data = nullptr;

private:
    // Read while the fixture is constructed, so it holds the value from before the test body
    // touches the register.
    std::uint32_t m_Csr = _mm_getcsr();
};

// The result's lists as the caller left them.
void ExpectUntouched(const CameraQuery& q)
{
    EXPECT_EQ(q.objects->count, 0);
    // An entry still holding -7 shows that nothing was written into the storage, which a count of
    // 0 alone would not prove.
    EXPECT_EQ(q.objectEntries[0], -7);
    EXPECT_EQ(q.clusters->count, 0);
    EXPECT_FALSE(q.buffer->valid);
}

bool SameColour(const std::array<float, 4>& a, float r, float g, float b, float alpha)
{
    // Exact comparison works because the colours passed in are 0, 0.5 and 1, which a float holds
    // exactly.
    return a[0] == r && a[1] == g && a[2] == b && a[3] == alpha;
}
} // namespace

TEST_F(CameraQueryTest, ArgumentsOutsideTheirRangeLeaveTheResultUntouched)
{
    CameraQuery q(data);
    q.Look(kEye, kTarget);
    // Job counts run from 1 to 64, and 0 and 65 are the nearest values outside. The next two calls
    // do the same for the job index, which must lie in 0 to count - 1.
    EXPECT_EQ(q.Run(kQueryRayCast, 0, 0), kQueryInvalidArgument);
    EXPECT_EQ(q.Run(kQueryRayCast, 0, 65), kQueryInvalidArgument);
    EXPECT_EQ(q.Run(kQueryRayCast, 3, 3), kQueryInvalidArgument);
    EXPECT_EQ(q.Run(kQueryRayCast, -1, 3), kQueryInvalidArgument);
    EXPECT_EQ(q.Run(kQueryRayCast, 0, 1, -1.0f), kQueryInvalidArgument) << "a box cannot shrink";
    ExpectUntouched(q);

    // A camera whose transform was never set: the identity, or a uniform scale.
    CameraQuery unset(data);
    EXPECT_EQ(unset.Run(kQueryRayCast), kQueryInvalidArgument);
    // A proper eye position does not rescue an identity matrix: the matrix is judged by itself.
    unset.SetCamera(IdentityMatrix(), kEye);
    EXPECT_EQ(unset.Run(kQueryRayCast), kQueryInvalidArgument);
    // Starting from a matrix that would be accepted makes the single NaN the only reason for the
    // refusal.
    Matrix notFinite = LookAtClip(kEye, kTarget);
    notFinite(1, 2) = std::nanf("");
    unset.SetCamera(notFinite, kEye);
    EXPECT_EQ(unset.Run(kQueryRayCast), kQueryInvalidArgument);
    ExpectUntouched(unset);

    // One buffer as output and input.
    q.result->input = q.buffer;
    // q still has the camera set by Look, so the shared buffer is the only thing left to object
    // to.
    EXPECT_EQ(q.Run(kQueryRayCast), kQueryInvalidArgument);
    ExpectUntouched(q);
    q.result->input = nullptr;
    // The same query succeeds once the input is cleared, so the refused calls left nothing behind
    // that blocks a later run.
    EXPECT_EQ(q.Run(kQueryRayCast), kQueryOK);
}

TEST_F(CameraQueryTest, WithoutDataTheControlRegisterIsLeftAsItWas)
{
    CameraQuery q(nullptr);
    q.Look(kEye, kTarget);
    // Division by zero unmasked: the call masks it while it runs and restores it.
    _mm_setcsr((_mm_getcsr() & ~0x1F80u) | 0x1D80u);
    // The later comparisons cover the whole register, including the sticky exception flags in its
    // low bits, so a call that leaves one of those raised fails as well.
    const std::uint32_t before = _mm_getcsr();
    EXPECT_EQ(q.Run(kQueryRayCast, 0, 0), kQueryNoData) << "no data is answered before the arguments";
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(q.Run(0), kQueryNoData);
    EXPECT_EQ(_mm_getcsr(), before);
    ExpectUntouched(q);
    // A null query gets the same answer as a query that has no data.
    EXPECT_EQ(QueryCameraVisibility(nullptr, 0, q.RawResult(), q.RawCamera(), 0, -1, nullptr, 0, 1), kQueryNoData);
}

TEST(CameraQueryJobs, GridsAndRectangles)
{
    struct Grid
    {
        int jobs, columns, rows;
    };
    for (const Grid g : {Grid{1, 1, 1}, Grid{2, 2, 1}, Grid{3, 3, 1}, Grid{4, 2, 2}, Grid{7, 4, 2}, Grid{9, 3, 3},
                         Grid{64, 8, 8}})
    {
        // The grid may have more cells than jobs: 7 jobs get 4 x 2 = 8 cells, and the rectangles
        // have to cover the spare one.
        const JobGrid grid = ChooseJobGrid(g.jobs);
        EXPECT_EQ(grid.columns, g.columns) << g.jobs;
        EXPECT_EQ(grid.rows, g.rows) << g.jobs;
    }
    auto same = [](const PixelRect& a, const PixelRect& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    };
    // Three strips of 3, 3 and 2 block columns at full height.
    EXPECT_TRUE(same(JobRectangle(0, 3), {0, 0, 48, 128}));
    // A block is 16 pixels wide, so the 8 block columns split as 3, 3 and 2 and put the edges at
    // 48, 96 and 128.
    EXPECT_TRUE(same(JobRectangle(1, 3), {48, 0, 96, 128}));
    EXPECT_TRUE(same(JobRectangle(2, 3), {96, 0, 128, 128}));
    // Seven jobs on 4 x 2: job 5 has no job 7 beside it and takes its place; job 6 is the last column's.
    EXPECT_TRUE(same(JobRectangle(5, 7), {64, 64, 128, 128}));
    // Jobs are numbered down each column first. With two rows, job 4 is column 2 row 0, job 5 is
    // column 2 row 1 and job 6 is column 3 row 0.
    EXPECT_TRUE(same(JobRectangle(6, 7), {96, 0, 128, 64}));
    EXPECT_TRUE(same(JobRectangle(4, 7), {64, 0, 96, 64}));
    // Every pixel belongs to exactly one job.
    for (int jobs = 1; jobs <= 64; ++jobs)
    {
        std::vector<int> owners(kGridPixels, 0);
        for (int j = 0; j < jobs; ++j)
        {
            // Rectangles are half open: x1 and y1 belong to the neighbour. An overlap would count
            // a pixel twice and a gap would leave it at 0.
            const PixelRect r = JobRectangle(j, jobs);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x)
                    ++owners[std::size_t(y * kGridSize + x)];
        }
        // ASSERT stops at the first bad pixel, since one wrong rectangle would otherwise report
        // thousands.
        for (int owner : owners)
            ASSERT_EQ(owner, 1) << jobs << " jobs";
    }
}

TEST(CameraQueryView, JobPlanesNearFarAndTheFrustumBox)
{
    VisibilityCamera camera = {};
    camera.clip = LookAtClip(kEye, kTarget, 60.0f, 0.5f, 50.0f);
    camera.eye = kEye;
    ViewRecord whole, job;
    BuildViewRecord(whole, camera, 0.0f, 0, 1);
    // Job 5 of 7 has the rectangle {64, 64, 128, 128}, as the grid test shows, and the corner
    // checks below depend on it.
    BuildViewRecord(job, camera, 0.0f, 5, 7);
    EXPECT_TRUE(whole.farValid);
    // Far minus near: 50 - 0.5 = 49.5.
    EXPECT_NEAR(whole.nearFarDistance, 49.5f, 1e-3f);
    // With a unit normal, Distance gives world units, which the tolerances below assume.
    EXPECT_NEAR(Length(whole.planes[kNearPlane].Normal()), 1.0f, 1e-6f);
    EXPECT_NEAR(whole.planes[kNearPlane].Distance(kEye + Vec3{0.5f, 0, 0}), 0.0f, 1e-5f);
    EXPECT_NEAR(whole.planes[kFarPlane].Distance(kEye + Vec3{50, 0, 0}), 0.0f, 1e-3f);
    EXPECT_NEAR(whole.eyePlane.Distance(kEye), 0.0f, 1e-6f);
    // The job's near corners project onto its rectangle's corners.
    for (int k = 0; k < 4; ++k)
    {
        float clip[4];
        TransformPoint4(camera.clip, ViewVolumeCorner(job, k), clip);
        // Dividing by w gives -1 to 1, which is mapped to pixels 0 to 128: 0 lands on 64 and 1 on
        // 128.
        const float px = 64.0f + 64.0f * clip[0] / clip[3], py = 64.0f + 64.0f * clip[1] / clip[3];
        // Bit 1 of the corner number selects the low x side and bit 0 the low y side, so corner 0
        // is (128, 128) and corner 3 is (64, 64).
        EXPECT_NEAR(px, (k & 2) ? 64.0f : 128.0f, 1e-3f) << k;
        EXPECT_NEAR(py, (k & 1) ? 64.0f : 128.0f, 1e-3f) << k;
    }
    EXPECT_EQ(job.jobRect[0], 64);
    EXPECT_EQ(job.jobMin[2], 64);
    EXPECT_EQ(job.jobMax[3], 128);
    // The frustum box holds the far corners.
    for (int k = 4; k < 8; ++k)
        EXPECT_TRUE(PointInBox(ViewVolumeCorner(whole, k), {{whole.frustumMin[0] - 1e-3f, whole.frustumMin[1] - 1e-3f, whole.frustumMin[2] - 1e-3f},
                                                            {whole.frustumMax[0] + 1e-3f, whole.frustumMax[1] + 1e-3f, whole.frustumMax[2] + 1e-3f}}));
    // Expanded, the frustum box holds everything.
    ViewRecord expanded;
    // With an expansion the box opens to the float limits, so a test against it can no longer
    // reject anything.
    BuildViewRecord(expanded, camera, 0.25f, 0, 1);
    EXPECT_TRUE(expanded.expanded);
    EXPECT_EQ(expanded.frustumMax[0], kFloatMax);
    // Mirrored along x, the determinant changes its sign.
    VisibilityCamera mirrored = camera;
    // Negating a single row of the matrix negates its determinant.
    for (int c = 0; c < 4; ++c)
        mirrored.clip(0, c) = -mirrored.clip(0, c);
    ViewRecord m;
    BuildViewRecord(m, mirrored, 0.0f, 0, 1);
    EXPECT_NE(m.mirrored, whole.mirrored);
    // The check above only shows that the two views differ. This one fixes which sign counts as
    // mirrored.
    EXPECT_EQ(whole.mirrored, MatrixDeterminant(camera.clip) < 0.0f);
}

TEST(CameraQueryView, AnOrthographicFarPlaneIsValidWhenItFacesAgainstTheNearPlane)
{
    VisibilityCamera camera = {};
    camera.clip = OrthographicMatrix(-5, 5, -5, 5, 1, 21);
    camera.eye = {0, 0, 0};
    ViewRecord view;
    BuildViewRecord(view, camera, 0.0f, 0, 1);
    EXPECT_TRUE(view.farValid);
    // The planes lie at z = 1 and z = 21, hence 20.
    EXPECT_NEAR(view.nearFarDistance, 20.0f, 1e-4f);
    EXPECT_NEAR(view.planes[kFarPlane].Distance({0, 0, 21}), 0.0f, 1e-5f);
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(view.frustumMin[a], a == 2 ? 1.0f : -5.0f, 1e-4f);
        EXPECT_NEAR(view.frustumMax[a], a == 2 ? 21.0f : 5.0f, 1e-4f);
    }
    // A perspective without a far plane (depth 1 at infinity): row 3 - row 2 has no normal.
    camera.clip = PerspectiveClip(60.0f, 1.0f, 0.5f, 10.0f);
    // Clip z becomes -z - 0.5 against a clip w of -z. At z = -0.5 the depth is 0, and with
    // distance it approaches 1 without reaching it.
    camera.clip(2, 2) = -1.0f;
    camera.clip(2, 3) = -0.5f;
    // The record still holds the orthographic view, so the rebuild has to overwrite its far
    // distance and box with the open values.
    BuildViewRecord(view, camera, 0.0f, 0, 1);
    EXPECT_FALSE(view.farValid);
    EXPECT_EQ(view.nearFarDistance, kFloatMax);
    EXPECT_EQ(view.frustumMin[0], -kFloatMax);
    EXPECT_EQ(view.frustumMax[2], kFloatMax);
}

TEST_F(CameraQueryTest, DebugDrawingsGoThroughTheSink)
{
    CameraQuery q(data);
    RecordingSink sink;
    SetQueryDiagnosticsSink(q.RawQuery(), &sink);
    q.Look(kEye, kTarget);
    // One job of 64: 256 rays.
    ASSERT_EQ(q.Run(kQueryRayCast | kQueryDrawViewVolume | kQueryDrawDepth, 9, 64), kQueryOK);
    // 64 jobs form an 8 x 8 grid over 128 x 128 pixels, so each has 16 x 16 = 256 rays.
    int yellow = 0, rays = 0;
    for (const RecordingSink::Line& line : sink.lines)
    {
        // Volume edges and rays arrive in the same list and are told apart by colour alone.
        yellow += SameColour(line.colour, 1, 1, 0, 1);
        rays += SameColour(line.colour, 1, 1, 1, 1);
    }
    EXPECT_EQ(yellow, 12) << "near and far rectangles and the edges joining them";
    EXPECT_EQ(rays, 256);
    int hits = 0;
    for (const std::array<float, 4>& c : sink.quadColours)
        hits += SameColour(c, 0.5f, 1, 0.5f, 1);
    EXPECT_EQ(hits, 256);
    EXPECT_EQ(sink.quads.size(), 256u) << "job 9 does not own the buffer: no depth drawing";

    // The whole grid: the depth surface follows the rays.
    sink.Clear();
    ASSERT_EQ(q.Run(kQueryRayCast | kQueryDrawDepth), kQueryOK);
    // At one quad for each ray that hits, the rays give at most kGridPixels quads. Anything above
    // that must come from the depth surface.
    EXPECT_GT(sink.quads.size(), std::size_t(kGridPixels));
    sink.Clear();
    // The sink is still attached, so it is the missing draw flags that keep it silent.
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    EXPECT_TRUE(sink.lines.empty() && sink.quads.empty());
}

namespace
{
// Jobs of one camera, each with a query and lists of its own, sharing a depth buffer.
struct JobSet
{
    // The number of queries doubles as the job count that RunJob passes on, so the set must be
    // built with exactly the jobs it will run.
    JobSet(const VisibilityData* data, int jobs, int flags) : flags(flags)
    {
        for (int j = 0; j < jobs; ++j)
        {
            queries.emplace_back(new CameraQuery(data));
            queries.back()->Look(kEye, kTarget);
            // All jobs write into one buffer. This works because each pixel belongs to a single
            // job.
            queries.back()->result->output = shared.buffer;
        }
    }
    struct Work
    {
        JobSet* set;
        int job;
    };
    // The scheduler takes a plain function and a user pointer, so the set and the job index travel
    // in a Work. The query's result code becomes the job's result.
    static std::uint32_t RunJob(void* user)
    {
        const Work& w = *static_cast<Work*>(user);
        return std::uint32_t(w.set->queries[std::size_t(w.job)]->Run(w.set->flags, w.job, int(w.set->queries.size())));
    }
    void RunOn(JobScheduler& scheduler)
    {
        // Filled completely before the first submission: the jobs hold pointers into this vector,
        // and growing it later would move the elements under them.
        std::vector<Work> work;
        for (std::size_t j = 0; j < queries.size(); ++j)
            work.push_back({this, int(j)});
        // 99 is not a success code, so a job that never stored its result fails the check for 0.
        // The size is also fixed here before pointers to the elements are handed out.
        results.assign(queries.size(), 99);
        const JobGroupID group = scheduler.BeginGroup(int(queries.size()));
        for (std::size_t j = 0; j < queries.size(); ++j)
            scheduler.SubmitJob(group, RunJob, &work[j], &results[j]);
        // The wait must come before the return, because work is a local that running jobs still
        // read.
        scheduler.WaitForGroup(group);
    }
    // A union, since an object that crosses a job border may be found by several jobs.
    std::set<int> Objects() const
    {
        std::set<int> all;
        for (const auto& q : queries)
            for (int o : q->Objects())
                all.insert(o);
        return all;
    }
    std::set<int> Clusters() const
    {
        std::set<int> all;
        for (const auto& q : queries)
            for (int c : q->Clusters())
                all.insert(c);
        return all;
    }

    int flags;
    CameraQuery shared{nullptr, -1, -1, true};
    std::vector<std::unique_ptr<CameraQuery>> queries;
    std::vector<std::uint32_t> results;
};
} // namespace

TEST_F(CameraQueryTest, JobsGiveTheSameAnswerAtEveryWorkerCount)
{
    JobSet whole(data, 1, kQueryRayCast);
    // Without workers the job still has to be finished when WaitForGroup returns.
    JobScheduler none(0, 1);
    whole.RunOn(none);
    ASSERT_EQ(whole.results[0], 0u);
    ASSERT_TRUE(whole.shared.buffer->valid);
    for (const int workers : {0, 1, 3})
        for (const int jobs : {4, 7})
        {
            JobScheduler scheduler(workers, 1);
            JobSet split(data, jobs, kQueryRayCast);
            split.RunOn(scheduler);
            for (std::uint32_t r : split.results)
                EXPECT_EQ(r, 0u);
            EXPECT_EQ(split.Objects(), whole.Objects()) << workers << " workers, " << jobs << " jobs";
            EXPECT_EQ(split.Clusters(), whole.Clusters());
            // Compared bit for bit, which is stricter than comparing floats: even 0 and -0 would
            // count as different.
            EXPECT_EQ(std::memcmp(split.shared.buffer->depthArray, whole.shared.buffer->depthArray, sizeof(float) * kGridPixels), 0);
            EXPECT_EQ(std::memcmp(&split.shared.buffer->view, &whole.shared.buffer->view, sizeof(ViewRecord)), 0)
                << "job 0 writes the whole grid's view";
        }
}
