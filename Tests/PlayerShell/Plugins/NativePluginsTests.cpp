/*
 * Loads small plug-in libraries from a temporary data folder and checks how a name becomes a path,
 * when a library is registered and which device and render events reach it. Place copies a library
 * into the folder, the engine loads it by name, and Probe then opens the same file to ask the
 * plug-in what it was told. The plug-in's answers come from its static variables, so the order of
 * the calls in a test decides the counts. The current graphics device is global state that a test
 * sets and TearDown clears.
 */
#include "Runtime/PlayerShell/Plugins/NativePlugins.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"
#include "Runtime/Mono/Manager/NativePluginService.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// A device that says which API it is and counts its state hand-overs.
class PluginTestDevice : public GfxDeviceNull
{
public:
    // The null device poses as OpenGL, so that a plug-in can be seen to receive this kind and not
    // a default.
    PluginTestDevice() { m_Renderer = kGfxRendererOpenGL; }
    // Its own address serves as the native device, which a test can compare with the pointer the
    // plug-in got.
    void* GetNativeGfxDevice() override { return this; }
    void BeforePluginEvent() override { ++handOvers; }
    void AfterPluginEvent() override { ++takeBacks; }
    int handOvers = 0;
    int takeBacks = 0;
};

class NativePluginsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RunRuntimeInitializers();
        m_Data = m_Folder / "Game_Data";
        SetDataFolder(EngineString(m_Data.c_str()));
    }
    void TearDown() override
    {
        // The device is a local of the test body and is gone by now, so the global pointer is
        // cleared before the cleanups run.
        SetGfxDevice(nullptr);
        RunRuntimeCleanups();
    }

    // The plug-in library copied into the game's plug-in folder under name.
    std::string Place(const char* library, const std::string& folder, const std::string& name)
    {
        std::filesystem::create_directories(m_Data + "/" + folder);
        const std::string path = m_Data + "/" + folder + "/" + name + ".so";
        // copy_file throws if the target exists, so a test can place each name only once in a
        // folder.
        std::filesystem::copy_file(library, path);
        return path;
    }

    template <typename Function>
    Function Probe(const std::string& path, const char* name)
    {
        // Opening a library that is already loaded gives the same module, so the functions found
        // here read the very counters that the engine's calls have changed. The caller names the
        // function type; nothing checks it against the symbol.
        void* module = OpenSharedLibrary(path.c_str(), kSharedLibraryResolveNow, nullptr);
        EXPECT_NE(module, nullptr);
        return reinterpret_cast<Function>(FindSharedLibrarySymbol(module, name));
    }

    TempFolder m_Folder;
    std::string m_Data;
};
} // namespace

TEST_F(NativePluginsTest, TheArchitectureFolderHidesThePlainOne)
{
    const std::string plain = Place(ZARVO_SILENT_PLUGIN, "Plugins", "Silent");
    Place(ZARVO_SILENT_PLUGIN, "Plugins", "Other");
    // There is no x86_64 folder yet, so the plain folder is searched.
    EXPECT_EQ(FindPluginPath("Other"), (m_Data + "/Plugins/Other.so").c_str());

    // The folder's mere existence switches the search, even while it is empty: Plugins/Silent.so
    // is still there but no longer found.
    std::filesystem::create_directories(m_Data + "/Plugins/x86_64");
    EXPECT_EQ(FindPluginPath("Silent"), "Silent");  // looked up only in x86_64 now
    const std::string specific = Place(ZARVO_SILENT_PLUGIN, "Plugins/x86_64", "Silent");
    EXPECT_EQ(FindPluginPath("Silent"), specific.c_str());
}

TEST_F(NativePluginsTest, ANameWithNoFileComesBackUnchangedAndLoadsNothing)
{
    // The system's loader could find libc.so.6 by itself, so this name shows that a name without a
    // file in the plug-in folder is not handed on to it.
    for (const char* name : {"libc.so.6", "Missing", "Sub/Missing"})
    {
        EXPECT_EQ(LoadNativePlugin(name), name);
        // The service that managed code goes through must give the same answer as the direct call.
        EXPECT_EQ(NativePluginService::Get().LoadNativePlugin(name), name);
    }
    EXPECT_EQ(GetRegisteredNativePluginCount(), 0u);

    // The answer is not kept: a file that appears later is found.
    const std::string path = Place(ZARVO_SILENT_PLUGIN, "Plugins", "Missing");
    EXPECT_EQ(LoadNativePlugin("Missing"), path.c_str());
}

TEST_F(NativePluginsTest, APluginLoadedTwiceRegistersOnceAndOneWithoutEntryPointsIsNeverCalled)
{
    const std::string probe = Place(ZARVO_PROBE_PLUGIN, "Plugins/x86_64", "Probe");
    Place(ZARVO_SILENT_PLUGIN, "Plugins/x86_64", "Silent");
    EXPECT_EQ(LoadNativePlugin("Probe"), probe.c_str());
    // The second load comes in through the service, and the registration must still be the same
    // one.
    EXPECT_EQ(NativePluginService::Get().LoadNativePlugin("Probe"), probe.c_str());
    EXPECT_EQ(LoadNativePlugin("Silent"), (m_Data + "/Plugins/x86_64/Silent.so").c_str());
    // The silent library counts too: registering doesn't depend on having entry points.
    EXPECT_EQ(GetRegisteredNativePluginCount(), 2u);

    // No device yet: the plug-in hears of it only through the device's own calls.
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeDeviceEvents")(), 0);
    PluginsSetGraphicsDevice(nullptr, kGfxRendererNull, kPluginDeviceInitialize);
    PluginsSetGraphicsDevice(nullptr, kGfxRendererNull, kPluginDeviceBeforeReset);
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeDeviceEvents")(), 2);  // once each, though loaded twice
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeLastDeviceEvent")(), kPluginDeviceBeforeReset);

    // Render events need a device, and each call is bracketed by its hand-over.
    PluginsRenderEvent(5);
    // Without a device the event 5 is dropped, not kept for later; the count of 2 below would
    // otherwise be 3.
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeRenderEventCount")(), 0);
    PluginTestDevice device;
    SetGfxDevice(&device);
    // One event goes through the device and one through the direct call; both must reach the
    // plug-in and both must be bracketed.
    device.IssuePluginEvent(7);
    PluginsRenderEvent(8);
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeRenderEventCount")(), 2);
    // Index 1 is the second event recorded, after 7.
    EXPECT_EQ(Probe<int (*)(int)>(probe, "ProbeRenderEvent")(1), 8);
    EXPECT_EQ(device.handOvers, 2);  // the silent plug-in has no render event
    EXPECT_EQ(device.takeBacks, 2);
}

TEST_F(NativePluginsTest, APluginLoadedAfterTheDeviceExistsIsToldOfItAtOnce)
{
    PluginTestDevice device;
    SetGfxDevice(&device);
    const std::string probe = Place(ZARVO_PROBE_PLUGIN, "Plugins", "Probe");
    LoadNativePlugin("Probe");
    // Setting the device came before the load, so this single event was sent by the load itself.
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeDeviceEvents")(), 1);
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeLastDeviceEvent")(), kPluginDeviceInitialize);
    EXPECT_EQ(Probe<int (*)()>(probe, "ProbeDeviceKind")(), kGfxRendererOpenGL);
    EXPECT_EQ(Probe<void* (*)()>(probe, "ProbeDevice")(), &device);
}

TEST_F(NativePluginsTest, AFileThatIsNoLibraryIsLoggedAndItsPathStillAnswered)
{
    std::filesystem::create_directories(m_Data + "/Plugins");
    WriteTextFile(m_Data + "/Plugins/Broken.so", "not a library");
    // The capture has to start before the load, whose message is checked below.
    StartLogCapture();
    // The path says only that a file was found. A caller can't tell from it that loading failed;
    // the log and the count of 0 show that.
    EXPECT_EQ(LoadNativePlugin("Broken"), (m_Data + "/Plugins/Broken.so").c_str());
    EXPECT_TRUE(LogContains("Could not load the native plug-in"));
    EXPECT_EQ(GetRegisteredNativePluginCount(), 0u);
}
