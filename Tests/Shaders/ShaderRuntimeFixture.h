#pragma once
// What the runtime shader tests share: the engine started as far as objects
// and textures need, the log captured, a device installed (the recording
// device, which counts state objects and takes every program text like the
// null device), and a texture whose dimension and size the test chooses.

#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

class FakeTexture : public Texture
{
    REGISTER_DERIVED_CLASS_WITH_ID(FakeTexture, Texture, ClassID(MovieTexture))
public:
    FakeTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}

    // width × height of dimension, texel size 1/size; uvScale below 1 for a padded texture.
    void Setup(int dimension, int width, int height, float uvScaleX = 1.0f, float uvScaleY = 1.0f)
    {
        m_Dimension = dimension;
        m_Width = width;
        m_Height = height;
        SetTexelSize(1.0f / float(width), 1.0f / float(height));
        SetUVScale(uvScaleX, uvScaleY);
    }

    int GetDimension() const override { return m_Dimension; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return false; }
    int CountDeviceMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}

protected:
    ~FakeTexture() override = default;

private:
    int m_Dimension = kTexDim2D;
    int m_Width = 4;
    int m_Height = 4;
};

class ShaderRuntimeTest : public SceneTest
{
protected:
    ShaderRuntimeTest() { SetGfxDevice(&device); }
    ~ShaderRuntimeTest() override
    {
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }

    FakeTexture* MakeTexture(int dimension, int width, int height, float uvScaleX = 1.0f, float uvScaleY = 1.0f)
    {
        auto* texture = static_cast<FakeTexture*>(
            Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Setup(dimension, width, height, uvScaleX, uvScaleY);
        return texture;
    }

    RecordingGfxDevice device;
};
