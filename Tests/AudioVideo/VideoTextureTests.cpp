/*
 * Checks the playing state, image sizes, frame uploads and frame walk of video textures, and the
 * stored form of a movie. Textures are made through the class registry and destroyed by instance
 * ID. Tests that watch uploads use a fixture whose recorder installs itself as the graphics device
 * and keeps whole and partial uploads in separate lists. AllocateImage leads to a whole upload and
 * UploadImage to a partial one, so each test looks in the list that belongs to its call. The
 * fixture also changes the global device capabilities, which it saves first and puts back when it
 * ends.
 */
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/AudioVideo/Video/WebCamTexture.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstdint>
#include <vector>

namespace
{
// A source that always starts, so the base's own playing flag shows.
class RunningVideoTexture : public VideoTexture
{
    // Create() asks for the class by the ID registered here and casts without a check, so this ID
    // has to lead to this class while the tests run.
    REGISTER_DERIVED_CLASS_WITH_ID(RunningVideoTexture, VideoTexture, ClassID(ProceduralTexture))
public:
    RunningVideoTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode) {}
    // Only counts, so that the frame walk test can tell which textures were visited and how often.
    void Update() override { ++updates; }
    int updates = 0;

protected:
    // Protected, so a test cannot delete an instance or put one on the stack; it must go through
    // DestroyObjectByInstanceID.
    ~RunningVideoTexture() override = default;
};
IMPLEMENT_CLASS(RunningVideoTexture)

template <class T>
T* Create()
{
    // The cast is unchecked and relies on T being registered under the ID that T itself reports.
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}
} // namespace

TEST_F(SceneTest, VideoTexturesCarryTheirClassIDsAndTheBasePlaySetsPlaying)
{
    MovieTexture* movie = Create<MovieTexture>();
    WebCamTexture* camera = Create<WebCamTexture>();
    ASSERT_TRUE(movie && camera);
    // The IDs are written as numbers because Create() already used GetClassIDStatic(), and
    // comparing with that again would prove little.
    EXPECT_EQ(movie->GetClassID(), 152);
    EXPECT_EQ(camera->GetClassID(), 158);
    EXPECT_TRUE(movie->IsDerivedFrom(ClassID(Texture)));

    RunningVideoTexture* video = Create<RunningVideoTexture>();
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->IsPlaying());
    video->Play();
    // A second Play must leave the texture playing and not toggle it.
    video->Play();
    EXPECT_TRUE(video->IsPlaying());
    video->Pause();
    EXPECT_FALSE(video->IsPlaying());
    // Pause has already cleared the flag, so it is set again; otherwise the check after Stop would
    // pass whatever Stop did.
    video->Play();
    video->Stop();
    EXPECT_FALSE(video->IsPlaying());

    // Without a movie or the permission for a camera nothing starts, so neither claims to play.
    movie->Play();
    camera->Play();
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_FALSE(camera->IsPlaying());
    EXPECT_TRUE(LogContains("Cannot use web cam, since the user has not authorized this!"));

    DestroyObjectByInstanceID(movie->GetInstanceID());
    DestroyObjectByInstanceID(camera->GetInstanceID());
    DestroyObjectByInstanceID(video->GetInstanceID());
}

namespace
{
// Keeps the byte count but not the pixels, which is enough to check that the data covers the full
// texture.
struct WholeUpload
{
    int width, height, format, dataSize;
};
struct SubUpload
{
    int width, height, format;
    // A copy of the pixels, so the test can read them after the upload call has returned without
    // relying on the caller's buffer.
    std::vector<uint32_t> texels;
};

// Stands in as the current graphics device for as long as it lives. Its destructor leaves no
// device set, so anything that still needs one must be destroyed earlier.
class TextureUploadRecorder : public RecordingGfxDevice
{
public:
    TextureUploadRecorder() { SetGfxDevice(this); }
    ~TextureUploadRecorder() override { SetGfxDevice(nullptr); }
    void UploadTexture2D(TextureID, int, const uint8_t*, int dataSize, int width, int height, int format, int, uint32_t,
                         int, int, int) override
    {
        // The order follows the fields of WholeUpload, not the parameters, where dataSize comes
        // first.
        whole.push_back({width, height, format, dataSize});
    }
    void UploadTextureSubData2D(TextureID, const uint8_t* data, int dataSize, int, int, int, int width, int height,
                                int format, int) override
    {
        const auto* texels = reinterpret_cast<const uint32_t*>(data);
        // dataSize is in bytes and a texel takes four, so a 6 x 4 frame of 96 bytes is kept as 24
        // texels.
        sub.push_back({width, height, format, std::vector<uint32_t>(texels, texels + dataSize / 4)});
    }
    std::vector<WholeUpload> whole;
    std::vector<SubUpload> sub;
};

// Starts each test with a device limited to power-of-two textures and owns the textures that
// Make() hands out.
class VideoTextureTest : public SceneTest
{
protected:
    // The capabilities are copied in the initializer list, before the body changes npot in the
    // global ones.
    VideoTextureTest() : m_SavedCaps(GetGraphicsCaps()) { GetGraphicsCaps().npot = kNPOTNone; }
    ~VideoTextureTest() override
    {
        // The destructor body runs before the members are destroyed, so the textures go while
        // m_Device is still the current device.
        for (VideoTexture* texture : m_Made)
            DestroyObjectByInstanceID(texture->GetInstanceID());
        GetGraphicsCaps() = m_SavedCaps;
    }
    RunningVideoTexture* Make()
    {
        m_Made.push_back(Create<RunningVideoTexture>());
        // The cast back is valid because Make() is the only place that adds to the list, and it
        // adds only this type.
        return static_cast<RunningVideoTexture*>(m_Made.back());
    }

    TextureUploadRecorder m_Device;

private:
    DeviceCapabilities m_SavedCaps;
    std::vector<VideoTexture*> m_Made;
};
} // namespace

TEST_F(VideoTextureTest, ImageSizesFollowTheDevicesTextureSizes)
{
    struct Case
    {
        // With kNPOTNone, 320 x 240 rounds up to a 512 x 256 texture. The image then gets one
        // spare column and row, 321 x 241, and the UV scales are 320 / 512 = 0.625 and 240 / 256 =
        // 0.9375. A size that fits exactly gets no padding.
        int npot, width, height, textureWidth, textureHeight, paddedWidth, paddedHeight;
        float scaleX, scaleY;
    };
    const Case cases[] = {
        {kNPOTNone, 320, 240, 512, 256, 321, 241, 0.625f, 0.9375f},
        {kNPOTNone, 256, 256, 256, 256, 256, 256, 1.0f, 1.0f},
        {kNPOTFull, 320, 240, 320, 240, 320, 240, 1.0f, 1.0f},
        {kNPOTNone, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " npot " << c.npot);
        // Has to be set before AllocateImage, which picks the texture size from it.
        GetGraphicsCaps().npot = c.npot;
        // The recorder is shared by the cases, and the check below expects exactly one upload from
        // this one.
        m_Device.whole.clear();
        VideoTexture* video = Make();
        video->AllocateImage(c.width, c.height);
        EXPECT_EQ(video->GetDataWidth(), c.width);
        EXPECT_EQ(video->GetTextureWidth(), c.textureWidth);
        EXPECT_EQ(video->GetTextureHeight(), c.textureHeight);
        EXPECT_EQ(video->GetPaddedWidth(), c.paddedWidth);
        EXPECT_EQ(video->GetPaddedHeight(), c.paddedHeight);
        EXPECT_FLOAT_EQ(video->GetUVScaleX(), c.scaleX);
        EXPECT_FLOAT_EQ(video->GetUVScaleY(), c.scaleY);
        // Memory is counted at the texture's size, not the padded image's: 512 x 256 x 4 bytes in
        // the first case.
        EXPECT_EQ(video->GetRuntimeMemorySize(), c.textureWidth * c.textureHeight * 4);
        // Holds for the 0 x 0 case too: an empty size still gets a buffer, unlike an impossible
        // one.
        ASSERT_NE(video->GetImageBuffer(), nullptr);
        // The device texture is made whole at the texture's size, opaque black until a frame comes.
        ASSERT_EQ(m_Device.whole.size(), 1u);
        EXPECT_EQ(m_Device.whole[0].width, c.textureWidth);
        EXPECT_EQ(m_Device.whole[0].height, c.textureHeight);
        EXPECT_EQ(m_Device.whole[0].format, kTexFormatARGB32);
        EXPECT_EQ(m_Device.whole[0].dataSize, c.textureWidth * c.textureHeight * 4);
        EXPECT_TRUE(video->IsUpdatedThisFrame());
    }
}

TEST_F(VideoTextureTest, AFrameIsUploadedWithCopiesOfItsLastRowAndColumn)
{
    VideoTexture* video = Make();
    video->AllocateImage(5, 3);  // an 8 x 4 texture, a 6 x 4 padded image
    // The loops below use 6 as the row pitch, so a different padded width must end the test here.
    ASSERT_EQ(video->GetPaddedWidth(), 6);
    uint32_t* image = video->GetImageBuffer();
    // Alpha is the first byte of an ARGB32 texel, the low byte of the integer on a little-endian
    // machine, so 255 means full alpha and no colour.
    EXPECT_EQ(image[0], 255u) << "opaque black";
    // Writes just the 5 x 3 video area, with rows six texels apart. The sixth column and fourth
    // row are left for UploadImage to fill. Each value tells its place: 204 is row 2, column 4.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image[y * 6 + x] = uint32_t(100 * y + x);
    ASSERT_TRUE(video->UploadImage());
    ASSERT_EQ(m_Device.sub.size(), 1u);
    const SubUpload& frame = m_Device.sub[0];
    EXPECT_EQ(frame.width, 6);
    EXPECT_EQ(frame.height, 4);
    ASSERT_EQ(frame.texels.size(), 24u);
    // Past the video area the nearest inner texel is expected, so the corner at row 3, column 5
    // holds 100 * 2 + 4 = 204.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(frame.texels[size_t(y * 6 + x)], uint32_t(100 * std::min(y, 2) + std::min(x, 4))) << x << ", " << y;

    // What the frame holds can be read back at the video's size.
    std::vector<uint32_t> copy(15);
    // The destination has rows of 20 bytes with no spare column, so ExtractImage has to drop the
    // padding. Its last texel, index 14, is row 2, column 4.
    ImageReference destination(5, 3, 5 * 4, kTexFormatARGB32, copy.data());
    ASSERT_TRUE(video->ExtractImage(&destination));
    EXPECT_EQ(copy[14], 204u);
}

TEST_F(VideoTextureTest, ImpossibleSizesKeepNoBufferAndFramesAreNotUploaded)
{
    GetGraphicsCaps().npot = kNPOTFull;
    VideoTexture* video = Make();
    // The product is 10 billion texels, more than a 32-bit count can hold. With kNPOTFull the size
    // is not rounded first.
    video->AllocateImage(100000, 100000);
    EXPECT_TRUE(LogContains("integer overflow in multiplication"));
    EXPECT_EQ(video->GetImageBuffer(), nullptr);
    EXPECT_FALSE(video->UploadImage());
    EXPECT_FALSE(video->IsUpdatedThisFrame());
    // Neither the texture nor the destination has pixels here, and the call must report failure.
    ImageReference nowhere(1, 1, 4, kTexFormatARGB32, nullptr);
    EXPECT_FALSE(video->ExtractImage(&nowhere));
    video->AllocateImage(-4, 16);
    EXPECT_EQ(video->GetImageBuffer(), nullptr);
    // Neither the overflowing size nor the negative one may reach the device.
    EXPECT_TRUE(m_Device.whole.empty());
}

TEST_F(VideoTextureTest, TheFrameWalkUpdatesPlayingTexturesAndClearsTheUpdatedFlag)
{
    RunningVideoTexture* playing = Make();
    RunningVideoTexture* stopped = Make();
    playing->AllocateImage(4, 4);
    stopped->AllocateImage(4, 4);
    playing->Play();
    UpdateAllVideoTextures();
    EXPECT_EQ(playing->updates, 1);
    EXPECT_EQ(stopped->updates, 0);
    // AllocateImage had set this flag, so the walk clears it even on a texture that is not
    // playing.
    EXPECT_FALSE(stopped->IsUpdatedThisFrame());
    PauseAllVideoTextures();
    EXPECT_FALSE(playing->IsPlaying());
    UpdateAllVideoTextures();
    EXPECT_EQ(playing->updates, 1);
    // Making device textures again stops every texture and uploads its image whole.
    playing->Play();
    // Drops the two uploads made by the AllocateImage calls above, leaving only those of the
    // reload to be counted.
    m_Device.whole.clear();
    ReloadAllVideoTextures();
    EXPECT_FALSE(playing->IsPlaying());
    // One upload for each texture, the stopped one included. A video texture left alive by another
    // test would change this count.
    EXPECT_EQ(m_Device.whole.size(), 2u);
}

TEST_F(SceneTest, AStoredMovieKeepsItsLoopFlagClipBytesAndColourSpace)
{
    MovieTexture* stored = Create<MovieTexture>();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetWrapMode(), 1) << "movies clamp";
    stored->SetLoop(true);
    // Seven bytes, an odd length, so the stored array needs a padding byte before the next field.
    const UInt8 bytes[] = {'O', 'g', 'g', 'S', 0, 2, 7};
    stored->SetMovieData(bytes, sizeof(bytes));
    stored->SetStoredColorSpaceNoDirty(1);
    const ByteVector written = WriteObject(*stored);

    MovieTexture* loaded = Create<MovieTexture>();
    // The number of bytes read must equal the number written; a field handled on one side only
    // would show here.
    EXPECT_EQ(ReadObject(*loaded, written), written.size());
    EXPECT_TRUE(loaded->GetLoop());
    ASSERT_EQ(loaded->GetMovieData().size(), sizeof(bytes));
    EXPECT_EQ(loaded->GetMovieData()[6], 7);
    EXPECT_EQ(loaded->GetStoredColorSpace(), 1);
    // The flag and the bytes are each padded to four.
    EXPECT_EQ(written.size() % 4, 0u);

    // SceneTest keeps no list of what Create() made, so the test destroys both movies itself.
    DestroyObjectByInstanceID(stored->GetInstanceID());
    DestroyObjectByInstanceID(loaded->GetInstanceID());
}
