// Hands start-up the player window, the batch-mode window and the message
// loop, and lets a second start of the player bring this one forward.

#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/BatchModeWindow.h"
#include "Runtime/PlayerShell/Window/MainMessageLoop.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"

#include <atomic>

namespace
{
// Milliseconds, for each send on its own: restoring and handing over the data can together hold
// the listener thread for about ten seconds.
constexpr UINT kActivationTimeout = 5000;

// Read on the single-instance listener thread.
std::atomic<HWND> s_ActivatableWindow{nullptr};

// Restores the window first, then raises it, then sends the data, so a minimised window is open
// before it comes to the front. The atomic is read once into a local, so every step uses the same
// handle.
LRESULT ActivateForOtherInstance(const SingleInstanceActivation& request, void*)
{
    HWND window = s_ActivatableWindow.load();
    if (!window || !IsWindow(window))
        return 0;
    // Everything reaches the window on the main thread, through its queue.
    if (IsIconic(window))
        SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, kActivationTimeout, nullptr);
    SetForegroundWindow(window);
    // The structure borrows the request's memory, which must stay valid until the send returns.
    // The cast only satisfies the field's type; the receiver has to treat the data as read-only.
    COPYDATASTRUCT copy = {request.dataKind, request.size, const_cast<void*>(request.data)};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                        kActivationTimeout, &answer);
    // Still 0 when the send failed or timed out, because only an answered message writes it.
    return static_cast<LRESULT>(answer);
}

void RegisterClass()
{
    RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);
}

void CreateWindowAndAnswerOtherInstances()
{
    CreatePlayerWindow();
    // Stored before the handler is registered, so the listener thread cannot run the handler while
    // the handle is still null.
    s_ActivatableWindow = GetPlayerState().mainWindow;
    SetSingleInstanceActivationHandler(ActivateForOtherInstance, nullptr);
}

void* CreateBatchWindow(const WideString& title)
{
    return CreateBatchModeWindow(title);
}

// Start-up sees the record only as an untyped pointer; it must be one that CreateBatchWindow
// returned, or the cast is invalid.
HWND GetBatchWindowHandle(void* record)
{
    return GetBatchModeWindowHandle(static_cast<BatchModeWindow*>(record));
}

void DestroyBatchWindow(void* record)
{
    DestroyBatchModeWindow(static_cast<BatchModeWindow*>(record));
}

void Show(HWND window, int showCommand)
{
    ShowWindow(window, showCommand);
}

// The constructor of the static object below fills the slots during static initialisation.
struct FillWindowHooks
{
    FillWindowHooks()
    {
        PlayerStartupHooks& hooks = GetPlayerStartupHooks();
        hooks.registerPlayerWindowClass = RegisterClass;
        hooks.createPlayerWindow = CreateWindowAndAnswerOtherInstances;
        hooks.createBatchModeWindow = CreateBatchWindow;
        hooks.getBatchModeWindowHandle = GetBatchWindowHandle;
        hooks.destroyBatchModeWindow = DestroyBatchWindow;
        hooks.mainMessageLoop = MainMessageLoop;
        hooks.showWindow = Show;
    }
} s_FillWindowHooks;
} // namespace
