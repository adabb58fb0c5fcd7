// The clocks, the random generator, the math helpers, the preferences and the
// layer names, from scripts compiled against the engine assembly.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// Time that moves only when a test or a Sleep moves it. Sleep adds the seconds instead of waiting,
// so a frame that waits costs no real time. The object installs itself as the time source for as
// long as it lives and leaves none set afterwards, so only one should exist at a time.
class SteppedClock : public RealTimeSource
{
public:
    SteppedClock() { SetRealTimeSource(this); }
    ~SteppedClock() { SetRealTimeSource(nullptr); }
    double GetTime() override { return now; }
    void Sleep(double seconds) override { now += seconds; }

    double now = 100.0;
};

class TimeRandomPrefsBindings : public BindingScriptsTest
{
protected:
    std::string Call(const char* className, const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), className, method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    // Formats the manager's values in the layout the Clocks script is expected to return: six
    // values parted by spaces, with four decimals for the times. A change to either side needs the
    // same change in the other.
    std::string Expected(const TimeManager& clocks)
    {
        char text[160];
        std::snprintf(text, sizeof(text), "%.4f %.4f %d %.4f %.4f %d", clocks.GetCurTime(), clocks.GetDeltaTime(),
                      clocks.GetFrameCount(), clocks.GetTimeSinceLevelLoad(), clocks.GetUnscaledDeltaTime(),
                      clocks.GetRenderedFrameCount());
        return text;
    }
};
} // namespace

TEST_F(TimeRandomPrefsBindings, TheClocksFollowTheTimeManagerFrameByFrame)
{
    // Made before ResetTime, so that the reset and the updates after it read the stepped time.
    SteppedClock clock;
    time->ResetTime();
    // The clock reads 100, 100, 100.05 and 100.3 in the four frames. Two frames without progress
    // come first, then two steps of different length.
    for (double step : {0.0, 0.0, 0.05, 0.25})
    {
        clock.now += step;
        time->Update();
        EXPECT_EQ(Call("TimeCalls", "Clocks"), Expected(*time));
    }
    // The loop only compares scripts with the manager, which would also hold if both stood still.
    // These checks prove that frames were counted and time moved on.
    EXPECT_GT(time->GetFrameCount(), 0);
    EXPECT_GT(time->GetCurTime(), 0.05);
}

TEST_F(TimeRandomPrefsBindings, SettersClampAndRefuseOutOfRangeScales)
{
    EXPECT_EQ(Call("TimeCalls", "Settings"), "0.5000 0.0001 0.5000 0.5000 25");
    // Exactly one entry: an accepted scale must not log, and the refused one must not log twice.
    EXPECT_EQ(CountLogged("Time.timeScale is out of range. Needs to be between 0 and 100."), 1);
}

TEST_F(TimeRandomPrefsBindings, ASeedRepeatsTheSequenceAndRangesKeepTheirBounds)
{
    EXPECT_EQ(Call("RandomCalls", "Repeatable"), "42 True True");
    EXPECT_EQ(Call("RandomCalls", "Bounds"), "True True True True 5 True 1 Int32");
    EXPECT_EQ(Call("RandomCalls", "Shapes"), "True");
}

TEST_F(TimeRandomPrefsBindings, PowersOfTwoAndColorSpaces)
{
    // Each entry reads value:closest,next,is-power. 5 is closer to 4 but its next power is 8; 3, 6
    // and 12 lie halfway and go up, to 4, 8 and 16. Zero counts as a power of two.
    EXPECT_EQ(Call("MathfCalls", "PowersOfTwo"),
              "0:0,0,True 1:1,1,True 3:4,4,False 5:4,8,False 6:8,8,False 12:16,16,False 1000:1024,1024,False");
    // An sRGB value of 0.5 is about 0.214 in linear space, and 0.214 converts back to 0.5.
    EXPECT_EQ(Call("MathfCalls", "ColorSpace"), "0.214 0.500");
}

TEST_F(TimeRandomPrefsBindings, PreferencesRoundTripAndDelete)
{
    InMemoryPlayerPrefs store;
    // The preferences keep a pointer to this local store, so it has to be taken out again before
    // the test returns. EXPECT_EQ lets the test run on to that line even when the comparison
    // fails.
    PlayerPrefs::SetStore(&store);
    EXPECT_EQ(Call("PrefsCalls", "RoundTrip"), "42 0.75 Zoë -1 none True False 7 True False");
    PlayerPrefs::SetStore(nullptr);
}

TEST_F(TimeRandomPrefsBindings, AnUnwritablePreferenceRaisesInTheScript)
{
    // With no store set the write fails, and the script must see that as an exception it can
    // catch.
    PlayerPrefs::SetStore(nullptr);
    EXPECT_EQ(Call("PrefsCalls", "FailedWrite"), "PlayerPrefsException -3");
}

TEST_F(TimeRandomPrefsBindings, LayerNamesComeFromTheTagManager)
{
    TagManager::RegisterLayer(9, "Enemies");
    // Layer 9 is found by number and by name, and its mask is 1 << 9 = 512. The two lookups out of
    // bounds are counted in the log below.
    EXPECT_EQ(Call("LayerCalls", "Names"), "Default|Enemies|9|-1|-1||||512");
    EXPECT_EQ(CountLogged("Layer index out of bounds"), 2);
}

TEST_F(TimeRandomPrefsBindings, ADesktopPlayerHasNoHandheldSensors)
{
    EXPECT_EQ(Call("LayerCalls", "Device"), "Desktop True False False False False");
}

TEST_F(TimeRandomPrefsBindings, GraphicsValuesComeFromTheCapabilityRecord)
{
    // Before a device fills the record scripts see its construction values.
    EXPECT_EQ(Call("LayerCalls", "Graphics"), "|||0|0|20|16|256|0|False|False|False|0|False|None|False|False False False");

    // Changed only after the first comparison, which needs the record still untouched. Scripts
    // read this same record, so the values show in the next call without a device.
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.rendererString = "Test Renderer";
    caps.vendorString = GetVendorString(0x10DE);
    caps.fixedVersionString = "NULL 1.0 [1.0]";
    // Scripts print the IDs in decimal: 0x10DE is 4318 and 0x20 is 32.
    caps.vendorID = 0x10DE;
    caps.rendererID = 0x20;
    caps.shaderCaps = 30;
    // The fraction is cut off, not rounded: 511.9 must arrive as 511.
    caps.videoMemoryMB = 511.9f; // scripts see whole megabytes
    caps.maxTextureSize = 4096;
    caps.maxMRTs = 4;
    caps.hasRenderToTexture = true;
    caps.hasRenderToCubemap = true;
    caps.has3DTextures = true;
    caps.hasStencil = true;
    caps.npot = kNPOTFull;
    caps.sparseTextureSupport = 1;
    // Format 20 is the last valid index, so this also covers the upper end of the table.
    caps.supportsRenderTextureFormat[20] = true;
    EXPECT_EQ(Call("LayerCalls", "Graphics"),
              "Test Renderer|NVIDIA|NULL 1.0 [1.0]|4318|32|30|511|4096|4|True|False|False|1|True|Full|True|True False True");

    // Only formats 0-20 exist; anything else is the script's error, not a crash.
    const std::string refusal = "Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat";
    // 21 and -1 are the nearest values outside the range on either side, so a check that is off by
    // one at either end fails here.
    EXPECT_EQ(Call("LayerCalls", "Format21"), refusal);
    EXPECT_EQ(Call("LayerCalls", "FormatMinus1"), refusal);
}
