/*
 * Gathers window helpers that share little state: the only data kept here is the hidden window's
 * class name, guarded by a mutex. CenterWindow reads the two rectangles and leaves the arithmetic
 * to GetCenteredWindowPosition, which touches no window. Unregistering a class relies on the
 * instance handle having been set through SetAppInstance.
 */
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"

#include <mutex>
#include <new>

namespace
{
struct HiddenWindowClass
{
    std::mutex lock;
    WideString name;
};

// Never destroyed: the device may unregister its class during exit.
HiddenWindowClass& GetHiddenWindowClass()
{
    // Placement new into static storage means no destructor is registered for the object and no
    // heap block is needed.
    alignas(HiddenWindowClass) static unsigned char s_Storage[sizeof(HiddenWindowClass)];
    static HiddenWindowClass* s_Class = new (s_Storage) HiddenWindowClass();
    return *s_Class;
}
} // namespace

BOOL UnregisterWindowClass(const char16_t* className)
{
    return UnregisterClassW(className, GetAppInstance());
}

void GetCenteredWindowPosition(const RECT& window, const RECT& reference, int& x, int& y)
{
    const int windowWidth = window.right - window.left;
    const int windowHeight = window.bottom - window.top;
    const int referenceWidth = reference.right - reference.left;
    const int referenceHeight = reference.bottom - reference.top;
    // A window 300 wide on a reference from 100 to 900 lands at 100 + (800 - 300) / 2 = 350; one
    // 805 wide gets -5 / 2 = -2, so x is 98.
    x = reference.left + (referenceWidth - windowWidth) / 2;
    y = reference.top + (referenceHeight - windowHeight) / 2;
}

void CenterWindow(HWND window)
{
    // For a pop-up window GetParent answers the owner, so an owned dialog is centred on its owner.
    HWND reference = GetParent(window);
    if (!reference)
        reference = GetDesktopWindow();
    RECT windowRect, referenceRect;
    if (!reference || !GetWindowRect(window, &windowRect) || !GetWindowRect(reference, &referenceRect))
        return;
    int x, y;
    GetCenteredWindowPosition(windowRect, referenceRect, x, y);
    // SWP_NOSIZE makes the two zero sizes ignored. The null second argument equals HWND_TOP and
    // SWP_NOZORDER is not given, so the window is also raised.
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE);
}

LRESULT HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A nonzero answer tells the system that the background has been dealt with.
    if (message == WM_ERASEBKGND)
        return 1;
    // The window lives as long as the device that draws into it; the close
    // every top-level window gets when the process is asked to end is not for it.
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

void SetHiddenWindowClassName(const char16_t* name)
{
    HiddenWindowClass& hidden = GetHiddenWindowClass();
    std::lock_guard<std::mutex> guard(hidden.lock);
    // Null resets the name to empty, since a string cannot be assigned from a null pointer.
    hidden.name = name ? name : u"";
}

WideString GetHiddenWindowClassName()
{
    HiddenWindowClass& hidden = GetHiddenWindowClass();
    std::lock_guard<std::mutex> guard(hidden.lock);
    // Returns a copy made under the lock, so a later change of the name does not affect the
    // caller's text.
    return hidden.name;
}

void OutputStackTraceText(const char* text)
{
    // Goes through "%s" so that a percent sign in the trace is printed and not read as a format
    // directive.
    PrintConsole("%s", text ? text : "");
}
