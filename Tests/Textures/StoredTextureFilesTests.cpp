// Textures the data builder writes (from image files and generated pixels,
// inline or in the file's streamed image, in both byte orders) as the object
// store reads them back, and damaged ones that must not stop the rest.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/GLTextureSettings.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/ImageFileWriters.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Textures/TextureDescription.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using nlohmann::json;

namespace
{
// Stands in for the graphics device and turns texture uploads into numbers a test can check. The
// tests describe textures to the data builder, write a data folder, and load the objects through
// the object store, which in turn brings their pixels to this device. Images go in either inline
// or through a streamed file beside the asset file, and damage is done between writing and
// loading. Because the device counts uploads and keeps the first byte, a reload from disk can be
// told apart from doing nothing.
class UploadCountingDevice : public RecordingGfxDevice
{
public:
    void UploadTexture2D(TextureID, int, const uint8_t* data, int dataSize, int, int, int, int, uint32_t, int, int,
                         int) override
    {
        ++uploads;
        // The byte is widened to int so that -1 can mean an upload without data, a value no real
        // byte has.
        lastFirstByte = dataSize > 0 ? data[0] : -1;
    }
    int uploads = 0;
    int lastFirstByte = -1;
};

// Each test gets its own temporary data folder, object store and counting device. The builder
// writes into m_Folder and the store reads from it, so a test has to finish WriteDataFolder before
// its first Load.
class StoredTextureFilesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        databuilder::InstallTextureDescriptions();
        m_Folder = UseAsDataFolder(m_Data);
        // An empty path means the folder could not be set up. A fatal failure in SetUp makes the
        // test framework skip the test body, so no test runs against a missing folder.
        ASSERT_FALSE(m_Folder.empty());
        CreateObjectStore();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // Live textures go first, while the device they were uploaded to is still installed. The
        // device is a member of the fixture, so the global pointer must not outlive it.
        DestroyLiveObjectsAndStore();
        SetGfxDevice(nullptr);
    }

    // Turns a file name and path ID into an instance ID and dereferences it, which loads the
    // object if needed. The result is null when the object is of another class than T. Path IDs
    // start at 1 in each file and follow the order in which the objects were added.
    template <class T = Texture2D>
    T* Load(const std::string& file, SInt32 pathID)
    {
        return dynamic_object_cast<T>(PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor(file.c_str(), pathID)));
    }

    // An 8x8 PNG: red on the left half, blue on the right.
    void WriteImage()
    {
        std::vector<std::uint8_t> rgb(8 * 8 * 3, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                rgb[(y * 8 + x) * 3 + (x < 4 ? 0 : 2)] = 255;
        const std::vector<std::uint8_t> png = WritePNGFile(8, 8, PNG_COLOR_TYPE_RGB, rgb);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the builder can read the complete file straight away.
        std::ofstream(m_Folder + "/halves.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }

    TempFolder m_Data{"storedtextures"};
    std::string m_Folder;
    UploadCountingDevice device;
};
} // namespace

TEST_F(StoredTextureFilesTest, BuiltTexturesReadBackInlineAndStreamedInBothByteOrders)
{
    WriteImage();
    for (bool bigEndian : {false, true})
    {
        // Each pass uses its own file names. The store finds objects by file and path ID, so a
        // shared name could hand the second pass a texture loaded in the first. Inline and
        // streamed textures also need separate files, as the builder refuses to mix them.
        const std::string inlineFile = bigEndian ? "big.assets" : "little.assets";
        const std::string streamedFile = bigEndian ? "bigstreamed.assets" : "littlestreamed.assets";
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.bigEndian = bigEndian;
        builder.AddFile(inlineFile, options);
        builder.AddFile(streamedFile, options);
        std::string error;
        ASSERT_NE(databuilder::AddDescribedTexture(builder, inlineFile, "plain",
                                                   {{"image", "halves.png"}, {"format", "RGB24"}}, m_Folder, &error),
                  nullptr)
            << error;
        // Covers compression, mip levels and streaming together. An 8x8 image has the levels 8, 4,
        // 2 and 1, hence the four mipmaps expected below.
        ASSERT_NE(databuilder::AddDescribedTexture(builder, streamedFile, "packed",
                                                   {{"image", "halves.png"}, {"format", "DXT1"}, {"mipMaps", true},
                                                    {"streamed", true}},
                                                   m_Folder, &error),
                  nullptr)
            << error;
        ASSERT_NE(databuilder::AddDescribedTexture(builder, streamedFile, "grey",
                                                   {{"size", {4, 4}}, {"color", {9, 9, 9, 200}}, {"streamed", true}},
                                                   m_Folder, &error),
                  nullptr)
            << error;
        ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

        Texture2D* plain = Load(inlineFile, 1);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(plain->GetTextureFormat(), kTexFormatRGB24);
        // Row 0 of the image, left then right half.
        const std::uint8_t* p = plain->GetRawImageData();
        EXPECT_EQ(p[0], 255);
        // Pixel 7 of the row starts at byte 21, and its blue channel is byte 23.
        EXPECT_EQ(p[7 * 3 + 2], 255);
        EXPECT_TRUE(plain->IsUploaded());

        Texture2D* packed = Load(streamedFile, 1);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(packed->GetTextureFormat(), kTexFormatDXT1);
        EXPECT_EQ(packed->CountMipmaps(), 4);
        std::uint8_t texels[16 * 4];
        // A DXT1 block covers 4x4 texels in 8 bytes, so the first block is columns 0 to 3, all
        // red, and the one 8 bytes further is columns 4 to 7, all blue. Full and zero channels
        // survive the 5:6:5 colours exactly, which allows exact comparisons.
        DecodeDXTBlock(kTexFormatDXT1, packed->GetRawImageData(), texels);
        EXPECT_EQ(texels[0], 255);
        EXPECT_EQ(texels[2], 0);
        DecodeDXTBlock(kTexFormatDXT1, packed->GetRawImageData() + 8, texels);
        EXPECT_EQ(texels[2], 255) << "the second block is the blue half";

        Texture2D* grey = Load(streamedFile, 2);
        ASSERT_NE(grey, nullptr);
        // No format was given, so the texture is ARGB32. Texel 15 is the last of the 4x4 image and
        // starts at byte 60. The alpha of 200 differs from the grey of 9, so a wrong channel or
        // byte order would show.
        EXPECT_EQ(grey->GetRawImageData()[15 * 4 + 0], 200) << "ARGB32: alpha first";
        EXPECT_EQ(grey->GetRawImageData()[15 * 4 + 1], 9);
        EXPECT_FALSE(LogContains("damaged")) << bigEndian;
    }
}

// One record lies about its size and another points at pixels that are no longer there. Both must
// still load as objects, only without image data, and the intact neighbour in the same file must
// be unaffected.
TEST_F(StoredTextureFilesTest, DamagedRecordsAreRefusedAndTheOtherTexturesLoad)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    builder.AddFile("streamed.assets");
    std::string error;
    for (const char* name : {"good", "bad"})
        ASSERT_NE(databuilder::AddDescribedTexture(builder, "level0", name, {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}},
                                                   m_Folder, &error),
                  nullptr);
    // Claims a larger image than its bytes.
    ASSERT_TRUE(builder.SetFields(*builder.FindObject("bad"), {{"m_CompleteImageSize", 4 * 4 * 4 * 16}}));
    // Streamed pixels whose range lies past the end of the image.
    ASSERT_NE(databuilder::AddDescribedTexture(builder, "streamed.assets", "far",
                                               {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}, {"streamed", true}}, m_Folder,
                                               &error),
              nullptr);
    // Writing has to come first, since it creates the streamed image that is then cut to 10 bytes.
    // The texture's record still asks for 64.
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    // Cut the streamed image short.
    std::filesystem::resize_file(m_Folder + "/streamed.assets.resS", 10);

    // The damaged texture is loaded before the good one, to show that a refusal does not spoil
    // later reads from the same file.
    Texture2D* bad = Load("level0", 2);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->GetRawImageData(), nullptr);
    EXPECT_TRUE(LogContains("has a damaged record"));
    Texture2D* good = Load("level0", 1);
    ASSERT_NE(good, nullptr);
    EXPECT_NE(good->GetRawImageData(), nullptr);
    // Clearing the log makes sure that the message checked next comes from the streamed texture
    // and not from the earlier refusal.
    CapturedLog().clear();
    Texture2D* far = Load("streamed.assets", 1);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->GetRawImageData(), nullptr);
    EXPECT_TRUE(LogContains("lies outside the resource image"));
}

// Mistakes in a single description are refused when it is added, with the reason in the error
// text. A conflict between textures that are each valid only shows once the whole file is built.
TEST_F(StoredTextureFilesTest, TheBuilderRefusesWhatThePlayerCouldNotRead)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    std::string error;
    EXPECT_EQ(databuilder::AddDescribedTexture(builder, "level0", "x", {{"size", {4, 4}}, {"color", {1, 2, 3}}}, m_Folder,
                                               &error),
              nullptr);
    EXPECT_NE(error.find("\"color\" is [r, g, b, a]"), std::string::npos) << error;
    EXPECT_EQ(databuilder::AddDescribedTexture(builder, "level0", "x", {{"image", "missing.png"}}, m_Folder, &error),
              nullptr);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_EQ(databuilder::AddDescribedTexture(builder, "level0", "x",
                                               {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}, {"format", "RGB565"}}, m_Folder,
                                               &error),
              nullptr);

    // Inline pixels in a file whose textures the player reads from its streamed image.
    ASSERT_NE(databuilder::AddDescribedTexture(builder, "level0", "inline", {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}},
                                               m_Folder, &error),
              nullptr);
    ASSERT_NE(databuilder::AddDescribedTexture(builder, "level0", "streamed",
                                               {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}, {"streamed", true}}, m_Folder,
                                               &error),
              nullptr);
    std::vector<UInt8> bytes;
    // Both additions above succeeded, so BuildFile is the step that has to notice the mix of
    // inline and streamed pixels.
    EXPECT_FALSE(builder.BuildFile("level0", bytes));
    EXPECT_NE(builder.GetErrorText().find("keeps its pixels inline"), std::string::npos) << builder.GetErrorText();
}

// The outer name is the builder's own handle, while m_Name under fields is what the loaded texture
// reports, hence the different capitals.
TEST_F(StoredTextureFilesTest, DescriptionsNameTexturesLikeAnyOtherObject)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(R"({"files": [{"path": "level0", "objects": [
        {"name": "tile", "class": "Texture2D", "texture": {"size": [2, 2], "color": [0, 0, 0, 255], "format": "Alpha8"},
         "fields": {"m_Name": "Tile"}}]}]})",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    Texture2D* tile = Load("level0", 1);
    ASSERT_NE(tile, nullptr);
    EXPECT_STREQ(tile->GetName(), "Tile");
    EXPECT_EQ(tile->GetTextureFormat(), kTexFormatAlpha8);
    // Alpha8 keeps one byte per texel, so byte 3 is the last texel of the 2x2 image. The colour
    // channels are 0, so 255 can only have come from alpha.
    EXPECT_EQ(tile->GetRawImageData()[3], 255);

    databuilder::DataBuilder refused;
    EXPECT_FALSE(refused.LoadDescriptionText(
        R"({"files": [{"path": "level0", "objects": [{"class": "Texture2D", "texture": {"shape": 1}}]}]})", m_Folder));
    // An unknown key must fail the whole description and be named, so that a misspelt setting is
    // not silently dropped.
    EXPECT_NE(refused.GetErrorText().find("no key 'shape'"), std::string::npos) << refused.GetErrorText();
}

// A texture marked unreadable gives up its pixels in memory after the upload. Uploading it again
// therefore needs the stored file, which must still be in the data folder.
TEST_F(StoredTextureFilesTest, AnUnreadableTextureIsReloadedFromItsFileAfterAnUnload)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    std::string error;
    ASSERT_NE(databuilder::AddDescribedTexture(builder, "level0", "sealed",
                                               {{"size", {4, 4}}, {"color", {77, 0, 0, 255}}, {"format", "RGB24"},
                                                {"readable", false}},
                                               m_Folder, &error),
              nullptr)
        << error;
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    Texture2D* sealed = Load("level0", 1);
    ASSERT_NE(sealed, nullptr);
    // Loading alone causes this upload. The 4x4 image has a single level, so one load means one
    // call.
    EXPECT_EQ(device.uploads, 1);
    EXPECT_EQ(sealed->GetRawImageData(), nullptr) << "dropped after the upload";

    sealed->UnloadFromGfxDevice(false);
    // The setting is changed between unload and reload on purpose. If the reload took over the
    // whole stored record rather than just the pixels, this change would be lost.
    sealed->SetFilterMode(kTexFilterTrilinear);
    sealed->UploadToGfxDevice();
    EXPECT_EQ(device.uploads, 2);
    // The first RGB24 byte is the red value 77 from the description. It shows that the second
    // upload carried real pixels, though the texture held none in memory.
    EXPECT_EQ(device.lastFirstByte, 77);
    EXPECT_TRUE(sealed->IsUploaded());
    EXPECT_EQ(sealed->GetFilterMode(), kTexFilterTrilinear) << "a setting made since the load stays";
    EXPECT_EQ(sealed->GetRawImageData(), nullptr);
}

// Solid colours make most expected values exact, and each face or slice that is checked differs
// from its neighbour, so a wrong offset into the data is noticed.
TEST_F(StoredTextureFilesTest, BuiltCubeMapsAndVolumesReadBackInBothByteOrders)
{
    WriteImage();
    for (const char* byteOrder : {"little", "big"})
    {
        SCOPED_TRACE(byteOrder);
        const std::string streamedFile = std::string(byteOrder) + ".assets";
        databuilder::DataBuilder builder;
        // Face 0 from the 8x8 image, the rest colours of its size; a DXT1 cube
        // of colours alone in a streamed image; a volume of one colour a slice.
        const json description = {
            {"defaults", {{"byteOrder", byteOrder}}},
            {"files",
             {{{"path", "level0"},
               {"objects",
                {{{"name", "sky"},
                  {"class", "Cubemap"},
                  {"texture",
                   {{"faces",
                     {"halves.png", {0, 255, 0, 255}, {0, 0, 255, 255}, {10, 20, 30, 255}, {0, 0, 0, 255}, {1, 1, 1, 1}}},
                    {"format", "RGB24"},
                    {"mipMaps", true}}}},
                 {{"name", "fog"},
                  {"class", "Texture3D"},
                  {"texture",
                   {{"size", {4, 2, 2}}, {"slices", {{255, 0, 0, 255}, {0, 0, 255, 128}}}, {"mipMaps", true}}}}}}},
              {{"path", streamedFile},
               {"objects",
                {{{"name", "packed"},
                  {"class", "Cubemap"},
                  {"texture",
                   {{"faces",
                     {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255},
                      {0, 0, 255, 255}}},
                    {"size", 4},
                    {"format", "DXT1"},
                    {"streamed", true}}}}}}}}}};
        ASSERT_TRUE(builder.LoadDescriptionText(description.dump(), m_Folder)) << builder.GetErrorText();
        ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

        auto* sky = Load<Cubemap>("level0", 1);
        ASSERT_NE(sky, nullptr);
        EXPECT_EQ(sky->GetImageCount(), 6);
        // The faces take their side from the 8x8 image, which gives levels of 8, 4, 2 and 1.
        EXPECT_EQ(sky->CountMipmaps(), 4);
        EXPECT_EQ(sky->GetPixel(0, 0, 0).r, 1.0f) << "the image's red half";
        EXPECT_EQ(sky->GetPixel(0, 7, 0).b, 1.0f) << "the image's blue half";
        ColorRGBAf smallest[1];
        // Level 3 is a single texel, so one output element is enough. Averaging a solid face keeps
        // its colour, and adding 0.5 before the cast rounds a value such as 9.9999 to 10 instead
        // of cutting it to 9.
        ASSERT_TRUE(sky->GetPixels(0, 0, 1, 1, 3, smallest, 3));
        EXPECT_EQ(std::vector<int>({int(smallest[0].r * 255 + 0.5f), int(smallest[0].g * 255 + 0.5f),
                                    int(smallest[0].b * 255 + 0.5f)}),
                  std::vector<int>({10, 20, 30}))
            << "face 3's last level";

        auto* fog = Load<Texture3D>("level0", 2);
        ASSERT_NE(fog, nullptr);
        // The levels are 4x2x2, 2x1x1 and 1x1x1, so 16 + 2 + 1 = 19 texels at 4 bytes each, 76
        // bytes in all.
        EXPECT_EQ(fog->GetDataSize(), 4u * (4 * 2 * 2 + 2 * 1 * 1 + 1));
        std::vector<ColorRGBAf> texels(16);
        ASSERT_TRUE(fog->GetPixels(texels.data(), 0));
        // A slice holds 4 * 2 = 8 texels, so 7 is the last of slice 0 and 8 the first of slice 1.
        // The pair pins down the boundary.
        EXPECT_EQ(texels[7].r, 1.0f) << "slice 0";
        EXPECT_EQ(texels[8].b, 1.0f) << "slice 1";
        EXPECT_NEAR(texels[15].a, 128 / 255.0f, 1e-6f);
        ColorRGBAf blended[2];
        ASSERT_TRUE(fog->GetPixels(blended, 1));
        // Red is 1 in one slice and 0 in the other, so the mean is 0.5. Stored in 8 bits it
        // becomes 127 or 128 out of 255, hence the wider tolerance.
        EXPECT_NEAR(blended[0].r, 0.5f, 0.01f) << "the mip level averages the two slices";

        auto* packed = Load<Cubemap>(streamedFile, 1);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(packed->GetTextureFormat(), kTexFormatDXT1);
        std::uint8_t block[16 * 4];
        // The argument picks the face. At 4x4 each face is one DXT1 block, and green appears only
        // on face 1, so reading a neighbouring face would fail.
        DecodeDXTBlock(kTexFormatDXT1, packed->GetRawImageData(1), block);
        EXPECT_EQ(std::vector<int>({block[0], block[1], block[2]}), std::vector<int>({0, 255, 0})) << "face 1";
        EXPECT_FALSE(LogContains("damaged"));
    }
}

// Every case must fail while the description is loaded, before any file is written, and with a
// message that points at the faulty key, face or slice.
TEST_F(StoredTextureFilesTest, CubeMapAndVolumeDescriptionsThePlayerCouldNotReadAreRefused)
{
    WriteImage();
    // json::array forces a list. From plain braces the library makes an object whenever every
    // element is a two-item list that begins with a string, and empty braces would not give an
    // array.
    const json sixColours = json::array({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
    json imageAndColours = sixColours;
    imageAndColours[2] = "halves.png";
    // Each entry is meant to break one rule. Sides of 1024 are legal singly, but 1024 * 1024 *
    // 1024 is 2^30 texels, over the 2^24 limit, and that is reported even though the slice list is
    // empty. In the mixed cube the 8x8 image sits at index 2, so the message must name face 2.
    const struct
    {
        const char* className;
        json texture;
        // Part of the message that must appear. Checking it, and not just the failure, shows that
        // the description was refused for the intended reason.
        const char* expected;
    } cases[] = {
        {"Cubemap", {{"faces", json::array({{1, 2, 3, 4}})}, {"size", 4}}, "\"faces\" lists six faces"},
        {"Cubemap", {{"faces", sixColours}}, "\"size\" gives their side"},
        {"Cubemap", {{"faces", sixColours}, {"size", 6}}, "a power of two, not 6"},
        {"Cubemap", {{"faces", imageAndColours}, {"size", 4}}, "face 2: the image is 8 x 8, the faces 4 x 4"},
        {"Cubemap", {{"faces", json::array({"missing.png", 1, 2, 3, 4, 5})}}, "face 0: cannot read"},
        {"Cubemap", {{"faces", sixColours}, {"size", 4}, {"image", "halves.png"}}, "no key 'image'"},
        {"Texture3D", {{"size", {4, 4, 2}}, {"slices", {{1, 2, 3, 4}}}}, "one [r, g, b, a] per slice (2)"},
        {"Texture3D", {{"size", {3, 4, 1}}, {"slices", {{1, 2, 3, 4}}}}, "each a power of two from 1 to 1024"},
        {"Texture3D", {{"size", {2048, 1, 1}}, {"slices", {{1, 2, 3, 4}}}}, "each a power of two from 1 to 1024"},
        {"Texture3D", {{"size", {1024, 1024, 1024}}, {"slices", json::array()}}, "at most 2^24 texels"},
        {"Texture3D", {{"size", {4, 4, 1}}, {"slices", {{1, 2, 3, 4}}}, {"format", "DXT1"}}, "a volume's \"format\""},
        {"Texture3D", {{"size", {4, 4, 1}}, {"slices", {{1, 2, 3}}}}, "slice 0 is [r, g, b, a]"},
        {"Mesh", {{"size", {4, 4}}, {"color", {1, 2, 3, 4}}}, "makes a Texture2D, a Cubemap or a Texture3D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.texture.dump());
        // A new builder per case keeps an error text from an earlier refusal from satisfying the
        // check.
        databuilder::DataBuilder builder;
        const json description = {
            {"files", {{{"path", "level0"}, {"objects", {{{"class", c.className}, {"texture", c.texture}}}}}}}};
        EXPECT_FALSE(builder.LoadDescriptionText(description.dump(), m_Folder));
        EXPECT_NE(builder.GetErrorText().find(c.expected), std::string::npos) << builder.GetErrorText();
    }
}
