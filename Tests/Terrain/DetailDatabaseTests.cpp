/*
 * Checks how a detail map stores per-cell object counts as layers inside patches, through writes,
 * reads, layer queries and resolution changes. The fixture gives each test a fresh 32 x 32 map,
 * and its helpers write one value over a rectangle or read a rectangle back. Tests then compare
 * those reads with the raw patch arrays, or search the captured log for the message of a refused
 * call.
 */
#include "Runtime/Terrain/DetailDatabase.h"

#include "Tests/Terrain/TerrainTestSupport.h"

#include <vector>

// A data of 4 x 4 patches of 8 cells and four detail prototypes.
class DetailDatabaseTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        data = NewData();
        // The prototype count sets the valid layer range, here 0 to 3, so the vector is resized
        // before any write.
        details().GetDetailPrototypes().resize(4);
        details().SetDetailResolution(32, 8);
    }
    DetailDatabase& details() { return data->GetDetailDatabase(); }
    void Write(int x, int y, int w, int h, int layer, int value)
    {
        std::vector<int> values(size_t(w) * h, value);
        details().SetLayers(x, y, w, h, layer, values.data());
    }
    std::vector<int> Read(int x, int y, int w, int h, int layer)
    {
        // Cells start at -1, which no stored count can be, so a cell the call leaves alone shows
        // up in the result.
        std::vector<int> values(size_t(w) * h, -1);
        details().GetDetailLayer(x, y, w, h, layer, values.data());
        return values;
    }
    bool LogHas(const std::string& text) const
    {
        for (const auto& entry : CapturedLog())
            if (entry.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    TerrainData* data = nullptr;
};

TEST_F(DetailDatabaseTest, AWholeMapWriteIsClampedStoredInEveryPatchAndReadBack)
{
    // 300 does not fit the one-byte counts and is stored as 255.
    Write(0, 0, 32, 32, 0, 300);
    ASSERT_EQ(details().GetPatches().size(), 16u);
    for (const DetailPatch& patch : details().GetPatches())
    {
        EXPECT_EQ(patch.layerIndices, (std::vector<std::uint8_t>{0}));
        EXPECT_EQ(patch.numberOfObjects, std::vector<std::uint8_t>(64, 255));
        EXPECT_FALSE(patch.dirty);
    }
    EXPECT_EQ(Read(0, 0, 32, 32, 0), std::vector<int>(1024, 255));
    EXPECT_EQ(details().GetResolution(), 32);
}

TEST_F(DetailDatabaseTest, ZerosRemoveALayerOnlyWhereNothingIsLeft)
{
    Write(0, 0, 16, 8, 1, 5);      // patches (0, 0) and (1, 0)
    Write(0, 0, 8, 8, 1, 0);       // all of patch (0, 0)
    Write(8, 0, 4, 4, 1, 0);       // part of patch (1, 0)
    // This refers to the live vector, so the later write to patch (2, 2), index 2 * 4 + 2 = 10, is
    // visible through it.
    const std::vector<DetailPatch>& patches = details().GetPatches();
    EXPECT_TRUE(patches[0].layerIndices.empty());
    EXPECT_TRUE(patches[0].numberOfObjects.empty());
    EXPECT_EQ(patches[1].layerIndices, (std::vector<std::uint8_t>{1}));
    const std::vector<int> kept = Read(8, 0, 8, 8, 1);
    EXPECT_EQ(kept[0], 0);
    EXPECT_EQ(kept[63], 5);
    // Zeros into a patch that never held the layer change nothing there.
    Write(16, 16, 8, 8, 2, 0);
    EXPECT_TRUE(patches[10].layerIndices.empty());
    EXPECT_TRUE(patches[10].numberOfObjects.empty());
}

TEST_F(DetailDatabaseTest, SupportedLayersAreListedInAscendingOrder)
{
    Write(0, 0, 8, 8, 3, 1);
    Write(8, 0, 8, 8, 1, 1);
    // With a null output the call only counts, which lets a caller size the array before the
    // second call.
    EXPECT_EQ(details().GetSupportedLayers(0, 0, 16, 8, nullptr), 2);
    int layers[2] = {-1, -1};
    EXPECT_EQ(details().GetSupportedLayers(0, 0, 16, 8, layers), 2);
    EXPECT_EQ(layers[0], 1);
    EXPECT_EQ(layers[1], 3);
    // A layer past a shorter prototype list stays stored but is not seen.
    details().GetDetailPrototypes().resize(2);
    EXPECT_EQ(details().GetSupportedLayers(0, 0, 16, 8, layers), 1);
    EXPECT_EQ(details().GetPatches()[0].layerIndices, (std::vector<std::uint8_t>{3}));
    // Layer 3 is now past the two prototypes, so the read writes nothing and the -1 fill remains.
    EXPECT_EQ(Read(0, 0, 2, 1, 3), std::vector<int>(2, -1));
}

TEST_F(DetailDatabaseTest, BadLayersResolutionsAndRectanglesAreRefused)
{
    Write(0, 0, 4, 4, 4, 1);
    EXPECT_TRUE(LogHas("Detail index out of bounds in DetailDatabase.SetLayers"));
    // A rectangle starting beyond the map touches nothing (not even before the array).
    Write(32, 0, 4, 4, 0, 7);
    Write(0, 40, 4, 4, 0, 7);
    for (const DetailPatch& patch : details().GetPatches())
        EXPECT_TRUE(patch.layerIndices.empty());
    // Partly outside: only the cells inside are written.
    Write(-2, 30, 4, 4, 0, 9);
    EXPECT_EQ(Read(0, 30, 2, 2, 0), std::vector<int>(4, 9));

    struct Case
    {
        // The second row expects 1024 / 4 = 256 patches beside 8 samples, so the count comes from
        // the requested patch size. The last row must leave zero patches, because the checks after
        // the loop need an empty map.
        int resolution, perPatch, patches, samples;
    } cases[] = {{1024, 16, 64, 16}, {1024, 4, 256, 8}, {-64, 8, 0, 8}, {100, 0, 0, 8}, {100, -5, 0, 8}};
    for (const Case& c : cases)
    {
        details().SetDetailResolution(c.resolution, c.perPatch);
        EXPECT_EQ(details().GetPatchCount(), c.patches) << c.resolution << " / " << c.perPatch;
        EXPECT_EQ(details().GetPatchSamples(), c.samples);
        EXPECT_EQ(details().GetPatches().size(), size_t(c.patches) * c.patches);
    }
    CapturedLog().clear();
    Write(0, 0, 4, 4, 0, 1);
    EXPECT_TRUE(LogHas("Terrain has zero detail resolution"));
    // Both calls log the same text, so the log is emptied between them or the first message would
    // satisfy the second check.
    CapturedLog().clear();
    EXPECT_EQ(details().GetSupportedLayers(0, 0, 4, 4, nullptr), 0);
    EXPECT_TRUE(LogHas("Terrain has zero detail resolution"));
    CapturedLog().clear();
    details().RemoveDetailPrototype(0);
    EXPECT_TRUE(LogHas("only implemented in editor"));
    EXPECT_EQ(details().GetDetailPrototypes().size(), 4u);
}
