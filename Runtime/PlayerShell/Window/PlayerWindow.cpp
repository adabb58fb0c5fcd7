/*
 * Creates the player's main window and turns its messages into pause, focus, resize, input and
 * quit changes. PlayerWindowProc first updates window state in its switch; what the switch does
 * not answer goes on to input, GUI events, cursor and input method, and ends in DefWindowProcW.
 * The class must be registered before CreatePlayerWindow runs. The activity and resize flags
 * belong to the main thread, while the single-instance listener thread works from the atomic
 * handle and sends messages to the window. Quitting takes two steps: Close negotiates and destroys
 * the window, then WM_DESTROY posts the quit message.
 */
#include "Runtime/PlayerShell/Window/PlayerWindow.h"

#include "Platform/Windows/WinDialog.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/HardwareCursor.h"
#include "Runtime/PlayerShell/Input/ImeComposition.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/PlayerShell/PlayerLoop/FrameDevice.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

#include <atomic>
#include <cstdlib>

const char16_t kPlayerWindowClassName[] = u"ZarvoWndClass";

namespace
{
// Read on the single-instance listener thread.
std::atomic<HWND> s_ActivatableWindow{nullptr};

// Outer size, as CreateWindowExW takes it: caption and borders come out of the 320 x 240, so the
// client area is smaller.
constexpr int kInitialWidth = 320;
constexpr int kInitialHeight = 240;
constexpr WORD kIconResource = 103;
constexpr DWORD kChildVisibleStyle = WS_CHILD | WS_VISIBLE;
// Milliseconds for each message sent, so a restore followed by the data can hold the listener
// thread for up to 10 seconds.
constexpr UINT kActivationTimeout = 5000;

// Starts true, so the first WM_ACTIVATE leaves the pause state alone and only switches input and
// focus on.
bool s_Active = true;
bool s_Resizing = false;

// Without settings the window gets the fixed style, which has neither a sizing border nor a
// maximise box.
DWORD WindowedStyle()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings && settings->GetResizableWindow() ? WS_OVERLAPPEDWINDOW
                                                       : WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
}

bool IsFullScreen()
{
    return ScreenManagerInterface::Get().IsFullScreen();
}

void OnDeactivate(HWND window)
{
    const PlayerState& state = GetPlayerState();
    // Pausing happens only on the change from active to inactive, and not once a quit is accepted;
    // a repeated deactivation still releases focus and input below.
    if (s_Active && !state.quitRequested)
    {
        if (IsScreenManager())
            GetScreenManager().SetAllowCursorLock(false);
        if (!GetRunInBackground())
            SetPlayerPauseState(kPlayerPausing);
    }
    PlayerSettings* settings = GetPlayerSettings();
    // Missing settings count as not visible in background, so a full-screen window is then
    // minimised.
    if (IsFullScreen() && !(settings && settings->GetVisibleInBackground()))
        ShowWindow(window, SW_MINIMIZE);
    if (IsScreenManager())
        GetScreenManager().SetIsFocused(false);
    SendFocusMessage(false);
    DeactivateInput();
    s_Active = false;
}

void OnActivate(WPARAM wParam)
{
    if (!s_Active && ScreenManagerInterface::IsInstalled())
    {
        SetPlayerPauseState(kPlayerRunning);
        if (IsScreenManager())
            GetScreenManager().SetAllowCursorLock(true);
    }
    // The high word is nonzero when the window is activated while minimised. Input and focus then
    // stay off, although the window already counts as active and the pause has ended.
    if (HIWORD(wParam) == 0)
    {
        ActivateInput();
        if (IsScreenManager())
            GetScreenManager().SetIsFocused(true);
        SendFocusMessage(true);
    }
    s_Active = true;
}

void Paint(HWND window)
{
    if (GetPlayerState().running && GetPlayerPause() == kPlayerPaused)
        RepaintPausedFrame();
    // Paint never calls BeginPaint, so the region must be validated here; otherwise Windows would
    // keep sending WM_PAINT.
    ValidateRect(window, nullptr);
}

LRESULT Close(HWND window)
{
    // False because WM_DESTROY posts the quit message itself. On refusal the message ends here:
    // DefWindowProcW would answer WM_CLOSE by destroying the window.
    if (!PlayerHandleQuitRequest(false))
        return 0;
    // The OpenGL device must go while its window still exists.
    if (FrameDeviceIs(kGfxRendererOpenGL))
        PlayerShutdown();
    // Sends WM_DESTROY to PlayerWindowProc before it returns. The class can be unregistered only
    // afterwards, since Windows refuses while a window of it exists.
    DestroyWindow(window);
    UnregisterWindowClass(kPlayerWindowClassName);
    PlayerState& state = GetPlayerState();
    if (state.mainWindow == window)
        state.mainWindow = nullptr;
    return 0;
}

// The parent the option names: decimal, "0x" hexadecimal or leading-0 octal.
HWND ParentFromCommandLine()
{
    const EngineString value = GetCommandLineOptionValue("parentHWND");
    // Base 0 picks the radix from the prefix: "500" and "0x1F4" both give 500, while "0500" gives
    // 320. Text that is no number gives 0, hence a null parent.
    const unsigned long long number = strtoull(value.c_str(), nullptr, 0);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
}

} // namespace

// Reads the atomic handle and not PlayerState::mainWindow, which belongs to the main thread.
bool HasPlayerWindowForOtherInstances()
{
    return s_ActivatableWindow.load() != nullptr;
}

LRESULT ActivatePlayerWindowForOtherInstance(const SingleInstanceActivation& request)
{
    // The handle may outlive its window, hence the IsWindow test as well as the null test.
    HWND window = s_ActivatableWindow.load();
    if (!window || !IsWindow(window))
        return 0;
    // Everything reaches the window on the main thread, through its queue.
    if (IsIconic(window))
        SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, kActivationTimeout, nullptr);
    SetForegroundWindow(window);
    COPYDATASTRUCT copy = {request.dataKind, request.size, const_cast<void*>(request.data)};
    // Stays 0 when the send times out or the window hangs, which makes 0 the answer for failure.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                        kActivationTimeout, &answer);
    return static_cast<LRESULT>(answer);
}

ATOM RegisterPlayerWindowClass(const char16_t* className, WNDPROC procedure, UINT style)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = style;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetAppInstance();
    windowClass.hIcon = LoadIconW(GetAppInstance(), MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className;
    const ATOM atom = RegisterClassExW(&windowClass);
    if (!atom)
    {
        // Taken before the name is converted, because later calls may overwrite the thread's last
        // error.
        const DWORD error = GetLastError();
        EngineString name;
        ConvertUTF16toUTF8(className, name);
        PrintConsole("Failed to register window class %s: %s\n", name.c_str(), GetSystemErrorText(error).c_str());
    }
    return atom;
}

void CreatePlayerWindow()
{
    DWORD style = WindowedStyle();
    HWND parent = nullptr;
    int width = kInitialWidth;
    int height = kInitialHeight;
    if (HasCommandLineOption("parentHWND"))
    {
        // The child style is set before the parent is known. With a null parent Windows refuses to
        // create a child window, so start-up then ends in the fatal error below.
        style = kChildVisibleStyle;
        parent = ParentFromCommandLine();
        if (!parent)
            ErrorString("A valid value has to be passed to -parentHWND");
        else
        {
            RECT rect = {0, 0, 0, 0};
            GetWindowRect(parent, &rect);
            width = rect.right - rect.left;
            height = rect.bottom - rect.top;
            // Stores the embedded size as the windowed screen preference: a parent spanning 100,50
            // to 900,650 gives 800 x 600.
            PlayerPrefs::SetInt(kScreenWidthPreference, width);
            PlayerPrefs::SetInt(kScreenHeightPreference, height);
            PlayerPrefs::SetInt(kScreenFullscreenPreference, 0);
            if (PlayerSettings* settings = GetPlayerSettings())
                settings->SetDisplayResolutionDialog(0);
        }
    }

    HWND window = CreateWindowExW(0, kPlayerWindowClassName, u"", style, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                                  parent, nullptr, GetAppInstance(), nullptr);
    if (!window)
    {
        LogStartupMessage("%s", GetSystemErrorText(GetLastError()).c_str());
        ShowFatalErrorAndExit("Failed to create window");
    }
    GetPlayerState().mainWindow = window;

    // Without a screen manager nothing presents into the window: the player
    // runs on the null device, as batch mode does, and needs nobody to own it.
    if (!ScreenManagerInterface::IsInstalled())
        PrintConsole("The screen manager is not part of this player build: the window shows nothing.\n");
    else if (!ScreenManagerInterface::Get().SetWindow(window))
        ShowFatalErrorAndExit("Failed to initialize OpenGL");

    PlayerSettings* settings = GetPlayerSettings();
    const EngineString productName = settings ? settings->GetProductName() : EngineString();
    WideString title;
    ConvertUTF8toUTF16(productName.c_str(), static_cast<int>(productName.size()), title);
    SetWindowTextW(window, title.c_str());

    // Published last, so another instance cannot reach the window before it has its screen manager
    // and title.
    s_ActivatableWindow = window;
}

LRESULT PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Identity queries are answered before anything else, whatever state the player is in; a zero
    // answer lets the message go on.
    if (SingleInstanceGuard* guard = GetSingleInstanceGuard())
        if (const LRESULT identity = guard->HandleIdentityMessage(message))
            return identity;

    PlayerState& state = GetPlayerState();
    switch (message)
    {
    case WM_DESTROY:
        // Set here too, for a window destroyed without Close: later quit requests then count as
        // accepted and ask no script.
        state.quitRequested = true;
        state.running = false;
        PostQuitMessage(0);
        break;
    case WM_SIZE:
        // Minimising reports a size of 0 x 0, which must not become the screen size. Otherwise the
        // low word is the client width and the high word the height: 0x02580320 is 800 x 600.
        if (wParam != SIZE_MINIMIZED)
            OnPlayerWindowResized(window, LOWORD(static_cast<uintptr_t>(lParam)),
                                  HIWORD(static_cast<uintptr_t>(lParam)));
        break;
    case WM_EXITSIZEMOVE:
    {
        // Measured again once the user lets go of the frame; after a plain move the windowed size
        // is unchanged and OnPlayerWindowResized drops the call.
        RECT client = {0, 0, 0, 0};
        GetClientRect(window, &client);
        OnPlayerWindowResized(window, client.right - client.left, client.bottom - client.top);
        break;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            OnDeactivate(window);
        else
            OnActivate(wParam);
        break;
    case WM_PAINT: Paint(window); return 0;
    case WM_CLOSE: return Close(window);
    // Nonzero claims the background is erased, so Windows does not clear the window between
    // frames.
    case WM_ERASEBKGND: return 1;
    case WM_GETMINMAXINFO:
        if (MINMAXINFO* limits = reinterpret_cast<MINMAXINFO*>(lParam))
            limits->ptMinTrackSize = POINT{kPlayerWindowMinimumSize, kPlayerWindowMinimumSize};
        break;
    // Kept from DefWindowProcW, which would check the new size against the WM_GETMINMAXINFO limits
    // for overlapped or sizable windows.
    case WM_WINDOWPOSCHANGING: return 0;
    case WM_SYSKEYDOWN:
        // Bit 30: the key was already down, an auto-repeat of a held Alt+Enter.
        if (wParam == VK_RETURN && (lParam & (1 << 30)) == 0)
        {
            ScreenManagerInterface::Get().SetFullscreen(!IsFullScreen());
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command internally, so they are masked off: 0xF102
        // still matches SC_KEYMENU, 0xF100.
        switch (wParam & 0xFFF0)
        {
        case SC_KEYMENU:
        case SC_SCREENSAVE:
        case SC_MONITORPOWER: return 0;
        default: break;
        }
        break;
    default: break;
    }

    // A press ends a composition with what was typed so far. Its characters
    // go before the press's own GUI event: they belong where the composition
    // was shown, not where the press moves the cursor or the focus.
    const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    LRESULT imeResult = 0;
    if (press)
        HandleImeMessage(window, message, wParam, lParam, &imeResult);
    // False while a quit is negotiated and after it is accepted, so messages arriving then reach
    // neither input nor GUI events.
    if (state.running)
    {
        bool handled = false;
        const LRESULT result = ProcessInputMessage(window, message, wParam, lParam, &handled);
        // Queued even when the input layer handled the message; its result is returned only after
        // the cursor had its turn.
        QueueGUIEventFromMessage(window, message, wParam, lParam);
        if (HandleCursorMessage(message))
            return 1;
        if (handled)
            return result;
    }
    // A press already went to the input method above and must not reach it twice.
    if (!press && HandleImeMessage(window, message, wParam, lParam, &imeResult))
        return imeResult;
    return DefWindowProcW(window, message, wParam, lParam);
}

void OnPlayerWindowResized(HWND window, int width, int height)
{
    ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    // Ignores sizes reported before the screen manager has taken this window.
    if (screen.GetWindow() != window)
        return;
    if (!screen.IsFullScreen() && width == screen.GetWidth() && height == screen.GetHeight())
        return;
    // Saved and restored rather than cleared, so a nested size message does not end the outer
    // call's resizing state early.
    const bool wasResizing = s_Resizing;
    s_Resizing = true;
    screen.OnWindowResized(width, height);
    s_Resizing = wasResizing;
}

bool PlayerHandleQuitRequest(bool postQuit)
{
    PlayerState& state = GetPlayerState();
    // A quit already accepted is not negotiated again, and no second quit message is posted, even
    // with postQuit.
    if (state.shutDown || state.quitRequested)
        return true;
    // Stops frames and input while PlayerRequestQuit runs; only a refusal turns them back on.
    state.running = false;
    if (PlayerRequestQuit(true, false))
    {
        state.quitRequested = true;
        if (postQuit)
            PostQuitMessage(0);
        return true;
    }
    state.running = true;
    return false;
}

bool IsPlayerWindowActive()
{
    return s_Active;
}

bool IsPlayerWindowResizing()
{
    return s_Resizing;
}

// Resets only these two flags; the published window handle and the PlayerState stay as they are.
void ResetPlayerWindowState()
{
    s_Active = true;
    s_Resizing = false;
}
