// Textures made, edited and encoded by scripts.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// On the null device, as the player without a renderer: uploads drop the pixels
// of textures made unreadable.
class TextureBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        // The built-in textures live as long as the engine, whose clean-up is not run here;
        // sprites scripts made go with them.
        DestroyObjectsOfClasses({ClassID(Sprite), ClassID(Texture)});
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "TextureCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
};
} // namespace

TEST_F(TextureBindings, ScriptsMakeEditAndEncodeTextures)
{
    // Pixels round-trip through PNG into a texture that takes the file's size and format.
    EXPECT_EQ(Call("CreateEditAndEncode"), "4x2 ARGB32 1 1 8 255 True 4x2 ARGB32 1 0");
}

TEST_F(TextureBindings, WhatCannotBeDoneIsRefusedOrLogged)
{
    // Unreadable pixels raise for every pixel call, while LoadImage still fills the texture.
    EXPECT_EQ(Call("Refusals"), "Failed to create texture because of invalid parameters. True 0 True "
                                "LoadRawTextureData: not enough data provided (will result in overread). 200 "
                                "refused refused refused refused True 2");
    EXPECT_TRUE(LogContains("Texture rectangle is out of bounds (2 + 3000 > 4)"));
    EXPECT_TRUE(LogContains("GetPixels32 failed: invalid miplevel, must be between 0 and 3"));
    EXPECT_TRUE(LogContains("SetPixels32 failed: invalid miplevel, must be between 0 and 3"));
}

TEST_F(TextureBindings, ScriptsCutSprites)
{
    EXPECT_EQ(Call("Sprites"), "0.32 64 100 True 64 False 0.5 0 6,8 Sprite is not packed. "
                               "Could not create sprite (65.000000, 0.000000, 64.000000, 64.000000) from a 128x64 texture. "
                               "True True 0.5 0.32 True");
}

TEST_F(TextureBindings, ScriptsPackAtlases)
{
    // Four 64 x 64 textures in quarters; the repeat shares one, the unreadable one gets none.
    EXPECT_EQ(Call("Atlas"), "128x128 6 0.5 True 0");
    EXPECT_TRUE(LogContains("Texture atlas needs textures to have Readable flag set!"));
}

TEST_F(TextureBindings, ScriptsSeeTheBuiltinTextures)
{
    CreateBuiltinTextures();
    EXPECT_EQ(Call("Builtins"), "4 1 True");
}

TEST_F(TextureBindings, ScriptsMakeCubeMapsVolumesAndSparseTextures)
{
    StartLogCapture();
    // The null device has neither volume nor sparse textures: volumes still hold their pixels.
    // Mip 3 of a 16-texel face is 2 x 2.
    EXPECT_EQ(Call("CubeVolumeSparse"), "4 1 1 1 ARGB32 16 True Failed to create texture because of invalid parameters. "
                                        "4 ARGB32 8 1 64 0 Failed to create sparse texture because of invalid parameters.");
    EXPECT_TRUE(LogContains("Texture has non-power of two size"));
    EXPECT_TRUE(LogContains("Array size must be at least width*height"));
    EXPECT_TRUE(LogContains("Invalid mip level"));
    EXPECT_TRUE(LogContains("Sparse textures are not supported"));
}
