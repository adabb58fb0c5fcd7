// A second start of the player brings the running player's window forward:
// the window is restored and activated, and receives the second player's text.

#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Two processes take part: the forked child plays the second player, and the parent is the running
// player with a minimised window. A pipe holds the child back until the parent has passed its own
// instance check and its window is ready. The parent then pumps messages until the child ends. The
// child's answer comes back as its exit code, and the text it sent comes back through s_CopyData,
// which the substituted window procedure fills.
std::string s_CopyData;

LRESULT RecordingPlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA)
    {
        const COPYDATASTRUCT* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // cbData counts the terminating zero, so one byte is dropped: "dummy" arrives as 6 bytes
        // and is recorded as "0|6|dummy". The test for zero keeps the subtraction from wrapping
        // around.
        s_CopyData = std::to_string(copy->dwData) + "|" + std::to_string(copy->cbData) + "|" +
                     std::string(static_cast<const char*>(copy->lpData), copy->cbData ? copy->cbData - 1 : 0);
    }
    return PlayerWindowProc(window, message, wParam, lParam);
}
} // namespace

TEST(SingleInstanceActivation, ASecondPlayerRestoresAndActivatesTheWindow)
{
    // The environment is set before the fork so that both processes inherit the same runtime
    // folder and display.
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");

    // The second player, started before this process has threads; it waits for the word.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t second = fork();
    if (second == 0)
    {
        char byte;
        // With its own copy of the write end closed, the child's read returns 0 if the parent
        // dies, and the child exits instead of waiting forever.
        close(go[1]);
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        // _exit skips destructors and exit handlers, so the child does not clean up objects the
        // parent still uses. 10 means the guard told it to exit, 20 that it would have carried on.
        _exit(ShouldExitForSingleInstance(true, GetExecutablePath()) ? 10 : 20);
    }
    close(go[0]);

    ASSERT_FALSE(CheckSingleInstance(GetExecutablePath()));
    TestScreenManager screen;
    RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);
    CreatePlayerWindow();
    HWND window = GetPlayerState().mainWindow;
    ASSERT_NE(window, nullptr);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingPlayerWindowProc));
    ShowWindow(window, SW_SHOWDEFAULT);
    // Starting minimised and without an active window means that the later checks can only pass if
    // the second player's start changed both.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_EQ(GetActiveWindow(), nullptr);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    // The running player takes its messages, as its message loop does.
    int status = 0;
    // If the deadline passes, status is still 0, and the comparison with exit code 10 fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(second, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        usleep(1000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetActiveWindow(), window);
    EXPECT_EQ(s_CopyData, "0|6|dummy");
    close(go[1]);
}
