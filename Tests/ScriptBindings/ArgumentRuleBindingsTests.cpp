// The bindings' rules for what scripts pass and get back, on the null device:
// sizes no allocation serves, geometry past the int range, recursion over a
// caller's size, and value-type results read through reflection.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ArgumentRuleBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        DestroyObjectsOfClasses({ClassID(Material), ClassID(Shader), ClassID(Mesh), ClassID(Texture)});
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "ArgumentRuleCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
};
} // namespace

TEST_F(ArgumentRuleBindings, ValueResultsReadTheSameDirectlyThroughADelegateAndThroughReflection)
{
    // 16- and 12-byte results (colours, the mouse position, a resolution) once
    // crashed the player when read through MethodBase.Invoke.
    EXPECT_EQ(Call("ValueResults"), "True RGBA(0.500, 0.250, 1.000, 0.500) True True True True");
}

TEST_F(ArgumentRuleBindings, SizesNoAllocationServesAreRefusedAndThePlayerGoesOn)
{
    // Two billion sub-meshes: the script's OutOfMemoryException, the mesh as
    // it was, and the next count taken; a negative padding packs as none
    // (four 16 x 16 textures in a 32 x 32 atlas) instead of splitting for
    // ever; rectangles at the int range's ends set a viewport without an
    // overflow; a gradient's colour keys keep their alpha of 1.
    EXPECT_EQ(Call("Sizes"), "OutOfMemoryException 2 3 4 32x32 0.5 1 1");
    EXPECT_FALSE(LogContains("Could not allocate memory"));
}
