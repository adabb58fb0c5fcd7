/*
 * Covers the window and process helpers: centring arithmetic, the hidden window's message
 * handling, and a few process-wide settings. Some tests first expect the untouched state, such as
 * an empty class name or a null instance, and then set it, so they need a process where nothing
 * has set it before.
 */
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

TEST(WindowHelpers, ADialogLargerThanItsParentGetsNegativeOffsets)
{
    const RECT parent = {100, 100, 300, 250};  // 200 x 150
    const RECT dialog = {0, 0, 301, 200};      // 301 x 200
    int x = 0, y = 0;
    GetCenteredWindowPosition(dialog, parent, x, y);
    EXPECT_EQ(x, 100 + (200 - 301) / 2);  // -50: halves round toward zero
    // The height works the same way: (150 - 200) / 2 = -25, so y is 75, above the parent's top.
    EXPECT_EQ(y, 100 - 25);
    EXPECT_LT(x, parent.left);

    // Odd differences with a smaller dialog: (200 - 51) / 2 = 74 gives x = 174, and (150 - 21) / 2
    // = 64 gives y = 164.
    GetCenteredWindowPosition(RECT{0, 0, 51, 21}, parent, x, y);
    EXPECT_EQ(x, 174);
    EXPECT_EQ(y, 164);
}

TEST(WindowHelpers, WithoutAWindowSystemNothingIsMovedOrUnregistered)
{
    CenterWindow(nullptr);
    EXPECT_FALSE(UnregisterWindowClass(u"ZarvoWndClass"));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST(WindowHelpers, HiddenWindowNeverErasesItsBackground)
{
    // A nonzero answer to this message tells the system that the background needs no more erasing.
    EXPECT_EQ(HiddenWindowProc(nullptr, WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(HiddenWindowProc(nullptr, 0x000F /* WM_PAINT */, 0, 0), 0);
    EXPECT_TRUE(GetHiddenWindowClassName().empty());
    SetHiddenWindowClassName(u"ZarvoHiddenGLWindow");
    EXPECT_EQ(GetHiddenWindowClassName(), u"ZarvoHiddenGLWindow");
}

// Every top-level window is asked to close when the process is asked to end;
// the device's window must stay until the device destroys it.
TEST(WindowHelpers, HiddenWindowIgnoresCloseRequests)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = HiddenWindowProc;
    windowClass.lpszClassName = u"HiddenWindowTest";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND window = CreateWindowExW(0, u"HiddenWindowTest", u"hidden", WS_OVERLAPPEDWINDOW, 0, 0, 32, 32, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // SendMessageW returns after the window procedure has run, so the next line already sees the
    // outcome. The default handling of WM_CLOSE would have destroyed the window.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
    // A class can be unregistered once its windows are gone, so this follows DestroyWindow.
    UnregisterClassW(u"HiddenWindowTest", nullptr);
}

TEST(ProcessHelpers, KeepTheInstanceAndTheNoDialogsFlag)
{
    EXPECT_EQ(GetAppInstance(), nullptr);
    int module = 0;
    // The local's address merely serves as a recognisable non-null value to read back.
    SetAppInstance(&module);
    EXPECT_EQ(GetAppInstance(), &module);
    EXPECT_FALSE(AreDialogsSuppressed());
    SetDialogsSuppressed(true);
    EXPECT_TRUE(AreDialogsSuppressed());
    // No Windows version exists here: the not-Windows-NT answer.
    EXPECT_EQ(GetWindowsVersionNumber(), 0);
}

TEST(ProcessHelpers, StackTraceTextGoesToTheConsoleAsItIs)
{
    ConsoleCapture capture;
    OutputStackTraceText("0x00401000 (ZarvoPlayer) PlayerMain\n");
    // The percent sign shows that the text is not used as a format string.
    OutputStackTraceText("100% done\n");
    EXPECT_EQ(capture.Stop(), "0x00401000 (ZarvoPlayer) PlayerMain\n100% done\n");
}
