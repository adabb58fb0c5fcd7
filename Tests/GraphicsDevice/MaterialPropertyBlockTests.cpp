// Material property blocks: appending, replacing by shape, reading back the
// first entry of a name, textures, and colours in linear space.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// The error text is shared by a test that expects it twice and one that expects it zero times. If
// the logged wording changes, the zero count would still pass while proving nothing, so change
// both together.
constexpr const char* kMisfit = "The material property is different from already stored property.";

// Installs itself as the active colour space service for as long as the object lives. The
// destructor installs null rather than the service that was there before, so two of these must not
// be nested.
class LinearColorSpace : public ActiveColorSpaceService
{
public:
    LinearColorSpace() { ActiveColorSpaceService::Install(this); }
    ~LinearColorSpace() override { ActiveColorSpaceService::Install(nullptr); }
    int GetActiveColorSpace() override { return kLinearColorSpace; }
};
} // namespace

TEST(MaterialPropertyBlock, SettingANameOfAnotherShapeIsLoggedAndChangesNothing)
{
    StartLogCapture();
    MaterialPropertyBlock block;
    block.SetFloat(1, 0.5f);
    const float vector[4] = {1, 2, 3, 4};
    // Name 1 already holds a single float, so a vector of four and a matrix of sixteen values are
    // both misfits. Each logs one error, which gives the two counted below, and the stored 0.5
    // must survive both.
    block.SetVector(1, vector);
    const float matrix[16] = {};
    block.SetMatrix(1, matrix);
    EXPECT_EQ(CountLogEntries(LogType_Error, kMisfit), 2);
    EXPECT_EQ(block.GetPropertyCount(), 1u);
    ASSERT_NE(block.FindFloat(1), nullptr);
    EXPECT_EQ(*block.FindFloat(1), 0.5f);
    EXPECT_EQ(block.FindVector(1), nullptr);

    // A fitting set replaces in place; a component set of a new name starts from zeros.
    block.SetFloat(1, 0.75f);
    // Puts 9 at index 2 of a new four-value vector, which gives (0, 0, 9, 0).
    block.SetFloatComponent(2, 9.0f, 4, 2);
    EXPECT_EQ(*block.FindFloat(1), 0.75f);
    ASSERT_NE(block.FindVector(2), nullptr);
    EXPECT_EQ(block.FindVector(2)[0], 0.0f);
    EXPECT_EQ(block.FindVector(2)[2], 9.0f);
    EXPECT_EQ(block.GetPropertyCount(), 2u);
}

TEST(MaterialPropertyBlock, AddingKeepsEveryEntryAndReadsTakeTheFirst)
{
    MaterialPropertyBlock block;
    block.AddFloat(3, 1.0f);
    block.AddFloat(3, 2.0f);
    EXPECT_EQ(block.GetPropertyCount(), 2u);
    EXPECT_EQ(*block.FindFloat(3), 1.0f);
    // With two entries of the same name, a set overwrites the first one, which is also the one
    // reads take: 1 becomes 5.
    block.SetFloat(3, 5.0f);
    EXPECT_EQ(*block.FindFloat(3), 5.0f);
    block.Clear();
    EXPECT_EQ(block.FindFloat(3), nullptr);
}

TEST(MaterialPropertyBlock, ATextureReplacesAFloatOfItsNameSilently)
{
    StartLogCapture();
    MaterialPropertyBlock block;
    block.SetFloat(4, 0.5f);
    // A name held by a float reads as texture 0, not as an error.
    EXPECT_EQ(block.FindTexture(4), 0);
    block.SetTexture(4, 77, 2);
    EXPECT_EQ(block.FindTexture(4), 77);
    EXPECT_EQ(block.GetPropertyCount(), 1u);
    EXPECT_EQ(block.GetPropertiesBegin()->textureDimension, 2);
    EXPECT_EQ(CountLogEntries(LogType_Error, kMisfit), 0);
    block.AddTexture(5, 12, 3);
    EXPECT_EQ(block.FindTexture(5), 12);
}

TEST(MaterialPropertyBlock, ColoursReadBackAsGivenInLinearSpace)
{
    LinearColorSpace linear;
    MaterialPropertyBlock block;
    // In linear space the colour channels are converted when stored: 0.5 becomes ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214. Alpha is kept as given. GetColor converts back, so its channels are
    // compared with a tolerance.
    block.SetColor(6, ColorRGBAf(0.5f, 0.25f, 1.0f, 0.5f));
    EXPECT_NEAR(block.FindVector(6)[0], 0.214f, 0.001f);
    EXPECT_EQ(block.FindVector(6)[3], 0.5f);
    ColorRGBAf back;
    ASSERT_TRUE(block.GetColor(6, back));
    EXPECT_NEAR(back.r, 0.5f, 1e-4f);
    EXPECT_NEAR(back.g, 0.25f, 1e-4f);
    EXPECT_FALSE(block.GetColor(7, back));
}

TEST(MaterialPropertyBlock, AssignedRecordsAreCheckedAgainstTheValuesGiven)
{
    MaterialPropertyBlock source;
    source.SetTexture(4, 77, 2);
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    source.SetMatrix(6, matrix);
    MaterialPropertyBlock copy;
    // Assign takes raw records and raw values, with no names set one by one, so it has to check by
    // itself that each record stays within the values.
    ASSERT_TRUE(copy.Assign(source.GetPropertiesBegin(), source.GetPropertyCount(), source.GetBufferBegin(),
                            source.GetBufferSize()));
    EXPECT_EQ(copy.FindTexture(4), 77);
    ASSERT_NE(copy.FindMatrix(6), nullptr);
    EXPECT_EQ(copy.FindMatrix(6)[15], 16.0f);

    using Property = MaterialPropertyBlock::Property;
    // Each record breaks one rule. The first starts at 2 and needs 4 x 4 values, so it ends at 18
    // of 17; the last needs 1 x 4 x 5 = 20.
    const Property kBroken[] = {
        {6, 4, 4, 0, 0, 1, 2},   // its sixteen values end one past the seventeen given
        {6, 0, 4, 0, 0, 1, 0},   // no rows
        {6, 1, 5, 0, 0, 1, 0},   // five columns
        {6, 1, 1, 0, 0, 0, 0},   // no elements
        {6, 1, 1, 0, 0, 1, -1},  // before the values
        {6, 1, 4, 0, 0, 5, 0},   // an array longer than the values
    };
    for (const Property& broken : kBroken)
    {
        SCOPED_TRACE(broken.offset);
        EXPECT_FALSE(copy.Assign(&broken, 1, source.GetBufferBegin(), source.GetBufferSize()));
        // A refused Assign also drops what the block held. The first round shows this, because the
        // copy still has its texture and matrix then; later rounds start from an empty block.
        EXPECT_TRUE(copy.IsEmpty());
    }
}
