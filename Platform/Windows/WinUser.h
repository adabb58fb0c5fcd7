#pragma once
// The slice of the Windows user interface API the engine calls: window
// classes, windows, the per-thread message queues, and the clipboard.
//
// Each window is a record with the state Windows keeps for it (class, procedure, style, parent, text,
// rectangle, visibility, minimised and maximised state, window data), and the
// calls send it the messages Windows sends for the same change, in the same
// order, through its window procedure. There is no frame: a window's client
// area is its whole rectangle. When DISPLAY names an X server, a top-level
// window also becomes a real X window the first time it is shown (batch
// mode's hidden window never is): its position, size, title and visibility
// follow the record, its style becomes window-manager hints, and its events
// arrive as the messages Windows sends (WM_CLOSE, WM_SIZE and WM_MOVE, WM_ACTIVATE,
// WM_PAINT, keys, buttons, the wheel, motion). An X error is logged, never fatal.
// Windows, classes and queues behave as follows:
//
// - A window belongs to the thread that created it; posted messages go to that
//   thread's queue, and a message sent from another thread waits until the
//   owner takes messages (PeekMessageW, GetMessageW), which runs it first.
// - GetMessageW and PeekMessageW return posted messages in order, then WM_QUIT
//   once PostQuitMessage was called on the thread, then WM_PAINT for a visible
//   window whose area is invalid (until ValidateRect or BeginPaint validates it).
// - One window of the process is the active (foreground) window; activation
//   moves by ShowWindow, SetActiveWindow and SetForegroundWindow, and by hiding,
//   minimising or destroying the active window, with WM_ACTIVATE to the window
//   losing it and then to the window gaining it.
// - A process is asked to end the way a desktop asks a windowed program: the
//   signals SIGTERM and SIGINT, while the process has top-level windows, post
//   WM_CLOSE to every top-level window (the next time a thread of the process
//   takes messages); what the program does with WM_CLOSE decides whether it
//   ends. A second signal while the first is not yet delivered ends the
//   process as the signal does by default.
//
// Dialog handles (WinDialog.h) are not windows here: these calls answer for
// them as for a handle that names no window (ERROR_INVALID_WINDOW_HANDLE).

#include "Platform/Windows/WinKernel.h"

struct HWND__;
typedef HWND__* HWND;
struct HICON__;
typedef HICON__* HICON;
struct HCURSOR__;
typedef HCURSOR__* HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HMENU__;
typedef HMENU__* HMENU;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef WORD ATOM;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
constexpr DWORD ERROR_TIMEOUT = 1460;

inline WORD LOWORD(uintptr_t value)
{
    return static_cast<WORD>(value & 0xFFFF);
}
inline WORD HIWORD(uintptr_t value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
inline LPARAM MAKELPARAM(WORD low, WORD high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

struct POINT
{
    LONG x;
    LONG y;
};

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// Where the input method's candidate list goes (WM_IME_REQUEST, IMR_QUERYCHARPOSITION).
struct IMECHARPOSITION
{
    DWORD dwSize;
    DWORD dwCharPos;
    POINT pt;
    UINT cLineHeight;
    RECT rcDocument;
};

struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct MINMAXINFO
{
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct CREATESTRUCTW
{
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct WINDOWPOS
{
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

struct PAINTSTRUCT
{
    void* hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct WNDCLASSEXW
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct WNDCLASSW
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

struct COPYDATASTRUCT
{
    ULONG_PTR dwData;
    DWORD cbData;
    LPVOID lpData;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// The pointer left the window's client area.
constexpr UINT WM_MOUSELEAVE = 0x02A3;
// The input method's composition messages and their flags.
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_IME_NOTIFY = 0x0282;
constexpr UINT WM_IME_REQUEST = 0x0288;
constexpr LPARAM GCS_COMPSTR = 0x0008;
constexpr LPARAM GCS_RESULTSTR = 0x0800;
constexpr WPARAM IMN_CHANGECANDIDATE = 0x0003;
constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;
constexpr WPARAM IMN_SETCONVERSIONMODE = 0x0006;
constexpr WPARAM IMR_QUERYCHARPOSITION = 0x0006;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE's low word.
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// WM_SIZE's wParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND's command (wParam & 0xFFF0).
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

// Mouse messages' wParam: the buttons and modifier keys held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
// One notch of the wheel (WM_MOUSEWHEEL's high word of wParam).
constexpr int WHEEL_DELTA = 120;

// Virtual keys.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_MENU = 0x12;
constexpr WPARAM VK_PAUSE = 0x13;
constexpr WPARAM VK_CAPITAL = 0x14;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_NUMPAD0 = 0x60;
constexpr WPARAM VK_F1 = 0x70;
constexpr WPARAM VK_F4 = 0x73;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000u;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window data indexes (GetWindowLongPtrW); 0 and up address the class's window bytes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// Window classes. A class is found by name (case-insensitive) and instance;
// names are unique per instance (ERROR_CLASS_ALREADY_EXISTS). A class with
// live windows cannot be unregistered (ERROR_CLASS_HAS_WINDOWS).
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass);

// Windows. CreateWindowExW sends WM_GETMINMAXINFO, WM_NCCREATE and WM_CREATE
// (FALSE from the first, -1 from the second destroys the window and returns
// null); WS_VISIBLE shows the window afterwards as ShowWindow(SW_SHOW) does.
// CW_USEDEFAULT places a top-level window at (0, 0) with the size 640 x 480
// (when given for the width). A child style without a parent fails with
// ERROR_TLW_WITH_WSCHILD. Only the owner thread destroys a window
// (ERROR_ACCESS_DENIED otherwise); DestroyWindow sends WM_DESTROY to the
// window and then to its children, and WM_NCDESTROY to the children and
// then to the window.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int showCommand);
// The X window behind a top-level window, made (unmapped) when the window has
// none yet; 0 without an X display and for child windows. OpenGL draws into it.
unsigned long GetX11Window(HWND window);
BOOL UpdateWindow(HWND window);
HWND GetParent(HWND window);
// GA_PARENT: the parent; GA_ROOT: the top-level window a child belongs to (itself when top-level).
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
HWND GetAncestor(HWND window, UINT flags);
// A disabled window keeps its messages but takes no input from the user.
// Returns whether the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// A window's client area starts at its rectangle's corner (no frame here).
BOOL ScreenToClient(HWND window, POINT* point);
// The desktop is a window of its own, 1920 x 1080, that nothing can change.
HWND GetDesktopWindow();
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Sends WM_WINDOWPOSCHANGING (the procedure may change the position record;
// DefWindowProcW keeps a top-level window with a sizing frame within the
// tracking sizes that WM_GETMINMAXINFO gives), applies it, then sends
// WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE for what changed.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// The window manager's frame drawing, this system's counterpart of the
// desktop compositor's non-client rendering: whether the window's decoration
// hints ask for a frame, and asking again for the frame its style has (or none). A window that
// loses its caption (full screen) loses the frame; one that gets its caption
// back keeps none until asked. FALSE (ERROR_INVALID_WINDOW_HANDLE) for a
// window that is not on a display.
BOOL GetWindowFrameRendering(HWND window, BOOL* enabled);
BOOL SetWindowFrameRendering(HWND window, BOOL enabled);
int GetWindowTextW(HWND window, LPWSTR buffer, int capacity);
int GetWindowTextLengthW(HWND window);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// The previous value; 0 with the reason in GetLastError on failure (the last
// error is left alone on success, so clear it first to tell the two apart).
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Activation.
HWND GetActiveWindow();
HWND GetForegroundWindow();
// Null deactivates the active window. Returns the window active before.
HWND SetActiveWindow(HWND window);
BOOL SetForegroundWindow(HWND window);

// Painting.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
void* BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// Messages.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns 0 with ERROR_TIMEOUT when the owner did not run the message in time.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);
// A null window posts to the calling thread's queue.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Filters: window null for every message of the thread; minimum and maximum 0 for all messages.
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// FALSE for WM_QUIT, -1 for an invalid window.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
// The cursor: a display counter (shown while it is 0 or more; the new count
// is returned), its position in screen pixels, and the rectangle it is held
// in (null: anywhere). Over real windows the pointer follows: hidden,
// warped, and grabbed while it is held.
int ShowCursor(BOOL show);
BOOL SetCursorPos(int x, int y);
// Over real windows the position is the server's, asked at each call; headless it is the last SetCursorPos.
BOOL GetCursorPos(POINT* point);
// The visible top-level window of this process under a screen point; null
// when none is (or, over real windows, another client's window covers it).
HWND WindowFromPoint(POINT point);
BOOL ClipCursor(const RECT* rect);

// Posts WM_CHAR (WM_SYSCHAR with Alt) for the text a key of a real window
// typed; FALSE for any other message (headless windows have no keyboard layout).
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// Blocks until a message arrives in the calling thread's queue, or the X
// display has events for a real window.
BOOL WaitMessage();
// Waits for a message (or, with a display, an event of a window or dialog) at
// most timeout milliseconds; only the message form (no handles) exists here:
// WAIT_OBJECT_0 when one came, WAIT_TIMEOUT when not.
constexpr DWORD QS_ALLINPUT = 0x04FF;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout, DWORD wakeMask);
// The high bit (a negative answer) while the key is held: the modifier keys
// (VK_SHIFT, VK_CONTROL, VK_MENU) on the display's keyboard; 0 without a display.
SHORT GetKeyState(int virtualKey);

// Cursors: the stock cursors exist (distinct handles); modules hold none here.
#define IDC_ARROW reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32512))
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

// Clipboard. The clipboard is the process's own until a window system exists:
// it holds one data block per format, each a GlobalAlloc block that the
// clipboard owns from SetClipboardData on (GDI objects do not exist here, so
// every format, bitmaps included, is given as a global block). One thread at a
// time may have it open; the others fail with ERROR_ACCESS_DENIED.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block on the clipboard (open by the caller).
BOOL EmptyClipboard();
// Replaces the format's data; returns data, or null on failure (delayed rendering is not supported).
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's block for the format (still owned by the clipboard), or null.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

// Caret. The time the text caret stays shown (and then hidden) in
// milliseconds: the desktop's own where its GTK settings file
// ($XDG_CONFIG_HOME/gtk-3.0/settings.ini) gives "gtk-cursor-blink-time" (a
// whole on-and-off cycle, so half of it), INFINITE where it turns blinking off
// ("gtk-cursor-blink = false"), else 530. Read once.
UINT GetCaretBlinkTime();
// The caret time of a settings file's text (the rule above); 0 when it says nothing.
UINT ParseCaretBlinkSettings(const char* text, size_t size);
// Two presses of a button make a double click (WM_LBUTTONDBLCLK and its kin,
// for a window whose class has CS_DBLCLKS) when the second comes within the
// double-click time of the first and at most the double-click distance away
// in either direction; the press after a double click starts anew. The
// desktop's GTK "gtk-double-click-time" (ms) and "gtk-double-click-distance"
// (pixels) from the same settings file, else 400 and 5. Read once.
UINT GetDoubleClickTime();
int GetDoubleClickDistance();
struct DoubleClickSettings
{
    UINT time = 400;
    int distance = 5;
};
DoubleClickSettings ParseDoubleClickSettings(const char* text, size_t size);
