// The player window's procedure and the message loop that drives the frames,
// on real windows of the window system; the player loop, the screen manager
// and the quit negotiation are recorders.

#include "Runtime/PlayerShell/Services/CommandLine/CommandLine.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/MainMessageLoop.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/PlayerShell/Window/PlayerWindowHooks.h"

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
class TestScreen : public ScreenManagerInterface
{
public:
    ResolutionRequest GetRequestedResolution() const override { return ResolutionRequest(); }
    int GetWidth() const override { return 320; }
    int GetHeight() const override { return 240; }
    bool IsFullScreen() const override { return fullScreen; }
    Resolution GetCurrentResolution() const override { return Resolution{320, 240, 60}; }
    void RequestResolution(int, int, bool, int) override {}
    bool SetResolutionImmediate(int, int, bool, int) override { return true; }
    bool fullScreen = false;
};

// What the modules around the window saw.
struct World
{
    TestScreen screen;
    std::atomic<int> frames{0};
    std::atomic<int> pause{0};
    std::vector<int> pauseRequests;
    std::vector<std::string> events;
    bool runInBackground = false;
    bool acceptQuit = true;
    int quitRequests = 0;
    bool scriptWantsQuit = false;
    std::function<void(int)> onFrame;
};
World* s_World = nullptr;

class PlayerWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_World = &m_World;
        SetScreenManagerInterface(&m_World.screen);
        PlayerStartupHooks& startup = GetPlayerStartupHooks();
        startup.setScreenManagerWindow = [](HWND) { return true; };
        startup.setAllowCursorLock = [](bool allow) { s_World->events.push_back(allow ? "lock allowed" : "lock forbidden"); };
        startup.requestQuit = [](bool, bool) {
            ++s_World->quitRequests;
            return s_World->acceptQuit;
        };
        PlayerWindowHooks& hooks = GetPlayerWindowHooks();
        hooks.playerLoop = [](bool) {
            const int frame = ++s_World->frames;
            if (s_World->onFrame)
                s_World->onFrame(frame);
            return true;
        };
        hooks.setPlayerPauseState = [](int state) {
            s_World->pauseRequests.push_back(state);
            return s_World->pause.exchange(state);
        };
        hooks.getPlayerPause = [] { return s_World->pause.load(); };
        hooks.getRunInBackground = [] { return s_World->runInBackground; };
        hooks.sendFocusMessage = [](bool focused) { s_World->events.push_back(focused ? "focus" : "no focus"); };
        hooks.setFullscreen = [](bool fullScreen) { s_World->events.push_back(fullScreen ? "full screen" : "windowed"); };
        hooks.isQuitRequestedByScript = [] { return s_World->scriptWantsQuit; };
        ASSERT_NE(RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle), 0);
        CreatePlayerWindow();
        m_Window = GetPlayerState().mainWindow;
        ASSERT_NE(m_Window, nullptr);
        ShowWindow(m_Window, SW_SHOWDEFAULT);
        GetPlayerState().running = true;
        m_World.events.clear();
    }

    void TearDown() override
    {
        SetScreenManagerInterface(nullptr);
        s_World = nullptr;
    }

    int RunLoop(std::function<void(int)> onFrame)
    {
        m_World.onFrame = std::move(onFrame);
        return MainMessageLoop();
    }

    World m_World;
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
        m_World.events.clear();
        m_World.screen.fullScreen = c.fullScreen;
        SendMessageW(m_Window, WM_SYSKEYDOWN, c.key, c.lParam);
        EXPECT_EQ(m_World.events, c.expected) << c.fullScreen << " " << c.lParam;
    }
}

// Deactivation pauses the game: after the one frame that completes the pause no
// frame runs, the loop waits for messages, and activation brings frames back.
TEST_F(PlayerWindowTest, DeactivationPausesUntilTheWindowIsActiveAgain)
{
    std::atomic<int> framesAtPause{-1};
    std::atomic<int> framesAfterWait{-1};
    std::thread activator;
    const int exitCode = RunLoop([&](int frame) {
        if (frame == 3)
        {
            SetActiveWindow(nullptr);  // another program takes the focus
            activator = std::thread([&] {
                // Frame 4 turns pausing into paused; then nothing may run.
                while (m_World.pause.load() != 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                framesAtPause = m_World.frames.load();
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
    EXPECT_EQ(framesAtPause.load(), 4);
    EXPECT_EQ(framesAfterWait.load(), 4);
    EXPECT_EQ(m_World.frames.load(), 8);
    EXPECT_EQ(m_World.pauseRequests, (std::vector<int>{1, 2, 0}));
    // The closed window loses the focus too, but with the quit accepted nothing pauses.
    EXPECT_EQ(m_World.events,
              (std::vector<std::string>{"lock forbidden", "no focus", "lock allowed", "focus", "no focus"}));
    EXPECT_FALSE(IsWindow(m_Window));
    EXPECT_EQ(GetPlayerState().mainWindow, nullptr);
}

TEST_F(PlayerWindowTest, DeactivationInTheBackgroundOrFullScreen)
{
    struct Case
    {
        bool runInBackground;
        bool fullScreen;
        std::vector<int> pauseRequests;
        bool minimised;
    };
    const Case cases[] = {
        {true, false, {}, false},   // runs on: no pause, the loop never waits
        {true, true, {}, true},     // full screen goes to the task bar unless visible in the background
        {false, true, {1, 2}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.runInBackground << c.fullScreen);
        m_World.runInBackground = c.runInBackground;
        m_World.screen.fullScreen = c.fullScreen;
        m_World.pauseRequests.clear();
        m_World.frames = 0;
        m_World.pause = 0;
        bool minimised = false;
        RunLoop([&](int frame) {
            if (frame == 2)
                SetActiveWindow(nullptr);
            if (frame == 3)
                minimised = IsIconic(m_Window);
            // Without the background flag the loop pauses after frame 3 and waits for this.
            if (frame == 3)
                PostMessageW(m_Window, WM_USER, 0, 0);
            if (frame == 6 || (frame == 3 && !c.runInBackground))
                PostQuitMessage(5);
        });
        EXPECT_EQ(m_World.pauseRequests, c.pauseRequests);
        EXPECT_EQ(minimised, c.minimised);
        EXPECT_EQ(m_World.frames.load(), c.runInBackground ? 6 : 3);

        ShowWindow(m_Window, SW_RESTORE);
        SetForegroundWindow(m_Window);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

TEST_F(PlayerWindowTest, ClosingNegotiatesTheQuit)
{
    m_World.acceptQuit = false;  // a script cancels in "OnApplicationQuit"
    SendMessageW(m_Window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(m_Window));
    EXPECT_TRUE(GetPlayerState().running);
    EXPECT_FALSE(GetPlayerState().quitRequested);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        EXPECT_NE(message.message, WM_QUIT);
        DispatchMessageW(&message);
    }

    m_World.acceptQuit = true;
    SendMessageW(m_Window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(m_Window));
    EXPECT_EQ(GetPlayerState().mainWindow, nullptr);
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_FALSE(GetPlayerState().running);
    EXPECT_EQ(m_World.quitRequests, 2);
    // The class went with its window.
    EXPECT_FALSE(UnregisterClassW(kPlayerWindowClassName, nullptr));
    EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.wParam, 0u);

    // A second close is already settled.
    EXPECT_TRUE(PlayerHandleQuitRequest(true));
    EXPECT_EQ(m_World.quitRequests, 2);
}

TEST_F(PlayerWindowTest, AScriptsQuitRequestEndsTheLoopUnlessCancelled)
{
    m_World.acceptQuit = false;
    const int exitCode = RunLoop([&](int frame) {
        if (frame == 2)
            m_World.scriptWantsQuit = true;
        if (frame == 4)
            m_World.acceptQuit = true;
    });
    EXPECT_EQ(exitCode, 0);
    // Cancelled before frames 3 and 4, accepted before frame 5.
    EXPECT_EQ(m_World.frames.load(), 4);
    EXPECT_EQ(m_World.quitRequests, 3);
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_EQ(GetMainMessageLoopFrameCount(), 4u);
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
