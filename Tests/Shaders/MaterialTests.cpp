// Materials: the sheet built from the shader's defaults and the saved
// values, colour spaces, keywords, instances, and what a material without
// any runtime shader answers.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GfxDisplayList.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"
#include "Tests/Shaders/ShaderAssetFixture.h"
#include "Tests/TestSupport/Concat.h"

namespace
{
// The pass reads _Color alone; _Gloss and _MainTex are declared but not used by it. The tests rely
// on that difference and on the defaults, such as 0.5 for the colour's green and 0.75 for the
// gloss.
const char* const kColoredShader = "Shader \"Colored\" {\n"
                                   "  Properties {\n"
                                   "    _Color (\"Color\", Color) = (1, 0.5, 0.25, 1)\n"
                                   "    _Gloss (\"Gloss\", Float) = 0.75\n"
                                   "    _MainTex (\"Base\", 2D) = \"white\" { }\n"
                                   "  }\n"
                                   "  SubShader { Pass { Color [_Color] } }\n"
                                   "}\n";

// Makes linear space active for as long as the object lives. The destructor installs null and not
// whatever was there before, so these must not be nested.
class LinearColorSpace : public ActiveColorSpaceService
{
public:
    LinearColorSpace() { ActiveColorSpaceService::Install(this); }
    ~LinearColorSpace() override { ActiveColorSpaceService::Install(nullptr); }
    int GetActiveColorSpace() override { return kLinearColorSpace; }
};

// Adds materials and the property names used throughout to the shader fixture; whatever is put
// into made is left for that fixture to clean up.
class MaterialTest : public ShaderAssetTest
{
protected:
    // The shader may be null, which is how a test gets a material without one. A test that
    // destroys the result itself must first take it out of made.
    Material* MakeMaterial(Shader* shader)
    {
        Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
        made.push_back(material);
        return material;
    }

    FastPropertyName color{"_Color"};
    FastPropertyName gloss{"_Gloss"};
    FastPropertyName mainTex{"_MainTex"};
};
} // namespace

// Nothing is set here, yet the saved values hold the shader's defaults: creating the material
// builds the sheet and writes back what was missing.
TEST_F(MaterialTest, BuildingTheSheetSavesTheShadersDefaultsForWhatWasNeverStored)
{
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    const ZarvoPropertySheet& saved = material->GetSavedProperties();
    // The count is asserted first because at() throws for a missing key.
    ASSERT_EQ(saved.m_Floats.count(gloss), 1u);
    EXPECT_FLOAT_EQ(saved.m_Floats.at(gloss), 0.75f);
    ASSERT_EQ(saved.m_Colors.count(color), 1u);
    EXPECT_FLOAT_EQ(saved.m_Colors.at(color).g, 0.5f);
    EXPECT_EQ(saved.m_TexEnvs.count(mainTex), 1u);
    // The texture's companions belong to the texture, not to the saved colours.
    EXPECT_EQ(saved.m_Colors.count(FastPropertyName("_MainTex_ST")), 0u);
    EXPECT_EQ(saved.m_Colors.size(), 1u);
    EXPECT_FLOAT_EQ(material->GetFloat(gloss), 0.75f);
}

// Keywords form a set and are not counted: enabled twice, A is listed once and a single disable
// removes it.
TEST_F(MaterialTest, KeywordsAreListedOnceAndANullShaderKeepsTheSheet)
{
    // Installed before the shader is cleared, since this is what GetShader answers once the
    // material has none of its own. The sheet must remain the very same object.
    Shader* error = InstallErrorShader();
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    material->EnableKeyword("A");
    material->EnableKeyword("A");
    EXPECT_EQ(material->GetShaderKeywords(), std::vector<std::string>{"A"});
    material->DisableKeyword("A");
    EXPECT_TRUE(material->GetShaderKeywords().empty());

    PropertySheet* sheet = material->GetProperties();
    material->SetShader(nullptr);
    EXPECT_EQ(material->GetProperties(), sheet);
    EXPECT_EQ(material->GetShader(), error);
}

// An instance remembers the renderer it was made for. Asked for again by that renderer it is
// returned as it is; asked for by another, it is copied.
TEST_F(MaterialTest, InstancesBelongToOneRendererEach)
{
    Material* shared = MakeMaterial(MakeShader(kColoredShader));
    shared->SetName("Hull");
    // Any object stands in for a renderer: only its instance ID counts.
    Object* firstRenderer = MakeTexture(kTexDim2D, 4, 4);
    Object* secondRenderer = MakeTexture(kTexDim2D, 4, 4);
    made.push_back(firstRenderer);
    made.push_back(secondRenderer);

    Material* instance = Material::GetInstantiatedMaterial(shared, firstRenderer, true);
    made.push_back(instance);
    EXPECT_NE(instance, shared);
    EXPECT_STREQ(instance->GetName(), "Hull (Instance)");
    // The same object comes back, so it is not added to made a second time.
    EXPECT_EQ(Material::GetInstantiatedMaterial(instance, firstRenderer, true), instance);

    // Starting from the shared material always copies: the earlier instance for this renderer is
    // not looked up, so a caller has to hold on to the one it got.
    Material* further = Material::GetInstantiatedMaterial(shared, firstRenderer, true);
    made.push_back(further);
    EXPECT_NE(further, instance);

    // A copy of a copy, which is why the suffix appears twice in the name. The shader itself is
    // shared and not copied.
    Material* twice = Material::GetInstantiatedMaterial(instance, secondRenderer, true);
    made.push_back(twice);
    EXPECT_STREQ(twice->GetName(), "Hull (Instance) (Instance)");
    EXPECT_EQ(twice->GetShaderReference(), shared->GetShaderReference());
    // The copy's sheet is its own.
    twice->SetFloat(gloss, 0.1f);
    EXPECT_FLOAT_EQ(instance->GetFloat(gloss), 0.75f);
}

// The sheet holds linear values for the device while the saved colour and GetColor stay in the
// space the caller used.
TEST_F(MaterialTest, LinearSpaceKeepsSavedColoursAsGivenAndTheSheetLinear)
{
    // Has to be in place before the material is made, so that every conversion sees linear space.
    LinearColorSpace linear;
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    material->SetColor(color, ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    const Vector4f* inSheet = material->GetProperties()->GetVector(color);
    // 0.5 in sRGB is ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214. Alpha is no colour and stays 0.5.
    EXPECT_NEAR(inSheet->x, 0.214f, 0.001f);
    EXPECT_FLOAT_EQ(inSheet->w, 0.5f);
    EXPECT_FLOAT_EQ(material->GetSavedProperties().m_Colors.at(color).r, 0.5f);
    const ColorRGBAf back = material->GetColor(color);
    // The value is converted back from the sheet, so rounding is allowed for here but not for the
    // saved colour or the alpha.
    EXPECT_NEAR(back.r, 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(back.a, 0.5f);
}

// With no colour space service installed the sheet takes colours unchanged.
TEST_F(MaterialTest, GammaSpaceConvertsNothingAndUndeclaredNamesAreNotSaved)
{
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    material->SetColor(color, ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(material->GetProperties()->GetVector(color)->x, 0.5f);

    const FastPropertyName undeclared("_Undeclared");
    // A name the shader does not declare goes into the sheet alone, so it can be read back at once
    // but does not outlive a rebuild.
    material->SetFloat(undeclared, 3.0f);
    EXPECT_FLOAT_EQ(material->GetFloat(undeclared), 3.0f);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.count(undeclared), 0u);
    // Rebuilt from the shader and the saved values, it is gone.
    material->BuildProperties();
    EXPECT_FALSE(material->HasProperty(undeclared));
}

// No error shader is installed here, so a null shader has nothing to fall back on and there is no
// sheet. Setters must do nothing and getters answer zero instead of following a null pointer.
TEST_F(MaterialTest, WithoutAnyRuntimeShaderAccessorsAnswerNeutralValues)
{
    Material* material = MakeMaterial(nullptr);
    EXPECT_EQ(material->GetShader(), nullptr);
    EXPECT_EQ(material->GetProperties(), nullptr);
    material->SetFloat(gloss, 2.0f);
    material->SetColor(color, ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(material->GetFloat(gloss), 0.0f);
    EXPECT_EQ(material->GetColor(color).a, 0.0f);
    EXPECT_FALSE(material->HasProperty(gloss));
    EXPECT_EQ(material->SetPass(0, 0), nullptr);
    EXPECT_EQ(material->GetPassCount(), 0);
}

// Red 0.25 differs from the shader's default of 1, so the recorded call can only come from the
// value set on the material.
TEST_F(MaterialTest, SetPassAppliesTheMaterialsValues)
{
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    material->SetColor(color, ColorRGBAf(0.25f, 0, 0, 1));
    EXPECT_NE(material->SetPass(0, 0), nullptr);
    EXPECT_EQ(recorder.CountCalls("SetColor 0.25"), 1);
    // The shader has a single pass, so index 3 is out of range and gives null.
    EXPECT_EQ(material->SetPass(3, 0), nullptr);
}

// The shader must be mapped before the first request, because the default material looks it up.
// Later requests, also through the services interface, return the same object.
TEST_F(MaterialTest, TheDefaultMaterialUsesTheDiffuseShader)
{
    Shader* diffuse = MapShader("Shader \"Diffuse\" { SubShader { Pass { } } }");
    Material* material = Material::GetDefaultMaterial();
    made.push_back(material);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), diffuse);
    EXPECT_EQ(material->GetHideFlags(), kHideAndDontSave);
    EXPECT_STREQ(material->GetName(), "Diffuse");
    EXPECT_EQ(Material::GetDefaultMaterial(), material);
    EXPECT_EQ(MaterialServices::Get().GetDefaultMaterial(), material);
}

// Scale and offset live in the texture's saved entry, so they survive a rebuild. An unknown
// texture answers scale 1 and offset 0, which leaves coordinates unchanged.
TEST_F(MaterialTest, TextureTilingIsSavedAndReadFromTheBinding)
{
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    material->SetTextureScale(mainTex, Vector2f(2, 3));
    material->SetTextureOffset(mainTex, Vector2f(0.5f, 0.25f));
    EXPECT_EQ(material->GetTextureScale(mainTex).y, 3.0f);
    EXPECT_EQ(material->GetTextureOffset(mainTex).x, 0.5f);
    EXPECT_EQ(material->GetSavedProperties().m_TexEnvs.at(mainTex).m_Scale.x, 2.0f);
    // Rebuilt from the saved values, the tiling stays.
    material->BuildProperties();
    EXPECT_EQ(material->GetTextureOffset(mainTex).y, 0.25f);
    const FastPropertyName none("_NoSuchTexture");
    EXPECT_EQ(material->GetTextureScale(none).x, 1.0f);
    EXPECT_EQ(material->GetTextureOffset(none).x, 0.0f);
}

// The call creates two objects, and the test passes both to made. The material takes its name from
// the shader and shares its hide flags.
TEST_F(MaterialTest, AMaterialFromShaderTextOwnsANewShaderOfThatName)
{
    Material* material = Material::CreateMaterialFromShaderText(kColoredShader, kHideAndDontSave);
    ASSERT_NE(material, nullptr);
    Shader* shader = material->GetShaderReference();
    made.push_back(shader);
    made.push_back(material);
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(shader->GetName(), "Colored");
    EXPECT_EQ(shader->GetHideFlags(), kHideAndDontSave);
    EXPECT_STREQ(material->GetName(), "Colored");
    EXPECT_FLOAT_EQ(material->GetFloat(gloss), 0.75f);
}

namespace
{
// A device that records pass set-ups: each recording counts its replays and its end.
class DisplayListDevice : public FixedFunctionRecordingDevice
{
public:
    // Keeps a reference to its device and counts on it when destroyed, so the device must outlive
    // every list. The destructor is protected, so holders cannot delete a list directly.
    class List : public GfxDisplayList
    {
    public:
        explicit List(DisplayListDevice& device) : m_Device(device) {}
        void Call() override { ++m_Device.replays; }

    protected:
        ~List() override { ++m_Device.released; }

    private:
        DisplayListDevice& m_Device;
    };

    // Answering true tells the caller that recording works, so it goes on to use the Record calls
    // below.
    bool BeginRecording() override
    {
        m_IsRecording = true;
        return true;
    }
    // Its lists keep nothing: the values are applied at once.
    void RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedFloat& alphaRef) override
    {
        SetBlendState(state, alphaRef.value);
    }
    void RecordSetMaterial(const GfxRecordedVector& ambient, const GfxRecordedVector& diffuse,
                           const GfxRecordedVector& specular, const GfxRecordedVector& emissive,
                           const GfxRecordedFloat& shininess) override
    {
        SetMaterial(ambient.value, diffuse.value, specular.value, emissive.value, shininess.value);
    }
    void RecordSetColor(const GfxRecordedVector& color) override { SetColor(color.value); }
    // Only the mode is passed on; the other values are left at the defaults of the parameter
    // struct.
    void RecordEnableFog(int mode, const GfxRecordedFloat&, const GfxRecordedFloat&, const GfxRecordedFloat&,
                         const GfxRecordedVector&) override
    {
        GfxFogParams fog;
        fog.mode = mode;
        EnableFog(fog);
    }
    // The caller receives the new list and has to let go of it. Comparing released with recordings
    // later shows whether any list was left behind.
    bool EndRecording(GfxDisplayList** out) override
    {
        m_IsRecording = false;
        *out = new List(*this);
        ++recordings;
        return true;
    }

    int recordings = 0;
    int replays = 0;
    int released = 0;
};
} // namespace

// Follows the three counters: setting a pass either records it, which also applies its values, or
// replays the list, which here does nothing but count.
TEST_F(MaterialTest, ASecondSetPassReplaysTheRecordingUntilAValueChanges)
{
    DisplayListDevice lists;
    // The device is a local, so the shared recorder must be put back before the test returns.
    SetGfxDevice(&lists);
    Material* material = MakeMaterial(MakeShader(kColoredShader));
    const VertexChannelBinding* first = material->SetPass(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lists.recordings, 1);
    EXPECT_EQ(material->SetPass(0, 0), first);
    EXPECT_EQ(lists.replays, 1);
    // Still one: the colour was applied while recording, and the replay sends no calls of its own.
    EXPECT_EQ(lists.CountCalls("SetColor"), 1);

    // The pass does not read _Gloss, yet the recording is dropped: a change to any value in the
    // sheet counts, not just to one the pass uses.
    material->SetFloat(gloss, 0.2f);
    material->SetPass(0, 0);
    EXPECT_EQ(lists.released, 1);
    EXPECT_EQ(lists.recordings, 2);
    EXPECT_EQ(lists.CountCalls("SetColor"), 2);

    // Other keywords or another fog mode record anew as well.
    material->EnableKeyword("GLOW_ON");
    // The third recording, for the new keyword; the fog mode below brings the fourth. The replay
    // count stays at 1 throughout.
    material->SetPass(0, 0);
    SetDefaultFogMode(2);
    material->SetPass(0, 0);
    // The fog mode is global, so it is set back for whatever runs next.
    SetDefaultFogMode(0);
    EXPECT_EQ(lists.recordings, 4);
    EXPECT_EQ(lists.replays, 1);

    // A texture's new mip bias reaches the material through its binding.
    FakeTexture* texture = MakeTexture(kTexDim2D, 4, 4);
    made.push_back(texture);
    material->SetTexture(mainTex, texture);
    // Recording five, because the texture was set; the call after it is replay two. The bias
    // change then forces recording six.
    material->SetPass(0, 0);
    material->SetPass(0, 0);
    EXPECT_EQ(lists.replays, 2);
    texture->SetMipMapBias(0.5f);
    material->SetPass(0, 0);
    EXPECT_EQ(lists.replays, 2);
    EXPECT_EQ(lists.recordings, 6);

    // Destroyed here and not by the fixture, since its list refers to the local device. Taking it
    // out of made keeps it from being destroyed twice.
    DestroyOneObject(material);
    made.erase(std::find(made.begin(), made.end(), material));
    EXPECT_EQ(lists.released, lists.recordings);
    SetGfxDevice(&recorder);
}

namespace
{
// Counts the recordings the material opens: a pass recorded once is replayed after.
class RecordCountingClient : public GfxDeviceClient
{
public:
    using GfxDeviceClient::GfxDeviceClient;
    // Only counts, then lets the real client record, so the pass still goes through the normal
    // path.
    bool BeginRecording() override
    {
        ++recordings;
        return GfxDeviceClient::BeginRecording();
    }
    int recordings = 0;
};
} // namespace

// Behind the threaded client (with and without its worker thread) a pass is
// recorded once and replayed: values of the material's own sheet stay as
// recorded, while global ones are looked up again at every replay.
TEST_F(MaterialTest, ARecordedPassFollowsGlobalPropertiesChangedBetweenReplays)
{
    const FastPropertyName tint("_Tint");
    const FastPropertyName cutoff("_Cutoff");
    const FastPropertyName fogTint("_FogTint");
    const FastPropertyName fogDensity("_FogDensity");
    const FastPropertyName globalTex("_GlobalTex");
    // The whole scenario runs twice, first with the worker thread and then without, and must give
    // the same calls.
    for (const uint32_t flags : {uint32_t(kGfxCreateThreaded), 0u})
    {
        auto* logging = ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();
        const bool threaded = flags & kGfxCreateThreaded;
        // The mode is chosen before the client is created, to match the way its worker is started.
        SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
        auto* client = ZARVO_NEW(RecordCountingClient, kMemGfxDevice)(threaded, false, 64 * 1024);
        ASSERT_TRUE(client->StartWorker(logging, threaded));
        SetGfxDevice(client);
        // _Gloss is the one declared property and so belongs to the material's sheet. The other
        // names in the pass are undeclared and can only be found among the global properties.
        Shader* shader = MakeShader(
            "Shader \"Tinted\" { Properties { _Gloss (\"Gloss\", Float) = 0.25 }\n"
            "  SubShader { Pass { Color [_Tint] AlphaTest Greater [_Cutoff]\n"
            "    Lighting On Material { Diffuse [_Tint] Shininess [_Gloss] }\n"
            "    Fog { Mode Exp2 Color [_FogTint] Density [_FogDensity] }\n"
            "    SetTexture [_GlobalTex] { Combine texture } } } }");
        Material* material = MakeMaterial(shader);
        PropertySheet& globals = GetGlobalProperties();
        FakeTexture* first = MakeTexture(kTexDim2D, 4, 4);
        FakeTexture* second = MakeTexture(kTexDim2D, 8, 8);
        made.push_back(first);
        made.push_back(second);
        globals.SetTexture(globalTex, first);
        globals.SetVector(tint, Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
        globals.SetFloat(cutoff, 0.5f);
        globals.SetVector(fogTint, Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
        globals.SetFloat(fogDensity, 0.125f);
        // The first call records with the first set of globals, the second replays them unchanged,
        // and the third, after every global has changed, must replay with the new ones. Each kind
        // of call is therefore expected three times: old, old, new.
        material->SetPass(0, 0);
        EXPECT_EQ(client->recordings, 1);
        material->SetPass(0, 0);
        globals.SetVector(tint, Vector4f(1.0f, 0.0f, 0.0f, 1.0f));
        globals.SetFloat(cutoff, 0.75f);
        globals.SetVector(fogTint, Vector4f(0.0f, 1.0f, 0.0f, 1.0f));
        globals.SetFloat(fogDensity, 0.5f);
        globals.SetTexture(globalTex, second);
        material->SetPass(0, 0);
        EXPECT_EQ(client->recordings, 1) << "the pass was recorded again instead of replayed";

        // Waits for the worker to catch up; before this, the device's log may be incomplete and
        // still growing on another thread.
        client->FinishRendering();
        // Entries 0 to 2 are colours, 3 to 5 materials and 6 to 8 fog. Entries 3 and 4 only hold
        // the places; of the material calls, the last one is compared in full.
        const std::vector<std::string> wanted = {
            "SetColor 0.25,0.5,0.75,1", "SetColor 0.25,0.5,0.75,1", "SetColor 1,0,0,1",
            "SetMaterial", "SetMaterial", "SetMaterial 0,0,0,1 1,0,0,1 0,0,0,1 0,0,0,1 0.25",
            "EnableFog 3 0,0,1,1 0 0 0.125", "EnableFog 3 0,0,1,1 0 0 0.125", "EnableFog 3 0,1,0,1 0 0 0.5"};
        std::vector<std::string> colors, materials, fogs, blends, combiners;
        for (const std::string& call : logging->calls)
        {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. From the blend calls just the last word is kept, the alpha reference.
            if (call.rfind("SetColor ", 0) == 0)
                colors.push_back(call);
            else if (call.rfind("SetMaterial ", 0) == 0)
                materials.push_back(call);
            else if (call.rfind("EnableFog ", 0) == 0)
                fogs.push_back(call);
            else if (call.rfind("SetBlendState ", 0) == 0)
                blends.push_back(call.substr(call.rfind(' ') + 1));
            else if (call.rfind("SetTextureCombiners ", 0) == 0)
                combiners.push_back(call);
        }
        EXPECT_EQ(colors, std::vector<std::string>(wanted.begin(), wanted.begin() + 3)) << flags;
        ASSERT_EQ(materials.size(), 3u) << flags;
        // The material's own gloss stays as recorded; the global tint follows.
        EXPECT_EQ(materials[2], wanted[5]) << flags;
        EXPECT_EQ(fogs, std::vector<std::string>(wanted.begin() + 6, wanted.end())) << flags;
        EXPECT_EQ(blends, (std::vector<std::string>{"0.5", "0.5", "0.75"})) << flags;
        // The stage's texture is the global one of the moment.
        ASSERT_EQ(combiners.size(), 3u) << flags;
        // The colons on both sides keep one ID from matching inside a longer one, as 1 would
        // inside 12.
        const std::string firstID = Concat(":", std::to_string(first->GetTextureID()), ":");
        const std::string secondID = Concat(":", std::to_string(second->GetTextureID()), ":");
        EXPECT_NE(combiners[1].find(firstID), std::string::npos) << combiners[1];
        EXPECT_NE(combiners[2].find(secondID), std::string::npos) << combiners[2];
        // The global sheet outlives the test, so it must not go on naming a texture that is about
        // to be destroyed.
        globals.SetTexture(globalTex, nullptr);
        // The client's fog copy took the patched values too.
        EXPECT_FLOAT_EQ(client->GetBuiltinParamValues().GetFogParams().density, 0.5f) << flags;

        // The shader's combiners belong to the client: both go before it.
        for (Object* object : {static_cast<Object*>(material), static_cast<Object*>(shader)})
        {
            DestroyOneObject(object);
            made.erase(std::find(made.begin(), made.end(), object));
        }
        // Another device is made current before the client is deleted, so that nothing reaches it
        // afterwards.
        SetGfxDevice(&recorder);
        ZARVO_DELETE(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
}

// The caster pass is found by its LightMode tag although it is the second pass. No pass is tagged
// as a collector, so that request gives null, as does a sub-shader index of -1.
TEST_F(MaterialTest, ShadowPassesComeFromTheSubShaderOrTheShader)
{
    Material* material = MakeMaterial(MakeShader(
        "Shader \"Shadowed\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }"));
    EXPECT_NE(material->SetShadowCasterPass(0), nullptr);
    EXPECT_EQ(material->SetShadowCollectorPass(0), nullptr);
    EXPECT_EQ(material->SetShadowCasterPass(-1), nullptr);
}

// Queueing a sheet for release only marks it; ApplyDirtyMaterials drops it at the end of the
// frame, and the next access sees one built from the shader and the saved values.
TEST_F(MaterialTest, QueuedSheetsGoAtTheEndOfTheFrameAndComeBackFromTheSavedValues)
{
    Material* kept = MakeMaterial(MakeShader(kColoredShader));
    Material* dying = MakeMaterial(MakeShader(kColoredShader));
    const FastPropertyName undeclared("_Undeclared");
    kept->SetFloat(undeclared, 3.0f);
    kept->SetFloat(gloss, 0.5f);
    kept->QueueSheetRelease();
    // Queueing twice in one frame must do no harm.
    kept->QueueSheetRelease();
    dying->QueueSheetRelease();
    // A material destroyed during the frame is passed over.
    made.erase(std::find(made.begin(), made.end(), dying));
    // Taken out of made first, as the material is destroyed here while it is still queued.
    DestroyOneObject(dying);

    // The sheet stays for the rest of the frame.
    EXPECT_FLOAT_EQ(kept->GetFloat(undeclared), 3.0f);
    ApplyDirtyMaterials();
    // The undeclared value was never saved and is lost with the sheet, while the gloss of 0.5 was
    // saved and returns.
    EXPECT_FALSE(kept->HasProperty(undeclared));
    EXPECT_FLOAT_EQ(kept->GetFloat(gloss), 0.5f);
    // Queued again after the frame's drop.
    kept->SetFloat(undeclared, 1.0f);
    // The mark has to be cleared when the sheet is dropped; if it stayed set, this second request
    // would be ignored and the value would survive.
    kept->QueueSheetRelease();
    ApplyDirtyMaterials();
    EXPECT_FALSE(kept->HasProperty(undeclared));
}

// Block values are written into the material's own sheet, but just for names that the given
// sub-shader reads.
TEST_F(MaterialTest, ARenderersBlockOverridesOnlyWhatTheSubShaderReads)
{
    Shader* shader = MakeShader(kColoredShader);
    Material* material = MakeMaterial(shader);
    MaterialPropertyBlock block;
    block.AddColor(color.index, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    // The pass never reads _Gloss; a texture is no value to write.
    block.AddFloat(gloss.index, 9.0f);
    block.AddTexture(mainTex.index, 7, 2);
    // _Color is read by the pass and becomes green; the 9 for _Gloss is ignored, and the default
    // of 0.75 remains.
    material->ApplyCustomProperties(block, *shader, 0);
    EXPECT_FLOAT_EQ(material->GetColor(color).g, 1.0f);
    EXPECT_FLOAT_EQ(material->GetFloat(gloss), 0.75f);
    // A sub-shader the shader does not have changes nothing.
    block.Clear();
    block.AddColor(color.index, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    // There is a single sub-shader, so index 5 matches nothing. Green is still 1 from the earlier
    // call, which also shows that an applied block stays in the sheet.
    material->ApplyCustomProperties(block, *shader, 5);
    EXPECT_FLOAT_EQ(material->GetColor(color).g, 1.0f);
}
