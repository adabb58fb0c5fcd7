// The player window's procedure and the message loop that drives the frames,
// on real windows of the window system, with the real player loop over the
// build, player and input settings; the screen manager is a recorder. What
// scripts see (focus, pause, a cancelled quit) is in the scripted
// application-message tests.

#include "Platform/Windows/WinRawInput.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/MainMessageLoop.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// What the frames saw: how many ran, and the pause state each one ran in.
struct World
{
    TestScreenManager screen;
    std::atomic<int> frames{0};
    std::vector<int> pauseStates;
    std::function<void(int)> onFrame;
};
World* s_World = nullptr;

// Every frame passes the canvases' early step; the test counts frames there.
void CountFrame()
{
    s_World->pauseStates.push_back(GetPlayerPause());
    const int frame = ++s_World->frames;
    if (s_World->onFrame)
        s_World->onFrame(frame);
}

class PlayerWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_World = &m_World;
        StartEngineRuntime();
        ASSERT_TRUE(InitializeEngineNoGraphics());
        // In place of the player's own screen manager, which engine start made.
        ScreenManagerInterface::Install(&m_World.screen);
        CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
        m_Settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
        m_Input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        GetPlayerLoopHooks().CanvasPreFrame = CountFrame;
        ASSERT_NE(RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle), 0);
        CreatePlayerWindow();
        m_Window = GetPlayerState().mainWindow;
        ASSERT_NE(m_Window, nullptr);
        EXPECT_EQ(m_World.screen.window, m_Window);
        ShowWindow(m_Window, SW_SHOWDEFAULT);
        GetPlayerState().running = true;
        m_World.screen.events.clear();
    }

    void TearDown() override
    {
        GetPlayerLoopHooks().CanvasPreFrame = nullptr;
        s_World = nullptr;
    }

    int RunLoop(std::function<void(int)> onFrame)
    {
        m_World.onFrame = std::move(onFrame);
        return MainMessageLoop();
    }

    World m_World;
    PlayerSettings* m_Settings = nullptr;
    InputManager* m_Input = nullptr;
    HWND m_Window = nullptr;
};

constexpr LPARAM kAltDown = 1 << 29;
constexpr LPARAM kWasDown = 1 << 30;
} // namespace

TEST_F(PlayerWindowTest, AnswersSizeLimitsBackgroundAndSwallowedCommands)
{
    MINMAXINFO limits = {};
    limits.ptMaxTrackSize = POINT{1920, 1080};
    SendMessageW(m_Window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 128);
    EXPECT_EQ(limits.ptMinTrackSize.y, 128);
    EXPECT_EQ(limits.ptMaxTrackSize.x, 1920);

    EXPECT_EQ(SendMessageW(m_Window, WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(SendMessageW(m_Window, WM_WINDOWPOSCHANGING, 0, 0), 0);

    // No keyboard menu, screen saver or monitor power-down; other commands do what they always do.
    for (WPARAM command : {SC_KEYMENU, SC_SCREENSAVE, SC_MONITORPOWER + 2})
    {
        EXPECT_EQ(SendMessageW(m_Window, WM_SYSCOMMAND, command, 0), 0);
        EXPECT_FALSE(IsIconic(m_Window));
    }
    SendMessageW(m_Window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(m_Window));
}

TEST_F(PlayerWindowTest, KeysButtonsAndTheWheelReachTheInputManagerThroughTheWindow)
{
    StartInput(m_Window);
    ActivateInput();
    SendMessageW(m_Window, WM_KEYDOWN, 0x44, 0);
    SendMessageW(m_Window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_EQ(SendMessageW(m_Window, WM_MOUSEWHEEL, MAKELPARAM(0, 120), 0), 0);
    RAWMOUSE notch{};
    notch.usButtonFlags = RI_MOUSE_WHEEL;
    notch.usButtonData = 120;
    // Input registered the window for the raw mouse: the record arrives as its WM_INPUT.
    EXPECT_TRUE(PostRawMouseInput(notch));
    MSG message;
    while (PeekMessageW(&message, m_Window, WM_INPUT, WM_INPUT, PM_REMOVE))
        DispatchMessageW(&message);
    ProcessInput();
    EXPECT_TRUE(m_Input->GetKeyDown(100));
    EXPECT_TRUE(m_Input->GetMouseButtonDown(0));
    EXPECT_EQ(m_Input->GetMouseScrollDelta(), Vector2f(0, 1));
    SendMessageW(m_Window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(m_Input->GetKey(100)) << "focus loss releases what is held";
    ShutdownInput();
}

TEST_F(PlayerWindowTest, AltEnterTogglesFullScreenOncePerPress)
{
    struct Case
    {
        bool fullScreen;
        LPARAM lParam;
        WPARAM key;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, kAltDown, VK_RETURN, {"full screen"}},
        {true, kAltDown, VK_RETURN, {"windowed"}},
        {false, kAltDown | kWasDown, VK_RETURN, {}},  // held down: the repeats change nothing
        {true, kAltDown | kWasDown, VK_RETURN, {}},
        {false, kAltDown, 'A', {}},
    };
    for (const Case& c : cases)
    {
        m_World.screen.events.clear();
        m_World.screen.fullScreen = c.fullScreen;
        SendMessageW(m_Window, WM_SYSKEYDOWN, c.key, c.lParam);
        EXPECT_EQ(m_World.screen.events, c.expected) << c.fullScreen << " " << c.lParam;
    }
}

// Deactivation pauses the game: after the one frame that completes the pause no
// frame runs, the loop waits for messages, and activation brings frames back.
TEST_F(PlayerWindowTest, DeactivationPausesUntilTheWindowIsActiveAgain)
{
    std::atomic<int> framesAfterWait{-1};
    std::thread activator;
    const int exitCode = RunLoop([&](int frame) {
        if (frame == 3)
        {
            SetActiveWindow(nullptr);  // another program takes the focus
            activator = std::thread([&] {
                // Frame 4 runs paused; then nothing may run.
                while (m_World.frames.load() < 4)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                framesAfterWait = m_World.frames.load();
                // The user clicks the window: activation (run on the window's
                // own thread), then the click in its queue.
                SetForegroundWindow(m_Window);
                PostMessageW(m_Window, 0x0201 /* WM_LBUTTONDOWN */, 1, 0);
            });
        }
        if (frame == 8)
            PostMessageW(m_Window, WM_CLOSE, 0, 0);
    });
    activator.join();

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(framesAfterWait.load(), 4);
    EXPECT_EQ(m_World.frames.load(), 8);
    EXPECT_EQ(m_World.pauseStates, (std::vector<int>{0, 0, 0, kPlayerPaused, 0, 0, 0, 0}));
    // The closed window loses the focus too, but with the quit accepted nothing pauses.
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);  // the quit itself pauses
    EXPECT_FALSE(IsWindow(m_Window));
    EXPECT_EQ(GetPlayerState().mainWindow, nullptr);
}

TEST_F(PlayerWindowTest, DeactivationInTheBackgroundOrFullScreen)
{
    struct Case
    {
        bool runInBackground;
        bool fullScreen;
        std::vector<int> pauseStates;
        bool minimised;
    };
    const Case cases[] = {
        {true, false, {0, 0, 0, 0, 0, 0}, false},  // runs on: no pause, the loop never waits
        {true, true, {0, 0, 0, 0, 0, 0}, true},    // full screen goes to the task bar unless visible in the background
        {false, true, {0, 0, kPlayerPaused}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.runInBackground << c.fullScreen);
        m_Settings->SetRunInBackground(c.runInBackground);
        m_World.screen.fullScreen = c.fullScreen;
        m_World.pauseStates.clear();
        m_World.frames = 0;
        bool minimised = false;
        RunLoop([&](int frame) {
            if (frame == 2)
                SetActiveWindow(nullptr);
            if (frame == 3)
                minimised = IsIconic(m_Window);
            // Without the background flag the loop pauses after frame 2 and runs frame 3 paused.
            if (frame == 6 || (frame == 3 && !c.runInBackground))
                PostQuitMessage(5);
        });
        EXPECT_EQ(m_World.pauseStates, c.pauseStates);
        EXPECT_EQ(minimised, c.minimised);

        ShowWindow(m_Window, SW_RESTORE);
        SetForegroundWindow(m_Window);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

TEST_F(PlayerWindowTest, ClosingNegotiatesTheQuitAndEndsThePlayer)
{
    SendMessageW(m_Window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(m_Window));
    EXPECT_EQ(GetPlayerState().mainWindow, nullptr);
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_FALSE(GetPlayerState().running);
    // The class went with its window.
    EXPECT_FALSE(UnregisterClassW(kPlayerWindowClassName, nullptr));
    MSG message;
    EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.wParam, 0u);

    // A second close is already settled.
    EXPECT_TRUE(PlayerHandleQuitRequest(true));
}

TEST_F(PlayerWindowTest, AScriptsQuitRequestEndsTheLoopBeforeTheNextFrame)
{
    const int exitCode = RunLoop([&](int frame) {
        if (frame == 2)
            m_Input->SetQuitRequested(true);  // Application.Quit
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(m_World.frames.load(), 2);
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_EQ(GetMainMessageLoopFrameCount(), 2u);
}

namespace
{
[[noreturn]] void CreateWindowUnderParentZero()
{
    dup2(2, 1);  // the log and the fatal error's text, where the death test reads
    static const char* const argv[] = {"player", "-parentHWND", "0", "-no-dialogs"};
    SetupArgv(4, argv);
    RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);
    CreatePlayerWindow();
    _exit(0);
}
} // namespace

TEST(PlayerWindow, AParentHandleOfZeroIsAnErrorAndTheWindowCannotBeCreated)
{
    EXPECT_EXIT(CreateWindowUnderParentZero(), testing::ExitedWithCode(1),
                "A valid value has to be passed to -parentHWND(.|\n)*Failed to create window");
}
