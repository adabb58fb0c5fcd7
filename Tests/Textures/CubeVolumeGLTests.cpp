// Cube maps, volumes and the built-ins made from them on the real OpenGL
// device over a headless context (llvmpipe: volume textures, no sparse ones).

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SparseTexture.h"
#include "Runtime/Textures/Texture3D.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

namespace
{
// Runs the built-in textures, a cube map and a volume through the real OpenGL device and expects
// no logged error, then checks that a sparse texture is refused there. The fixture starts the
// scene managers, lets its base make the device and installs that device globally. Textures are
// destroyed before the global device pointer is cleared.
class CubeVolumeGLTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        StartSceneManagers();
        GLDeviceTest::SetUp();
        // m_Device is filled by the base class's SetUp, so this line has to follow it.
        SetGfxDevice(m_Device.get());
    }
    // Works from a finished list, as destroying a texture while searching could disturb the
    // search. The pointer is cleared last, so the textures still find a device when they go.
    void ReleaseDeviceObjects() override
    {
        dynamic_array<Object*> textures(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Texture), &textures, false);
        for (Object* texture : textures)
            DestroyOneObject(texture);
        SetGfxDevice(nullptr);
    }
};
} // namespace

TEST_F(CubeVolumeGLTest, BuiltinsUploadAndSparseTexturesAreRefused)
{
    // Capture starts before the built-ins are made, so the error count further down covers their
    // uploads as well as those of the cube map and the volume.
    StartLogCapture();
    CreateBuiltinTextures();
    ASSERT_TRUE(GetGraphicsCaps().has3DTextures);
    const TextureID volume = GetDefaultTextureIDForDimension(kTexDim3D);
    EXPECT_NE(volume, 0u);
    EXPECT_NE(dynamic_object_cast<Texture3D>(Texture::FindTextureByTextureID(volume)), nullptr);
    EXPECT_NE(dynamic_object_cast<Cubemap>(Texture::FindTextureByTextureID(GetDefaultTextureIDForDimension(kTexDimCUBE))), nullptr);
    int dither = -1;
    ASSERT_TRUE(FindBuiltinTexEnvParam("_DitherMaskLOD", &dither));
    EXPECT_NE(m_Device->GetBuiltinParamValues().GetTexEnvParam(BuiltinShaderTexEnvParam(dither)).GetTextureID(), 0u);

    // A script's cube map and volume with mip maps upload without a message.
    Cubemap* cube = static_cast<Cubemap*>(Object::CreateByClassID(ClassID(Cubemap), 0, kMemTexture, kCreateObjectDefault));
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatARGB32, Texture2D::kMipmapMask, 6));
    cube->SmoothEdges(2);
    cube->UpdateImageData();
    Texture3D* volumeTexture =
        static_cast<Texture3D*>(Object::CreateByClassID(ClassID(Texture3D), 0, kMemTexture, kCreateObjectDefault));
    ASSERT_TRUE(volumeTexture->InitTexture(8, 8, 8, kTexFormatRGBA32, true));
    volumeTexture->Apply(true);
    EXPECT_TRUE(volumeTexture->IsUploaded());
    // Counted before the sparse texture is tried, because that refusal writes a message of its
    // own.
    EXPECT_EQ(CountLogEntries(LogType_Error, ""), 0);

    SparseTexture* sparse =
        static_cast<SparseTexture*>(Object::CreateByClassID(ClassID(SparseTexture), 0, kMemTexture, kCreateObjectDefault));
    EXPECT_FALSE(sparse->Create(256, 256, kTexFormatARGB32, 1, false));
    EXPECT_TRUE(LogContains("Sparse textures are not supported"));
}
