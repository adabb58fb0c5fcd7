// Top-level windows as real X windows, under a virtual X server of the test's own.

#include "Platform/Windows/User/X11Windows.h"
#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/WinImm.h"
#include "Platform/Windows/WinRawInput.h"
#include "Platform/Windows/WinUser.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gives each message its default handling and keeps nothing, so the tests judge what they take
// from the queue or read back from the window, not what the procedure did.
LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Looks at one window from two sides. The window layer owns it as m_Window, while m_Peer, a second
// client of the same server, sees it as m_XWindow and can inspect it, resize it or send it events
// as another program would.
class X11Window : public testing::Test
{
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so the members may be
    // only partly filled in by then.
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.Running());
        m_Peer = XOpenDisplay(m_Server.Name().c_str());
        ASSERT_NE(m_Peer, nullptr);
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = PlainProc;
        windowClass.lpszClassName = u"X11Test";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        // Other tests count on this place and size: the window covers x 10 to 329 and y 20 to 259
        // of the screen.
        m_Window = CreateWindowExW(0, u"X11Test", u"Zarvo window", WS_OVERLAPPEDWINDOW, 10, 20, 320, 240, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_Window, nullptr);
        ShowWindow(m_Window, SW_SHOW);
        // The title is the link between the two sides, so it has to be unique on this server.
        m_XWindow = FindByName("Zarvo window");
        ASSERT_NE(m_XWindow, 0u);
    }
    void TearDown() override
    {
        // Also covers a SetUp that stopped before the window was made: IsWindow is false for a
        // null handle.
        if (IsWindow(m_Window))
            DestroyWindow(m_Window);
        if (m_Peer)
            XCloseDisplay(m_Peer);
    }

    ::Window FindByName(const char* name)
    {
        // The title has to match in full, and SetUp reads a result of 0 as not found.
        return WaitForTopLevelWindow(
            m_Peer,
            [&](unsigned long window) {
                char* title = nullptr;
                // A window without a name makes XFetchName return zero; it is passed over, since
                // strcmp needs a real string.
                if (!XFetchName(m_Peer, window, &title) || !title)
                    return false;
                const bool same = strcmp(title, name) == 0;
                XFree(title);
                return same;
            },
            // A safety net only: a busy machine may take seconds.
            120);
    }

    // Takes the event by value and fills in the window and display, which sit at the same place in
    // every window event, so callers set only what is special to theirs. XSendEvent merely queues
    // the request in Xlib's buffer; without the flush it could stay there while the test waits for
    // its message.
    void Send(XEvent event, long mask)
    {
        event.xany.window = m_XWindow;
        event.xany.display = m_Peer;
        XSendEvent(m_Peer, m_XWindow, False, mask, &event);
        XFlush(m_Peer);
    }

    // Messages the window gets until stop says so (the time limit is only a
    // safety net: a busy machine may take seconds).
    MSG WaitFor(const std::function<bool(const MSG&)>& stop)
    {
        // Messages that do not match are dispatched, so the window's state keeps up while waiting.
        // The matching one is taken off the queue and returned undispatched: the window procedure
        // never sees it, and a caller who wants its WM_CHAR must call TranslateMessage itself.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        MSG message{};
        while (std::chrono::steady_clock::now() < end)
        {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            {
                if (stop(message))
                    return message;
                DispatchMessageW(&message);
            }
            // Sleeps until there is more to handle instead of spinning; the time limit is looked
            // at again after each return.
            WaitMessage();
        }
        // Not fatal: the caller goes on with an empty message, so its own expectations usually
        // fail too and show which step it was.
        ADD_FAILURE() << "message not seen";
        return MSG{};
    }

    // Built with the fixture, before SetUp asks whether it runs, and destroyed after TearDown has
    // closed the peer's connection.
    XvfbDisplay m_Server{"1024x768x24"};
    Display* m_Peer = nullptr;
    HWND m_Window = nullptr;
    ::Window m_XWindow = 0;
};

// X events carry key codes, not symbols, so the symbol is looked up in the server's own keyboard
// mapping. Modifiers travel in state; no separate press of Shift or Alt is needed. Send adds the
// window and display.
XEvent KeyEvent(Display* display, int type, KeySym symbol, unsigned state)
{
    XEvent event{};
    event.xkey.type = type;
    event.xkey.keycode = XKeysymToKeycode(display, symbol);
    event.xkey.state = state;
    event.xkey.same_screen = True;
    return event;
}
} // namespace

TEST_F(X11Window, TheRecordsSizeAndTitleReachTheServer)
{
    // The window layer talks to the server over its own connection, so the peer
    // sees a change only once the server has handled it: poll until it does.
    auto attributesSoon = [&](const std::function<bool(const XWindowAttributes&)>& done) {
        XWindowAttributes attributes{};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Asks at least once, so the attributes are real even if the limit has passed. On a
        // timeout the last reading is returned, and the expectations after the call report the
        // actual values.
        do
        {
            XSync(m_Peer, False);
            XGetWindowAttributes(m_Peer, m_XWindow, &attributes);
            if (done(attributes))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return attributes;
    };

    XWindowAttributes attributes =
        attributesSoon([](const XWindowAttributes& a) { return a.map_state == IsViewable; });
    // The size given to CreateWindowExW arrives unchanged: nothing is taken off for a caption or
    // border.
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 240);
    EXPECT_EQ(attributes.map_state, IsViewable);

    SetWindowPos(m_Window, nullptr, 0, 0, 800, 600, SWP_NOZORDER);
    attributes = attributesSoon([](const XWindowAttributes& a) { return a.width == 800 && a.height == 600; });
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    // A zero size never reaches X, which would refuse it.
    SetWindowPos(m_Window, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE);
    // Waits only for the width to change, not for 1, so a wrong width fails at the next line at
    // once instead of after the whole time limit.
    attributes = attributesSoon([](const XWindowAttributes& a) { return a.width != 800; });
    EXPECT_EQ(attributes.width, 1);

    SetWindowTextW(m_Window, u"Renamed");
    // The same X id shows that the existing window was retitled, not replaced by a new one.
    EXPECT_EQ(FindByName("Renamed"), m_XWindow);
    ShowWindow(m_Window, SW_HIDE);
    attributes = attributesSoon([](const XWindowAttributes& a) { return a.map_state != IsViewable; });
    EXPECT_NE(attributes.map_state, IsViewable);
}

TEST_F(X11Window, TheServersEventsArriveAsMessages)
{
    // A size change the server makes reaches the window procedure's record.
    XResizeWindow(m_Peer, m_XWindow, 500, 400);
    XFlush(m_Peer);
    // The predicate ignores the message and reads the record, so it holds at the first message
    // that comes after the new size was taken in.
    WaitFor([&](const MSG&) {
        RECT client;
        GetClientRect(m_Window, &client);
        return client.right == 500 && client.bottom == 400;
    });

    XEvent key = KeyEvent(m_Peer, KeyPress, XK_a, 0);
    Send(key, KeyPressMask);
    MSG down = WaitFor([](const MSG& m) { return m.message == WM_KEYDOWN; });
    // WM_KEYDOWN names the key, which is 'A' with or without Shift; only WM_CHAR below tells the
    // case of the letter.
    EXPECT_EQ(down.wParam, 'A');
    // Bit 30 of lParam is the key's previous state: clear on a first press, set on a repeat.
    EXPECT_EQ(down.lParam & (1 << 30), 0);
    EXPECT_TRUE(TranslateMessage(&down));
    MSG typed = WaitFor([](const MSG& m) { return m.message == WM_CHAR; });
    EXPECT_EQ(typed.wParam, static_cast<WPARAM>('a'));

    // Held: the second press says the key was down already.
    Send(key, KeyPressMask);
    MSG repeat = WaitFor([](const MSG& m) { return m.message == WM_KEYDOWN; });
    EXPECT_NE(repeat.lParam & (1 << 30), 0);
    Send(KeyEvent(m_Peer, KeyRelease, XK_a, 0), KeyReleaseMask);
    MSG up = WaitFor([](const MSG& m) { return m.message == WM_KEYUP; });
    // Bit 31 marks a release. It is the sign bit of a 32-bit value, hence the unsigned types.
    EXPECT_NE(static_cast<DWORD>(up.lParam) & (1u << 31), 0u);

    // Shift+Tab types a Tab, as on any desktop (the GUI's back-tab).
    Send(KeyEvent(m_Peer, KeyPress, XK_Tab, ShiftMask), KeyPressMask);
    MSG backTab = WaitFor([](const MSG& m) { return m.message == WM_KEYDOWN; });
    // With Shift, usual X layouts turn this key into another symbol, ISO_Left_Tab, so both the key
    // code and the character are checked to come out as Tab.
    EXPECT_EQ(backTab.wParam, static_cast<WPARAM>(VK_TAB));
    EXPECT_TRUE(TranslateMessage(&backTab));
    EXPECT_EQ(WaitFor([](const MSG& m) { return m.message == WM_CHAR; }).wParam, static_cast<WPARAM>('\t'));
    Send(KeyEvent(m_Peer, KeyRelease, XK_Tab, ShiftMask), KeyReleaseMask);
    // Takes the release off the queue, so that the next step starts with no key held.
    WaitFor([](const MSG& m) { return m.message == WM_KEYUP; });

    // Mod1 is usually Alt. The Alt key itself is never pressed here: the state mask alone has to
    // make this a system key, with bit 29 of lParam set.
    Send(KeyEvent(m_Peer, KeyPress, XK_Return, Mod1Mask), KeyPressMask);
    MSG altEnter = WaitFor([](const MSG& m) { return m.message == WM_SYSKEYDOWN; });
    EXPECT_EQ(altEnter.wParam, VK_RETURN);
    EXPECT_NE(altEnter.lParam & (1 << 29), 0);

    // Core X has no wheel event; a notch down is a press of button 5. It becomes one step of -120,
    // which the unsigned high word holds as 65416, hence the cast to short.
    XEvent wheel{};
    wheel.xbutton.type = ButtonPress;
    wheel.xbutton.button = Button5;
    Send(wheel, ButtonPressMask);
    MSG scrolled = WaitFor([](const MSG& m) { return m.message == WM_MOUSEWHEEL; });
    EXPECT_EQ(static_cast<short>(HIWORD(scrolled.wParam)), -120);

    XEvent click{};
    click.xbutton.type = ButtonPress;
    click.xbutton.button = Button1;
    click.xbutton.x = 7;
    click.xbutton.y = 9;
    Send(click, ButtonPressMask);
    MSG pressed = WaitFor([](const MSG& m) { return m.message == WM_LBUTTONDOWN; });
    EXPECT_EQ(LOWORD(pressed.lParam), 7);
    EXPECT_EQ(HIWORD(pressed.lParam), 9);

    // The test plays the window manager, which asks a window to close with this client message
    // instead of destroying it.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.message_type = XInternAtom(m_Peer, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_Peer, "WM_DELETE_WINDOW", False));
    // With an empty mask the server delivers the event to the client that created the window,
    // whatever that client has selected.
    Send(close, NoEventMask);
    // Returned undispatched, so the default handling does not destroy the window; TearDown does.
    WaitFor([](const MSG& m) { return m.message == WM_CLOSE; });
}

TEST_F(X11Window, ASecondPressSoonAndCloseByIsADoubleClickWhereTheClassAsksForThem)
{
    WNDCLASSEXW doubleClass = {};
    doubleClass.cbSize = sizeof(doubleClass);
    doubleClass.style = CS_DBLCLKS;
    doubleClass.lpfnWndProc = PlainProc;
    doubleClass.lpszClassName = u"X11DoubleClicks";
    ASSERT_NE(RegisterClassExW(&doubleClass), 0);
    HWND clicked = CreateWindowExW(0, u"X11DoubleClicks", u"Zarvo clicks", WS_OVERLAPPEDWINDOW, 40, 40, 200, 200,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(clicked, nullptr);
    ShowWindow(clicked, SW_SHOW);
    const ::Window clickedX = FindByName("Zarvo clicks");
    ASSERT_NE(clickedX, 0u);

    // The server's time stamps decide, so the presses carry their own.
    const auto press = [&](::Window target, unsigned button, Time time, int x, int y) {
        // Built here and not through Send, which always aims at the fixture's window and would
        // overwrite the target.
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.window = target;
        event.xbutton.display = m_Peer;
        event.xbutton.button = button;
        event.xbutton.time = time;
        event.xbutton.x = x;
        event.xbutton.y = y;
        XSendEvent(m_Peer, target, False, ButtonPressMask, &event);
        XFlush(m_Peer);
        // The range takes in presses, releases and double clicks of the left, right and middle
        // buttons, so a press of the wrong kind is returned and compared instead of being waited
        // past.
        return WaitFor([](const MSG& m) { return m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONDBLCLK; })
            .message;
    };
    // One more than each limit, so the tests hold whatever the desktop's settings are.
    const Time slow = GetDoubleClickTime() + 1;
    const int far = GetDoubleClickDistance() + 1;
    EXPECT_EQ(press(clickedX, Button1, 1000, 10, 10), WM_LBUTTONDOWN);
    // 100 ms after the first press and (2, 1) away from it: within both limits.
    EXPECT_EQ(press(clickedX, Button1, 1100, 12, 11), WM_LBUTTONDBLCLK);
    EXPECT_EQ(press(clickedX, Button1, 1200, 12, 11), WM_LBUTTONDOWN) << "the press after a double click starts anew";
    // Measured from the press at 1200, which counted as a first press; the place is the same, so
    // only the time rules it out.
    EXPECT_EQ(press(clickedX, Button1, 1200 + slow, 12, 11), WM_LBUTTONDOWN) << "too late";
    // Only 100 ms after the last press, so here the distance alone decides.
    EXPECT_EQ(press(clickedX, Button1, 1300 + slow, 12 + far, 11), WM_LBUTTONDOWN) << "too far";
    EXPECT_EQ(press(clickedX, Button3, 1310 + slow, 12 + far, 11), WM_RBUTTONDOWN) << "another button";
    // 10 ms after the first right press at the same spot: the right button makes a pair of its
    // own.
    EXPECT_EQ(press(clickedX, Button3, 1320 + slow, 12 + far, 11), WM_RBUTTONDBLCLK);
    // A window whose class did not ask gets two presses.
    EXPECT_EQ(press(m_XWindow, Button1, 5000, 10, 10), WM_LBUTTONDOWN);
    EXPECT_EQ(press(m_XWindow, Button1, 5050, 10, 10), WM_LBUTTONDOWN);
    // TearDown knows only m_Window, so this window has to be destroyed here.
    DestroyWindow(clicked);
}

namespace
{
// xdotool against the test's own server; its exit status.
int RunXdotool(const std::string& display, const std::string& arguments)
{
    // DISPLAY is set for this one command, not for the test process. The shell splits the
    // arguments, so they have to be written as on a command line.
    return std::system(("DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
}
} // namespace

// Raw records come from the input devices, which XSendEvent does not touch, so xdotool moves and
// clicks the server's pointer instead.
TEST_F(X11Window, TheRegisteredWindowGetsTheRawMouseAsRecords)
{
    const RAWINPUTDEVICE mouse{1, 2, RIDEV_INPUTSINK, m_Window};
    ASSERT_TRUE(RegisterRawInputDevices(&mouse, 1, sizeof(mouse)));
    // Runs twice on the message that matches, once in the predicate and once on the result. That
    // works because WaitFor returns it undispatched, before default handling could release the
    // record.
    auto record = [](const MSG& message) {
        RAWINPUT raw{};
        UINT size = sizeof(raw);
        EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(message.lParam), RID_INPUT, &raw, &size,
                                  sizeof(RAWINPUTHEADER)),
                  sizeof(raw));
        EXPECT_EQ(raw.header.dwType, RIM_TYPEMOUSE);
        return raw.data.mouse;
    };
    // Pumping the server once makes sure the selection reached it before the pointer moves.
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    ASSERT_EQ(RunXdotool(m_Server.Name(), "click 5"), 0);
    const RAWMOUSE wheel = record(WaitFor([&](const MSG& m) {
        return m.message == WM_INPUT && (record(m).usButtonFlags & RI_MOUSE_WHEEL);
    }));
    EXPECT_EQ(static_cast<short>(wheel.usButtonData), -120);

    // Device motion, before the desktop's acceleration.
    ASSERT_EQ(RunXdotool(m_Server.Name(), "mousemove_relative 5 3"), 0);
    // No button flags means pure motion; records of the earlier click that carry flags are passed
    // over.
    const RAWMOUSE moved = record(WaitFor([&](const MSG& m) {
        return m.message == WM_INPUT && record(m).usButtonFlags == 0;
    }));
    EXPECT_EQ(moved.usFlags, MOUSE_MOVE_RELATIVE);
    EXPECT_EQ(moved.lLastX, 5);
    EXPECT_EQ(moved.lLastY, 3);

    const RAWINPUTDEVICE removed{1, 2, RIDEV_REMOVE, nullptr};
    ASSERT_TRUE(RegisterRawInputDevices(&removed, 1, sizeof(removed)));
    // With the registration removed nobody takes raw mouse input, so posting a record has to
    // report failure.
    EXPECT_FALSE(PostRawMouseInput(RAWMOUSE{}));
}

TEST_F(X11Window, AWindowGetsTheDesktopsInputMethodAndTypesThroughIt)
{
    EXPECT_EQ(ImmGetContext(m_Window), nullptr) << "no input context until one is asked for";
    ASSERT_TRUE(ImmAssociateContextEx(m_Window, nullptr, IACE_DEFAULT));
    HIMC context = ImmGetContext(m_Window);
    ASSERT_NE(context, nullptr);
    // A null buffer asks only for the length: 0 while nothing is being composed, as opposed to the
    // error a null context gives at the end.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0), 0);
    EXPECT_TRUE(ImmGetOpenStatus(context));

    // Keys pass through the input method's lookup and still type their text.
    ASSERT_EQ(RunXdotool(m_Server.Name(), "windowfocus --sync " + std::to_string(m_XWindow) + " type b"), 0);
    MSG down = WaitFor([](const MSG& m) { return m.message == WM_KEYDOWN; });
    EXPECT_EQ(down.wParam, 'B');
    EXPECT_TRUE(TranslateMessage(&down));
    MSG typed = WaitFor([](const MSG& m) { return m.message == WM_CHAR; });
    EXPECT_EQ(typed.wParam, static_cast<WPARAM>('b'));

    // Associating null detaches the context and returns the one that was attached.
    EXPECT_EQ(ImmAssociateContext(m_Window, nullptr), context);
    EXPECT_EQ(ImmGetContext(m_Window), nullptr);
    EXPECT_EQ(ImmGetCompositionStringW(nullptr, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
}

// The pointer as the server has it, with no message pumped: a move by another
// client is seen at once, and a window of another client over ours hides it.
TEST_F(X11Window, ThePointerAndTheWindowUnderItComeFromTheServer)
{
    XWarpPointer(m_Peer, None, DefaultRootWindow(m_Peer), 0, 0, 0, 0, 50, 60);
    // GetCursorPos asks over another connection, so the server must have handled the warp first;
    // XSync waits for that.
    XSync(m_Peer, False);
    POINT pointer{};
    ASSERT_TRUE(GetCursorPos(&pointer));
    EXPECT_EQ(pointer.x, 50);
    EXPECT_EQ(pointer.y, 60);
    EXPECT_EQ(WindowFromPoint(pointer), m_Window);
    // The window starts at x = 10 and is 320 wide, so 330 is the first column outside it.
    EXPECT_EQ(WindowFromPoint(POINT{10 + 320, 60}), nullptr);

    XSetWindowAttributes attributes{};
    // Keeps a window manager, if there is one, from moving or framing the cover. It has to lie
    // exactly over x 40 to 139 and y 50 to 149, hiding (50, 60) but not (200, 200).
    attributes.override_redirect = True;
    ::Window cover = XCreateWindow(m_Peer, DefaultRootWindow(m_Peer), 40, 50, 100, 100, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(m_Peer, cover);
    XSync(m_Peer, False);
    EXPECT_EQ(WindowFromPoint(pointer), nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{200, 200}), m_Window);
    XDestroyWindow(m_Peer, cover);
    XSync(m_Peer, False);
    EXPECT_EQ(WindowFromPoint(pointer), m_Window);
}

TEST(InputMethodPreedit, EditsCountCharactersSoAPairIsNeverSplit)
{
    struct Case
    {
        std::u16string current;
        int first, length;
        std::u16string inserted, expected;
    };
    // The emoji takes two UTF-16 units but one position, so position 1 of the third case is the
    // 'a' at unit 2. In the last case the start moves from -3 to 0 and the length stays 1, which
    // removes the 'a'.
    const Case cases[] = {
        {u"", 0, 0, u"\u304b", u"\u304b"},
        {u"\u304b", 0, 1, u"\u304c", u"\u304c"},
        // A character outside the basic plane is one position: replacing position 1 keeps it whole.
        {u"\U0001F600ab", 1, 1, u"x", u"\U0001F600xb"},
        {u"ab", 1, 0, u"\U0001F600", u"a\U0001F600b"},
        // Positions past the end are clamped, negative ones are the start.
        {u"ab", 9, 4, u"c", u"abc"},
        {u"ab", -3, 1, u"", u"b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11::SplicePreedit(c.current, c.first, c.length, c.inserted), c.expected);
}

TEST(KernelDevices, TheKernelSourceListsAndWatchesWhateverThisMachineHas)
{
    // The kernel's devices (CI machines have none, or no /dev/input at all).
    InstallHidDeviceSource(nullptr);
    UINT count = 99;
    // Without a list the call only stores the number of devices and returns 0, so this holds with
    // no device or with many.
    ASSERT_EQ(GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)), 0u);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PlainProc;
    windowClass.lpszClassName = u"KernelDevices";
    RegisterClassExW(&windowClass);
    // Never shown; it only serves as the target of the device notification.
    HWND window = CreateWindowExW(0, u"KernelDevices", u"w", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_HDR filter{sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), DBT_DEVTYP_DEVICEINTERFACE, 0};
    HDEVNOTIFY notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(notification));
    // The first call ended the registration, so the same handle is refused now.
    EXPECT_FALSE(UnregisterDeviceNotification(notification));
    // A path shaped like a HID device's but naming none has to fail as a missing file would, error
    // code included.
    EXPECT_EQ(CreateFileW(u"\\\\?\\HID#VID_0000&PID_0000#0000&nowhere#{x}", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DestroyWindow(window);
}
