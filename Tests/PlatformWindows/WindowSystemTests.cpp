// Window classes, windows, message queues and activation of the headless window system.

#include "Platform/Windows/WinUser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One message as the window procedure received it. The lParam is left out, as it may point to data
// that lives only during the call.
struct Seen
{
    HWND window;
    UINT message;
    WPARAM wParam;
};
// Kept at file level because a window procedure is a plain function and cannot carry a test's
// state. SetUp empties it.
std::vector<Seen> s_Seen;
// What RecordingProc answers to WM_CREATE: 0 lets the creation go on, -1 makes it fail.
LRESULT s_CreateAnswer = 0;
void* s_CreateParameter = nullptr;

// Records before it handles the message, so messages sent from inside DefWindowProcW are listed
// after the one that caused them. WM_CREATE is answered here and does not reach DefWindowProcW.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    s_Seen.push_back({window, message, wParam});
    if (message == WM_CREATE)
    {
        s_CreateParameter = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
        return s_CreateAnswer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Picks out one window's messages in the order they came.
std::vector<UINT> MessagesOf(HWND window)
{
    std::vector<UINT> out;
    for (const Seen& seen : s_Seen)
        if (seen.window == window)
            out.push_back(seen.message);
    return out;
}

// Returns 0 if the class is refused, with the reason in GetLastError. windowBytes is the extra
// room each window of the class gets for its own data.
ATOM RegisterTestClass(const char16_t* name, int windowBytes = 0)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.cbWndExtra = windowBytes;
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass);
}

// Creates the window hidden unless the style includes WS_VISIBLE, so tests that need it shown call
// ShowWindow.
HWND MakeWindow(const char16_t* className = u"TestWindow", DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr)
{
    return CreateWindowExW(0, className, u"title", style, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, parent, nullptr,
                           nullptr, nullptr);
}

class WindowSystem : public testing::Test
{
protected:
    void SetUp() override
    {
        s_Seen.clear();
        s_CreateAnswer = 0;
        // The class name has to be free when a test starts, or the registration fails. The extra
        // bytes hold exactly one pointer, which the window data test relies on.
        ASSERT_NE(RegisterTestClass(u"TestWindow", sizeof(void*)), 0);
    }
};
} // namespace

TEST_F(WindowSystem, ClassesAreUniqueAndStayWhileTheyHaveWindows)
{
    EXPECT_EQ(RegisterTestClass(u"testwindow"), 0);  // names compare without case
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassW(u"TestWindow", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(u"TestWindow", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"TestWindow", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    // With the class gone, a window can no longer be made from its name.
    EXPECT_EQ(MakeWindow(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowSystem, CreationAndDestructionSendTheirMessagesInOrder)
{
    int parameter = 0;
    HWND window = CreateWindowExW(0, u"TestWindow", u"Game", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320,
                                  240, nullptr, nullptr, nullptr, &parameter);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(s_CreateParameter, &parameter);
    // WM_GETMINMAXINFO comes even before WM_NCCREATE, so a window procedure must cope with it
    // before it has set up its own data.
    EXPECT_EQ(MessagesOf(window), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE}));
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    // The client area is as large as the size asked for: no room is taken off for a frame.
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    char16_t title[16];
    EXPECT_EQ(GetWindowTextW(window, title, 16), 4);
    EXPECT_EQ(std::u16string(title), u"Game");

    HWND child = MakeWindow(u"TestWindow", WS_CHILD, window);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), window);
    // Drops the messages of both creations, so that the four checked below come from the
    // destruction alone.
    s_Seen.clear();
    ASSERT_TRUE(DestroyWindow(window));
    ASSERT_EQ(s_Seen.size(), 4u);
    // The parent hears WM_DESTROY while its child still exists, and its own WM_NCDESTROY only
    // after the child is completely gone.
    EXPECT_TRUE(s_Seen[0].window == window && s_Seen[0].message == WM_DESTROY);
    EXPECT_TRUE(s_Seen[1].window == child && s_Seen[1].message == WM_DESTROY);
    EXPECT_TRUE(s_Seen[2].window == child && s_Seen[2].message == WM_NCDESTROY);
    EXPECT_TRUE(s_Seen[3].window == window && s_Seen[3].message == WM_NCDESTROY);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowSystem, FailedCreationLeavesNoWindow)
{
    s_CreateAnswer = -1;
    EXPECT_EQ(MakeWindow(), nullptr);
    ASSERT_FALSE(s_Seen.empty());
    // A refused creation still ends with WM_NCDESTROY, which gives the window procedure a place to
    // free what it set up earlier.
    EXPECT_EQ(s_Seen.back().message, WM_NCDESTROY);
    EXPECT_TRUE(UnregisterClassW(u"TestWindow", nullptr));  // no window holds the class

    ASSERT_NE(RegisterTestClass(u"TestWindow"), 0);
    s_CreateAnswer = 0;
    // A child window needs a parent; without one the creation fails.
    EXPECT_EQ(MakeWindow(u"TestWindow", WS_CHILD | WS_VISIBLE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST_F(WindowSystem, WindowDataHoldsAPointerWithinTheClassBytes)
{
    HWND window = MakeWindow();
    int record = 0;
    // The call returns the former value, and here that is a valid 0. Clearing the error first is
    // what tells this 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(&record)), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GetWindowLongPtrW(window, 0), reinterpret_cast<LONG_PTR>(&record));
    // A pointer-sized value at offset 1 would end one byte past the class's extra bytes.
    EXPECT_EQ(SetWindowLongPtrW(window, 1, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME, static_cast<LONG_PTR>(WS_THICKFRAME));
    DestroyWindow(window);
}

TEST_F(WindowSystem, QueueGivesPostedMessagesThenQuitThenPaint)
{
    HWND window = MakeWindow();
    ShowWindow(window, SW_SHOW);
    PostMessageW(window, WM_USER + 1, 1, 0);
    PostMessageW(window, WM_USER + 2, 2, 0);
    // Quit is delivered after the posted messages, and the paint that has been due since
    // ShowWindow comes after both.
    PostQuitMessage(7);

    MSG message;
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_USER + 1);
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_USER + 2);
    // GetMessageW answers 0 for WM_QUIT, which is what ends an ordinary message loop; the exit
    // code travels in wParam.
    EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 7u);

    // The shown window is invalid: WM_PAINT stays until it is validated.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    // PM_REMOVE does not take a WM_PAINT away, so the same one is reported again.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    DispatchMessageW(&message);  // DefWindowProcW validates
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST_F(WindowSystem, ActivationMovesWithShowingMinimisingAndDestroying)
{
    HWND first = MakeWindow();
    HWND second = MakeWindow();
    ShowWindow(first, SW_SHOWDEFAULT);
    EXPECT_EQ(GetActiveWindow(), first);
    ShowWindow(second, SW_SHOWNORMAL);
    EXPECT_EQ(GetActiveWindow(), second);
    ShowWindow(second, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(second));
    // Minimising the active window does not pass activation on to the other one.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    SetForegroundWindow(first);

    std::vector<std::pair<HWND, WPARAM>> activations;
    for (const Seen& seen : s_Seen)
        if (seen.message == WM_ACTIVATE)
            activations.push_back({seen.window, seen.wParam});
    // The old window is told first at each change: showing second gives first WA_INACTIVE, then
    // second WA_ACTIVE. Minimising second adds only its WA_INACTIVE, as nothing takes over until
    // SetForegroundWindow.
    const std::vector<std::pair<HWND, WPARAM>> expected = {
        {first, WA_ACTIVE}, {first, WA_INACTIVE}, {second, WA_ACTIVE}, {second, WA_INACTIVE}, {first, WA_ACTIVE}};
    EXPECT_EQ(activations, expected);

    s_Seen.clear();
    DestroyWindow(first);
    // The active window loses its activation before it hears that it is being destroyed.
    EXPECT_EQ(MessagesOf(first).front(), WM_ACTIVATE);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    DestroyWindow(second);
}

TEST_F(WindowSystem, MessagesSentFromAnotherThreadRunOnTheOwnerWhileItTakesMessages)
{
    HWND window = MakeWindow();
    std::thread::id ranOn;
    // Static, because the lambda below captures nothing and could not reach a local variable
    // otherwise.
    static std::thread::id* s_RanOn;
    s_RanOn = &ranOn;
    // The plus sign turns the lambda into a plain function pointer, which the cast needs.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER)
        {
            *s_RanOn = std::this_thread::get_id();
            return 42;
        }
        return DefWindowProcW(w, m, wp, lp);
    }));

    // Nobody takes messages: the sender gives up after its time-out.
    DWORD_PTR result = 1;
    LRESULT sent = 1;
    // The join blocks the owner, so it takes no messages during the 50 ms. Both outputs start at 1
    // to show that the time-out sets them to 0.
    std::thread([&] { sent = SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 50, &result); }).join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(result, 0u);

    LRESULT answer = 0;
    // This call returns only after the owner has answered, so the owner must take messages before
    // it joins the thread; joining first would block both.
    std::thread sender([&] { answer = SendMessageW(window, WM_USER, 0, 0); });
    MSG message;
    while (answer == 0)
        PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    DestroyWindow(window);
}

TEST_F(WindowSystem, AnEndSignalClosesEveryTopLevelWindow)
{
    HWND visible = MakeWindow();
    ShowWindow(visible, SW_SHOW);
    HWND hidden = MakeWindow();
    HWND child = MakeWindow(u"TestWindow", WS_CHILD, visible);
    s_Seen.clear();

    raise(SIGTERM);
    MSG message;
    std::vector<HWND> closed;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        // Paint messages are validated here because a pending one keeps coming back, and the loop
        // would not end.
        if (message.message == WM_CLOSE)
            closed.push_back(message.hwnd);
        else if (message.message == WM_PAINT)
            ValidateRect(message.hwnd, nullptr);
    }
    // The hidden window is asked to close as well, but the child is not: it goes with its parent.
    EXPECT_EQ(closed, (std::vector<HWND>{visible, hidden}));
    (void)child;

    // DefWindowProcW destroys a window asked to close; with the last one the signal is the process's again.
    SendMessageW(visible, WM_CLOSE, 0, 0);
    SendMessageW(hidden, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(visible) || IsWindow(hidden) || IsWindow(child));
    struct sigaction current;
    // A null new action changes nothing and only reads the present one.
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(WindowSystem, SizingFrameKeepsTheMinimumTrackingSize)
{
    HWND window = MakeWindow();
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_GETMINMAXINFO)
            reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{150, 120};
        return DefWindowProcW(w, m, wp, lp);
    }));
    // Asks for 10 by 500 against a minimum of 150 by 120: the width is raised to 150, the height
    // already suffices.
    SetWindowPos(window, nullptr, 0, 0, 10, 500, SWP_NOMOVE);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 150);
    EXPECT_EQ(rect.bottom - rect.top, 500);
    DestroyWindow(window);
}

// Without a display the pointer is where SetCursorPos put it, and the window
// under a point is the front one there: the active window, then the newest.
TEST_F(WindowSystem, HeadlessThePointerStaysWhereItWasPutAndTheFrontWindowIsUnderIt)
{
    if (getenv("DISPLAY"))
        GTEST_SKIP() << "real windows answer from the X server";
    // Covers x 100 to 299 and y 100 to 199. The second covers 150 to 349 and 120 to 219, so
    // (160,130) lies in both and (110,110) only in the first.
    HWND first = CreateWindowExW(0, u"TestWindow", u"first", WS_OVERLAPPEDWINDOW, 100, 100, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, u"TestWindow", u"second", WS_OVERLAPPEDWINDOW, 150, 120, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{160, 130}), nullptr) << "hidden windows are not under the pointer";
    ShowWindow(first, SW_SHOWNORMAL);
    ShowWindow(second, SW_SHOWNORMAL);
    EXPECT_EQ(WindowFromPoint(POINT{160, 130}), second);
    EXPECT_EQ(WindowFromPoint(POINT{110, 110}), first);
    // The last pixel inside: 150 + 200 - 1 and 120 + 100 - 1.
    EXPECT_EQ(WindowFromPoint(POINT{349, 219}), second);
    EXPECT_EQ(WindowFromPoint(POINT{350, 130}), nullptr) << "the right edge is outside";
    SetForegroundWindow(first);
    EXPECT_EQ(WindowFromPoint(POINT{160, 130}), first);
    // A minimised window no longer counts as being under a point, so the one behind it answers.
    ShowWindow(first, SW_MINIMIZE);
    EXPECT_EQ(WindowFromPoint(POINT{160, 130}), second);

    ASSERT_TRUE(SetCursorPos(7, 9));
    POINT pointer{};
    ASSERT_TRUE(GetCursorPos(&pointer));
    EXPECT_EQ(pointer.x, 7);
    EXPECT_EQ(pointer.y, 9);
    EXPECT_FALSE(GetCursorPos(nullptr));
    DestroyWindow(first);
    DestroyWindow(second);
    EXPECT_EQ(WindowFromPoint(POINT{160, 130}), nullptr);
}
