// Top-level windows as real X windows. One connection for the process,
// opened when the first window is shown; Xlib is made thread-safe first since
// any thread that owns a window pumps it.

#include "Platform/Windows/User/X11Windows.h"

#include "Platform/Windows/User/X11Libraries.h"
#include "Platform/Windows/WinRawInput.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>

namespace
{
// Holds everything the functions below share, in one instance guarded by lock. Some fields outlive
// a connection (the pointer's pixels, its visibility, whether raw mouse records are wanted) and
// are applied again when the next window is created. The rest belongs to one connection, and
// Destroy resets it when the last window goes.
struct X11State
{
    // Recursive because public functions call one another while holding it, as CreateFor does with
    // SetTitle. Dispatch releases a single level around calls out to the window layer, so Pump has
    // to hold it exactly once for other threads to get in.
    std::recursive_mutex lock;
    // Open has been attempted, whether or not it worked. Just Destroy clears it, and that needs an
    // existing window, so a failed attempt stands for the rest of the process.
    bool tried = false;
    Display* display = nullptr;
    Atom deleteWindow = 0;
    Atom protocols = 0;
    Atom motifHints = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;
    // Two views of the same pairs: windows finds the X window for a request, handles finds the
    // owner of an arriving event. CreateFor and Destroy change both under one hold of the lock,
    // and they must stay inverses of each other.
    std::map<HWND, ::Window> windows;
    std::map<::Window, HWND> handles;
    // What each window's decoration hints last asked for.
    std::map<HWND, bool> decorated;
    // Windows whose class asked for double clicks, and the last press that
    // may start one (the button's message, server time, window position).
    std::set<HWND> doubleClicks;
    // The default value, with a null window, means that no press is waiting for its second click,
    // since it matches no real window.
    struct Press
    {
        HWND window = nullptr;
        unsigned button = 0;
        Time time = 0;
        int x = 0, y = 0;
    };
    Press lastPress;
    // X keycodes now held down. PostKey uses them to tell a repeat from a first press.
    std::set<unsigned> pressedKeys;
    // Text a key typed, by the key message's time stamp, until TranslateMessage takes it.
    std::map<DWORD, std::u16string> typed;
    // Starts at 1 because a time stamp of 0 marks a key message that has no text, and Translate
    // turns those away.
    DWORD nextKeyStamp = 1;
    // Follows the size of windows, but is atomic so that HasWindows can answer without waiting for
    // the lock.
    std::atomic<int> windowCount{0};
    // The pointer: hidden by ShowCursor, and the image SetCursor chose.
    bool pointerHidden = false;
    // The chosen image itself is invisible. Kept apart from pointerHidden so that showing the
    // pointer again does not bring back an arrow where the program picked a blank cursor.
    bool pointerBlank = false;
    std::vector<uint32_t> pointerPixels;  // empty: the desktop's arrow
    int pointerWidth = 0, pointerHeight = 0, pointerHotX = 0, pointerHotY = 0;
    // The X cursor made from the pixels on this connection, None until needed.
    Cursor pointerCursor = None;
    Cursor blankCursor = None;
    // The raw mouse: XInput2's opcode (0 without it), whether records are
    // wanted, each source device's valuator mode, and the core pointer's
    // last root position for servers without XInput2.
    int xiOpcode = 0;
    // Remembered even with no connection open: CreateFor passes it to the server when the first
    // window appears.
    bool rawMouse = false;
    // Saves asking the server about the device on each motion event. Device ids belong to one
    // server connection, so the cache is emptied when that closes.
    std::map<int, bool> absoluteSources;
    // The input method: opened with the connection (null without one), and
    // each attached window's input context with its pre-edit text.
    XIM inputMethod = nullptr;
    // Exists just for windows attached through ImeAttach. A record whose context could not be
    // created is erased again before the lock is released, so a record found later has one.
    struct Ime
    {
        XIC context = nullptr;
        std::u16string composition;
        std::u16string result;
        // True from PreeditStart to PreeditDone. PostKey reads it to decide whether committed text
        // is a composition's result or ordinary typing.
        bool composing = false;
        bool open = true;
        // The pre-edit changed: the window is asked where its candidates go.
        bool spotWanted = false;
    };
    std::map<HWND, Ime> imes;
    // False until a first motion has given a position to measure from, so that the first record is
    // not a jump from 0,0.
    bool haveCorePoint = false;
    int corePoint[2] = {0, 0};
};

// The instance is allocated once and never deleted, so threads that still pump while the process
// exits do not meet a destroyed mutex or map.
X11State& State()
{
    static X11State* state = new X11State();
    return *state;
}

// Replaces Xlib's default handler, which ends the process. Errors arrive some time after the
// request that caused them, so the printed request code and resource id are the means of finding
// it. Xlib ignores the returned value.
int OnXError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    Xlib()->XGetErrorText(display, error->error_code, text, sizeof(text));
    std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, error->request_code,
                 error->minor_code, error->resourceid);
    return 0;
}

// Xlib does not expect this handler to return; it would end the process itself. _Exit leaves at
// once, without static destructors or exit handlers that might use the dead connection.
int OnXIOError(Display*)
{
    // The server went away: nothing can be drawn, so the player ends as if closed.
    std::fprintf(stderr, "The X display connection was lost\n");
    std::_Exit(1);
}

// Joins surrogate pairs before encoding. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// written as F0 9F 98 80. A surrogate without its partner is encoded by itself in the three-byte
// form.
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

// Turns UTF-8 of the given byte length into UTF-16, with no need for a terminating zero. Stray
// continuation bytes and a sequence cut off by the end are dropped byte by byte: E2 82 alone gives
// an empty string.
std::u16string Utf16(const char* text, int length)
{
    std::u16string out;
    for (int i = 0; i < length;)
    {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        // The number of bytes that follow the lead byte, or -1 for a byte that cannot start a
        // character. The next check lets single bytes through and refuses a sequence that would
        // read past length.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= length + (extra == 0 ? 1 : 0))
        {
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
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

// Expects the lock to be held. The first call does the work and later ones repeat its answer, so
// callers can use it as a cheap test. On success the display, the atoms and, where the desktop
// offers them, the input method and the XInput2 opcode are ready.
bool Open(X11State& state)
{
    if (state.tried)
        return state.display != nullptr;
    // Set before anything can fail, so that a missing display is tried and reported once instead
    // of at each call.
    state.tried = true;
    const char* name = getenv("DISPLAY");
    // The library is tested last: without a DISPLAY it is never loaded.
    if (!name || !*name || !Xlib())
        return false;
    // Has to come before the other Xlib calls, since it sets up the locks that the connection uses
    // when several threads pump.
    Xlib()->XInitThreads();
    state.display = Xlib()->XOpenDisplay(name);
    if (!state.display)
    {
        std::fprintf(stderr, "Could not open the X display %s; windows stay hidden\n", name);
        return false;
    }
    Xlib()->XSetErrorHandler(OnXError);
    Xlib()->XSetIOErrorHandler(OnXIOError);
    // Held keys repeat as presses only, so a key's previous state is known.
    Xlib()->XkbSetDetectableAutoRepeat(state.display, True, nullptr);
    state.deleteWindow = Xlib()->XInternAtom(state.display, "WM_DELETE_WINDOW", False);
    state.protocols = Xlib()->XInternAtom(state.display, "WM_PROTOCOLS", False);
    state.motifHints = Xlib()->XInternAtom(state.display, "_MOTIF_WM_HINTS", False);
    state.netWmName = Xlib()->XInternAtom(state.display, "_NET_WM_NAME", False);
    state.utf8String = Xlib()->XInternAtom(state.display, "UTF8_STRING", False);
    // The desktop's input method (XMODIFIERS), else Xlib's own, which composes dead keys.
    Xlib()->XSetLocaleModifiers("");
    state.inputMethod = Xlib()->XOpenIM(state.display, nullptr, nullptr, nullptr);
    if (!state.inputMethod)
    {
        Xlib()->XSetLocaleModifiers("@im=none");
        state.inputMethod = Xlib()->XOpenIM(state.display, nullptr, nullptr, nullptr);
    }
    int event = 0, error = 0, major = 2, minor = 0;
    state.xiOpcode = 0;
    // A non-zero xiOpcode is the switch for the whole file: raw events come from XInput2,
    // otherwise core pointer events replace them. XQueryExtension has already stored the opcode by
    // the time the client library or the version proves unusable, so it must go back to 0 here.
    if (Xlib()->XQueryExtension(state.display, "XInputExtension", &state.xiOpcode, &event, &error) &&
        (!Xi() || Xi()->XIQueryVersion(state.display, &major, &minor) != Success))
        state.xiOpcode = 0;
    return true;
}

// Pre-edit callbacks: the client data is the window handle; the state's lock is held (they run inside XFilterEvent).
int PreeditStart(XIC, XPointer data, XPointer)
{
    X11State& state = State();
    HWND window = reinterpret_cast<HWND>(data);
    auto found = state.imes.find(window);
    if (found != state.imes.end())
    {
        found->second.composing = true;
        found->second.composition.clear();
        found->second.spotWanted = true;
        // Posted, not sent, because the lock is held and the window procedure must not run inside
        // this callback.
        PostMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
    }
    return -1;  // no limit on the pre-edit's length
}

// Ends a composition that PreeditStart began. The composing test keeps a repeated call from
// posting a second end message. From here on PostKey takes committed text as typed characters.
int PreeditDone(XIC, XPointer data, XPointer)
{
    X11State& state = State();
    HWND window = reinterpret_cast<HWND>(data);
    auto found = state.imes.find(window);
    if (found != state.imes.end() && found->second.composing)
    {
        found->second.composing = false;
        found->second.composition.clear();
        PostMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
    return 0;
}

// Applies one edit to the pre-edit text: chg_length characters from chg_first are replaced by the
// new text. A callback with no text leaves inserted empty, so the same splice serves as a
// deletion. The window is told that the composition changed and reads it through ImeComposition.
int PreeditDraw(XIC, XPointer data, XPointer callData)
{
    X11State& state = State();
    HWND window = reinterpret_cast<HWND>(data);
    auto found = state.imes.find(window);
    auto* draw = reinterpret_cast<XIMPreeditDrawCallbackStruct*>(callData);
    if (found == state.imes.end() || !draw)
        return 0;
    std::u16string inserted;
    if (draw->text && !draw->text->encoding_is_wchar && draw->text->string.multi_byte)
    {
        // The input method writes in the locale's encoding; Xlib turns that into UTF-8.
        char* list[] = {draw->text->string.multi_byte};
        XTextProperty property{};
        // Negative results are failures, while a positive one counts characters that could not be
        // converted, so a partly converted text is still used. The property's buffer belongs to
        // the caller and is freed once copied.
        if (Xlib()->XmbTextListToTextProperty(state.display, list, 1, XUTF8StringStyle, &property) >= Success &&
            property.value)
        {
            inserted = Utf16(reinterpret_cast<const char*>(property.value), static_cast<int>(property.nitems));
            Xlib()->XFree(property.value);
        }
    }
    const std::u16string composition =
        x11::SplicePreedit(found->second.composition, draw->chg_first, draw->chg_length, inserted);
    found->second.composition = composition;
    found->second.spotWanted = true;
    PostMessageW(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    return 0;
}

// The callback style expects a caret handler beside the other three. The caret's position is not
// tracked, so there is nothing to update.
int PreeditCaret(XIC, XPointer, XPointer)
{
    return 0;
}

// Prefers the style in which the four callbacks above receive the pre-edit text, and falls back to
// the one without pre-edit feedback if the first is not offered or its creation fails. Returns
// null when neither works. ImeAttach owns the result and stores it in the window's record.
XIC CreateInputContext(X11State& state, HWND handle, ::Window window)
{
    if (!state.inputMethod)
        return nullptr;
    XIMStyles* styles = nullptr;
    // XGetIMValues returns null on success, otherwise the name of the argument it could not
    // supply.
    if (Xlib()->XGetIMValues(state.inputMethod, XNQueryInputStyle, &styles, nullptr) || !styles)
        return nullptr;
    bool callbacks = false, nothing = false;
    for (unsigned short i = 0; i < styles->count_styles; ++i)
    {
        const XIMStyle style = styles->supported_styles[i];
        callbacks |= style == (XIMPreeditCallbacks | XIMStatusNothing);
        nothing |= style == (XIMPreeditNothing | XIMStatusNothing);
    }
    Xlib()->XFree(styles);
    XIC context = nullptr;
    if (callbacks)
    {
        // The game shows the composition itself, so the input method draws nothing.
        XPointer data = reinterpret_cast<XPointer>(handle);
        // The nested list stores pointers to these four structures, so they have to stay in scope
        // until XCreateIC has read them. The client data is the window handle and not the record,
        // so a callback looks its record up afresh and copes with one that is gone.
        XICCallback start{data, PreeditStart};
        XICCallback done{data, PreeditDone};
        XICCallback draw{data, PreeditDraw};
        XICCallback caret{data, PreeditCaret};
        XVaNestedList preedit = Xlib()->XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDoneCallback, &done,
                                                    XNPreeditDrawCallback, &draw, XNPreeditCaretCallback, &caret,
                                                    nullptr);
        context = Xlib()->XCreateIC(state.inputMethod, XNInputStyle, XIMPreeditCallbacks | XIMStatusNothing,
                            XNClientWindow, window, XNFocusWindow, window, XNPreeditAttributes, preedit, nullptr);
        Xlib()->XFree(preedit);
    }
    if (!context && nothing)
        context = Xlib()->XCreateIC(state.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            window, XNFocusWindow, window, nullptr);
    if (context)
    {
        // The input method may want more events than the window asked for.
        long wanted = 0;
        // XSelectInput replaces this client's whole mask on the window. The current mask is read
        // and combined with the wanted events; selecting those alone would cut off the keyboard,
        // pointer and configure events chosen in CreateFor.
        XWindowAttributes attributes{};
        if (!Xlib()->XGetICValues(context, XNFilterEvents, &wanted, nullptr) &&
            Xlib()->XGetWindowAttributes(state.display, window, &attributes))
            Xlib()->XSelectInput(state.display, window, attributes.your_event_mask | wanted);
    }
    return context;
}

// Runs use on the window's input method record under the lock; otherwise answers absent.
template <class Result, class Use>
Result WithIme(HWND handle, Result absent, Use use)
{
    // use runs with the lock held, so it should stay short and never call a window procedure. The
    // result is returned by value, which copies strings such as the composition out before the
    // lock is released.
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto ime = state.imes.find(handle);
    return ime == state.imes.end() ? absent : use(ime->second);
}

// Brings the server's selection in line with rawMouse. Called with raw input off, it sends an
// empty mask, which cancels an earlier selection. Without a connection or XInput2 it does nothing,
// and CreateFor calls it again for the first window.
void SelectRawEvents(X11State& state)
{
    if (!state.display || !state.xiOpcode)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (state.rawMouse)
    {
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_RawButtonPress);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    // Selected on the root window because raw events are delivered there and not to ordinary
    // windows. That is why PumpEvents handles them before looking for a window handle.
    Xi()->XISelectEvents(state.display, DefaultRootWindow(state.display), &mask, 1);
    Xlib()->XFlush(state.display);
}

// The mode of the first axis, valuator 0, decides for the whole device. A device that cannot be
// queried is stored as relative too, so it is asked about once.
bool IsAbsoluteSource(X11State& state, int source)
{
    auto found = state.absoluteSources.find(source);
    if (found != state.absoluteSources.end())
        return found->second;
    bool absolute = false;
    int count = 0;
    if (XIDeviceInfo* info = Xi()->XIQueryDevice(state.display, source, &count))
    {
        for (int i = 0; i < info->num_classes; ++i)
            if (info->classes[i]->type == XIValuatorClass)
            {
                auto* valuator = reinterpret_cast<XIValuatorClassInfo*>(info->classes[i]);
                if (valuator->number == 0)
                    absolute = valuator->mode == XIModeAbsolute;
            }
        Xi()->XIFreeDeviceInfo(info);
    }
    state.absoluteSources[source] = absolute;
    return absolute;
}

// Expects buttons 4 to 7, which X uses for wheel up, down, left and right. Up and right count as
// positive notches. Button 5 gives -120, stored in the unsigned field as 0xFF88, and the reader
// has to take it back as a signed 16-bit number.
RAWMOUSE WheelRecord(unsigned button)
{
    RAWMOUSE mouse{};
    const bool horizontal = button == 6 || button == 7;
    mouse.usButtonFlags = horizontal ? RI_MOUSE_HWHEEL : RI_MOUSE_WHEEL;
    const int notch = (button == 4 || button == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
    mouse.usButtonData = static_cast<USHORT>(static_cast<short>(notch));
    return mouse;
}

// The caller must have fetched the cookie's data and frees it afterwards. Button presses yield
// records for the wheel alone, motion yields one record with both axes, and other event types are
// ignored.
void DispatchRaw(X11State& state, XGenericEventCookie& cookie)
{
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (cookie.evtype == XI_RawButtonPress)
    {
        if (raw->detail >= 4 && raw->detail <= 7)
            PostRawMouseInput(WheelRecord(static_cast<unsigned>(raw->detail)));
        return;
    }
    if (cookie.evtype != XI_RawMotion)
        return;
    double values[2] = {0, 0};
    bool present[2] = {false, false};
    // raw_values is packed: it has one entry for each bit set in the mask, not one for each axis.
    // The pointer therefore advances past set bits above 1 as well, and stays put on clear ones.
    // With bits 1 and 3 set, the first entry is the y axis and the second a scroll value.
    const double* value = raw->raw_values;
    for (int bit = 0; bit < raw->valuators.mask_len * 8; ++bit)
    {
        if (!XIMaskIsSet(raw->valuators.mask, bit))
            continue;
        if (bit < 2)
        {
            values[bit] = *value;
            present[bit] = true;
        }
        ++value;
    }
    if (!present[0] && !present[1])
        return;  // scrolling valuators only
    RAWMOUSE mouse{};
    if (IsAbsoluteSource(state, raw->sourceid))
    {
        // A tablet or a synthetic pointer: screen positions, as the desktop scales them to 0-65535.
        const Screen* screen = DefaultScreenOfDisplay(state.display);
        mouse.usFlags = MOUSE_MOVE_ABSOLUTE;
        mouse.lLastX = static_cast<LONG>(values[0] * 65535.0 / std::max(1, WidthOfScreen(screen) - 1));
        mouse.lLastY = static_cast<LONG>(values[1] * 65535.0 / std::max(1, HeightOfScreen(screen) - 1));
    }
    else
    {
        mouse.lLastX = static_cast<LONG>(values[0]);
        mouse.lLastY = static_cast<LONG>(values[1]);
    }
    PostRawMouseInput(mouse);
}

// Without XInput2 the core pointer stands in: its motion, relative to the last one, and its wheel buttons.
void CoreRawMotion(X11State& state, int rootX, int rootY)
{
    if (!state.rawMouse || state.xiOpcode)
        return;
    // After a motion at 100,50, one at 103,48 posts the movement 3,-2. The first motion after raw
    // input is switched on just sets the base, and a repeated position posts nothing.
    if (state.haveCorePoint && (rootX != state.corePoint[0] || rootY != state.corePoint[1]))
    {
        RAWMOUSE mouse{};
        mouse.lLastX = rootX - state.corePoint[0];
        mouse.lLastY = rootY - state.corePoint[1];
        PostRawMouseInput(mouse);
    }
    state.haveCorePoint = true;
    state.corePoint[0] = rootX;
    state.corePoint[1] = rootY;
}

void WriteDecorationHints(X11State& state, ::Window window, bool decorated)
{
    // For a property of format 32, Xlib reads an array of long, even where long is 64 bits wide.
    // The fields must stay long-sized and in this order, and the element count of 5 passed below
    // has to match them.
    struct
    {
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } motif = {2, 0, decorated ? 1ul : 0ul, 0, 0};
    Xlib()->XChangeProperty(state.display, window, state.motifHints, state.motifHints, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&motif), 5);
}

void ApplyStyleHints(X11State& state, ::Window window, const RECT& rect, DWORD style)
{
    // A window without a caption (full screen, borderless) asks for no decorations.
    WriteDecorationHints(state, window, (style & WS_CAPTION) == WS_CAPTION);
    // With no sizing frame, equal minimum and maximum sizes fix the window: an 800 by 600
    // rectangle sets both to 800 by 600. Move recognises a fixed window by the PMaxSize flag set
    // here and moves the limits along with it.
    XSizeHints* hints = Xlib()->XAllocSizeHints();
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
    Xlib()->XSetWMNormalHints(state.display, window, hints);
    Xlib()->XFree(hints);
}

// Upper and lower case letters share one code, as Windows keys do, and the left and right
// modifiers fall together. Symbols not listed take the low four bits of the keycode, so keycode 94
// (0x5E) becomes 0xEE.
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

// Tells apart keys that share a virtual key code, such as the main and keypad Enter or the two
// Control keys. The answer goes into bit 24 of the key message's lParam.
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

// X counts the middle button as 2 and the right one as 3, so the masks do not follow the Windows
// order of left, right, middle.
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

// Coordinates can be negative when the pointer is left of or above the window, so each is narrowed
// to a signed 16-bit value and then packed. Point(-5, 10) gives 0x000AFFFB, and the reader has to
// sign-extend both halves.
LPARAM Point(int x, int y)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

// Turns one X key event into a Windows key message. Text the key produced is not sent along: it
// waits in typed under a stamp that travels as the message's time, until Translate posts it as
// characters. Text committed during a composition goes to the window's result instead, with no key
// message.
void PostKey(X11State& state, HWND window, XKeyEvent& event, bool down)
{
    char text[64] = {};
    KeySym symbol = 0;
    int length = 0;
    auto ime = state.imes.find(window);
    std::u16string typedText;
    // Lookup through an input context is defined for presses alone, so releases take the plain
    // path below, which still supplies the symbol.
    if (down && ime != state.imes.end() && ime->second.context)
    {
        // The input method's lookup: the text it commits for this key, if any.
        Status status = 0;
        length = Xlib()->Xutf8LookupString(ime->second.context, &event, text, sizeof(text) - 1, &symbol, &status);
        std::string committed;
        if (status == XBufferOverflow)
        {
            // On overflow the first call returned the length needed and wrote no text, so the
            // lookup is repeated with a buffer of that size. The extra byte makes up for the one
            // subtracted in the call.
            committed.resize(static_cast<size_t>(length) + 1);
            length = Xlib()->Xutf8LookupString(ime->second.context, &event, committed.data(),
                                       static_cast<int>(committed.size()) - 1, &symbol, &status);
        }
        else
            committed.assign(text, static_cast<size_t>(std::max(0, length)));
        // The status says which outputs are valid. Text counts just for XLookupChars and
        // XLookupBoth, the symbol just for XLookupKeySym and XLookupBoth; the other one is cleared
        // so that a leftover value is not used.
        if (status != XLookupChars && status != XLookupBoth)
            length = 0;
        if (status != XLookupKeySym && status != XLookupBoth)
            symbol = 0;
        if (length > 0)
            typedText = Utf16(committed.data(), length);
        // Text committed from a composition is its result, not a typed key.
        // Two commits can arrive before the window reads the first: the
        // result gathers them in order and a read takes it all, so the later
        // messages find it empty instead of the same text again.
        if (!typedText.empty() && ime->second.composing)
        {
            // Returning here also leaves pressedKeys alone, because the event stands for the input
            // method's text and not for a key going down.
            ime->second.result += typedText;
            PostMessageW(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
            return;
        }
    }
    else
    {
        length = Xlib()->XLookupString(&event, text, sizeof(text), &symbol, nullptr);
        if (down && length > 0)
            typedText = Utf16(text, length);
    }
    // Shift+Tab is the back-tab key, which X gives no text; a desktop types a Tab for it.
    // (Assigned as one unit: g++ 12 at -O2 warns of an overlapping copy inside
    // the assignment of a one-character literal, -Wrestrict, which cannot happen.)
    if (down && typedText.empty() && symbol == XK_ISO_Left_Tab)
        typedText.assign(1, u'\t');
    const WPARAM key = VirtualKey(symbol, event.keycode);
    // X reports the modifiers as they were before the event. Alt's own press therefore lacks
    // Mod1Mask and needs the second test, while its release still carries the mask.
    const bool alt = (event.state & Mod1Mask) != 0 || (down && key == VK_MENU);
    // Must be read before the set is updated. Held keys send repeated presses with no release
    // between them, so a keycode already in the set marks a repeat and sets bit 30.
    const bool wasDown = state.pressedKeys.count(event.keycode) != 0;
    if (down)
        state.pressedKeys.insert(event.keycode);
    else
        state.pressedKeys.erase(event.keycode);
    // A repeat count of 1 in the low word and the scan code in bits 16 to 23. X keycodes start at
    // 8, hence the subtraction: keycode 38 becomes 30 (0x1E), so a first press gives 0x001E0001
    // and its release 0xC01E0001.
    DWORD bits = 1 | ((event.keycode - 8) & 0xFF) << 16;
    if (IsExtended(symbol)) bits |= 1u << 24;
    if (alt) bits |= 1u << 29;
    if (!down || wasDown) bits |= 1u << 30;
    if (!down) bits |= 1u << 31;
    // Alt turns key messages into system ones, as with F10 (Alt+Enter, Alt+F4 come this way).
    const bool system = alt || key == VK_F1 + 9;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    const LPARAM lParam = static_cast<LPARAM>(bits);
    if (down && !typedText.empty())
    {
        // The map is ordered by stamp, so its first entry is the oldest. When the 65th text is
        // waiting, the first one is dropped, and Translate then finds nothing for that message.
        const DWORD stamp = state.nextKeyStamp++;
        state.typed[stamp] = typedText;
        // The oldest texts go when TranslateMessage is never called.
        while (state.typed.size() > 64)
            state.typed.erase(state.typed.begin());
        PostMessageWithTime(window, message, key, lParam, stamp);
        return;
    }
    PostMessageWithTime(window, message, key, lParam, 0);
}

// The server's time stamps, so that a busy player still counts the user's own pace.
bool IsDoubleClick(X11State& state, HWND window, const XButtonEvent& button)
{
    // Expects presses alone and changes lastPress at each call. The time difference is cut to 32
    // bits because Time can be 64 bits wide: a press at 0xFFFFFF00 followed by one at 0x64 is
    // 0x164, or 356 ms, apart.
    X11State::Press& last = state.lastPress;
    const int distance = GetDoubleClickDistance();
    // The server's clock is 32 bits of milliseconds and wraps after 49 days; the difference in 32 bits still holds.
    const bool isDouble = state.doubleClicks.count(window) && last.window == window && last.button == button.button &&
                          uint32_t(button.time - last.time) <= GetDoubleClickTime() &&
                          std::abs(button.x - last.x) <= distance && std::abs(button.y - last.y) <= distance;
    // A double click ends the pair: the next press starts a new one.
    last = isDouble ? X11State::Press() : X11State::Press{window, button.button, button.time, button.x, button.y};
    return isDouble;
}

// Called with the lock held. Events for windows not in handles are dropped, which covers those
// still queued for a window already destroyed. Input becomes posted messages, while new rectangles
// and focus changes call the window layer directly with the lock released.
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
        Xlib()->XTranslateCoordinates(state.display, event.xconfigure.window, DefaultRootWindow(state.display), 0, 0, &x,
                              &y, &child);
        const RECT rect{x, y, x + event.xconfigure.width, y + event.xconfigure.height};
        // The call may run window code that needs the lock, on this or another thread. The handle
        // was copied out beforehand, since map iterators may not survive the gap; after locking
        // again the case ends without touching them.
        state.lock.unlock();
        ApplyWindowRectFromServer(window, rect);
        state.lock.lock();
        break;
    }
    case FocusIn:
    case FocusOut:
    {
        // The input context is told about the focus first, while the lock still protects the
        // record. The iterator's scope ends before the lock is released.
        auto ime = state.imes.find(window);
        if (ime != state.imes.end() && ime->second.context)
        {
            if (event.type == FocusIn)
                Xlib()->XSetICFocus(ime->second.context);
            else
                Xlib()->XUnsetICFocus(ime->second.context);
        }
    }
        state.lock.unlock();
        ApplyFocusFromServer(window, event.type == FocusIn);
        state.lock.lock();
        break;
    case Expose:
        // Expose events come in series, and count says how many follow. Waiting for the last one
        // invalidates the window once instead of once per uncovered strip.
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
        // A wheel notch arrives as a press and a release, of which the press alone counts.
        // WM_MOUSEWHEEL takes screen coordinates, unlike the button messages below, so the root
        // position is used.
        if (button.button == Button4 || button.button == Button5)
        {
            // With XInput2 present DispatchRaw posts the wheel's raw record. Posting here too
            // would count each notch twice.
            if (down && state.rawMouse && !state.xiOpcode)
                PostRawMouseInput(WheelRecord(button.button));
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
        // Asked last, so that releases and buttons without a message do not overwrite the
        // remembered press.
        if (message && down && IsDoubleClick(state, window, button))
            message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK
                    : message == WM_MBUTTONDOWN ? WM_MBUTTONDBLCLK : WM_RBUTTONDBLCLK;
        if (message)
            PostMessageW(window, message, MouseKeys(button.state), Point(button.x, button.y));
        break;
    }
    case LeaveNotify:
        // Grabbing and releasing the pointer, as ConfinePointer does, also produces leave events,
        // but with other modes; the pointer has not left the window then.
        if (event.xcrossing.mode == NotifyNormal)
            PostMessageW(window, WM_MOUSELEAVE, 0, 0);
        break;
    case MotionNotify:
        CoreRawMotion(state, event.xmotion.x_root, event.xmotion.y_root);
        PostMessageW(window, WM_MOUSEMOVE, MouseKeys(event.xmotion.state), Point(event.xmotion.x, event.xmotion.y));
        break;
    default: break;
    }
}

// The cursor is made on first use and shared by the windows until the connection closes. The empty
// bitmap also serves as the mask, so no pixel is drawn, and it can be freed once the cursor
// exists.
Cursor BlankCursor(X11State& state)
{
    if (state.blankCursor == None)
    {
        // An empty bitmap is the standard invisible cursor.
        static const char empty[8] = {};
        ::Window root = DefaultRootWindow(state.display);
        Pixmap bitmap = Xlib()->XCreateBitmapFromData(state.display, root, empty, 8, 8);
        XColor black{};
        state.blankCursor = Xlib()->XCreatePixmapCursor(state.display, bitmap, bitmap, &black, &black, 0, 0);
        Xlib()->XFreePixmap(state.display, bitmap);
    }
    return state.blankCursor;
}

// Builds the cursor when a window first needs it and keeps it in pointerCursor. None means no
// image was chosen or it could not be made, and ApplyPointer then falls back to the desktop's
// pointer.
Cursor ImageCursor(X11State& state)
{
    if (state.pointerCursor != None || state.pointerPixels.empty() || !Xcursor())
        return state.pointerCursor;
    XcursorImage* image = Xcursor()->XcursorImageCreate(state.pointerWidth, state.pointerHeight);
    if (!image)
        return None;
    image->xhot = static_cast<XcursorDim>(state.pointerHotX);
    image->yhot = static_cast<XcursorDim>(state.pointerHotY);
    // The server blends with premultiplied colours; the pixels come straight.
    for (size_t i = 0; i < state.pointerPixels.size(); ++i)
    {
        // Each colour is scaled by the alpha: 0x80FF0000, a half-transparent red, becomes
        // 0x80800000.
        const uint32_t p = state.pointerPixels[i];
        const uint32_t a = p >> 24;
        const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
        image->pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    state.pointerCursor = Xcursor()->XcursorImageLoadCursor(state.display, image);
    Xcursor()->XcursorImageDestroy(image);
    return state.pointerCursor;
}

// Hidden or blank wins over an image, and an image over the default. X keeps the cursor per
// window, so a change has to be applied to each of them; with none defined, the window shows its
// parent's.
void ApplyPointer(X11State& state, ::Window window)
{
    if (state.pointerHidden || state.pointerBlank)
        Xlib()->XDefineCursor(state.display, window, BlankCursor(state));
    else if (const Cursor cursor = ImageCursor(state))
        Xlib()->XDefineCursor(state.display, window, cursor);
    else
        Xlib()->XUndefineCursor(state.display, window);
}
} // namespace

namespace x11
{
// Not a mere query: the first call opens the connection.
bool Available()
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    return Open(state);
}

// Creates the X window without showing it; Show maps it later. A handle that already has a window
// succeeds at once and keeps its present title, style and rectangle. Returns false when there is
// no display, and the window then has no X counterpart.
bool CreateFor(HWND handle, const RECT& rect, const std::u16string& title, DWORD style, bool doubleClicks)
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
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
    const unsigned width = static_cast<unsigned>(std::max<LONG>(1, rect.right - rect.left));
    const unsigned height = static_cast<unsigned>(std::max<LONG>(1, rect.bottom - rect.top));
    ::Window window = Xlib()->XCreateWindow(display, RootWindow(display, screen), rect.left, rect.top, width, height, 0,
                                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                    &attributes);
    // Without this the window manager's close button would cut the client off instead of sending
    // the message that Dispatch turns into WM_CLOSE.
    Xlib()->XSetWMProtocols(display, window, &state.deleteWindow, 1);
    ApplyStyleHints(state, window, rect, style);
    state.decorated[handle] = (style & WS_CAPTION) == WS_CAPTION;
    if (doubleClicks)
        state.doubleClicks.insert(handle);
    // Registered before SetTitle below, which finds the X window through this map and would
    // otherwise do nothing.
    state.windows[handle] = window;
    state.handles[window] = handle;
    state.windowCount++;
    ApplyPointer(state, window);
    // The raw selection belongs to the connection, so it is made once, when the first window
    // comes. This also restores it after the connection was closed and opened again.
    if (state.windows.size() == 1)
        SelectRawEvents(state);
    SetTitle(handle, title);
    Xlib()->XFlush(display);
    return true;
}

void ShowPointer(bool visible)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.pointerHidden = !visible;
    if (!state.display)
        return;
    for (const auto& entry : state.windows)
        ApplyPointer(state, entry.second);
    Xlib()->XFlush(state.display);
}

// Takes rows of 32-bit pixels with alpha in the top byte and copies them, so the caller keeps its
// buffer. No pixels or an empty size means the desktop's arrow. The hot spot is held inside the
// image: 40 on a 32-pixel width becomes 31.
void SetPointerImage(const uint32_t* pixels, int width, int height, int hotX, int hotY, bool blank)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.pointerBlank = blank;
    if (pixels && width > 0 && height > 0)
    {
        state.pointerPixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
        state.pointerWidth = width;
        state.pointerHeight = height;
        state.pointerHotX = std::clamp(hotX, 0, width - 1);
        state.pointerHotY = std::clamp(hotY, 0, height - 1);
    }
    else
        state.pointerPixels.clear();
    if (!state.display)
        return;
    if (state.pointerCursor != None)
    {
        // Windows that show it keep their own reference on the server.
        Xlib()->XFreeCursor(state.display, state.pointerCursor);
        // Cleared before the loop below, where ImageCursor builds a cursor from the new pixels.
        // With the old id left in place it would return the freed cursor.
        state.pointerCursor = None;
    }
    for (const auto& entry : state.windows)
        ApplyPointer(state, entry.second);
    Xlib()->XFlush(state.display);
}

// Replaces length characters from first with the inserted text. Replacing one character at 1 of
// "abc" with "XY" gives "aXYc". Out-of-range values are brought into range: first 5 on the same
// text appends at the end.
std::u16string SplicePreedit(const std::u16string& current, int first, int length, const std::u16string& inserted)
{
    // Positions count characters, so the text is edited as UTF-32.
    auto decode = [](const std::u16string& units) {
        std::u32string text;
        for (size_t i = 0; i < units.size(); ++i)
        {
            char32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            text += c;
        }
        return text;
    };
    std::u32string text = decode(current);
    // The position is limited first, so the subtraction in the next line cannot go below zero.
    const size_t at = std::min<size_t>(static_cast<size_t>(std::max(0, first)), text.size());
    const size_t count = std::min<size_t>(static_cast<size_t>(std::max(0, length)), text.size() - at);
    text.replace(at, count, decode(inserted));
    std::u16string out;
    for (char32_t c : text)
    {
        if (c >= 0x10000)
        {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            out += static_cast<char16_t>(c);
    }
    return out;
}

// Attaching twice or detaching a window that has no record is harmless and returns true. Attaching
// fails when the window has no X window yet or no input method opened. Detaching drops the
// composition and any unread result with the record.
bool ImeAttach(HWND handle, bool attach)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto window = state.windows.find(handle);
    if (window == state.windows.end() || !state.inputMethod)
        return false;
    auto ime = state.imes.find(handle);
    if (!attach)
    {
        if (ime != state.imes.end())
        {
            if (ime->second.context)
                Xlib()->XDestroyIC(ime->second.context);
            state.imes.erase(ime);
        }
        return true;
    }
    if (ime != state.imes.end())
        return ime->second.context != nullptr;
    // The record is in the map before its context exists, so callbacks that run during creation
    // find it. Map entries do not move, which keeps the reference valid until the erase below.
    X11State::Ime& record = state.imes[handle];
    record.context = CreateInputContext(state, handle, window->second);
    if (!record.context)
    {
        state.imes.erase(handle);
        return false;
    }
    Xlib()->XSetICFocus(record.context);
    return true;
}

bool ImeHasContext(HWND handle)
{
    return WithIme(handle, false, [](X11State::Ime&) { return true; });
}

std::u16string ImeComposition(HWND handle)
{
    return WithIme(handle, std::u16string(), [](X11State::Ime& ime) { return ime.composition; });
}

// Leaves the text in place; ImeTakeResult removes it. Keeping the two apart lets a caller ask for
// the length first and the text afterwards.
std::u16string ImeResult(HWND handle)
{
    return WithIme(handle, std::u16string(), [](X11State::Ime& ime) { return ime.result; });
}

// Removes the given number of UTF-16 units from the front, so text committed since the read stays.
// Taking 3 of 5 units leaves the last 2; a larger number than is there empties the result.
void ImeTakeResult(HWND handle, size_t units)
{
    WithIme(handle, false, [units](X11State::Ime& ime) {
        ime.result.erase(0, std::min(units, ime.result.size()));
        return true;
    });
}

bool ImeComposing(HWND handle)
{
    return WithIme(handle, false, [](X11State::Ime& ime) { return ime.composing; });
}

void ImeSetOpen(HWND handle, bool open)
{
    WithIme(handle, false, [open](X11State::Ime& ime) {
        ime.open = open;
        // XmbResetIC discards the composition in progress and returns its text, which the caller
        // has to free. It is not wanted here.
        if (!open && ime.context)
            Xlib()->XFree(Xlib()->XmbResetIC(ime.context));
        return true;
    });
}

bool ImeIsOpen(HWND handle)
{
    return WithIme(handle, false, [](X11State::Ime& ime) { return ime.open; });
}

// Clears both sides, the text kept here and the input method's own pre-edit, so that the old
// composition cannot come back with the next edit.
void ImeClear(HWND handle)
{
    WithIme(handle, false, [](X11State::Ime& ime) {
        ime.composition.clear();
        ime.result.clear();
        if (ime.context)
            Xlib()->XFree(Xlib()->XmbResetIC(ime.context));
        return true;
    });
}

void SelectRawMouse(bool on)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.rawMouse = on;
    // The pointer may have moved a long way while raw input was off. Forgetting the old position
    // keeps that distance out of the first record.
    state.haveCorePoint = false;
    SelectRawEvents(state);
}

// Opens the connection if need be, since the size comes from the desktop's settings. 32 is the
// answer whenever the display, the library or a positive size is missing.
int CursorSize()
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!Open(state) || !Xcursor())
        return 32;
    const int size = Xcursor()->XcursorGetDefaultSize(state.display);
    return size > 0 ? size : 32;
}

void WarpPointer(int x, int y)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.display)
        return;
    // With no source window and the root as destination, x and y are an absolute screen position.
    Xlib()->XWarpPointer(state.display, None, DefaultRootWindow(state.display), 0, 0, 0, 0, x, y);
    Xlib()->XFlush(state.display);
}

// On false the output is left unwritten, so the caller needs its own fallback.
bool QueryPointer(POINT* root)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.display || state.windows.empty())
        return false;
    ::Window rootWindow = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (!Xlib()->XQueryPointer(state.display, DefaultRootWindow(state.display), &rootWindow, &child, &rootX, &rootY,
                               &windowX, &windowY, &mask))
        return false;  // the pointer is on another screen
    *root = POINT{rootX, rootY};
    return true;
}

// There are two kinds of null. With found false there are no X windows to ask about; with found
// true the point was looked up and none of these windows is there.
HWND WindowAt(POINT root, bool* found)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    *found = state.display && !state.windows.empty();
    if (!*found)
        return nullptr;
    // Down the stack of windows under the point: a window manager puts ours inside frames of its own.
    const ::Window rootWindow = DefaultRootWindow(state.display);
    ::Window at = rootWindow;
    // Each step asks which child of the current window holds the point. Under a window manager the
    // path is often root, frame, then ours, which takes two steps or a few more. The limit bounds
    // the server round trips.
    for (int depth = 0; depth < 16; ++depth)
    {
        int x = 0, y = 0;
        ::Window child = 0;
        if (!Xlib()->XTranslateCoordinates(state.display, rootWindow, at, root.x, root.y, &x, &y, &child) || !child)
            return nullptr;
        const auto handle = state.handles.find(child);
        if (handle != state.handles.end())
            return handle->second;
        at = child;
    }
    return nullptr;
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
        Xlib()->XGrabPointer(state.display, window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
    }
    else
        Xlib()->XUngrabPointer(state.display, CurrentTime);
    Xlib()->XFlush(state.display);
}

// Takes no lock, so it can be polled often. The count may change right after it is read, and the
// functions that use windows check again under the lock.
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

// 0 is X's None and never names a window.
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
        Xlib()->XMapRaised(state.display, found->second);
    else
        Xlib()->XUnmapWindow(state.display, found->second);
    Xlib()->XFlush(state.display);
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
    Xlib()->XGetWindowAttributes(state.display, found->second, &current);
    XSizeHints* hints = Xlib()->XAllocSizeHints();
    long supplied = 0;
    // XAllocSizeHints returns zeroed memory, so flags reads as 0 if the window has no hints.
    Xlib()->XGetWMNormalHints(state.display, found->second, hints, &supplied);
    if (hints->flags & PMaxSize)
    {
        // A fixed-size window's limits have to change before the resize request: a window manager
        // that still saw 800 by 600 as the maximum could refuse 1280 by 720.
        hints->min_width = hints->max_width = static_cast<int>(width);
        hints->min_height = hints->max_height = static_cast<int>(height);
        Xlib()->XSetWMNormalHints(state.display, found->second, hints);
    }
    Xlib()->XFree(hints);
    Xlib()->XMoveResizeWindow(state.display, found->second, rect.left, rect.top, width, height);
    // Synced, not flushed: the GL layer asks the drawable's size on a connection
    // of its own, which must already see the new size when the next frame starts.
    Xlib()->XSync(state.display, False);
}

bool GetDecorated(HWND handle, bool* decorated)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.decorated.find(handle);
    if (found == state.decorated.end() || !state.windows.count(handle))
        return false;
    *decorated = found->second;
    return true;
}

void SetDecorated(HWND handle, bool decorated)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    WriteDecorationHints(state, found->second, decorated);
    state.decorated[handle] = decorated;
    Xlib()->XFlush(state.display);
}

void SetTitle(HWND handle, const std::u16string& title)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    const std::string text = Utf8(title);
    // The title is stored twice: the classic name for simple window managers, and the _NET_WM_NAME
    // property, marked as UTF-8, which modern desktops prefer. The property's length leaves out
    // the terminating zero.
    Xlib()->XStoreName(state.display, found->second, text.c_str());
    Xlib()->XChangeProperty(state.display, found->second, state.netWmName, state.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    Xlib()->XFlush(state.display);
}

// Removes the window from the shared maps as well as from the server. The handles entry goes
// first, so events still queued for the window find no owner in Dispatch. Destroying the last
// window also closes the connection.
void Destroy(HWND handle)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    auto found = state.windows.find(handle);
    if (found == state.windows.end())
        return;
    state.handles.erase(found->second);
    // The context names this window, so it is destroyed before the window is. As each window takes
    // its own context along, none is left when the input method is closed below.
    auto ime = state.imes.find(handle);
    if (ime != state.imes.end())
    {
        if (ime->second.context)
            Xlib()->XDestroyIC(ime->second.context);
        state.imes.erase(ime);
    }
    Xlib()->XDestroyWindow(state.display, found->second);
    state.decorated.erase(found->first);
    state.doubleClicks.erase(found->first);
    if (state.lastPress.window == handle)
        state.lastPress = X11State::Press();
    // Comes after the lines above because they still read the handle and the X window through this
    // iterator.
    state.windows.erase(found);
    state.windowCount--;
    Xlib()->XFlush(state.display);
    // The connection lives as long as real windows do; the next window opens it again.
    if (state.windows.empty())
    {
        // Cursors go with the connection; the pointer's pixels stay for the next one.
        if (state.inputMethod)
            Xlib()->XCloseIM(state.inputMethod);
        // The input method uses the connection, so it has been closed before XCloseDisplay.
        state.inputMethod = nullptr;
        Xlib()->XCloseDisplay(state.display);
        state.pointerCursor = state.blankCursor = None;
        state.absoluteSources.clear();
        state.haveCorePoint = false;
        state.display = nullptr;
        // Lets Open try again for the next window. The texts and held keys cleared below came from
        // the closed connection; a key released after this would never be reported.
        state.tried = false;
        state.typed.clear();
        state.pressedKeys.clear();
    }
}

namespace
{
// Expects the lock and an open display, and runs until no event is waiting. Order matters: raw
// events have no window and are taken out first, then the input method gets its turn, and what it
// leaves goes to Dispatch. The pre-edit callbacks run inside that second step.
void PumpEvents(X11State& state)
{
    while (Xlib()->XPending(state.display) > 0)
    {
        XEvent event;
        Xlib()->XNextEvent(state.display, &event);
        if (event.type == GenericEvent && state.xiOpcode && event.xcookie.extension == state.xiOpcode)
        {
            // A generic event carries its data separately. It has to be fetched before use and
            // freed after each successful fetch.
            if (Xlib()->XGetEventData(state.display, &event.xcookie))
            {
                DispatchRaw(state, event.xcookie);
                Xlib()->XFreeEventData(state.display, &event.xcookie);
            }
            continue;
        }
        // The input method takes the keys it composes with.
        if (state.inputMethod && Xlib()->XFilterEvent(&event, None))
            continue;
        Dispatch(state, event);
    }
}

// Asks the window where its composition is, as a desktop's input method
// does (IMR_QUERYCHARPOSITION, screen coordinates), and hands that to the X
// input method as its spot, where its candidate list opens. Runs without
// the lock: the window procedure answers.
void PlaceCandidates(HWND window)
{
    IMECHARPOSITION position{};
    position.dwSize = sizeof(position);
    RECT rect{};
    if (!SendMessageW(window, WM_IME_REQUEST, IMR_QUERYCHARPOSITION, reinterpret_cast<LPARAM>(&position)) ||
        !GetWindowRect(window, &rect))
        return;
    // XPoint has 16-bit fields, so values are limited before narrowing instead of wrapping round.
    // The spot is relative to the window: 500,400 on screen in a window at 100,80 gives 400,320.
    const auto coordinate = [](LONG value) { return static_cast<short>(std::clamp<LONG>(value, -32768, 32767)); };
    XPoint spot{coordinate(position.pt.x - rect.left), coordinate(position.pt.y - rect.top)};
    // The window's record is looked up again, because its procedure ran without the lock and may
    // have detached the input method.
    WithIme(window, false, [&spot](X11State::Ime& ime) {
        if (!ime.context)
            return false;
        XVaNestedList preedit = Xlib()->XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
        Xlib()->XSetICValues(ime.context, XNPreeditAttributes, preedit, nullptr);
        Xlib()->XFree(preedit);
        return true;
    });
}
} // namespace

// Reads events under the lock, then talks to window procedures without it. Windows that need their
// candidate position asked are gathered first, since a procedure may change imes while it answers.
void Pump()
{
    X11State& state = State();
    std::unique_lock<std::recursive_mutex> guard(state.lock);
    if (!state.display || state.windows.empty())
        return;
    PumpEvents(state);
    // Only the window's own thread asks it: another would wait on it.
    std::vector<HWND> placing;
    for (auto& [window, ime] : state.imes)
        if (ime.spotWanted && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        {
            // Cleared just for this thread's windows; another thread's window keeps the flag until
            // that thread pumps.
            ime.spotWanted = false;
            placing.push_back(window);
        }
    guard.unlock();
    for (HWND window : placing)
        PlaceCandidates(window);
}

// Waits up to timeoutMs for something to arrive, without handling it; Pump does that. False means
// the time ran out, the wait was interrupted or there is no window to wait for.
bool WaitForEvents(int timeoutMs)
{
    X11State& state = State();
    int fd;
    {
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        if (!state.display || state.windows.empty())
            return false;
        // Xlib may already have read events from the socket into its own queue. Polling the socket
        // alone would then sleep while they wait.
        if (Xlib()->XPending(state.display) > 0)
            return true;
        fd = ConnectionNumber(state.display);
    }
    // The lock is free by now, so other threads can go on using the connection during the wait.
    pollfd readable{fd, POLLIN, 0};
    return poll(&readable, 1, timeoutMs) > 0;
}

// Posts the characters belonging to a key press and returns whether there were any. The time field
// must still hold the stamp PostKey gave it. The text is removed when taken, so a second call for
// the same message posts nothing.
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
    // One message goes out per UTF-16 unit, so a character outside the basic plane arrives as two.
    // Their stamp of 0 keeps them from being matched with a stored text.
    for (char16_t c : text)
        PostMessageWithTime(message.hwnd, charMessage, c, message.lParam, 0);
    return true;
}
WPARAM VirtualKeyOf(unsigned long keySymbol, unsigned keycode)
{
    return VirtualKey(static_cast<KeySym>(keySymbol), keycode);
}

// Builds the same layout as PostKey, without the Alt and repeat state that come from live events.
// A release sets bits 30 and 31 together: XK_a with keycode 38 gives 0x001E0001 down and
// 0xC01E0001 up.
LPARAM KeyBitsOf(unsigned long keySymbol, unsigned keycode, bool down)
{
    DWORD bits = 1 | ((keycode - 8) & 0xFF) << 16;
    if (IsExtended(static_cast<KeySym>(keySymbol)))
        bits |= 1u << 24;
    if (!down)
        bits |= 3u << 30;
    return static_cast<LPARAM>(bits);
}

// Asks the server for the keys held at this moment, so the answer can be ahead of messages still
// in the queue. It works without a window, opening the connection if needed. Codes other than
// Shift, Control and Alt give false.
bool IsModifierHeld(WPARAM virtualKey)
{
    X11State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!Open(state))
        return false;
    KeySym symbols[2] = {0, 0};
    if (virtualKey == VK_SHIFT)
        symbols[0] = XK_Shift_L, symbols[1] = XK_Shift_R;
    else if (virtualKey == VK_CONTROL)
        symbols[0] = XK_Control_L, symbols[1] = XK_Control_R;
    else if (virtualKey == VK_MENU)
        symbols[0] = XK_Alt_L, symbols[1] = XK_Alt_R;
    else
        return false;
    char keys[32] = {};
    Xlib()->XQueryKeymap(state.display, keys);
    for (KeySym symbol : symbols)
    {
        const KeyCode code = Xlib()->XKeysymToKeycode(state.display, symbol);
        // The keymap has one bit per keycode: keycode 50 is bit 2 of byte 6. A code of 0 means the
        // symbol is on no key of this layout.
        if (code && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}
} // namespace x11
