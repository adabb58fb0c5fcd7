// QualitySettings and the light calls tied to it, from scripts compiled
// against the engine assembly, over the real quality settings with the six
// built-in levels, a screen manager and texture services that record what
// they were asked.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Tests/Scene/TestSupport/SettingsServicesForTests.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class QualityBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
        PlayerPrefs::SetStore(&prefs);
        quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
        screen.requests.clear();
        textures.limits.clear();
    }
    void TearDown() override
    {
        SetManagerInSlot(kManagerSlotQualitySettings, nullptr);
        DestroyOneObject(quality);
        BindingScriptsTest::TearDown();
        PlayerPrefs::SetStore(nullptr);
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "QualityCalls", method, arguments, count);
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }
    void SetLevel(int index, bool expensive)
    {
        void* arguments[] = {&index, &expensive};
        Call("SetLevel", arguments, 2);
    }

    GfxDeviceNull device;
    InMemoryPlayerPrefs prefs;
    TestScreenManager screen;
    RecordingTextures textures;
    QualitySettings* quality = nullptr;
};
} // namespace

TEST_F(QualityBindings, ScriptsSeeTheLevelsByNameAndTheCurrentOne)
{
    EXPECT_EQ(Call("Names"), "Fastest,Fast,Simple,Good,Beautiful,Fantastic 3");
}

TEST_F(QualityBindings, SettersClampAndRefuseNonFiniteValues)
{
    // Cascades 3, 0, 9, 4, -2 store 2, 1, 4, 4, 1; a NaN distance and an infinite bias keep the old values.
    EXPECT_EQ(Call("Clamps"), "21441 1 0 55 1.25 10 -1 True 512 2 FourBones ForceEnable 1");
    EXPECT_EQ(device.GetMaxBufferedFrames(), -1);
}

TEST_F(QualityBindings, ALevelPastTheLastIsTheLastAndIsRemembered)
{
    SetLevel(99, false);
    EXPECT_EQ(quality->GetQualityLevel(), 5);
    EXPECT_EQ(prefs.GetInt(kGraphicsQualityPreference, -1), 5);
    SetLevel(-4, false);
    EXPECT_EQ(quality->GetQualityLevel(), 0);
}

TEST_F(QualityBindings, DecreasingAtTheFirstLevelStaysThereAndStillStoresAndAppliesIt)
{
    // 1 -> 0, then 0 stays 0; up to 1; the obsolete currentLevel reads and sets it by name.
    EXPECT_EQ(Call("Steps"), "0 Fast 5");
    quality->SetQualityLevel(0, false);
    prefs.DeleteAll();
    textures.limits.clear();
    EXPECT_EQ(Call("Decrease"), "0");
    EXPECT_EQ(prefs.GetInt(kGraphicsQualityPreference, -1), 0);
    EXPECT_EQ(textures.limits.size(), 1u);
}

TEST_F(QualityBindings, ASyncChangeReRequestsTheResolutionOnlyWhenExpensiveChangesAreAsked)
{
    // "Simple" and "Good" differ in vertical sync only, as far as the back buffer goes.
    SetLevel(2, true);
    screen.requests.clear();
    SetLevel(3, false);
    EXPECT_TRUE(screen.requests.empty());
    SetLevel(2, true);
    ASSERT_EQ(screen.requests.size(), 1u);
    // "Fastest" and "Fast" agree on both: nothing to rebuild.
    SetLevel(0, true);
    screen.requests.clear();
    SetLevel(1, true);
    EXPECT_TRUE(screen.requests.empty());
}

TEST_F(QualityBindings, SettingAValueItHoldsAlreadyAppliesNothing)
{
    float bias = quality->GetCurrent().lodBias;
    void* arguments[] = {&bias};
    Call("SetLodBias", arguments, 1);
    EXPECT_TRUE(textures.limits.empty());
    bias += 0.5f;
    Call("SetLodBias", arguments, 1);
    EXPECT_EQ(textures.limits.size(), 1u);

    int sync = quality->GetCurrent().vSyncCount;
    void* syncArguments[] = {&sync};
    Call("SetVSync", syncArguments, 1);
    EXPECT_TRUE(screen.requests.empty());
    sync = sync == 0 ? 1 : 0;
    Call("SetVSync", syncArguments, 1);
    EXPECT_EQ(screen.requests.size(), 1u);
}

TEST_F(QualityBindings, LightAndQualitySettingsShareOnePixelLightCount)
{
    EXPECT_EQ(Call("PixelLights"), "7 2");
    EXPECT_EQ(quality->GetCurrent().pixelLightCount, 2);
}

TEST_F(QualityBindings, ARenderModeOutsideTheThreeModesRaisesBeforeTheLightIsLookedAt)
{
    EXPECT_EQ(Call("RenderModes"), "ForcePixel|ArgumentException: Invalid value for renderMode|"
                                   "ArgumentException: Invalid value for renderMode|ForcePixel|"
                                   "ArgumentException: Invalid value for renderMode|NullReferenceException");
}

TEST_F(QualityBindings, WithoutQualitySettingsTheCallsAnswerTheFirstBuiltInLevel)
{
    SetManagerInSlot(kManagerSlotQualitySettings, nullptr);
    EXPECT_EQ(Call("Names"), " 0");
    EXPECT_EQ(Call("PixelLights"), "0 0");
}

namespace
{
// A game loaded from its data folder, its player settings asking for linear
// rendering; the engine runs without a graphics device, which has no sRGB.
class QualityGame : public scriptedgame::ScriptedGameTest
{
protected:
    static nlohmann::json LinearGame()
    {
        nlohmann::json main = scriptedgame::SettingsManagers("Linear", {"Assets/Only.scene"});
        for (nlohmann::json& object : main)
            if (object["name"] == "player")
                object["fields"]["m_ActiveColorSpace"] = 1;
        return scriptedgame::ScriptedGameDescription(main, {}, "QualityGameScripts.dll", QUALITY_GAME_SCRIPTS_SOURCE, {});
    }
};
} // namespace

TEST_F(QualityGame, WithoutSRGBTheActiveColorSpaceIsGammaWhileTheDesiredOneStaysLinear)
{
    ASSERT_TRUE(StartGame(LinearGame()));
    EXPECT_EQ(CallScriptString("ColorSpaceProbe", "Spaces"), "Linear Gamma Fastest,Fast,Simple,Good,Beautiful,Fantastic");
}
