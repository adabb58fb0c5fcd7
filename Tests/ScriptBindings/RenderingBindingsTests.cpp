// Renderers, materials, shaders and property blocks driven by scripts, on the
// null device: what scripts read back and what the engine logs.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Shaders/LastPassState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class RenderingBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        DestroyAllHierarchies();
        // The materials and shaders the scripts made.
        for (int classID : {ClassID(Material), ClassID(Shader)})
        {
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::FindAllDerivedObjectPointers(classID, &objects, false);
            for (Object* object : objects)
                DestroyOneObject(object);
        }
        GetLastPassState().Clear();
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "RenderingCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
};
} // namespace

TEST_F(RenderingBindings, PropertyBlocksSetAddReadAndRefuse)
{
    // The vector stays when a float of its name is set; the first of two added
    // floats is read; missing names read zero and identity; a destroyed block
    // raises, but a null texture is refused before the block is looked at.
    EXPECT_EQ(Call("PropertyBlocks"),
              "2 1 0 True True 0 none NullReferenceException:GetRef");
    EXPECT_EQ(CountLogged("The material property is different from already stored property."), 1);
    EXPECT_EQ(CountLogged("Invalid argument for SetTexture()"), 2);
}

TEST_F(RenderingBindings, RenderersSlotsLightmapsBlocksAndSorting)
{
    EXPECT_EQ(Call("Renderers"),
              "3 True True 1  (Instance) True NullReferenceException:material array is null -1 7 1 0 "
              "NullReferenceException:dest property block is null 0 [] 0");
    EXPECT_EQ(CountLogged("Lightmap index must be less than 256"), 1);
}

TEST_F(RenderingBindings, RenderBeforeAnySetPassDrawsNothing)
{
    EXPECT_EQ(Call("RenderWithoutSetPass"), "rendered");
    EXPECT_EQ(CountLogged("Render requires material.SetPass before!"), 1);
}

TEST_F(RenderingBindings, MaterialsAndShadersFromScripts)
{
    EXPECT_EQ(Call("Shaders"), "Test/Tint 2 True High none 4 0 3 False False 3000 True 0 GLOW_ON A,B True "
                               "2147483647 0 NullReferenceException");
    EXPECT_TRUE(LogContains("Trying to access pass 2, but material 'Test/Tint' subshader (0) has only 2 valid passes."));
    EXPECT_TRUE(LogContains("Trying to access pass -1, but material 'Test/Tint' subshader (0) has only 2 valid passes."));
    EXPECT_EQ(CountLogged("Trying to copy properties from null material."), 1);
    EXPECT_EQ(CountLogged("SetGlobalTextureMatrixName: Invalid empty matrixName"), 1);
    EXPECT_EQ(CountLogged("SetGlobalTextureMatrixName: Invalid empty propertyName"), 1);
}

TEST_F(RenderingBindings, AGlobalKeywordPastTheSixtyFourthChangesNothing)
{
    EXPECT_EQ(Call("GlobalKeywords"), "done");
    const uint64_t mask = GetGlobalShaderKeywords().GetMask();
    EXPECT_EQ(Call("OneMoreKeyword"), "done");
    EXPECT_EQ(GetGlobalShaderKeywords().GetMask(), mask);
}
