// Render textures: the description and its refusals once created, surface
// creation against what the device accepts, memory sizes, and activation of
// targets.

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Textures/TestSupport/SurfaceRecordingDevice.h"

#include <string>
#include <vector>

namespace
{
// Runs RenderTexture against a device that records surfaces, targets and resolves and can be told
// which sizes to accept.
class RenderTextureTest : public SceneTest
{
protected:
    // Builds the texture as a script would: defaults, size, then FinishLoading. No surface is
    // created yet, so a test can still change the description. The instance ID is kept and not the
    // pointer, because some tests destroy their texture before TearDown.
    RenderTexture* Make(int width = 256, int height = 256)
    {
        RenderTexture* texture = static_cast<RenderTexture*>(
            Object::CreateByClassID(ClassID(RenderTexture), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        made.push_back(texture->GetInstanceID());
        return texture;
    }
    void TearDown() override
    {
        // The switch is static and would otherwise stay off for the tests that follow. The
        // textures are destroyed here while the device member is still alive.
        RenderTexture::SetEnabled(true);
        for (InstanceID id : made)
            DestroyOneObject(Object::IDToPointer(id));
    }

    std::vector<InstanceID> made;

    SurfaceRecordingDevice device;
};
} // namespace

TEST_F(RenderTextureTest, SizesTheDeviceRefusesAreHalvedOnlyWhilePowersOfTwo)
{
    struct Case
    {
        int width, height, accepted;
        bool created;
        int finalWidth, finalHeight;
    };
    // Both sides are halved together until the larger one is accepted: 4096 x 1024 goes through
    // 2048 x 512 and 1024 x 256 to 512 x 128. With nothing accepted, 64 goes through 32, 16 and 8
    // and stops at 4.
    const Case cases[] = {
        {3000, 3000, 2048, false, 3000, 3000},  // not a power of two: too large
        {4096, 4096, 2048, true, 2048, 2048},
        {4096, 1024, 512, true, 512, 128},
        {64, 64, 0, false, 4, 4},  // refused down to 4 x 4: ends, never loops
    };
    for (const Case& c : cases)
    {
        // The capture starts afresh for each case, since the first logs the failure and the second
        // must not find it.
        StartLogCapture();
        device.acceptedSize = c.accepted;
        RenderTexture* texture = Make(c.width, c.height);
        EXPECT_EQ(texture->Create(), c.created) << c.width << "x" << c.height;
        EXPECT_EQ(texture->IsCreated(), c.created);
        EXPECT_EQ(texture->GetWidth(), c.finalWidth);
        EXPECT_EQ(texture->GetHeight(), c.finalHeight);
        // The message belongs to the final failure; a size that was halved and then accepted is
        // not reported.
        EXPECT_EQ(LogContains("RenderTexture.Create failed: requested size is too large."), !c.created);
        if (c.created)
        {
            // The texel size has to follow the halved size, 1 / 2048 and not 1 / 4096, or shaders
            // would step by half a texel.
            EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 1.0f / c.finalWidth);
            ASSERT_NE(device.Find(texture->GetColorSurface()), nullptr);
            EXPECT_EQ(device.Find(texture->GetColorSurface())->width, c.finalWidth);
        }
        DestroyOneObject(texture);
    }
    // Neither the refused attempts nor the destroyed textures may leave a surface behind.
    EXPECT_TRUE(device.surfaces.empty());

    // A device that cannot render small targets at all says so.
    GetGraphicsCaps().maxRenderTextureSize = 2;
    StartLogCapture();
    RenderTexture* texture = Make(64, 64);
    EXPECT_FALSE(texture->Create());
    EXPECT_TRUE(LogContains("RenderTexture.Create failed: maxRenderTextureSize is too small"));
}

TEST_F(RenderTextureTest, DescriptionsTheDeviceCannotHoldFail)
{
    // Both sides are powers of two here, so it is the unequal height that is refused.
    RenderTexture* cube = Make(256, 128);
    cube->SetDimension(kTexDimCUBE);
    EXPECT_FALSE(cube->Create());
    EXPECT_TRUE(LogContains("cube maps must be power of two and width must match height"));
    // Loaded as a cube, the height follows the width.
    cube->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(cube->GetHeight(), 256);
    EXPECT_TRUE(cube->Create());

    // The capability is looked up by format number when the surfaces are created; SetColorFormat
    // itself does not refuse it.
    GetGraphicsCaps().supportsRenderTextureFormat[12] = false;
    RenderTexture* texture = Make(64, 64);
    texture->SetColorFormat(12);
    EXPECT_FALSE(texture->Create());
    EXPECT_TRUE(LogContains("RenderTexture.Create failed: format unsupported."));
    EXPECT_FALSE(texture->IsCreated());
}

TEST_F(RenderTextureTest, SettersRefuseOnceCreatedAndAntiAliasingTakesPowersOfTwo)
{
    RenderTexture* texture = Make(256, 256);
    // 3 lies inside the range but is no power of two, so the old value of 1 stays.
    texture->SetAntiAliasing(3);
    EXPECT_TRUE(LogContains("Invalid antiAliasing value (must be 1, 2, 4 or 8)"));
    EXPECT_EQ(texture->GetAntiAliasing(), 1);

    ASSERT_TRUE(texture->Create());
    StartLogCapture();
    texture->SetWidth(512);
    EXPECT_TRUE(LogContains("Resizing of render texture that is loaded not supported!"));
    EXPECT_EQ(texture->GetWidth(), 256);
    texture->SetAntiAliasing(4);
    EXPECT_TRUE(LogContains("Setting anti-aliasing of already created render texture is not supported!"));

    // Release gives up the surfaces but keeps the object and its description, after which the size
    // can be changed again.
    texture->Release();
    texture->SetWidth(512);
    EXPECT_EQ(texture->GetWidth(), 512);
}

TEST_F(RenderTextureTest, MemorySizeCountsColourDepthAndSamples)
{
    RenderTexture* texture = Make(256, 256);
    // 256 * 256 is 65536 pixels with 4 bytes of colour and 4 of depth, 262144 each and 524288
    // together.
    EXPECT_EQ(texture->GetRuntimeMemorySize(), 524288);
    texture->SetAntiAliasing(4);
    // Four samples multiply colour and depth alike.
    EXPECT_EQ(texture->GetRuntimeMemorySize(), 4 * 524288);
    texture->SetAntiAliasing(1);
    texture->SetMipMap(true);
    // Mip maps add a third to the colour alone, since depth has one level: 262144 + 87381 + 262144
    // = 611669.
    EXPECT_EQ(texture->GetRuntimeMemorySize(), 262144 + 262144 / 3 + 262144);

    // The statistic follows the created surfaces.
    const int before = device.GetFrameStats().GetRenderLoopStats().renderTextureBytes;
    ASSERT_TRUE(texture->Create());
    // Compared as a difference, because the counter belongs to the device and need not start at
    // zero. Creating adds the full size and Release takes the same amount away.
    EXPECT_EQ(device.GetFrameStats().GetRenderLoopStats().renderTextureBytes - before, texture->GetRuntimeMemorySize());
    texture->Release();
    EXPECT_EQ(device.GetFrameStats().GetRenderLoopStats().renderTextureBytes, before);
}

TEST_F(RenderTextureTest, SurfacesCarryTheTextureNames)
{
    // Multi-sampled: the samples resolve into a surface that carries the texture.
    RenderTexture* msaa = Make(128, 128);
    msaa->SetAntiAliasing(4);
    msaa->SetMipMap(true);
    ASSERT_TRUE(msaa->Create());
    const SurfaceRecordingDevice::Surface* color = device.Find(msaa->GetColorSurface());
    const SurfaceRecordingDevice::Surface* resolve = device.Find(msaa->GetResolveSurface());
    ASSERT_TRUE(color && resolve);
    EXPECT_EQ(color->samples, 4);
    // The samples have no texture name of their own. Shaders read the resolve surface, which is
    // why that one carries the name of the texture.
    EXPECT_EQ(color->textureID, 0);
    EXPECT_EQ(color->flags & 0x02u, 0u);  // no mip maps with samples
    EXPECT_EQ(resolve->samples, 1);
    EXPECT_EQ(resolve->textureID, msaa->GetTextureID());
    // With samples, the depth buffer cannot be read through the second name as it is for the plain
    // target below.
    EXPECT_FALSE(msaa->IsDepthTextureUsed());

    // A plain target's depth buffer is sampled through the second name.
    RenderTexture* plain = Make(128, 128);
    ASSERT_TRUE(plain->Create());
    EXPECT_EQ(device.Find(plain->GetColorSurface())->textureID, plain->GetTextureID());
    EXPECT_EQ(device.Find(plain->GetDepthSurface())->textureID, plain->GetDepthTextureID());
    EXPECT_TRUE(plain->IsDepthTextureUsed());

    // A depth texture without a depth buffer gets a 16-bit one.
    RenderTexture* depth = Make(64, 64);
    depth->SetColorFormat(kRTFormatDepthTexture);
    depth->SetDepthFormat(0);
    ASSERT_TRUE(depth->Create());
    EXPECT_TRUE(LogContains("Changing to a 16 bit depth buffer."));
    // Create writes the corrected format back into the description, so later calls see 1 and not
    // the 0 that was set.
    EXPECT_EQ(depth->GetDepthFormat(), 1);
    // For a depth texture the roles change: the depth surface takes the main name and the colour
    // surface has none.
    EXPECT_EQ(device.Find(depth->GetDepthSurface())->textureID, depth->GetTextureID());
    EXPECT_EQ(device.Find(depth->GetColorSurface())->textureID, 0);
}

TEST_F(RenderTextureTest, ActivatingTheSameTargetTwiceChangesNothingTheSecondTime)
{
    RenderTexture* texture = Make(64, 32);
    // Activating creates the surfaces on demand, so no call to Create is needed before it. The
    // return value tells whether the target changed.
    EXPECT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_EQ(RenderTexture::GetActive(), texture);
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(device.viewport[2], 64);
    EXPECT_EQ(device.viewport[3], 32);
    EXPECT_FALSE(RenderTexture::SetActive(texture));

    EXPECT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_TRUE(device.resolves.empty());  // one sample: nothing to resolve
}

TEST_F(RenderTextureTest, MipLevelsAreClampedToTheTargetsChain)
{
    RenderTexture* texture = Make(8, 8);
    texture->SetMipMap(true);
    // An 8 x 8 chain has the levels 8, 4, 2 and 1, numbered 0 to 3, so level 5 becomes 3 and the
    // viewport is a single pixel wide.
    ASSERT_TRUE(RenderTexture::SetActive(texture, 5));
    EXPECT_EQ(device.lastMipLevel, 3);
    EXPECT_EQ(device.viewport[2], 8 >> 3);
    // The target is left before the second request, so that asking for level -1 is a real change
    // and reaches the device as level 0.
    RenderTexture::SetActive(nullptr);
    RenderTexture::SetActive(texture, -1);
    EXPECT_EQ(device.lastMipLevel, 0);
}

TEST_F(RenderTextureTest, LeavingAMultiSampledTargetResolvesIt)
{
    RenderTexture* texture = Make(64, 64);
    texture->SetAntiAliasing(4);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    // Entering the target resolves nothing, because there is no drawing to keep yet.
    EXPECT_TRUE(device.resolves.empty());
    // Forced: resolved even though the target stays.
    RenderTexture::SetActive(texture, 0, -1, RenderTexture::kFlagForceResolve);
    EXPECT_EQ(device.resolves.size(), 1u);
    EXPECT_EQ(device.lastTargetFlags, 8u);
    RenderTexture::SetActive(nullptr);
    // The forced resolve does not replace the one on leaving: drawing could have gone on in
    // between.
    ASSERT_EQ(device.resolves.size(), 2u);
    // The record reads from the sample surface, named 0, to the surface that carries the texture's
    // name.
    EXPECT_EQ(device.resolves.back(), "0 -> " + std::to_string(texture->GetTextureID()));
}

TEST_F(RenderTextureTest, SwitchedOffEveryTargetIsTheBackBufferAndAllAreReleased)
{
    RenderTexture* first = Make(64, 64);
    RenderTexture* second = Make(32, 32);
    ASSERT_TRUE(second->Create());
    ASSERT_TRUE(RenderTexture::SetActive(first));

    RenderTexture::SetEnabled(false);
    // Both textures lose their surfaces, but only the first is active, so the error appears once.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Releasing render texture that is set to be RenderTexture.active!"), 1);
    EXPECT_FALSE(first->IsCreated());
    EXPECT_FALSE(second->IsCreated());
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_TRUE(device.surfaces.empty());
    // While switched off, a request for a texture ends at the back buffer and must not create its
    // surfaces again.
    RenderTexture::SetActive(first);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_FALSE(first->IsCreated());

    // On again, they come back at their next use.
    RenderTexture::SetEnabled(true);
    EXPECT_TRUE(RenderTexture::SetActive(first));
    EXPECT_TRUE(first->IsCreated());
}

TEST_F(RenderTextureTest, ReleasingTheActiveTargetSaysSoAndLeavesIt)
{
    RenderTexture* texture = Make(64, 64);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    texture->Release();
    EXPECT_TRUE(LogContains("Releasing render texture that is set to be RenderTexture.active!"));
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    // Destroyed while active, the device forgets it too.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    DestroyOneObject(texture);
    EXPECT_EQ(device.GetActiveRenderTextureID(), 0);
}

TEST_F(RenderTextureTest, TheActiveTargetIsTheOneTheDeviceStillNames)
{
    RenderTexture* texture = Make(64, 64);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    // The device holds the name of the active texture, and GetActive goes by it, not by a pointer
    // of its own.
    EXPECT_EQ(device.GetActiveRenderTextureID(), texture->GetTextureID());
    EXPECT_EQ(RenderTexture::GetActive(), texture);
    // A device reset lets go of the target without the texture's knowing:
    // it is no longer active, and releasing it pulls nothing from under a script.
    device.SetActiveRenderTextureID(0);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    StartLogCapture();
    texture->Release();
    EXPECT_FALSE(LogContains("Releasing render texture that is set to be RenderTexture.active!"));
}

TEST_F(RenderTextureTest, StoredRecordRoundTripsAndLoadsNormalised)
{
    RenderTexture* texture = Make(300, 200);
    texture->SetAntiAliasing(2);
    texture->SetColorFormat(2);
    texture->GetSettings().m_WrapMode = 0;
    const ByteVector bytes = WriteObject(*texture);

    // Starts at 256 x 256, so the 300 x 200 found after reading can only come from the stored
    // bytes.
    RenderTexture* loaded = Make();
    ReadObject(*loaded, bytes);
    // Reading restores the stored values as they are; the wrap mode is corrected in this step.
    loaded->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(loaded->GetWidth(), 300);
    EXPECT_EQ(loaded->GetHeight(), 200);
    EXPECT_EQ(loaded->GetAntiAliasing(), 2);
    EXPECT_EQ(loaded->GetColorFormat(), 2);
    // Not a power of two: repeat wrapping becomes clamp.
    EXPECT_EQ(loaded->GetWrapMode(), 1);
}

TEST_F(RenderTextureTest, VerticalTexelSignAndStencilFollowTheDevice)
{
    RenderTexture* texture = Make(256, 256);
    // This device's render textures are upside down: the sign follows the argument.
    RenderTexture::CorrectVerticalTexelSize(texture, false);
    // The size stays 1 / 256 in both calls and just the sign changes, so repeated calls do not
    // build up an error.
    EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), -1.0f / 256);
    RenderTexture::CorrectVerticalTexelSize(texture, true);
    EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), 1.0f / 256);

    EXPECT_TRUE(RenderTexture::SupportsStencil(texture));
    // Depth format 1 has no stencil bits. Format 2 has them, but the last check shows that the
    // device must support stencil as well.
    texture->SetDepthFormat(1);
    EXPECT_FALSE(RenderTexture::SupportsStencil(texture));
    GetGraphicsCaps().hasStencil = false;
    texture->SetDepthFormat(2);
    EXPECT_FALSE(RenderTexture::SupportsStencil(texture));
}
