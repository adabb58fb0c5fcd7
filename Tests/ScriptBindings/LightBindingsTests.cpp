// Lights and render settings driven by scripts.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Provides a null graphics device and a RenderSettings manager, so that values set by scripts can
// be read back from native state without drawing.
class LightBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        // The device is in place before the base fixture and the managers are created, and it is
        // taken away last.
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
        settings = CreateManagerInSlot<RenderSettings>(kManagerSlotRenderSettings);
    }
    void TearDown() override
    {
        DestroyTestObjects();
        // The slot is emptied before the object is destroyed, so that it never points to a dead
        // manager.
        SetManagerInSlot(kManagerSlotRenderSettings, nullptr);
        DestroyOneObject(settings);
        BindingScriptsTest::TearDown();
        // The device is a member of the fixture, so the global pointer must not outlive it.
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "LightCalls", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
    RenderSettings* settings = nullptr;
};
} // namespace

TEST_F(LightBindings, ScriptsSetLightsThroughTheirClampsAndFindThemByTypeAndLayer)
{
    EXPECT_EQ(Call("Lights"), "Spot 8 179 0.5 Auto 1 0 1");
}

TEST_F(LightBindings, ScriptsSetTheLevelsFog)
{
    EXPECT_EQ(Call("Fog"), "True Linear 40 0.5 True");
    // The script's values must arrive in two places: the start in the settings object, and the end
    // of 40 in the device's shader parameters.
    EXPECT_EQ(settings->GetLinearFogStart(), 4.0f);
    EXPECT_EQ(device.GetBuiltinParamValues().GetVectorParam(kShaderVecFogEnd).x, 40.0f);
}

TEST_F(LightBindings, ScriptsSetProjectorsAndLensFlares)
{
    EXPECT_EQ(Call("Projectors"), "-3 True 16 True");

    Flare* flare = static_cast<Flare*>(Object::CreateByClassID(ClassID(Flare), 0, kMemBaseObject, kCreateObjectDefault));
    flare->Reset();
    // The wrapper is made while the flare lives and passed after its destruction, so the script
    // receives a managed object whose native side is gone.
    ScriptingObjectPtr gone = Scripting::ScriptingWrapperFor(flare);
    DestroyOneObject(flare);
    void* arguments[] = {gone};
    EXPECT_EQ(Call("LensFlares", arguments, 1), "7 9 True 0.5");
    // The script gave a lens flare the brightness 7. After the call no entry of the flare manager
    // may still carry it.
    for (size_t handle = 0; handle < GetFlareManager().GetEntryCount(); ++handle)
        EXPECT_NE(GetFlareManager().GetEntry(int(handle)).brightness, 7.0f);
}

namespace
{
// Adds lightmap settings on top of the light fixture, and keeps a list of the objects a test
// makes.
class BakedLightingBindings : public LightBindings
{
protected:
    void SetUp() override
    {
        LightBindings::SetUp();
        lightmaps = CreateManagerInSlot<LightmapSettings>(kManagerSlotLightmapSettings);
    }
    // Undoes SetUp in reverse: the lightmap manager goes before the base class removes the render
    // settings and the device.
    void TearDown() override
    {
        SetManagerInSlot(kManagerSlotLightmapSettings, nullptr);
        DestroyOneObject(lightmaps);
        LightBindings::TearDown();
    }
    // Hides the inherited Call, so the tests of this fixture reach BakedLightingCalls instead of
    // LightCalls.
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "BakedLightingCalls", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    template <class T>
    T* Make()
    {
        // The new object is also noted in made, which DestroyMade later walks.
        return MakeResetObject<T>(made);
    }
    void DestroyMade()
    {
        for (Object* object : made)
            DestroyOneObject(object);
        // Emptied so that a second call cannot destroy the same objects again.
        made.clear();
    }

    LightmapSettings* lightmaps = nullptr;
    std::vector<Object*> made;
};
} // namespace

TEST_F(BakedLightingBindings, TheLightmapsModeTakesOnlyItsFourValues)
{
    EXPECT_EQ(Call("LightmapsMode"), "ArgumentException: Invalid value for lightmapsmode|"
                                     "ArgumentException: Invalid value for lightmapsmode|1|3");
    // The two refused values leave no trace; the last accepted one, 3, is what the native manager
    // holds.
    EXPECT_EQ(lightmaps->GetLightmapsMode(), 3);
}

TEST_F(BakedLightingBindings, ANullEntryKeepsTheOldLightmapsAndARenderTextureStoresNone)
{
    Texture2D* checker = Make<Texture2D>();
    RenderTexture* target = Make<RenderTexture>();
    void* arguments[] = {Scripting::ScriptingWrapperFor(checker), Scripting::ScriptingWrapperFor(target)};
    // The array with a null element is refused as a whole, and the lightmaps set before it stay.
    EXPECT_EQ(Call("Lightmaps", arguments, 2), "NullReferenceException: Element 1 is null|1 True|True True");
    ASSERT_EQ(lightmaps->GetLightmaps().size(), 1u);
    // The render texture is accepted without an exception but stored as no texture, ID 0, while
    // the ordinary texture beside it keeps its ID.
    EXPECT_EQ(lightmaps->GetLightmaps()[0].m_Lightmap.GetInstanceID(), 0);
    EXPECT_EQ(lightmaps->GetLightmapTextures()[0].indirectLightmap, checker->GetInstanceID());
    // The settings let go of the textures before these are destroyed.
    lightmaps->SetLightmaps({});
    DestroyMade();
}

TEST_F(BakedLightingBindings, ProbeCallsCheckTheirArraysBeforeAnythingElse)
{
    LightProbes* probes = Make<LightProbes>();
    dynamic_array<Vector3f> positions;
    // Four corners that do not lie in one plane, the fewest that form a cell.
    for (const Vector3f& p : {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)})
        positions.push_back(p);
    dynamic_array<LightProbeCoefficients> coefficients(4, LightProbeCoefficients());
    // Only the second probe differs from the default, so reading 0.75 shows that the right probe's
    // coefficients were reached.
    coefficients[1].sh[0] = 0.75f;
    dynamic_array<Tetrahedron> cells(1, Tetrahedron());
    // The single cell uses probes 0 to 3 as its corners.
    for (int i = 0; i < 4; ++i)
        cells[0].indices[i] = i;
    ASSERT_TRUE(BuildLightProbeCells(positions, positions, cells));
    probes->SetData(positions, coefficients, cells, positions);
    void* arguments[] = {Scripting::ScriptingWrapperFor(probes)};
    // One probe has 9*3 = 27 coefficients, so the four probes here need 4*27 = 108; arrays of
    // another length raise the exceptions.
    EXPECT_EQ(Call("Probes", arguments, 1), "ArgumentException: Coefficients array must have 9*3 elements|"
                                            "ArgumentException: Coefficients array must have probeCount*9*3 elements|"
                                            "4 1 0.75 42");
    // The script also assigned the probes to the lightmap settings, so that reference is cleared
    // before the probes are destroyed.
    EXPECT_EQ(lightmaps->GetLightProbes(), probes);
    lightmaps->SetLightProbes(nullptr);
    DestroyMade();
}

TEST_F(BakedLightingBindings, GizmosDrawNothingAndGroupsHoldNoPositions)
{
    EXPECT_EQ(Call("Gizmos"), "1 1 1 1 0");
}
