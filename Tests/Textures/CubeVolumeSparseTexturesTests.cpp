// Cube maps, volume textures and sparse textures: their size rules, pixel
// access, stored records and what reaches the device.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/SparseTexture.h"
#include "Runtime/Textures/Texture3D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstring>
#include <vector>

namespace
{
// Checks cube maps, volumes and sparse textures by what they send to a device that copies each
// upload. Tests make objects with Make, fill them, trigger an upload and then inspect the device's
// uploads or tiles list. The storage tests write an object to bytes, change a field, and read the
// bytes into an object that must end up empty with a message logged. The log is cleared between
// cases so that an earlier message cannot satisfy a later check.
struct Upload
{
    TextureID id;
    // A cube records its one side as both width and height with depth 1; a volume records faceSize
    // 0.
    int dataSize, faceSize, width, height, depth, format, mipCount;
    std::uint32_t flags;
    // A copy of the bytes, so a check still sees what was sent after the texture's own buffer has
    // changed.
    std::vector<std::uint8_t> data;
};

struct Tile
{
    int x, y, mip, size, rowPitch;
    // Empty when the device was given a null pointer, which is how an unloaded tile shows up.
    std::vector<std::uint8_t> data;
};

// Records cube, volume and sparse uploads; reports 128 x 128 sparse tiles.
class TextureUploadDevice : public RecordingGfxDevice
{
public:
    // Installs itself as the global device and removes itself on destruction. As a fixture member
    // it is current while the test body runs, so textures made and destroyed there meet this
    // device.
    TextureUploadDevice() { SetGfxDevice(this); }
    ~TextureUploadDevice() override { SetGfxDevice(nullptr); }
    void UploadTextureCube(TextureID id, const uint8_t* data, int dataSize, int faceSize, int size, int format,
                           int mipCount, uint32_t flags, int) override
    {
        // Copies exactly dataSize bytes from the pointer, so the size a texture announces must be
        // backed by its buffer.
        uploads.push_back({id, dataSize, faceSize, size, size, 1, format, mipCount, flags,
                           std::vector<std::uint8_t>(data, data + dataSize)});
    }
    void UploadTexture3D(TextureID id, const uint8_t* data, int dataSize, int width, int height, int depth, int format,
                         int mipCount, uint32_t flags) override
    {
        uploads.push_back({id, dataSize, 0, width, height, depth, format, mipCount, flags,
                           std::vector<std::uint8_t>(data, data + dataSize)});
    }
    // The fixed tile size makes the grid easy to work out: a 256 x 256 texture has 256 / 128 = 2
    // tiles each way, with indices 0 and 1.
    SparseTextureInfo CreateSparseTexture(TextureID, int, int, int, int, int) override { return {128, 128}; }
    void UploadSparseTextureTile(TextureID, int x, int y, int mip, const uint8_t* data, int size, int rowPitch) override
    {
        tiles.push_back({x, y, mip, size, rowPitch, data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>()});
    }

    std::vector<Upload> uploads;
    std::vector<Tile> tiles;
};

typedef ByteVector Bytes;

// Overwrites four bytes in the machine's byte order and does not grow the record, so offset + 4
// must lie within it.
void PutInt(Bytes& bytes, size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

class CubeVolumeSparseTest : public SceneTest
{
protected:
    // The old capabilities are copied in the initialiser list, before the body changes them.
    // Support is switched on here so that a refusal comes from the rule under test; tests that
    // need a missing feature switch it off themselves.
    CubeVolumeSparseTest() : m_SavedCaps(GetGraphicsCaps())
    {
        GetGraphicsCaps().npot = kNPOTFull;
        GetGraphicsCaps().has3DTextures = true;
        GetGraphicsCaps().sparseTextureSupport = 1;
        GetGraphicsCaps().supportsTextureFormat[kTexFormatARGB32] = true;
        GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBA32] = true;
        GetGraphicsCaps().supportsTextureFormat[kTexFormatDXT1] = true;
    }
    ~CubeVolumeSparseTest() override { GetGraphicsCaps() = m_SavedCaps; }

    // The class ID comes from T itself, so the static_cast matches the object created. The caller
    // ends its life with DestroyOneObject.
    template <class T>
    T* Make()
    {
        return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    DeviceCapabilities m_SavedCaps;
    TextureUploadDevice device;
};

// Fills level 0 of one face only. Smaller levels keep their old texels until the mip chain is
// rebuilt.
void FillFace(Cubemap& cube, int face, const ColorRGBAf& color)
{
    const int n = cube.GetDataWidth();
    std::vector<ColorRGBAf> colors(size_t(n) * n, color);
    cube.SetPixels(0, 0, n, n, int(colors.size()), colors.data(), 0, face);
}
} // namespace

TEST_F(CubeVolumeSparseTest, CubeMapsAreSquarePowerOfTwoSixFacesUploadedClamped)
{
    StartLogCapture();
    Cubemap* cube = Make<Cubemap>();
    EXPECT_EQ(cube->GetDimension(), kTexDimCUBE);
    // The sides 64 and 32 are both powers of two, so only squareness can fail here. The 48 x 48
    // case below is square and fails on its size alone, even though the fixture reports full
    // support for other sizes.
    EXPECT_FALSE(cube->InitTexture(64, 32, kTexFormatRGBA32, 0, 6));
    EXPECT_TRUE(LogContains("Cubemap faces must be square"));
    EXPECT_FALSE(cube->InitTexture(48, 48, kTexFormatRGBA32, 0, 6));
    EXPECT_TRUE(LogContains("Texture has non-power of two size"));

    // The image count asked for is ignored: always six faces.
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 1));
    EXPECT_EQ(cube->GetImageCount(), 6);
    // Red rises with the face number: 0 on face 0 and 1.0, stored as 255, on face 5. Reading 255
    // in the last face therefore shows that faces were not mixed up.
    for (int face = 0; face < 6; ++face)
        FillFace(*cube, face, ColorRGBAf(face / 5.0f, 0, 0, 1));
    cube->UpdateImageData();
    ASSERT_EQ(device.uploads.size(), 1u);
    // This reference holds only until the next upload, because push_back may move the elements.
    // Later checks use back() instead.
    const Upload& up = device.uploads[0];
    // One face is 16 + 4 + 1 = 21 texels, or 84 bytes, so six faces make 504. The smallest level
    // starts after 20 texels, at byte 80 of its face.
    EXPECT_EQ(up.dataSize, 6 * cube->GetCompleteImageSize());
    EXPECT_EQ(up.faceSize, cube->GetCompleteImageSize());
    EXPECT_EQ(up.width, 4);
    EXPECT_EQ(up.mipCount, 3);
    EXPECT_EQ(up.flags, 1u);
    // Face 5's smallest level was rebuilt from its own colour.
    EXPECT_EQ(up.data[size_t(5) * up.faceSize + (16 + 4) * 4], 255);
    EXPECT_EQ(cube->GetWrapMode(), kTexWrapClamp);
    EXPECT_EQ(Texture::FindTextureByTextureID(cube->GetTextureID()), cube);
    cube->UpdateImageDataDontTouchMipmap();
    EXPECT_EQ(device.uploads.back().flags, 0u) << "uploaded before: the device may update in place";

    // Five images: both the rebuild and the upload complain, and the upload
    // hands over only the five faces that exist.
    CapturedLog().clear();
    // Calls the base class's version directly, since the Cubemap version would turn the 5 into six
    // faces.
    ASSERT_TRUE(cube->Texture2D::InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 5));
    cube->UpdateImageData();
    EXPECT_TRUE(LogContains("Cubemap must have 6 faces"));
    EXPECT_TRUE(LogContains("GetGLWidth() != GetGLHeight() || m_ImageCount != 6"));
    ASSERT_EQ(device.uploads.size(), 3u);
    // Five faces of 84 bytes are 420. Announcing six would make the device copy past the end of
    // the buffer.
    EXPECT_EQ(device.uploads.back().dataSize, 5 * cube->GetCompleteImageSize());
    DestroyOneObject(cube);
}

TEST_F(CubeVolumeSparseTest, SmoothingBlendsFaceBordersAcrossTheCube)
{
    Cubemap* cube = Make<Cubemap>();
    // Without mip maps nothing changes.
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 6));
    for (int face = 0; face < 6; ++face)
        FillFace(*cube, face, face == 0 ? ColorRGBAf(1, 0, 0, 1) : ColorRGBAf(0, 0, 1, 1));
    // The faces lie back to back, so a pointer to face 0 and six times the face size cover the
    // whole cube.
    std::vector<std::uint8_t> before(cube->GetRawImageData(0), cube->GetRawImageData(0) + 6 * cube->GetCompleteImageSize());
    cube->SmoothEdges(4);
    EXPECT_EQ(0, std::memcmp(before.data(), cube->GetRawImageData(0), before.size()));

    // Sets the cube up afresh on each call, one red face among five blue ones, so results for
    // different widths start from the same texels. Returns a copy, which the next call cannot
    // overwrite.
    auto smoothed = [&](int width) {
        EXPECT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask, 6));
        for (int face = 0; face < 6; ++face)
            FillFace(*cube, face, face == 0 ? ColorRGBAf(1, 0, 0, 1) : ColorRGBAf(0, 0, 1, 1));
        cube->RebuildMipMap();
        cube->SmoothEdges(width);
        return std::vector<std::uint8_t>(cube->GetRawImageData(0), cube->GetRawImageData(0) + 6 * cube->GetCompleteImageSize());
    };
    // Width 3 reaches two texels inwards: (2, 5) of face 0 is blended, (3, 5) not.
    // A cube without texels has no borders to blend (and nothing to read).
    ASSERT_TRUE(cube->InitTexture(0, 0, kTexFormatRGBA32, Texture2D::kMipmapMask, 6));
    cube->SmoothEdges(4);

    smoothed(3);
    // Row 5 keeps away from the corners, where three faces meet. At column 0 the red face and its
    // blue neighbour count equally: 255 / 2 = 127.5, stored as 128 in both channels.
    const ColorRGBA32 edge = GetImagePixel(cube->GetRawImageData(0), 16, 16, kTexFormatRGBA32, kTexWrapClamp, 0, 5);
    const ColorRGBA32 inner = GetImagePixel(cube->GetRawImageData(0), 16, 16, kTexFormatRGBA32, kTexWrapClamp, 2, 5);
    const ColorRGBA32 untouched = GetImagePixel(cube->GetRawImageData(0), 16, 16, kTexFormatRGBA32, kTexWrapClamp, 3, 5);
    EXPECT_EQ(edge.r, 128);
    EXPECT_EQ(edge.b, 128);
    EXPECT_GT(inner.b, 0);
    // The neighbour's share shrinks with the distance from the border, so column 2 has some blue
    // but less than column 0.
    EXPECT_LT(inner.b, edge.b);
    EXPECT_EQ(untouched.r, 255);
    EXPECT_EQ(untouched.b, 0);

    // A width beyond half the face reaches n / 2 inwards and no further.
    EXPECT_EQ(smoothed(100), smoothed(8));
    // Half of 16 is 8, so width 7 must still differ; otherwise the limit would lie lower than half
    // the face.
    EXPECT_NE(smoothed(100), smoothed(7));

    // The 1 x 1 level ends with one colour on all six faces.
    const size_t lastLevel = CalculateMipChainSize(16, 16, kTexFormatRGBA32, 4);
    // The four larger levels hold 256 + 64 + 16 + 4 = 340 texels, which puts the 1 x 1 level at
    // byte 1360 of each face. Four bytes are its single texel.
    for (int face = 1; face < 6; ++face)
        EXPECT_EQ(0, std::memcmp(cube->GetRawImageData(face) + lastLevel, cube->GetRawImageData(0) + lastLevel, 4)) << face;
    DestroyOneObject(cube);

    EXPECT_FLOAT_EQ(SmoothStepLerp(2.0f, 4.0f, 0.5f), 3.0f);
    // A position below 0 is held at 0, which gives the start value.
    EXPECT_FLOAT_EQ(SmoothStepLerp(2.0f, 4.0f, -1.0f), 2.0f);
    // The weight is t * t * (3 - 2t): for t = 0.25 that is 0.0625 * 2.5 = 0.15625, so the result
    // is 2.3125. At 0.5 the weight is exactly one half.
    EXPECT_FLOAT_EQ(SmoothStepLerp(2.0f, 4.0f, 0.25f), 2.0f + 2.0f * 0.15625f);
}

TEST_F(CubeVolumeSparseTest, StoredCubeMapsNeedSixFaces)
{
    Cubemap* stored = Make<Cubemap>();
    ASSERT_TRUE(stored->InitTexture(4, 4, kTexFormatRGBA32, 0, 6));
    // A 4 x 4 face without mip maps is 64 bytes. Face 5 starts at byte 320, so its texels begin
    // with the value 64, not with face 0's value 0.
    for (int i = 0; i < 6 * stored->GetCompleteImageSize(); ++i)
        stored->GetRawImageData()[i] = std::uint8_t(i);
    // Two entries are enough to show that the list of source textures is stored and read along
    // with the texels.
    stored->GetSourceTextures().resize(2);
    const Bytes good = WriteObject(*stored);

    Cubemap* read = Make<Cubemap>();
    ReadObject(*read, good);
    ASSERT_NE(read->GetRawImageData(), nullptr);
    EXPECT_EQ(read->GetImageCount(), 6);
    EXPECT_EQ(read->GetSourceTextures().size(), 2u);
    EXPECT_EQ(0, std::memcmp(read->GetRawImageData(5), stored->GetRawImageData(5), 64));

    // An empty name, then width, height, complete size, format, three bools, image count.
    Bytes five = good;
    // The empty name takes 4 bytes and the next four integers reach byte 20. The three bools are
    // padded to byte 24, where the image count begins. A change to the stored layout moves this
    // offset.
    PutInt(five, 24, 5);
    StartLogCapture();
    // The object still holds the good record's texels, so the null pointer checked next shows that
    // a refused record also drops the old contents.
    ReadObject(*read, five);
    EXPECT_EQ(read->GetRawImageData(), nullptr);
    EXPECT_TRUE(LogContains("Cubemap '' has a damaged record"));

    // Six faces of 4 x 2 agree with their size, but faces must be square.
    ASSERT_TRUE(stored->Texture2D::InitTexture(4, 2, kTexFormatRGBA32, Texture2D::kMipmapMask, 6));
    CapturedLog().clear();
    ReadObject(*read, WriteObject(*stored));
    EXPECT_EQ(read->GetRawImageData(), nullptr);
    EXPECT_TRUE(LogContains("Cubemap '' has a damaged record"));
    // The object still has faces of 4 x 2 here. Both calls have to cope with faces that are not
    // square; no result is compared.
    stored->SmoothEdges(2);
    stored->RebuildMipMap();
    DestroyOneObject(read);
    DestroyOneObject(stored);
}

TEST_F(CubeVolumeSparseTest, VolumesCheckTheirSizesAndSeeEachLevelAsSlicesStacked)
{
    StartLogCapture();
    Texture3D* volume = Make<Texture3D>();
    EXPECT_EQ(volume->GetDimension(), kTexDim3D);
    struct Refusal
    {
        int width, height, depth, format;
        const char* message;
    };
    // Each row breaks one rule. A width of 2048 is a power of two, so only the range can fail it,
    // and DXT1 is reported as supported by the device but still refused for volumes.
    const Refusal refusals[] = {
        {16, 16, 3, kTexFormatARGB32, "Texture3D has non-power of two size"},
        {2048, 1, 1, kTexFormatARGB32, "Texture3D has out of range width / height / depth"},
        {4, 4, 4, kTexFormatDXT1, "Invalid texture format for Texture3D"},
        {4, 4, 4, kTexFormatRGBA4444, "Invalid texture format for Texture3D"},
        {4, 4, 4, 99, "Invalid texture format for Texture3D"},
    };
    for (const Refusal& r : refusals)
    {
        CapturedLog().clear();
        EXPECT_FALSE(volume->InitTexture(r.width, r.height, r.depth, r.format, false)) << r.message;
        EXPECT_TRUE(LogContains(r.message)) << r.message;
    }

    // Without pixels.
    ColorRGBAf one(1, 1, 1, 1);
    CapturedLog().clear();
    volume->SetPixels(&one, 1, 0);
    EXPECT_TRUE(LogContains("Texture has no data"));

    // The levels take 4 x 4 x 4 x 4 = 256, 2 x 2 x 2 x 4 = 32 and 4 bytes, together 292 in three
    // levels.
    ASSERT_TRUE(volume->InitTexture(4, 4, 4, kTexFormatARGB32, true));
    EXPECT_EQ(volume->GetDataSize(), 292u);
    EXPECT_EQ(volume->CountDeviceMipmaps(), 3);
    EXPECT_FLOAT_EQ(volume->GetTexelSizeX(), 0.25f);

    // Mip 1 is a 2 x 4 image (two 2 x 2 slices): eight colours fill it.
    std::vector<ColorRGBAf> level1(8);
    for (int i = 0; i < 8; ++i)
        level1[i] = ColorRGBAf(i / 8.0f, 0, 0, 1);
    volume->SetPixels(level1.data(), 8, 1);
    // Level 1 starts right after the 256 bytes of level 0. In ARGB order byte 1 of a texel is red,
    // and 7/8 of 255 is 223.125, stored as 223.
    const std::uint8_t* mip1 = volume->GetImageData() + 256;
    EXPECT_EQ(mip1[7 * 4 + 1], 223); // red of the last texel (7/8)
    std::vector<ColorRGBAf> back(8);
    ASSERT_TRUE(volume->GetPixels(back.data(), 1));
    // The colour went through 8 bits, so it returns slightly changed: 3/8 becomes 96, which reads
    // back as about 0.376.
    EXPECT_NEAR(back[3].r, 3 / 8.0f, 0.01f);

    // Too few colours for the level are refused, nothing past the array read.
    CapturedLog().clear();
    std::vector<ColorRGBAf> short7(7, ColorRGBAf(0, 1, 0, 1));
    volume->SetPixels(short7.data(), 7, 1);
    EXPECT_TRUE(LogContains("Array size must be at least width*height"));
    EXPECT_EQ(mip1[1], 0);
    // The chain has levels 0 to 2, so 3 is the first one past its end.
    volume->SetPixels(level1.data(), 8, 3);
    EXPECT_TRUE(LogContains("Invalid mip level"));

    // Apply rebuilds the chain and uploads it.
    std::vector<ColorRGBAf> white(64, one);
    volume->SetPixels(white.data(), 64, 0);
    volume->Apply(true);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].dataSize, 292);
    EXPECT_EQ(device.uploads[0].depth, 4);
    EXPECT_EQ(device.uploads[0].mipCount, 3);
    // Byte 288 = 256 + 32 is the first byte of the 1 x 1 x 1 level.
    EXPECT_EQ(device.uploads[0].data[288], 255) << "last level rebuilt from the white volume";
    EXPECT_TRUE(volume->IsUploaded());

    // A device without volume textures: the chain is rebuilt, nothing uploaded.
    GetGraphicsCaps().has3DTextures = false;
    // Puts the ramp back into level 1, whose first red is 0. Finding 255 there after Apply can
    // only come from the rebuild out of the white level 0.
    volume->SetPixels(level1.data(), 8, 1);
    volume->Apply(true);
    EXPECT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(volume->GetImageData()[256 + 1], 255) << "level 1 rebuilt from level 0";
    DestroyOneObject(volume);
}

TEST_F(CubeVolumeSparseTest, StoredVolumesAreTakenOnlyWhenTheirDataSizeMatches)
{
    Texture3D* stored = Make<Texture3D>();
    // The chain is 64 + 8 + 4 = 76 bytes, the figure a damaged record below has to disagree with.
    ASSERT_TRUE(stored->InitTexture(4, 2, 2, kTexFormatRGBA32, true));
    // Steps of 7 repeat no byte value within 76 bytes, so data read back at a shifted position
    // would not compare equal.
    for (std::uint32_t i = 0; i < stored->GetDataSize(); ++i)
        stored->GetImageData()[i] = std::uint8_t(i * 7);
    const Bytes good = WriteObject(*stored);

    Texture3D* read = Make<Texture3D>();
    ReadObject(*read, good);
    ASSERT_NE(read->GetImageData(), nullptr);
    EXPECT_EQ(read->GetDepth(), 2);
    EXPECT_EQ(0, std::memcmp(read->GetImageData(), stored->GetImageData(), stored->GetDataSize()));

    // An empty name, width, height, depth, format, mip flag (aligned), data size.
    enum { kWidth = 4, kHeight = 8, kDepth = 12, kFormat = 16, kMipMap = 20, kDataSize = 24 };
    struct Damage
    {
        const char* what;
        size_t offset;
        std::int32_t value;
    };
    // Each entry changes one field of a good record and leaves the rest intact. Depth 4 would need
    // 148 bytes instead of 76. A width of 0x40000000 gives 2^34 bytes for level 0, which wraps to
    // 0 in 32-bit arithmetic, so the sides must be checked before they are multiplied.
    const Damage damages[] = {
        {"depth that disagrees with the size", kDepth, 4},
        {"side near 2^31", kWidth, 0x40000000},
        {"side beyond 1024", kHeight, 2048},
        {"compressed format", kFormat, kTexFormatDXT1},
        {"format with another size", kFormat, kTexFormatAlpha8},
        {"no mip maps", kMipMap, 0},
        {"data size beyond the chain", kDataSize, 0x7ffffff0},
        {"negative side", kWidth, -4},
    };
    StartLogCapture();
    for (const Damage& d : damages)
    {
        Bytes damaged = good;
        // The mip flag is stored as a single byte followed by padding, so it is cleared as a byte;
        // the other fields are four-byte integers.
        if (d.offset == kMipMap)
            damaged[kMipMap] = 0;
        else
            PutInt(damaged, d.offset, d.value);
        CapturedLog().clear();
        ReadObject(*read, damaged);
        EXPECT_EQ(read->GetImageData(), nullptr) << d.what;
        EXPECT_EQ(read->GetDataWidth(), 0) << d.what;
        EXPECT_TRUE(LogContains("Texture3D '' has a damaged record")) << d.what;
        // Applying the emptied volume must do nothing; the check after the loop confirms that no
        // upload reached the device.
        read->Apply(true);
    }
    EXPECT_TRUE(device.uploads.empty());
    DestroyOneObject(read);
    DestroyOneObject(stored);
}

TEST_F(CubeVolumeSparseTest, SparseTexturesCheckCreationAndTiles)
{
    StartLogCapture();
    SparseTexture* sparse = Make<SparseTexture>();
    // A tile before Create.
    sparse->UpdateTileRaw(0, 0, 0, nullptr, 0);
    EXPECT_TRUE(LogContains("Uploading sparse texture tile before the texture is initialized!"));
    // One width on either side of the accepted range, each with a valid height, so the width alone
    // causes the refusal.
    for (int width : {0, 16385})
    {
        CapturedLog().clear();
        EXPECT_FALSE(sparse->Create(width, 16, kTexFormatARGB32, 1, true));
        EXPECT_TRUE(LogContains("SparseTexture has out of range width / height"));
    }
    EXPECT_FALSE(sparse->Create(16, 16, 99, 1, true));
    EXPECT_TRUE(LogContains("Invalid texture format for SparseTexture"));
    // Alpha8 is a known format, so with its support flag off it must give the platform message and
    // not the one for an invalid format.
    GetGraphicsCaps().supportsTextureFormat[kTexFormatAlpha8] = false;
    EXPECT_FALSE(sparse->Create(16, 16, kTexFormatAlpha8, 1, true));
    EXPECT_TRUE(LogContains("SparseTexture format is not supported on this platform"));

    struct Mips
    {
        int asked, kept;
    };
    // A 256 x 256 texture has 9 levels, from 256 down to 1. Asking for more, or for -1, gives the
    // full chain; 0 gives one level; a count in between is kept.
    for (const Mips& m : {Mips{100, 9}, Mips{-1, 9}, Mips{0, 1}, Mips{3, 3}})
    {
        ASSERT_TRUE(sparse->Create(256, 256, kTexFormatARGB32, m.asked, false));
        EXPECT_EQ(sparse->GetMipCount(), m.kept) << m.asked;
    }
    EXPECT_EQ(sparse->GetStoredColorSpace(), 1);
    // The loop's last case left only 3 levels. The checks below use mips up to 8, so the texture
    // is created again with the full chain.
    ASSERT_TRUE(sparse->Create(256, 256, kTexFormatARGB32, -1, true));
    EXPECT_EQ(sparse->GetTileWidth(), 128);
    EXPECT_TRUE(sparse->IsCreated());

    // Tile x 2 is outside the level-0 grid at every level; tile x 1 is taken even at mip 3.
    for (int mip = 0; mip < 9; ++mip)
    {
        CapturedLog().clear();
        EXPECT_FALSE(sparse->ValidateTile(2, 0, mip));
        EXPECT_TRUE(LogContains("Invalid tile X index for sparse texture tile upload")) << mip;
    }
    // Level 3 is only 32 texels wide and fits in one tile, yet index 1 passes because indices are
    // compared with the level-0 grid of 2 x 2.
    EXPECT_TRUE(sparse->ValidateTile(1, 1, 3));
    EXPECT_FALSE(sparse->ValidateTile(0, -1, 0));
    EXPECT_TRUE(LogContains("Invalid tile Y index for sparse texture tile upload"));
    // The levels run from 0 to 8, so 9 is the first invalid one.
    EXPECT_FALSE(sparse->ValidateTile(0, 0, 9));
    EXPECT_TRUE(LogContains("Invalid mip level for sparse texture tile upload"));

    // Colours arrive in the texture's ARGB order; a 32 x 32 level takes a 32 x 32 tile.
    std::vector<ColorRGBA32> colors(32 * 32, ColorRGBA32(1, 2, 3, 4));
    // 256 >> 3 = 32, so the tile is cut down to 32 x 32: 1024 colours, 4096 bytes, 128 bytes per
    // row.
    sparse->UpdateTile(1, 0, 3, colors.data(), int(colors.size()));
    ASSERT_EQ(device.tiles.size(), 1u);
    EXPECT_EQ(device.tiles[0].size, 32 * 32 * 4);
    EXPECT_EQ(device.tiles[0].rowPitch, 32 * 4);
    // Alpha 4 comes first, then red 1, green 2 and blue 3, so the bytes were reordered from the
    // RGBA source.
    EXPECT_EQ(device.tiles[0].data[0], 4);
    EXPECT_EQ(device.tiles[0].data[1], 1);
    EXPECT_EQ(device.tiles[0].data[3], 3);
    CapturedLog().clear();
    // One colour fewer than the 1024 this level needs, which is the closest count that must be
    // refused.
    sparse->UpdateTile(0, 0, 3, colors.data(), 32 * 32 - 1);
    EXPECT_TRUE(LogContains("Not enough data passed for sparse texture tile upload"));
    // At level 0 a full tile takes 128 x 128 x 4 = 65536 bytes. The list must stay at one entry,
    // since uploading anyway would read far past the 4096 bytes behind the pointer.
    sparse->UpdateTileRaw(0, 0, 0, reinterpret_cast<const std::uint8_t*>(colors.data()), 1024);
    EXPECT_EQ(device.tiles.size(), 1u) << "a 128 x 128 tile needs 64 KB";
    sparse->UnloadTile(0, 0, 0);
    ASSERT_EQ(device.tiles.size(), 2u);
    EXPECT_TRUE(device.tiles[1].data.empty());

    ASSERT_TRUE(sparse->Create(256, 256, kTexFormatDXT1, 1, true));
    CapturedLog().clear();
    sparse->UpdateTile(0, 0, 0, colors.data(), int(colors.size()));
    EXPECT_TRUE(LogContains("Can't upload color data into a compressed sparse texture"));

    // Without device support Create refuses and tiles are refused silently.
    GetGraphicsCaps().sparseTextureSupport = 0;
    CapturedLog().clear();
    EXPECT_FALSE(sparse->Create(256, 256, kTexFormatARGB32, 1, true));
    EXPECT_TRUE(LogContains("Sparse textures are not supported"));
    CapturedLog().clear();
    // The log was cleared just before, so an empty log proves that this refusal writes nothing.
    EXPECT_FALSE(sparse->ValidateTile(0, 0, 0));
    EXPECT_TRUE(CapturedLog().empty());
    DestroyOneObject(sparse);
}
