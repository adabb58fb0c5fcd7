// The temporary render-texture pool: camera-relative sizes, reuse by
// description in release order, ageing, and releases it did not hand out.

#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Textures/TestSupport/SurfaceRecordingDevice.h"

#include <climits>

namespace
{
// Stands in for the engine's services while it is in scope: the constructor installs it and the
// destructor installs null again. The 1024 x 768 rectangle is what the camera-relative sizes below
// are worked out from.
class OneCamera : public RenderManagerServices
{
public:
    OneCamera() { Install(this); }
    ~OneCamera() override { Install(nullptr); }
    bool GetCurrentCameraPixelRect(Rectf& rect) const override
    {
        rect = Rectf(0, 0, 1024, 768);
        return true;
    }
};

class TemporaryPoolTest : public SceneTest
{
protected:
    // Runs before the fixture's members are destroyed, so textures a test never released go while
    // the recording device is still installed.
    void TearDown() override { pool.ReleaseAll(); }

    RenderTexture* Get(int width, int height, int flags = 0, int antiAliasing = 1)
    {
        // The 2, 7 and 0 stay fixed, so two requests from one test can differ in size, flags and
        // sample count and in nothing else.
        return pool.GetTempBuffer(width, height, 2, 7, flags, 0, antiAliasing);
    }

    // Declared before the pool so that it is built first and destroyed last; members go in reverse
    // order.
    SurfaceRecordingDevice device;
    TemporaryRenderTexturePool pool;
};

struct Size
{
    int width, height;
};
} // namespace

TEST_F(TemporaryPoolTest, CameraRelativeSizesNeedACamera)
{
    // No services object exists yet in this test, so a size of 0 has no rectangle to resolve
    // against.
    EXPECT_EQ(Get(0, 0), nullptr);

    OneCamera camera;
    const struct
    {
        // A negative size divides the camera's: -2 gives 1024 / 2 = 512 and 768 / 2 = 384, and -4
        // gives 1024 / 4 = 256. INT_MIN would divide down to 0 and is raised to 1.
        Size asked, got;
    } cases[] = {
        {{0, 0}, {1024, 768}},
        {{-2, -2}, {512, 384}},
        {{300, 0}, {1024, 768}},  // one size below 1: both follow the camera
        {{-4, 0}, {256, 768}},
        {{INT_MIN, 0}, {1, 768}},  // a script's extreme divisor: at least one pixel
    };
    for (const auto& c : cases)
    {
        RenderTexture* texture = Get(c.asked.width, c.asked.height);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), c.got.width) << c.asked.width << "x" << c.asked.height;
        EXPECT_EQ(texture->GetHeight(), c.got.height) << c.asked.width << "x" << c.asked.height;
        EXPECT_FALSE(texture->IsCreated());  // made at its first activation
    }
    // A cube map is refused at camera size even with a camera present; 1024 x 768 is not square.
    EXPECT_EQ(Get(0, 0, TemporaryRenderTexturePool::kFlagCubeMap), nullptr);
}

TEST_F(TemporaryPoolTest, ImpossibleRequestsAreNull)
{
    EXPECT_EQ(Get(256, 256, 0, 3), nullptr);
    EXPECT_EQ(Get(256, 256, 0, 16), nullptr);
    EXPECT_EQ(Get(256, 128, TemporaryRenderTexturePool::kFlagCubeMap), nullptr);
    // Refused requests must not advance the counter. The cube below is then the first texture
    // made, which is why its name ends in 1.
    EXPECT_EQ(pool.GetCreatedCount(), 0);

    RenderTexture* cube = Get(128, 128, TemporaryRenderTexturePool::kFlagCubeMap);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDimension(), kTexDimCUBE);
    EXPECT_STREQ(cube->GetName(), "TempBuffer 1");
    // The device's default format stands for 7.
    EXPECT_EQ(cube->GetColorFormat(), device.GetDefaultRTFormat());
}

TEST_F(TemporaryPoolTest, ReleasedTexturesComeBackForTheSameDescriptionEarliestFirst)
{
    RenderTexture* first = Get(256, 256);
    RenderTexture* second = Get(256, 256);
    ASSERT_NE(first, second);
    // Two changes made by the borrower: the wrap mode must be undone on reuse, and the mip map
    // setting must not stop the match.
    first->SetWrapMode(0);
    first->SetMipMap(true);
    // Released in the opposite order to creation, so that reuse by release order can be told from
    // reuse by creation order.
    pool.ReleaseTempBuffer(second);
    pool.ReleaseTempBuffer(first);

    // Another size or sample count does not match.
    RenderTexture* other = Get(128, 256);
    EXPECT_NE(other, first);
    EXPECT_NE(other, second);
    EXPECT_NE(Get(256, 256, 0, 2), second);

    EXPECT_EQ(Get(256, 256), second);
    // The flag was absent when this texture was first requested, so a match here also shows that
    // it is no part of the description compared.
    RenderTexture* again = Get(256, 256, TemporaryRenderTexturePool::kFlagDiscardOnReuse);
    EXPECT_EQ(again, first);  // mip maps are not compared
    EXPECT_EQ(again->GetWrapMode(), 1);  // its sampling is the pool's again
    EXPECT_TRUE(again->GetDiscardOnReuse());
    // Four were made: the first two, the 128 x 256 one and the one with 2 samples. The last two
    // requests reused free ones.
    EXPECT_EQ(pool.GetCreatedCount(), 4);
}

TEST_F(TemporaryPoolTest, UnusedTexturesGoOnTheSixteenthUpdate)
{
    RenderTexture* texture = Get(64, 64);
    // Activation makes the surfaces; going back to null then leaves the texture inactive before it
    // is released.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    RenderTexture::SetActive(nullptr);
    // The ID is kept because the pointer dangles once the pool destroys the texture; looking the
    // ID up is how the test sees that it is gone.
    const InstanceID id = texture->GetInstanceID();
    pool.ReleaseTempBuffer(texture);
    for (int frame = 1; frame <= 15; ++frame)
        pool.Update(15);
    ASSERT_NE(Object::IDToPointer(id), nullptr);
    EXPECT_TRUE(texture->IsCreated());  // kept with its contents
    pool.Update(15);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    // Destroying the texture must also hand its surfaces back to the device.
    EXPECT_TRUE(device.surfaces.empty());

    // After a level loads every free one goes.
    RenderTexture* other = Get(64, 64);
    const InstanceID otherID = other->GetInstanceID();
    pool.ReleaseTempBuffer(other);
    // With 0 as the limit, a texture released just before goes on the first update, where a limit
    // of 15 took sixteen.
    pool.Update(0);
    EXPECT_EQ(Object::IDToPointer(otherID), nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST_F(TemporaryPoolTest, ReleasingWhatThePoolDidNotHandOutIsLogged)
{
    pool.ReleaseTempBuffer(nullptr);
    EXPECT_TRUE(CapturedLog().empty());
    RenderTexture* texture = Get(32, 32);
    pool.ReleaseTempBuffer(texture);
    // The first release already moved the texture to the free list, so this one finds nothing in
    // use. It must log once and not add a second free entry, or two later requests could get the
    // same texture.
    pool.ReleaseTempBuffer(texture);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Attempting to release RenderTexture that were not gotten as a temp buffer"), 1);
    EXPECT_EQ(pool.GetFreeCount(), 1u);

    // Destroyed elsewhere, its entry never matches and ages out.
    DestroyOneObject(texture);
    EXPECT_NE(Get(32, 32), nullptr);
    // The request above could not reuse the destroyed texture, so a second one was made.
    EXPECT_EQ(pool.GetCreatedCount(), 2);
}

TEST_F(TemporaryPoolTest, ReleaseAllDestroysTexturesInUseAndFree)
{
    RenderTexture* used = Get(32, 32);
    RenderTexture* free = Get(16, 16);
    const InstanceID usedID = used->GetInstanceID();
    const InstanceID freeID = free->GetInstanceID();
    pool.ReleaseTempBuffer(free);
    pool.ReleaseAll();
    EXPECT_EQ(Object::IDToPointer(usedID), nullptr);
    EXPECT_EQ(Object::IDToPointer(freeID), nullptr);
    // The count is of textures ever made, so releasing them does not lower it.
    EXPECT_EQ(pool.GetCreatedCount(), 2);
}
