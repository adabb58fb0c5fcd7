// GUI elements and the GUI layer from scripts: the text's own material, the
// texture's border copy and hit tests through the layer and the elements.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/GUI/GUIElement.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <cstring>

namespace
{
// Stands in for the built-in resources and knows a single one, the font material. Another name, a
// class the material does not derive from, or a material not yet set gives null.
class FontMaterialOnly : public BuiltinResourceServices
{
public:
    Object* GetResource(int classID, const char* name) override
    {
        return std::strcmp(name, "Font.mat") == 0 && material && material->IsDerivedFrom(classID) ? material : nullptr;
    }
    Material* material = nullptr;
};

class GUIElementBindings : public BindingScriptsTest
{
protected:
    // The window rectangle gives the elements a fixed screen of 640 x 480 for their hit tests. The
    // material is created and named before the services are installed, so a lookup finds it
    // complete.
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
        CreateRenderManager();
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));
        m_Builtins.material = Material::CreateMaterialFromShaderText(
            "Shader \"Test/ElementFont\" { SubShader { Pass { } } }", kHideAndDontSave);
        m_Builtins.material->SetName("Font");
        BuiltinResourceServices::Install(&m_Builtins);
    }
    // The elements go first, and applying the pending changes takes them out of the registry. The
    // services are uninstalled before their material is destroyed, so no lookup can return a dead
    // object.
    void TearDown() override
    {
        DestroyAllHierarchies();
        GetGUIElementRegistry()->ApplyPendingChanges();
        ClearTextLayoutGenerators();
        BuiltinResourceServices::Install(nullptr);
        // The shader was created along with the material and is fetched while the material still
        // exists, then destroyed after it.
        Shader* shader = m_Builtins.material->GetShader();
        DestroyOneObject(m_Builtins.material);
        DestroyOneObject(shader);
        BindingScriptsTest::TearDown();
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "GUIElementCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    GfxDeviceNull device;
    FontMaterialOnly m_Builtins;
};
} // namespace

TEST_F(GUIElementBindings, ATextOwnsOneInstanceOfTheFontMaterialAndBordersAreCopies)
{
    // Font (Instance) is the installed material's name with the suffix of a copy, so the text has
    // its own instance and not the shared one.
    EXPECT_EQ(Call("TextMaterialAndTextureBorder"),
              "True True Font (Instance) [Score] 2.5 MiddleCenter | 0.5 0 0 5 7 GetRef");
}

TEST_F(GUIElementBindings, TheLayerHitsTheTopmostElementAfterItsNextRender)
{
    // New elements wait as pending changes in the registry, so the layer hits nothing until those
    // are applied.
    EXPECT_EQ(Call("PlaceElements"), "none yet");
    // What a camera's render of its layer does first.
    GetGUIElementRegistry()->ApplyPendingChanges();
    // The same elements are hit now, with no change from the script in between.
    EXPECT_EQ(Call("HitElements"), "True True True False (x:0.00, y:0.00, width:64.00, height:64.00)");
}
