/*
 * Gives a batch-mode player a window that is not shown, paired with a heap record that outlives
 * it. Creation takes a use of the window class, allocates the record and passes it through
 * CreateWindowExW to WM_CREATE, which stores its pointer in the window's extra bytes. WM_DESTROY
 * cuts that tie and empties the record's handle, so DestroyBatchModeWindow can tell whether a
 * window is left to destroy before it frees the record and gives the class use back.
 */
#include "Runtime/PlayerShell/Window/BatchModeWindow.h"

#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"

#include <cstdio>
#include <new>

const char16_t kBatchModeWindowClassName[] = u"Zarvo.BatchModeWindow";

namespace
{
// Class uses not yet given back; the class stays registered while this is above zero.
int s_ClassUses = 0;

EngineString LastErrorText()
{
    return GetSystemErrorText(GetLastError());
}

// The window features the class needs came with version 5 of the shell library.
bool IsShellVersionSupported()
{
    HMODULE shell = LoadLibraryW(u"shell32.dll");
    if (!shell)
    {
        LogStartupMessage("Failed to load \"shell32.dll\": %s", LastErrorText().c_str());
        return false;
    }
    DLLGETVERSIONPROC getVersion = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(shell, "DllGetVersion"));
    bool supported = false;
    if (!getVersion)
        LogStartupMessage("\"shell32.dll\" does not export \"DllGetVersion\" function: %s", LastErrorText().c_str());
    else
    {
        DLLVERSIONINFO version = {};
        // DllGetVersion reads the structure's size from this field, so it has to be set before the
        // call.
        version.cbSize = sizeof(version);
        const HRESULT result = getVersion(&version);
        if (FAILED(result))
            LogStartupMessage("Failed to get \"shell32.dll\" version: 0x%.8x.", static_cast<unsigned>(result));
        else
            supported = version.dwMajorVersion > 4;
    }
    FreeLibrary(shell);
    return supported;
}

// A true result must be matched by one ReleaseClass. A failure leaves the count at 0, so the next
// call tries the registration again.
bool AcquireClass()
{
    if (s_ClassUses > 0)
    {
        ++s_ClassUses;
        return true;
    }
    if (!IsShellVersionSupported())
    {
        LogStartupMessage("Unsupported platform.");
        return false;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = BatchModeWindowProc;
    // The record pointer (4 bytes in a 32-bit process).
    windowClass.cbWndExtra = sizeof(BatchModeWindow*);
    windowClass.hInstance = GetAppInstance();
    windowClass.lpszClassName = kBatchModeWindowClassName;
    if (!RegisterClassExW(&windowClass))
    {
        LogStartupMessage("Failed to register batch mode window class: %s", LastErrorText().c_str());
        return false;
    }
    s_ClassUses = 1;
    return true;
}

void ReleaseClass()
{
    // With two uses, the first release goes from 2 to 1 and stops here; the second reaches 0 and
    // unregisters. A call at 0 changes nothing.
    if (s_ClassUses <= 0 || --s_ClassUses > 0)
        return;
    if (!UnregisterClassW(kBatchModeWindowClassName, GetAppInstance()))
        printf("Failed to unregister batch mode window class: %s\n", LastErrorText().c_str());
}

BatchModeWindow* GetRecord(HWND window)
{
    BatchModeWindow* record = reinterpret_cast<BatchModeWindow*>(GetWindowLongPtrW(window, 0));
    if (!record)
    {
        PlayerRequestQuit(true, true);
        ShowFatalErrorAndExit("Invalid batch mode window handle.");
    }
    return record;
}
} // namespace

BatchModeWindow* CreateBatchModeWindow(const WideString& title)
{
    if (!AcquireClass())
        return nullptr;
    BatchModeWindow* record = new (std::nothrow) BatchModeWindow();
    if (!record)
    {
        LogStartupMessage("Failed to create batch mode window: Out of memory.");
        ReleaseClass();
        return nullptr;
    }
    HWND window = CreateWindowExW(0, kBatchModeWindowClassName, title.c_str(), 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetAppInstance(), record);
    if (!window)
    {
        LogStartupMessage("Failed to create batch mode window: %s", LastErrorText().c_str());
        // The window procedure never frees the record, so after a failed creation it still belongs
        // to this function.
        delete record;
        ReleaseClass();
        return nullptr;
    }
    return record;
}

void DestroyBatchModeWindow(BatchModeWindow* record)
{
    if (!record)
        return;
    // After an accepted WM_CLOSE the handle is already null and only the record is left to free.
    // The window has to go before ReleaseClass, because Windows refuses to unregister a class that
    // still has windows.
    if (record->window && !DestroyWindow(record->window))
        printf("Failed to destroy batch mode window: %s\n", LastErrorText().c_str());
    delete record;
    ReleaseClass();
}

HWND GetBatchModeWindowHandle(const BatchModeWindow* record)
{
    return record ? record->window : nullptr;
}

LRESULT BatchModeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_CREATE:
    {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        BatchModeWindow* record = static_cast<BatchModeWindow*>(create->lpCreateParams);
        // SetWindowLongPtrW returns the previous value, which is 0 for a new window and also 0 on
        // failure. Only the error code tells the two apart, and success does not reset it, so it
        // is cleared first.
        SetLastError(ERROR_SUCCESS);
        SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(record));
        if (GetLastError() != ERROR_SUCCESS)
        {
            LogStartupMessage("Failed to initialize batch mode window: %s", LastErrorText().c_str());
            // Returning -1 makes Windows destroy the window and CreateWindowExW return null, which
            // leads to the clean-up in CreateBatchModeWindow.
            return -1;
        }
        record->window = window;
        return 0;
    }
    case WM_CLOSE:
        // Called for its check alone: a window without a record requests a forced quit and ends
        // the process.
        GetRecord(window);
        // Through the player's close request, so that the quit is negotiated
        // once and shutdown does not negotiate (and clean up) a second time.
        if (PlayerHandleQuitRequest(false) && !DestroyWindow(window))
            printf("Failed to destroy batch mode window: %s\n", LastErrorText().c_str());
        // Not passed on to DefWindowProcW, which would destroy the window even when the quit was
        // cancelled.
        return 0;
    case WM_DESTROY:
    {
        PostQuitMessage(0);
        // A window whose creation failed before its record was stored has nothing to clear.
        if (BatchModeWindow* record = reinterpret_cast<BatchModeWindow*>(GetWindowLongPtrW(window, 0)))
            record->window = nullptr;
        // Messages that follow WM_DESTROY then find no pointer to a record that may soon be freed.
        SetWindowLongPtrW(window, 0, 0);
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
