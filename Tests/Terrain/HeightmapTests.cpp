/*
 * Checks the height grid of a terrain: the sizes it accepts, reads and writes, patch errors, the
 * physics copy and loading. Heights from 0 to 1 are kept as 16-bit samples from 0 to 32766, with
 * the sample of (x, z) at x * height + z. Over them lies a pyramid of square patches, 16 cells
 * wide at level 0 and twice as wide at each further level, until one patch covers the field. Each
 * patch keeps a height error and a lowest and highest height, which a write must bring up to date
 * at once or mark for RecomputeInvalidPatches.
 */
#include "Runtime/Terrain/Heightmap.h"

#include "Platform/PhysicsKit/NxHeightField.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

using HeightmapTest = TerrainTest;

TEST_F(HeightmapTest, ChoosesSixteenTimesAPowerOfTwoPlusOne)
{
    // Requested size, then adjusted size. The choice is not the nearest size: 50 is closer to 65
    // yet gives 33, and 85 is closer to 65 yet gives 129. Negative and huge requests end at the
    // smallest and largest sizes, 33 and 4097.
    const int cases[][2] = {{0, 33},   {50, 33},   {51, 65},   {84, 65},     {85, 129}, {-7, 33},
                            {513, 513}, {514, 513}, {4097, 4097}, {100000, 4097}};
    for (const auto& c : cases)
        EXPECT_EQ(Heightmap::GetAdjustedSize(c[0]), c[1]) << c[0];
}

TEST_F(HeightmapTest, ANewResolutionIsAllZeros)
{
    Heightmap& heightmap = NewData()->GetHeightmap();
    heightmap.SetResolution(513);
    EXPECT_EQ(heightmap.GetWidth(), 513);
    EXPECT_EQ(heightmap.GetHeight(), 513);
    // 512 cells make 32 patches of 16 a side, and 32 halves five times down to 1. The patches of
    // all levels are 1024 + 256 + 64 + 16 + 4 + 1 = 1365, with two heights for each in the min-max
    // array.
    EXPECT_EQ(heightmap.GetLevels(), 5);
    EXPECT_EQ(heightmap.GetSamples().size(), 513u * 513u);
    EXPECT_EQ(heightmap.GetPrecomputedError().size(), 1365u);
    EXPECT_EQ(heightmap.GetMinMaxPatchHeights().size(), 2730u);
    for (int16_t sample : heightmap.GetSamples())
        ASSERT_EQ(sample, 0);
    for (float value : heightmap.GetMinMaxPatchHeights())
        ASSERT_EQ(value, 0);
}

TEST_F(HeightmapTest, AResolutionAboveTheLargestIsBroughtDownWithAWarning)
{
    Heightmap& heightmap = NewData()->GetHeightmap();
    heightmap.SetResolution(9000);
    EXPECT_EQ(heightmap.GetWidth(), 4097);
    EXPECT_EQ(heightmap.GetLevels(), 8);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Heightmap resolution 9000 is above the largest"), 1);
}

TEST_F(HeightmapTest, WritesClampAndRoundNormalisedHeights)
{
    Heightmap& heightmap = NewData()->GetHeightmap();
    // 0.5 becomes 0.5 * 32766 = 16383. Values above 1 stop at 32766, and a negative value or NaN
    // is stored as 0.
    const float values[] = {1.0f, 2.0f, -0.1f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    heightmap.SetHeights(0, 0, 5, 1, values, false);
    const int16_t expected[] = {32766, 32766, 0, 16383, 0};
    // The block is five samples along x and one along z, so neighbours lie a whole column of 33
    // samples apart in the array.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(heightmap.GetSamples()[size_t(i) * 33], expected[i]) << i;
    float back[5];
    heightmap.GetHeights(0, 0, 5, 1, back);
    EXPECT_FLOAT_EQ(back[3], 16383.0f / 32766.0f);
}

TEST_F(HeightmapTest, QueriesClampAndInterpolate)
{
    Heightmap& heightmap = NewData(33, Vector3f(32, 100, 32))->GetHeightmap();
    // Every sample gets a different height, at most 1088 / 2000, so a swapped x and z or a wrong
    // neighbour changes the result and nothing is clamped on writing.
    Fill(heightmap, [](int x, int z) { return (x * 33 + z) / 2000.0f; });
    EXPECT_FLOAT_EQ(heightmap.GetHeight(-5, 1000), heightmap.GetHeight(0, 32));
    EXPECT_FLOAT_EQ(heightmap.GetInterpolatedHeight(3 / 32.0f, 7 / 32.0f), heightmap.GetHeight(3, 7));
    EXPECT_FLOAT_EQ(heightmap.GetInterpolatedHeight(1, 1), heightmap.GetHeight(32, 32));
    // Far outside and not a number: an answer from the edge, never a wild read.
    EXPECT_TRUE(std::isfinite(heightmap.GetInterpolatedHeight(1e30f, -1e30f)));
    EXPECT_TRUE(std::isfinite(heightmap.GetInterpolatedHeight(std::nanf(""), 0.5f)));
}

TEST_F(HeightmapTest, AFlatFieldHasNoErrorNoSlopeAndUprightNormals)
{
    Heightmap& heightmap = NewData(65)->GetHeightmap();
    Fill(heightmap, [](int, int) { return 0.25f; });
    for (float error : heightmap.GetPrecomputedError())
        ASSERT_EQ(error, 0);
    for (float n : {0.0f, 0.3f, 1.0f})
    {
        const Vector3f normal = heightmap.GetInterpolatedNormal(n, n);
        EXPECT_FLOAT_EQ(normal.y, 1);
        EXPECT_FLOAT_EQ(heightmap.GetSteepness(n, 1 - n), 0);
    }
}

TEST_F(HeightmapTest, ARampIsExactAtEveryLevelAndABumpIsNot)
{
    Heightmap& heightmap = NewData(65, Vector3f(64, 32766, 64))->GetHeightmap();
    // One sample value a sample along x: world height = x.
    Fill(heightmap, [](int x, int) { return x / 32766.0f; });
    // Bilinear interpolation reproduces a ramp, so only float rounding may remain; hence a small
    // bound and not zero.
    for (float error : heightmap.GetPrecomputedError())
        ASSERT_LT(error, 1e-3f);

    // Both coordinates are odd, so the bump falls between the coarse grid points of level 1 (every
    // 2nd sample) and level 2 (every 4th), and those levels must miss it.
    Fill(heightmap, [](int x, int z) { return x == 5 && z == 7 ? 0.5f : 0.0f; });
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int span = 16 << level;
                // Both ends are inclusive because neighbouring patches share their edge samples.
                // Level 0 uses every sample, so its error stays 0 even in the patch that holds the
                // bump.
                const bool holds = 5 >= span * i && 5 <= span * (i + 1) && 7 >= span * j && 7 <= span * (j + 1);
                const float error = heightmap.GetMaximumHeightError(i, j, level);
                if (level > 0 && holds)
                    EXPECT_GT(error, 0) << level << " " << i << " " << j;
                else
                    EXPECT_EQ(error, 0) << level << " " << i << " " << j;
            }
    }
    // The patch's range holds the bump: normalised 0 to 0.5.
    EXPECT_FLOAT_EQ(heightmap.GetPatchBounds(0, 0, 0).GetMax().y, 0.5f * 32766);
}

TEST_F(HeightmapTest, DelayedWritesMarkThePatchesTheRegionTouchesAndRecomputeToTheSameErrors)
{
    auto bump = [](int x, int z) { return x > 40 && x < 50 && z > 3 && z < 12 ? 0.3f : 0.0f; };
    Heightmap& immediate = NewData(129)->GetHeightmap();
    Fill(immediate, bump);
    Heightmap& delayed = NewData(129)->GetHeightmap();

    std::vector<float> block(20 * 10);
    // SetHeights takes rows along x, one for each z, unlike the stored samples, which run along z
    // first. The block repeats the heights already there, so the recomputed errors must come out
    // as they were.
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 20; ++i)
            block[size_t(j) * 20 + i] = bump(35 + i, 2 + j);
    immediate.SetHeights(35, 2, 20, 10, block.data(), false);
    delayed.SetHeights(35, 2, 20, 10, block.data(), true);

    std::vector<int> marked;
    // An infinite error is the mark of a patch that waits for its recompute.
    for (int i = 0; i < delayed.GetPatchCount(); ++i)
        if (std::isinf(delayed.GetPrecomputedError()[size_t(i)]))
            marked.push_back(i);
    // Patches (i, j) at level L start 16 * 2^L * i; the region spans x 35..55, z 2..12.
    std::vector<int> expected;
    for (int level = 0; level <= delayed.GetLevels(); ++level)
    {
        const int s = 1 << level, n = 1 << (delayed.GetLevels() - level);
        // The reach is 17 steps of s, one coarse step beyond the patch's own 16. At level 0, x
        // keeps i = 2 (32..49) and i = 3 (48..65) and z keeps j = 0; each higher level adds one
        // patch.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (16 * s * i + 17 * s >= 35 && 16 * s * i <= 55 && 16 * s * j + 17 * s >= 2 && 16 * s * j <= 12)
                    expected.push_back(delayed.GetPatchIndex(i, j, level));
    }
    // The vectors compare in order, so the loops above must push patches by rising index.
    EXPECT_EQ(marked, expected);

    std::vector<int> recomputed;
    delayed.RecomputeInvalidPatches(recomputed);
    EXPECT_EQ(recomputed, expected);
    EXPECT_EQ(delayed.GetPrecomputedError(), immediate.GetPrecomputedError());
    EXPECT_EQ(delayed.GetMinMaxPatchHeights(), immediate.GetMinMaxPatchHeights());
}

TEST_F(HeightmapTest, PhysicsSamplesCarryTheMaterialTwiceAndTheTessellationBit)
{
    // The height fills the low 16 bits, the material goes in at bit 16 and again at bit 24, and
    // bit 23 is the tessellation bit. The material keeps seven bits: 0x85 comes out as 5.
    EXPECT_EQ(Heightmap::PhysicsSample(1000, 3), 1000u + 3u * 0x01010000u + 0x00800000u);
    EXPECT_EQ(Heightmap::PhysicsSample(32766, 0x85), 32766u + 5u * 0x01010000u + 0x00800000u);

    Heightmap& heightmap = NewData()->GetHeightmap();
    NxHeightField* field = heightmap.GetPhysicsShape();
    ASSERT_NE(field, nullptr);
    // The shape is made once and then kept. The pointer is used again after SetHeights and
    // SetResolution below, so both must update this same field in place.
    EXPECT_EQ(heightmap.GetPhysicsShape(), field);
    EXPECT_EQ(field->getNbRows(), 33u);
    const float values[] = {0.5f, 0.25f};
    heightmap.SetHeights(4, 9, 1, 2, values, false);
    EXPECT_EQ(field->getHeight(4, 9), 16383);
    // 0.25 * 32766 is 8191.5, which rounds up to 8192.
    EXPECT_EQ(field->getHeight(4, 10), 8192);
    heightmap.SetResolution(65);
    EXPECT_EQ(field->getNbRows(), 65u);
    EXPECT_EQ(field->getHeight(4, 9), 0);
}

TEST_F(HeightmapTest, AStoredHeightmapThatDisagreesWithItsSizeLoadsAsTheSmallest)
{
    TerrainData* source = NewData(65);
    Fill(source->GetHeightmap(), [](int, int) { return 0.5f; });
    ByteVector bytes = WriteObject(*source);
    // m_Width is stored after the arrays and the material reference: find 65, 65, 2 and lie about it.
    const int32_t sizes[] = {65, 65, 2};
    size_t at = 0;
    // Keeps the last match; at stays 0 if the pattern is not found, which the assertion below
    // catches.
    for (size_t i = 0; i + sizeof(sizes) <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, sizes, sizeof(sizes)) == 0)
            at = i;
    ASSERT_NE(at, 0u);
    // Only the first of the three numbers, the width, is overwritten, so it no longer agrees with
    // the height, the level count or the stored arrays.
    const int32_t lie = 129;
    std::memcpy(bytes.data() + at, &lie, 4);

    TerrainData* read = NewData();
    ReadObject(*read, bytes);
    EXPECT_TRUE(LogContains("do not fit its size 129 x 65 with 2 levels"));
    EXPECT_EQ(read->GetHeightmap().GetWidth(), 33);
    EXPECT_EQ(read->GetHeightmap().GetSamples().size(), 33u * 33u);
    EXPECT_EQ(read->GetHeightmap().GetHeight(40, 40), 0);
}

// Each patch's error against the coarse patch's bilinear interpolation, taken
// sample by sample: the recompute's faster forms (the runs of columns per
// coarse cell, four columns at a time on wide patches) must give these bits.
TEST_F(HeightmapTest, EveryPatchErrorIsTheLargestSampleBySampleInterpolationError)
{
    Heightmap& heightmap = NewData(257, Vector3f(256, 37.3f, 256))->GetHeightmap();
    // A fixed seed with wrapping unsigned arithmetic gives the same noise on every run. Sine and
    // noise together stay within about 0.2 to 0.9, so no height is clamped.
    std::uint32_t state = 7;
    Fill(heightmap, [&state](int x, int z) {
        state = state * 1664525u + 1013904223u;
        return 0.5f + 0.3f * std::sin(float(x) * 0.11f + float(z) * 0.07f) + float(state >> 24) / 2550.0f;
    });
    const std::vector<std::int16_t>& samples = heightmap.GetSamples();
    const int width = heightmap.GetWidth(), height = heightmap.GetHeight();
    const float toWorld = heightmap.GetScale().y / Heightmap::kMaxSample;
    auto sample = [&](int x, int z) {
        return samples[size_t(std::clamp(x, 0, width - 1)) * size_t(height) + size_t(std::clamp(z, 0, height - 1))];
    };
    int widePatches = 0;
    // Level 0 is left out because its patches use every sample and have no interpolation error.
    for (int level = 1; level <= heightmap.GetLevels(); ++level)
    {
        const int s = 1 << level, span = 16 * s, n = 1 << (heightmap.GetLevels() - level);
        // The order of the float operations matters here and below, since the result is compared
        // exactly. Simplifying a * step * 17 to a / s, or using toWorld for the coarse grid, may
        // change the last bit.
        const float step = 1.0f / float(17 * s);
        widePatches += span >= 64 ? n * n : 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                float g[17][17];
                for (int r = 0; r < 17; ++r)
                    for (int c = 0; c < 17; ++c)
                        g[r][c] = float(sample(s * (16 * i + r), s * (16 * j + c))) * heightmap.GetScale().y /
                                  Heightmap::kMaxSample;
                float largest = 0;
                for (int a = 0; a <= std::min(span, width - 1 - span * i); ++a)
                    for (int b = 0; b <= std::min(span, height - 1 - span * j); ++b)
                    {
                        // Position in coarse cells: at level 1 (s = 2), a = 5 gives about 2.5,
                        // halfway between g[2] and g[3], which are the samples 4 and 6 from the
                        // patch's start.
                        const float u = float(a) * step * 17.0f, v = float(b) * step * 17.0f;
                        const int k = std::min(int(u), 16), l = std::min(int(v), 16);
                        // On the patch's far edge u reaches 16, the last grid row, so the next
                        // index is held at 16 to stay inside g.
                        const int k1 = std::min(k + 1, 16), l1 = std::min(l + 1, 16);
                        const float fu = u - float(k), fv = v - float(l);
                        const float near = (1 - fu) * g[k][l] + fu * g[k1][l];
                        const float far = (1 - fu) * g[k][l1] + fu * g[k1][l1];
                        const float coarse = near * (1 - fv) + far * fv;
                        largest = std::max(largest,
                                           std::fabs(float(sample(span * i + a, span * j + b)) * toWorld - coarse));
                    }
                ASSERT_EQ(heightmap.GetMaximumHeightError(i, j, level), largest) << level << " " << i << " " << j;
            }
    }
    // Guards the test's own reach: with a resolution of 33 no patch would span 64 cells, and the
    // form for wide patches would go unchecked.
    EXPECT_GT(widePatches, 0);
}
