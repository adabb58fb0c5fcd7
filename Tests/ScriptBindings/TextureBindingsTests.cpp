// Textures made, edited and encoded by scripts.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Textures/BuiltinTextures.h"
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
        // The built-in textures live as long as the engine, whose clean-up is not run here.
        dynamic_array<Object*> textures(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Texture2D), &textures, false);
        for (Object* texture : textures)
            DestroyOneObject(texture);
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
    EXPECT_EQ(Call("Refusals"), "Failed to create texture because of invalid parameters. ArgumentException 0 True True");
    EXPECT_TRUE(LogContains("Texture has out of range width / height"));
    EXPECT_TRUE(LogContains("Texture rectangle is out of bounds (2 + 3000 > 4)"));
    EXPECT_TRUE(LogContains("is not readable, the texture memory can not be accessed from scripts."));
}

TEST_F(TextureBindings, ScriptsSeeTheBuiltinTextures)
{
    CreateBuiltinTextures();
    EXPECT_EQ(Call("Builtins"), "4 1 True");
}
