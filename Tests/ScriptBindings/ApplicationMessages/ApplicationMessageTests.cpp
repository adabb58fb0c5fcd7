// The application messages as game scripts receive them: a data folder made by
// the data builder with one script listening for them, the engine started on it
// as the player starts it, and the player's own window whose activation, loss
// of focus and closing send them.

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Services/DataFolder.h"
#include "Runtime/PlayerShell/Services/EngineRuntime.h"
#include "Runtime/PlayerShell/Services/Files/FileSystem.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/PlayerShell/Window/PlayerWindowHooks.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/CoreServices/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

using nlohmann::json;

namespace
{
// The screen the graphics module would keep; this test starts the engine without graphics.
class WindowedScreen : public ScreenManagerInterface
{
public:
    ResolutionRequest GetRequestedResolution() const override { return ResolutionRequest(); }
    int GetWidth() const override { return 320; }
    int GetHeight() const override { return 240; }
    bool IsFullScreen() const override { return false; }
    Resolution GetCurrentResolution() const override { return Resolution{320, 240, 60}; }
    void RequestResolution(int, int, bool, int) override {}
};

// One level with "Listener" carrying the ApplicationListener script.
json ListenerGame()
{
    json main = json::array({
        {{"name", "player"}, {"class", "PlayerSettings"}, {"fields", {{"productName", "Messages"}}}},
        {{"name", "build"},
         {"class", "BuildSettings"},
         {"fields", {{"levels", {"Assets/Only.scene"}}, {"m_Version", "4.6.3d1"}}}},
        {{"name", "quality"}, {"class", "QualitySettings"}, {"fields", json::object()}},
        {{"name", "time"}, {"class", "TimeManager"}, {"fields", json::object()}},
        {{"name", "input"}, {"class", "InputManager"}, {"fields", json::object()}},
        {{"name", "delayedCalls"}, {"class", "DelayedCallManager"}, {"fields", json::object()}},
        {{"name", "Listener"},
         {"class", "GameObject"},
         {"fields",
          {{"m_Name", "Listener"},
           {"m_IsActive", true},
           {"m_Component", json::array({{4, "@ListenerTransform"}, {114, "@listener"}})}}}},
        {{"name", "ListenerTransform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@Listener"}}}},
        {{"name", "listener"},
         {"class", "MonoBehaviour"},
         {"fields", {{"m_GameObject", "@Listener"}, {"m_Enabled", 1}, {"m_Script", "@listenerScript"}}}},
    });
    return {{"files", json::array({{{"path", "mainData"}, {"objects", main}},
                                   {{"path", "sharedassets0.assets"}, {"objects", json::array()}}})},
            {"builtinResources", true},
            {"managed", {{"engineAssembly", true}}},
            {"mono", true},
            {"scripts",
             {{"assemblies", json::array({{{"name", "MessageScripts.dll"},
                                            {"sources", json::array({APPLICATION_MESSAGE_SCRIPTS_SOURCE})}}})},
              {"classes", json::array({{{"name", "listenerScript"},
                                        {"file", "mainData"},
                                        {"class", "ApplicationListener"},
                                        {"namespace", "MonoTests"}}})}}}};
}

// What the script logged, in order.
std::vector<std::string> ScriptLog()
{
    std::vector<std::string> lines;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.rfind("OnApplication", 0) == 0)
            lines.push_back(entry.text.substr(0, entry.text.find('\n')));
    return lines;
}

void DispatchPendingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

class ApplicationMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string data = m_Folder.Path() + "/Game_Data";
        setenv("XDG_CONFIG_HOME", (m_Folder.Path() + "/config").c_str(), 1);
        StartEngineRuntime();

        databuilder::DataFolderHooks hooks;
        hooks.buildMonoFolder = [](const std::string& folder, std::string* error) {
            return BuildMonoFolder(folder, error);
        };
        hooks.installEngineAssembly = [](const std::string& folder, std::string* error) {
            return InstallEngineAssembly(folder, error);
        };
        hooks.engineAssemblyPath = [] { return std::string(GetBuiltEngineAssemblyPath()); };
        databuilder::SetDataFolderHooks(hooks);
        databuilder::DataBuilder builder;
        ASSERT_TRUE(builder.LoadDescription(ListenerGame(), m_Folder.Path()) && builder.WriteDataFolder(data))
            << builder.GetErrorText();

        SetDataFolder(data.c_str());
        SetCurrentFolder(data.c_str());
        {
            ConsoleCapture quiet;
            ASSERT_TRUE(LoadMonoFromDataFolder());
            ASSERT_TRUE(PlayerInitEngineNoGraphics(data.c_str(), data.c_str()));
            LoadFirstLevel();
        }
        ASSERT_NE(GetMonoManager(), nullptr);
        m_Scripts = GetMonoManager()->GetAssemblyImage(2);
        ASSERT_NE(m_Scripts, nullptr);

        SetScreenManagerInterface(&m_Screen);
        GetPlayerStartupHooks().setScreenManagerWindow = [](HWND) { return true; };
        ASSERT_NE(RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle), 0);
        CreatePlayerWindow();
        m_Window = GetPlayerState().mainWindow;
        ASSERT_NE(m_Window, nullptr);
        ShowWindow(m_Window, SW_SHOWDEFAULT);
        DispatchPendingMessages();
        GetPlayerState().running = true;
        StartLogCapture();
    }

    void TearDown() override
    {
        if (GetObjectStore())
            PlayerRequestQuit(true, true);
        SetScreenManagerInterface(nullptr);
    }

    void CancelQuits(bool cancel)
    {
        void* arguments[] = {&cancel};
        InvokeStatic(m_Scripts, "ApplicationMessageCalls", "CancelQuits", arguments, 1);
    }

    TemporaryFolder m_Folder;
    WindowedScreen m_Screen;
    MonoImage* m_Scripts = nullptr;
    HWND m_Window = nullptr;
};
} // namespace

TEST_F(ApplicationMessages, LosingAndRegainingTheWindowPausesAndFocusesTheScripts)
{
    SetActiveWindow(nullptr);  // another program takes the focus
    DispatchPendingMessages();
    EXPECT_EQ(ScriptLog(), std::vector<std::string>{"OnApplicationFocus False"});
    EXPECT_EQ(GetPlayerPause(), kPlayerPausing);

    // The message loop completes the pause before the frame it would have run.
    GetPlayerWindowHooks().setPlayerPauseState(kPlayerPaused);
    SetForegroundWindow(m_Window);
    DispatchPendingMessages();
    EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"OnApplicationFocus False", "OnApplicationPause True",
                                                     "OnApplicationPause False", "OnApplicationFocus True"}));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

TEST_F(ApplicationMessages, ClosingTheWindowAsksTheScriptsWhichMayCancelTheQuit)
{
    CancelQuits(true);
    SendMessageW(m_Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ScriptLog(), std::vector<std::string>{"OnApplicationQuit"});
    EXPECT_TRUE(IsWindow(m_Window));
    EXPECT_FALSE(GetPlayerState().quitRequested);
    EXPECT_FALSE(GetInputManager()->GetQuitRequested());
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    CancelQuits(false);
    SendMessageW(m_Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"OnApplicationQuit", "OnApplicationQuit"}));
    EXPECT_FALSE(IsWindow(m_Window));
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_EQ(GetObjectStore(), nullptr);  // the engine shut down
}
