// Procedural materials and textures driven by scripts: settings, inputs of
// every kind, descriptions, presets and the generated textures.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
SubstanceInput MakeProceduralInput(const char* name, int type, int internalType)
{
    SubstanceInput input;
    input.name = name;
    // Label and group follow one pattern, so expected texts can be worked out from the name:
    // "shiny" gives "shinyLabel" in group G.
    input.label = std::string(name) + "Label";
    input.group = "G";
    input.type = type;
    input.internalType = internalType;
    return input;
}

class ProceduralBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        // Set before the base class starts and taken away after it ends, so that a device is there
        // for as long as objects are made and destroyed.
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        // Newest first, so an object goes before those made ahead of it that it may refer to.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            DestroyOneObject(*it);
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method, std::vector<void*> arguments)
    {
        // Object arguments are passed as the wrapper pointer itself, as Mono expects for reference
        // types. A plain number would need its address instead.
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "ProceduralCalls", method, arguments.data(),
                                          int(arguments.size()));
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    template <class T>
    T* Make()
    {
        // The new object is also listed in made, which hands its destruction to TearDown.
        return MakeResetObject<T>(made);
    }
    // A material with an input of every kind scripts see.
    ProceduralMaterial* MaterialWithInputs()
    {
        ProceduralMaterial* material = Make<ProceduralMaterial>();
        material->SetName("rock");
        SubstanceInput shiny = MakeProceduralInput("shiny", 0, 4);
        SubstanceInput rough = MakeProceduralInput("rough", 1, 0);
        // The one input with a range: it reads back as True 0 1 0.25, while the others show False
        // and the widest float limits.
        rough.flags |= kSubstanceInputClamp;
        rough.minimum = 0.0f;
        rough.maximum = 1.0f;
        rough.step = 0.25f;
        SubstanceInput offset = MakeProceduralInput("offset", 4, 3);
        offset.componentLabels = {"X", "Y", "Z", "W"};
        SubstanceInput tint = MakeProceduralInput("tint", 6, 3);
        SubstanceInput quality = MakeProceduralInput("quality", 7, 4);
        // The numbers behind the names have gaps, so a value is not an index into the list. The
        // starting value 2 below is "low".
        quality.enumValues = {{2, "low"}, {5, "mid"}, {9, "high"}};
        quality.value.scalar[0] = 2;
        SubstanceInput pattern = MakeProceduralInput("pattern", 8, 5);
        // The list takes copies, so each input has to be complete by now; later changes to the
        // locals would not reach the material.
        material->GetInputs() = {shiny, rough, offset, tint, quality, pattern};
        material->SetLoadingBehavior(3);
        // Works on the inputs just stored, so it has to follow the assignment.
        material->ResolveImageInputs();
        return material;
    }

    GfxDeviceNull device;
    std::vector<Object*> made;
};
} // namespace

TEST_F(ProceduralBindings, SettingsReadBackAsTheMaterialKeepsThem)
{
    ProceduralMaterial* waiting = Make<ProceduralMaterial>();
    waiting->SetLoadingBehavior(4);
    ProceduralMaterial* animated = Make<ProceduralMaterial>();
    animated->SetLoadingBehavior(0);
    animated->SetFlags(kProceduralAnimated);
    EXPECT_EQ(Call("Settings", {Scripting::ScriptingWrapperFor(waiting), Scripting::ScriptingWrapperFor(animated)}),
              "1 1 True 42 All True True False False");
    // Asked of the engine object directly: 4 went in above and 1 is there after the script ran, so
    // the script's change is more than an echo on its own side.
    EXPECT_EQ(waiting->GetLoadingBehavior(), 1);
    EXPECT_TRUE(waiting->GetFlags() & kProceduralReadable);
    // Processor usage is static, shared by all materials, so it is put back or the next test would
    // inherit what the script set.
    ProceduralMaterial::SetProcessorUsage(0);
}

TEST_F(ProceduralBindings, DescriptionsListEveryInputsFieldsInOrder)
{
    ProceduralMaterial* material = MaterialWithInputs();
    // Not infinity but the largest finite float, as Mono prints it with seven digits. It stands at
    // both ends of an input that was given no range.
    const std::string inf = "3.402823E+38";
    EXPECT_EQ(Call("Descriptions", {Scripting::ScriptingWrapperFor(material)}),
              "shiny shinyLabel G Boolean False -" + inf + " " + inf + " 0 [] []|"
              "rough roughLabel G Float True 0 1 0.25 [] []|"
              "offset offsetLabel G Vector4 False -" + inf + " " + inf + " 0 [] [X,Y,Z,W]|"
              "tint tintLabel G Color4 False -" + inf + " " + inf + " 0 [] []|"
              "quality qualityLabel G Enum False -" + inf + " " + inf + " 0 [low,mid,high] []|"
              "pattern patternLabel G Texture False -" + inf + " " + inf + " 0 [] []|");
}

TEST_F(ProceduralBindings, InputsOfEveryKindAreSetAndReadAndADestroyedTextureClearsItsInput)
{
    ProceduralMaterial* material = MaterialWithInputs();
    Texture2D* image = Make<Texture2D>();
    Texture2D* doomed = Make<Texture2D>();
    // The wrapper has to be fetched while the texture still lives; the script is then handed one
    // whose engine object is gone.
    ScriptingObjectPtr gone = Scripting::ScriptingWrapperFor(doomed);
    // The doomed texture was made last, so this drops exactly its entry. Left in the list, it
    // would be destroyed a second time in TearDown.
    made.pop_back();
    DestroyOneObject(doomed);
    EXPECT_EQ(Call("Inputs", {Scripting::ScriptingWrapperFor(material), Scripting::ScriptingWrapperFor(image), gone}),
              "True False True 1 1,4 0.25,0.75 2 True True True 0 -1");
    // Ends up null although a live image was passed to the script as well: setting the destroyed
    // texture clears the input instead of keeping the earlier one.
    EXPECT_EQ(material->GetInputTexture("pattern"), nullptr);
}

TEST_F(ProceduralBindings, APresetRoundTripsAndTextThatIsNoneChangesNothing)
{
    ProceduralMaterial* material = MaterialWithInputs();
    EXPECT_EQ(Call("Presets", {Scripting::ScriptingWrapperFor(material)}), "0.5 0.5 True");
}

TEST_F(ProceduralBindings, GeneratedTexturesAreFoundAndUnreadablePixelsAreZeros)
{
    ProceduralMaterial* material = MaterialWithInputs();
    ProceduralTexture* diffuse = Make<ProceduralTexture>();
    diffuse->SetName("rock_diffuse");
    diffuse->SetFormat(1);
    // One reference leads to a texture and one is empty, so the list has two entries but only one
    // to find.
    material->GetTextureReferences() = {PPtr<ProceduralTexture>(diffuse), PPtr<ProceduralTexture>()};
    material->ResolveReferences();
    // A baked material's texture answers the format uploaded: none yet.
    EXPECT_EQ(Call("Textures", {Scripting::ScriptingWrapperFor(material)}),
              "2 True True True True Unknown True False " + std::to_string(ProceduralTexture::kNoTextureFormat) + " 6 0");
    // The name "rock" in the warning is the one MaterialWithInputs sets. Exactly one entry is
    // allowed, so a repeated warning fails the test too.
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The isReadable property of Substance rock should be set to true in "
                                               "order to use GetPixels32 on its texture outputs."),
              1);
}
