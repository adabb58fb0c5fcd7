// Top-level windows as real X windows. One connection for the process,
// opened when the first window is shown; Xlib is made thread-safe first since
// any thread that owns a window pumps it.

#include "Platform/Windows/User/X11Windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>

namespace
{
struct X11State
{
    std::recursive_mutex lock;
    bool tried = false;
    Display* display = nullptr;
    Atom deleteWindow = 0;
    Atom protocols = 0;
    Atom motifHints = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;
    std::map<HWND, ::Window> windows;
    std::map<::Window, HWND> handles;
    std::set<unsigned> pressedKeys;
    // Text a key typed, by the key message's time stamp, until TranslateMessage takes it.
    std::map<DWORD, std::u16string> typed;
    DWORD nextKeyStamp = 1;
    std::atomic<int> windowCount{0};
};

X11State& State()
{
    static X11State* state = new X11State();
    return *state;
}

int OnXError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, error->request_code,
                 error->minor_code, error->resourceid);
    return 0;
}

int OnXIOError(Display*)
{
    // The server went away: nothing can be drawn, so the player ends as if closed.
    std::fprintf(stderr, "The X display connection was lost\n");
    std::_Exit(1);
}

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

std::u16string Utf16(const char* text, int length)
{
    std::u16string out;
    for (int i = 0; i < length;)
    {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= length + (extra == 0 ? 1 : 0))
        {
            ++i;
            continue;
        }
        c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (c >= 0x10000)
        {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        else
            out += static_cast<char16_t>(c);
    }
    return out;
}

bool Open(X11State& state)
{
    if (state.tried)
        return state.display != nullptr;
    state.tried = true;
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return false;
    XInitThreads();
    state.display = XOpenDisplay(name);
    if (!state.display)
    {
        std::fprintf(stderr, "Could not open the X display %s; windows stay hidden\n", name);
        return false;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIOError);
    // Held keys repeat as presses only, so a key's previous state is known.
    XkbSetDetectableAutoRepeat(state.display, True, nullptr);
    state.deleteWindow = XInternAtom(state.display, "WM_DELETE_WINDOW", False);
    state.protocols = XInternAtom(state.display, "WM_PROTOCOLS", False);
    state.motifHints = XInternAtom(state.display, "_MOTIF_WM_HINTS", False);
    state.netWmName = XInternAtom(state.display, "_NET_WM_NAME", False);
    state.utf8String = XInternAtom(state.display, "UTF8_STRING", False);
    return true;
}

void ApplyStyleHints(X11State& state, ::Window window, const RECT& rect, DWORD style)
{
    // A window without a caption (full screen, borderless) asks for no decorations.
    struct
    {
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } motif = {2, 0, (style & WS_CAPTION) == WS_CAPTION ? 1ul : 0ul, 0, 0};
    XChangeProperty(state.display, window, state.motifHints, state.motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&motif), 5);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PSize;
    hints->x = rect.left;
    hints->y = rect.top;
    hints->width = rect.right - rect.left;
    hints->height = rect.bottom - rect.top;
    // Without a sizing frame the user cannot resize it.
    if (!(style & WS_THICKFRAME))
    {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = std::max(1, hints->width);
        hints->min_height = hints->max_height = std::max(1, hints->height);
    }
    XSetWMNormalHints(state.display, window, hints);
    XFree(hints);
}

WPARAM VirtualKey(KeySym symbol, unsigned keycode)
{
    if (symbol >= XK_a && symbol <= XK_z)
        return 'A' + (symbol - XK_a);
    if (symbol >= XK_A && symbol <= XK_Z)
        return 'A' + (symbol - XK_A);
    if (symbol >= XK_0 && symbol <= XK_9)
        return '0' + (symbol - XK_0);
    if (symbol >= XK_F1 && symbol <= XK_F24)
        return VK_F1 + (symbol - XK_F1);
    if (symbol >= XK_KP_0 && symbol <= XK_KP_9)
        return VK_NUMPAD0 + (symbol - XK_KP_0);
    switch (symbol)
    {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VK_MENU;
    case XK_Pause: return VK_PAUSE;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_End: return VK_END;
    case XK_Home: return VK_HOME;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    default: return 0xE0 + (keycode & 0x0F);   // unassigned OEM range: still a distinct key
    }
}

bool IsExtended(KeySym symbol)
{
    switch (symbol)
    {
    case XK_Control_R: case XK_Alt_R: case XK_KP_Enter: case XK_Insert: case XK_Delete: case XK_Home:
    case XK_End: case XK_Prior: case XK_Next: case XK_Left: case XK_Up: case XK_Right: case XK_Down:
        return true;
    default: return false;
    }
}

WPARAM MouseKeys(unsigned state)
{
    WPARAM keys = 0;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button2Mask) keys |= MK_MBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    return keys;
}

LPARAM Point(int x, int y)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

void PostKey(X11State& state, HWND window, XKeyEvent& event, bool down)
{
    char text[32] = {};
    KeySym symbol = 0;
    const int length = XLookupString(&event, text, sizeof(text), &symbol, nullptr);
    const WPARAM key = VirtualKey(symbol, event.keycode);
    const bool alt = (event.state & Mod1Mask) != 0 || (down && key == VK_MENU);
    const bool wasDown = state.pressedKeys.count(event.keycode) != 0;
    if (down)
        state.pressedKeys.insert(event.keycode);
    else
        state.pressedKeys.erase(event.keycode);
    DWORD bits = 1 | ((event.keycode - 8) & 0xFF) << 16;
    if (IsExtended(symbol)) bits |= 1u << 24;
    if (alt) bits |= 1u << 29;
    if (!down || wasDown) bits |= 1u << 30;
    if (!down) bits |= 1u << 31;
    // Alt turns key messages into system ones, as with F10 (Alt+Enter, Alt+F4 come this way).
    const bool system = alt || key == VK_F1 + 9;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    const LPARAM lParam = static_cast<LPARAM>(bits);
    if (down && length > 0)
    {
        const DWORD stamp = state.nextKeyStamp++;
        state.typed[stamp] = Utf16(text, length);
        // The oldest texts go when TranslateMessage is never called.
        while (state.typed.size() > 64)
            state.typed.erase(state.typed.begin());
        PostMessageWithTime(window, message, key, lParam, stamp);
        return;
    }
    PostMessageWithTime(window, message, key, lParam, 0);
}

void Dispatch(X11State& state, XEvent& event)
{
    auto found = state.handles.find(event.xany.window);
    if (found == state.handles.end())
        return;
    HWND window = found->second;
    switch (event.type)
    {
    case ClientMessage:
        if (event.xclient.message_type == state.protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == state.deleteWindow)
            PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    case ConfigureNotify:
    {
        // Decorated windows report positions in their frame: ask for the root's.
        int x = event.xconfigure.x, y = event.xconfigure.y;
        ::Window child;
        XTranslateCoordinates(state.display, event.xconfigure.window, DefaultRootWindow(state.display), 0, 0, &x,
                              &y, &child);
        const RECT rect{x, y, x + event.xconfigure.width, y + event.xconfigure.height};
        state.lock.unlock();
        ApplyWindowRectFromServer(window, rect);
        state.lock.lock();
        break;
    }
    case FocusIn:
    case FocusOut:
        state.lock.unlock();
        ApplyFocusFromServer(window, event.type == FocusIn);
        state.lock.lock();
        break;
    case Expose:
        if (event.xexpose.count == 0)
            InvalidateRect(window, nullptr, FALSE);
        break;
    case KeyPress:
    case KeyRelease: PostKey(state, window, event.xkey, event.type == KeyPress); break;
    case ButtonPress:
    case ButtonRelease:
    {
        const bool down = event.type == ButtonPress;
        const XButtonEvent& button = event.xbutton;
        if (button.button == Button4 || button.button == Button5)
        {
            if (down)
            {
                const int delta = button.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
                PostMessageW(window, WM_MOUSEWHEEL,
                             MAKEWPARAM(static_cast<WORD>(MouseKeys(button.state)), static_cast<WORD>(delta)),
                             Point(button.x_root, button.y_root));
            }
            break;
        }
        UINT message = 0;
        if (button.button == Button1) message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        if (button.button == Button2) message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        if (button.button == Button3) message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        if (message)
            PostMessageW(window, message, MouseKeys(button.state), Point(button.x, button.y));
        break;
    }
    case MotionNotify:
        PostMessageW(window, WM_MOUSEMOVE, MouseKeys(event.xmotion.state), Point(event.xmotion.x, event.xmotion.y));
        break;
    default: break;
    }
}
} // namespace

namespace x11
{
bool Available()
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    return Open(state);
}

bool CreateFor(HWND handle, const RECT& rect, const std::u16string& title, DWORD style)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!Open(state))
        return false;
    if (state.windows.count(handle))
        return true;
    Display* display = state.display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask | FocusChangeMask | ExposureMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const unsigned width = static_cast<unsigned>(std::max<LONG>(1, rect.right - rect.left));
    const unsigned height = static_cast<unsigned>(std::max<LONG>(1, rect.bottom - rect.top));
    ::Window window = XCreateWindow(display, RootWindow(display, screen), rect.left, rect.top, width, height, 0,
                                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                    &attributes);
    XSetWMProtocols(display, window, &state.deleteWindow, 1);
    ApplyStyleHints(state, window, rect, style);
    state.windows[handle] = window;
    state.handles[window] = handle;
    state.windowCount++;
    SetTitle(handle, title);
    XFlush(display);
    return true;
}

void ShowPointer(bool visible)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.display)
        return;
    Cursor cursor = None;
    if (!visible)
    {
        // An empty bitmap is the standard invisible cursor.
        static const char empty[8] = {};
        ::Window root = DefaultRootWindow(state.display);
        Pixmap bitmap = XCreateBitmapFromData(state.display, root, empty, 8, 8);
        XColor black{};
        cursor = XCreatePixmapCursor(state.display, bitmap, bitmap, &black, &black, 0, 0);
        XFreePixmap(state.display, bitmap);
    }
    for (const auto& entry : state.windows)
    {
        if (visible)
            XUndefineCursor(state.display, entry.second);
        else
            XDefineCursor(state.display, entry.second, cursor);
    }
    if (cursor != None)
        XFreeCursor(state.display, cursor);
    XFlush(state.display);
}

void WarpPointer(int x, int y)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.display)
        return;
    XWarpPointer(state.display, None, DefaultRootWindow(state.display), 0, 0, 0, 0, x, y);
    XFlush(state.display);
}

void ConfinePointer(bool confine)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.display || state.windows.empty())
        return;
    if (confine)
    {
        ::Window window = state.windows.begin()->second;
        XGrabPointer(state.display, window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
    }
    else
        XUngrabPointer(state.display, CurrentTime);
    XFlush(state.display);
}

bool HasWindows()
{
    return State().windowCount.load() > 0;
}

bool Has(HWND handle)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    return state.windows.count(handle) != 0;
}

unsigned long NativeWindow(HWND handle)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    return found == state.windows.end() ? 0 : found->second;
}

void Show(HWND handle, bool visible)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    if (visible)
        XMapRaised(state.display, found->second);
    else
        XUnmapWindow(state.display, found->second);
    XFlush(state.display);
}

void Move(HWND handle, const RECT& rect)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    // X refuses an empty window; a zero-sized record keeps a 1x1 one.
    const unsigned width = static_cast<unsigned>(std::max<LONG>(1, rect.right - rect.left));
    const unsigned height = static_cast<unsigned>(std::max<LONG>(1, rect.bottom - rect.top));
    XWindowAttributes current{};
    XGetWindowAttributes(state.display, found->second, &current);
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    XGetWMNormalHints(state.display, found->second, hints, &supplied);
    if (hints->flags & PMaxSize)
    {
        hints->min_width = hints->max_width = static_cast<int>(width);
        hints->min_height = hints->max_height = static_cast<int>(height);
        XSetWMNormalHints(state.display, found->second, hints);
    }
    XFree(hints);
    XMoveResizeWindow(state.display, found->second, rect.left, rect.top, width, height);
    XFlush(state.display);
}

void SetTitle(HWND handle, const std::u16string& title)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    const std::string text = Utf8(title);
    XStoreName(state.display, found->second, text.c_str());
    XChangeProperty(state.display, found->second, state.netWmName, state.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XFlush(state.display);
}

void Destroy(HWND handle)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    state.handles.erase(found->second);
    XDestroyWindow(state.display, found->second);
    state.windows.erase(found);
    state.windowCount--;
    XFlush(state.display);
    // The connection lives as long as real windows do; the next window opens it again.
    if (state.windows.empty())
    {
        XCloseDisplay(state.display);
        state.display = nullptr;
        state.tried = false;
        state.typed.clear();
        state.pressedKeys.clear();
    }
}

void Pump()
{
    X11State& state = State();
    std::unique_lock<std::recursive_mutex> guard(state.lock);
    if (!state.display || state.windows.empty())
        return;
    while (XPending(state.display) > 0)
    {
        XEvent event;
        XNextEvent(state.display, &event);
        Dispatch(state, event);
    }
}

bool WaitForEvents(int timeoutMs)
{
    X11State& state = State();
    int fd;
    {
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        if (!state.display || state.windows.empty())
            return false;
        if (XPending(state.display) > 0)
            return true;
        fd = ConnectionNumber(state.display);
    }
    pollfd readable{fd, POLLIN, 0};
    return poll(&readable, 1, timeoutMs) > 0;
}

bool Translate(const MSG& message)
{
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return false;
    X11State& state = State();
    std::u16string text;
    {
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        auto found = state.typed.find(message.time);
        if (message.time == 0 || found == state.typed.end())
            return false;
        text = found->second;
        state.typed.erase(found);
    }
    const UINT charMessage = message.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    for (char16_t c : text)
        PostMessageWithTime(message.hwnd, charMessage, c, message.lParam, 0);
    return true;
}
} // namespace x11
