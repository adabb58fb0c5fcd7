// Text meshes driven by scripts: their properties, the stored colour bytes,
// the kept low bits of an alignment, and a destroyed text.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/TextMesh.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

namespace
{
class TextMeshBindings : public BindingScriptsTest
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
        ClearTextLayoutGenerators();
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    GfxDeviceNull device;
};
} // namespace

TEST_F(TextMeshBindings, ScriptsSetTheTextsPropertiesAndADestroyedTextRaises)
{
    MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "TextMeshCalls", "Properties");
    EXPECT_EQ(std::string(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str()),
              "True 1 1 4 1 UpperLeft [] | [] 1 128 0 1 Center MiddleCenter 24 Bold 0.5 True | NullReferenceException");
}
