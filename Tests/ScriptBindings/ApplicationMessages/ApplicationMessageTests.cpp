// The application messages as game scripts receive them: a data folder made by
// the data builder with one script listening for them, the engine started on it
// as the player starts it, and the player's own window whose activation, loss
// of focus and closing send them.

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/BatchModeWindow.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using nlohmann::json;
using namespace scriptedgame;

namespace
{
// One level with "Listener" carrying the ApplicationListener script.
json ListenerGame()
{
    json main = SettingsManagers("Messages", {"Assets/Only.scene"});
    for (const json& object :
         {GameObjectWithTransform("Listener", json::array({{114, "@listener"}})), TransformOf("Listener"),
          json{{"name", "listener"},
               {"class", "MonoBehaviour"},
               {"fields", {{"m_GameObject", "@Listener"}, {"m_Enabled", 1}, {"m_Script", "@listenerScript"}}}}})
        main.push_back(object);
    return ScriptedGameDescription(main, {}, "MessageScripts.dll", APPLICATION_MESSAGE_SCRIPTS_SOURCE,
                                   {{"listenerScript", "ApplicationListener"}});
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

class ApplicationMessages : public ScriptedGameTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartGame(ListenerGame()));

        ASSERT_NE(RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle), 0);
        CreatePlayerWindow();
        m_Window = GetPlayerState().mainWindow;
        ASSERT_NE(m_Window, nullptr);
        ShowWindow(m_Window, SW_SHOWDEFAULT);
        DispatchPendingMessages();
        GetPlayerState().running = true;
        // What creating the window logged is not the tests' business.
        StartLogCapture();
    }

    void CancelQuits(bool cancel)
    {
        void* arguments[] = {&cancel};
        InvokeStatic(m_Scripts, "ApplicationMessageCalls", "CancelQuits", arguments, 1);
    }

    // The screen the graphics module would keep; this test starts the engine without graphics.
    TestScreenManager m_Screen;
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
    SetPlayerPauseState(kPlayerPaused);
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

TEST_F(ApplicationMessages, ClosingTheBatchModeWindowAsksTheScriptsToo)
{
    BatchModeWindow* batch = CreateBatchModeWindow(u"Messages");
    ASSERT_NE(batch, nullptr);
    HWND window = GetBatchModeWindowHandle(batch);

    CancelQuits(true);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ScriptLog(), std::vector<std::string>{"OnApplicationQuit"});
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(GetPlayerState().running);

    CancelQuits(false);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(GetPlayerState().quitRequested);
    DestroyBatchModeWindow(batch);
}
