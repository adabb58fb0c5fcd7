// The depth buffer's box tests, rectangle scans with their border masks,
// coverage tests and depth writes.

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"

#include <gtest/gtest.h>

#include <memory>
#include <xmmintrin.h>

using namespace occlusion;
using namespace occltest;

namespace
{
// A buffer filled by hand under a camera at the origin looking down -z, 1 to 100.
class FilledBuffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        buffer = CreateOcclusionBuffer(memory.get() + 9);
        VisibilityCamera camera = {};
        camera.clip = PerspectiveClip(90.0f, 1.0f, 1.0f, 100.0f);
        BuildViewRecord(buffer->view, camera, 0.0f, 0, 1);
        buffer->depth = buffer->depthArray;
        buffer->valid = 1;
        Fill(0.0f);
    }
    void Fill(float d)
    {
        for (float& f : buffer->depthArray)
            f = d;
    }
    int Test(const Box& box, int flags = 0)
    {
        return TestBoxVisibility(memory.get() + 9, &box.min.x, &box.max.x, flags);
    }

    std::unique_ptr<unsigned char[]> memory{new unsigned char[kOcclusionBufferBytes]};
    OcclusionBuffer* buffer = nullptr;
};

const Box kAhead = {{-1, -1, -12}, {1, 1, -10}};        // in view, inside every plane
const Box kAcrossTheSide = {{5, -1, -12}, {20, 1, -10}}; // in view, cut by the right plane
const Box kBehind = {{-1, -1, 5}, {1, 1, 6}};
const Box kAtTheEye = {{-1, -1, -3}, {1, 1, 0.5f}};      // before the near plane
} // namespace

TEST_F(FilledBuffer, NothingBeyondTheNearPlaneIsSeenInAnEmptyBuffer)
{
    EXPECT_EQ(Test(kAhead), 0);
    EXPECT_EQ(Test(kAcrossTheSide, 1), 0);
    EXPECT_EQ(Test(kBehind), 0) << "outside the planes";
    // Its nearest corner before the near plane: seen without a depth test.
    EXPECT_EQ(Test(kAtTheEye), 1);
}

TEST_F(FilledBuffer, AFullBufferShowsEveryBoxInView)
{
    Fill(1.0f);
    EXPECT_EQ(Test(kAhead), 1);
    EXPECT_EQ(Test(kAhead, 1), 3) << "inside every plane and before every depth";
    EXPECT_EQ(Test(kAcrossTheSide, 1), 1) << "cut by a plane";
    EXPECT_EQ(Test(kBehind, 1), 0);
    EXPECT_EQ(Test({{-1, -1, -200}, {1, 1, -150}}), 0) << "beyond the far plane";
}

TEST_F(FilledBuffer, DepthDecidesPixelByPixel)
{
    // A wall at depth 0.5 everywhere but one pixel, where the view goes on.
    Fill(0.5f);
    const float wall = 0.5f;
    // Boxes either side of the wall's depth on the camera's axis.
    const Box before = {{-0.01f, -0.01f, -1.9f}, {0.01f, 0.01f, -1.8f}};
    const Box after = {{-0.01f, -0.01f, -60.0f}, {0.01f, 0.01f, -50.0f}};
    EXPECT_LT(NearestBoxDepth(buffer->view, before), wall);
    EXPECT_GT(NearestBoxDepth(buffer->view, after), wall);
    EXPECT_EQ(Test(before, 1), 3);
    EXPECT_EQ(Test(after), 0);
    const PixelRect rect = ProjectBoxToGrid(buffer->view, after);
    buffer->depthArray[PixelIndex(rect.x1 - 1, rect.y0)] = 1.0f;
    EXPECT_EQ(Test(after, 1), 1) << "seen through one pixel, not whole";
}

TEST(DepthRectangles, BorderMasksCutThePartialBlocks)
{
    std::unique_ptr<float[]> depth(new (std::align_val_t(16)) float[kGridPixels]());
    // Pixels x = 3..5 of row 0: the left mask 0x8888 on block column 0, the right 0x3333 on column 1.
    const PixelRect rect = {3, 0, 6, 1};
    for (int x = 0; x < 8; ++x)
    {
        std::fill(depth.get(), depth.get() + kGridPixels, 0.0f);
        depth[PixelIndex(x, 0)] = 1.0f;
        EXPECT_EQ(RectangleVisible(depth.get(), rect, 0.5f), x >= 3 && x <= 5) << x;
        depth[PixelIndex(x, 0)] = 0.0f;
        depth[PixelIndex(x, 1)] = 1.0f;
        EXPECT_FALSE(RectangleVisible(depth.get(), rect, 0.5f)) << "row 1 lies below the rectangle";
    }
    std::fill(depth.get(), depth.get() + kGridPixels, 1.0f);
    EXPECT_TRUE(RectangleFullyVisible(depth.get(), rect, 0.5f));
    depth[PixelIndex(2, 0)] = 0.0f;
    depth[PixelIndex(6, 0)] = 0.0f;
    depth[PixelIndex(4, 1)] = 0.0f;
    EXPECT_TRUE(RectangleFullyVisible(depth.get(), rect, 0.5f)) << "outside pixels do not count";
    depth[PixelIndex(5, 0)] = 0.0f;
    EXPECT_FALSE(RectangleFullyVisible(depth.get(), rect, 0.5f));
    // Rectangles outside [0, 128) and empty ones see nothing.
    std::fill(depth.get(), depth.get() + kGridPixels, 1.0f);
    for (const PixelRect outside : {PixelRect{128, 0, 140, 4}, PixelRect{-10, 0, 0, 4}, PixelRect{0, 130, 4, 140},
                                    PixelRect{5, 5, 5, 9}})
    {
        EXPECT_FALSE(RectangleVisible(depth.get(), outside, 0.0f));
        EXPECT_FALSE(RectangleFullyVisible(depth.get(), outside, 0.0f));
    }
    EXPECT_TRUE(RectangleVisible(depth.get(), {120, 120, 200, 200}, 0.5f)) << "clamped to the grid";
}

TEST_F(FilledBuffer, TheControlRegisterIsRestored)
{
    _mm_setcsr((_mm_getcsr() & ~0x1F80u) | 0x1D80u);
    const std::uint32_t before = _mm_getcsr();
    Test(kAhead, 1);
    Test(kAtTheEye, 1);
    EXPECT_EQ(_mm_getcsr(), before);
    _mm_setcsr((before & ~0x1F80u) | 0x1F80u);
}

TEST_F(FilledBuffer, ABufferNoQueryFilledHidesNothing)
{
    std::unique_ptr<unsigned char[]> raw(new unsigned char[kOcclusionBufferBytes]);
    CreateOcclusionBuffer(raw.get());
    EXPECT_EQ(TestBoxVisibility(raw.get(), &kAhead.min.x, &kAhead.max.x, 1), 1);
    EXPECT_EQ(TestBoxVisibility(raw.get(), &kBehind.min.x, &kBehind.max.x, 0), 1);
}

TEST_F(FilledBuffer, ABoxReachingBehindTheEyeMayCoverAnyPixel)
{
    // Its corners in front project to a corner of the grid; its part between the
    // eye and the near plane sweeps across the rest.
    const Box box = {{-0.5f, -0.5f, -5}, {40, 0.5f, 1}};
    const PixelRect rect = ProjectBoxToGrid(buffer->view, box);
    EXPECT_EQ(rect.x0, 0);
    EXPECT_EQ(rect.x1, 128);
    EXPECT_EQ(rect.y0, 0);
    EXPECT_EQ(rect.y1, 128);
}

TEST(DepthCoverage, CoverageTestsAndDepthWrites)
{
    std::unique_ptr<float[]> depth(new (std::align_val_t(16)) float[kGridPixels]());
    // Units x 1..3 (pixels 8..23), y 2..3 (pixels 8..11): open only at pixel (9, 8) and the right block of unit (2, 2).
    std::uint32_t words[2] = {0x2u, 0xFFFF0000u};
    const CoverageRect coverage = {1, 3, 2, 3, words};
    EXPECT_TRUE(CoverageTest(coverage, {0, 0, 128, 128}, nullptr, 0.0f));
    EXPECT_TRUE(CoverageTest(coverage, {9, 8, 10, 9}, nullptr, 0.0f));
    EXPECT_FALSE(CoverageTest(coverage, {8, 8, 9, 12}, nullptr, 0.0f));
    EXPECT_TRUE(CoverageTest(coverage, {20, 11, 21, 12}, nullptr, 0.0f));
    EXPECT_FALSE(CoverageTest(coverage, {24, 8, 40, 12}, nullptr, 0.0f)) << "beyond the coverage";
    // With depths: open pixels must also reach d.
    EXPECT_FALSE(CoverageTest(coverage, {0, 0, 128, 128}, depth.get(), 0.5f));
    depth[PixelIndex(8, 8)] = 1.0f;
    EXPECT_FALSE(CoverageTest(coverage, {0, 0, 128, 128}, depth.get(), 0.5f)) << "deep where it is closed";
    depth[PixelIndex(9, 8)] = 1.0f;
    EXPECT_TRUE(CoverageTest(coverage, {0, 0, 128, 128}, depth.get(), 0.5f));

    // Writes raise the open pixels and never lower one.
    std::fill(depth.get(), depth.get() + kGridPixels, 0.0f);
    DepthTarget target = {depth.get(), 0.0f};
    WriteDepthUnderCoverage(target, coverage, 0.5f);
    WriteDepthUnderCoverage(target, coverage, 0.25f);
    EXPECT_EQ(depth[PixelIndex(9, 8)], 0.5f);
    EXPECT_EQ(depth[PixelIndex(20, 9)], 0.5f);
    EXPECT_EQ(depth[PixelIndex(8, 8)], 0.0f) << "closed";
    EXPECT_EQ(depth[PixelIndex(10, 8)], 0.0f);
    EXPECT_EQ(target.maximum, 0.5f);
    // Full units: below the largest depth so far pixel by pixel, above it at once.
    std::uint32_t full[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    WriteDepthUnderCoverage(target, {1, 3, 2, 3, full}, 0.375f);
    EXPECT_EQ(depth[PixelIndex(9, 8)], 0.5f);
    EXPECT_EQ(depth[PixelIndex(10, 8)], 0.375f);
    WriteDepthUnderCoverage(target, {1, 3, 2, 3, full}, 0.75f);
    EXPECT_EQ(depth[PixelIndex(9, 8)], 0.75f);
    EXPECT_EQ(depth[PixelIndex(23, 11)], 0.75f);
    EXPECT_EQ(depth[PixelIndex(24, 8)], 0.0f);
    EXPECT_EQ(target.maximum, 0.75f);
}
