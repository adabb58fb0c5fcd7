// Render textures on the real OpenGL device over a headless context: drawing
// lands in the texture's own surfaces, and a multi-sampled target is resolved
// into its texture when rendering leaves it.

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

namespace
{
// Runs RenderTexture on the real device of the base class, which has to be the global one as long
// as a texture made here exists.
class RenderTextureGLTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        // The scene managers come first, and m_Device is handed out only after the base class has
        // set up.
        StartSceneManagers();
        GLDeviceTest::SetUp();
        SetGfxDevice(m_Device.get());
    }
    // The textures go while the global device is still set, because destroying them gives their
    // surfaces back through it.
    void ReleaseDeviceObjects() override
    {
        for (RenderTexture* texture : m_Made)
            DestroyOneObject(texture);
        SetGfxDevice(nullptr);
    }
    // The description is set before FinishLoading, and no surface exists until the first
    // activation. m_Made keeps plain pointers, so a test must not destroy a texture itself.
    RenderTexture* Make(int width, int height, int antiAliasing)
    {
        RenderTexture* texture = static_cast<RenderTexture*>(
            Object::CreateByClassID(ClassID(RenderTexture), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetAntiAliasing(antiAliasing);
        texture->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        m_Made.push_back(texture);
        return texture;
    }
    // The first texel of whatever colour surface is bound, as ARGB.
    uint32_t ReadCorner(int width, int height)
    {
        Image image(width, height, kTexFormatARGB32);
        ImageReference& view = image;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(m_Device->ReadbackImage(view, 0, 0, width, height, 0, 0));
        const uint8_t* texel = image.GetImageData();
        // ARGB32 stores alpha first, so opaque green reads as 0xff00ff00.
        return uint32_t(texel[0]) << 24 | uint32_t(texel[1]) << 16 | uint32_t(texel[2]) << 8 | texel[3];
    }

    std::vector<RenderTexture*> m_Made;
};
} // namespace

TEST_F(RenderTextureGLTest, DrawingLandsInTheTextureAtItsSize)
{
    ASSERT_TRUE(GetGraphicsCaps().hasRenderToTexture);
    RenderTexture* texture = Make(32, 16, 1);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    int viewport[4];
    m_Device->GetViewport(viewport);
    EXPECT_EQ(viewport[2], 32);
    EXPECT_EQ(viewport[3], 16);
    const float green[4] = {0, 1, 0, 1};
    m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
    EXPECT_EQ(ReadCorner(32, 16), 0xff00ff00u);
    // False means that nothing changed, since the texture is already the target.
    EXPECT_FALSE(RenderTexture::SetActive(texture));
    EXPECT_TRUE(RenderTexture::SetActive(nullptr));
}

TEST_F(RenderTextureGLTest, AMultiSampledTargetIsResolvedIntoItsTextureWhenLeft)
{
    GetGraphicsCaps().hasMultiSample = true;
    RenderTexture* texture = Make(16, 16, 4);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    ASSERT_TRUE(texture->GetResolveSurface().IsValid());
    const float red[4] = {1, 0, 0, 1};
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    // Until this call the red exists just in the samples; leaving the target copies it to the
    // resolve surface read below.
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));

    // The resolve surface carries the texture: read it as a target of its own.
    RenderSurfaceHandle resolved = texture->GetResolveSurface();
    // A depth surface without a texture name, to go with the resolved colour surface as a target.
    RenderSurfaceHandle noDepth = m_Device->CreateRenderDepthSurface(0, 16, 16, 1, kTexDim2D, 0, 0);
    m_Device->SetRenderTargets(1, &resolved, noDepth, 0, -1);
    EXPECT_EQ(ReadCorner(16, 16), 0xffff0000u);
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    // The back buffer is bound again first, so that the depth surface is no longer in use when it
    // is destroyed.
    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    m_Device->DestroyRenderSurface(noDepth);
}
