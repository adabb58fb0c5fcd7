// The hidden batch-mode window: its class lives as long as one of its windows,
// and closing it negotiates the quit and ends the player. (A script that
// cancels the quit is in the scripted application-message tests.)

#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/BatchModeWindow.h"

#include <gtest/gtest.h>

namespace
{
bool QuitMessagePending(int* exitCode)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT)
        {
            *exitCode = static_cast<int>(message.wParam);
            return true;
        }
    return false;
}
} // namespace

TEST(BatchModeWindow, IsHiddenAndClosingItEndsThePlayer)
{
    GetPlayerState().running = true;

    BatchModeWindow* first = CreateBatchModeWindow(u"Orbital");
    BatchModeWindow* second = CreateBatchModeWindow(u"Orbital");
    ASSERT_TRUE(first && second);
    HWND window = GetBatchModeWindowHandle(first);
    ASSERT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    char16_t title[16];
    GetWindowTextW(window, title, 16);
    EXPECT_EQ(std::u16string(title), u"Orbital");
    EXPECT_EQ(GetWindowLongPtrW(window, 0), reinterpret_cast<LONG_PTR>(first));

    int exitCode = -1;
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetBatchModeWindowHandle(first), nullptr);
    EXPECT_TRUE(GetPlayerState().quitRequested);
    EXPECT_TRUE(QuitMessagePending(&exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(GetPlayerState().running);

    // The class stays while the second window uses it, and goes with it.
    DestroyBatchModeWindow(first);
    WNDCLASSEXW info;
    EXPECT_TRUE(GetClassInfoExW(nullptr, kBatchModeWindowClassName, &info));
    DestroyBatchModeWindow(second);
    EXPECT_FALSE(GetClassInfoExW(nullptr, kBatchModeWindowClassName, &info));
    EXPECT_TRUE(GetPlayerState().quitRequested);
}
