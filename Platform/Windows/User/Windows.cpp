// Window classes, windows, message queues and activation, headless (see
// WinUser.h). One lock guards every record; window procedures always run
// without it, since they call back into these functions.

#include "Platform/Windows/WinUser.h"

#include "Platform/Windows/User/DialogWindows.h"
#include "Platform/Windows/User/X11Windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// The size of a top-level window whose width is CW_USEDEFAULT; a child window gets 0 by 0 instead.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// The size of the headless desktop: what GetWindowRect reports for kDesktop, what a maximised
// window takes, and the largest size offered in WM_GETMINMAXINFO.
constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;
// How often a thread waiting for messages looks for an end request from a signal.
constexpr auto kSignalPollInterval = std::chrono::milliseconds(50);
// Milliseconds that ActivateWindow waits for another thread to take a WM_ACTIVATE. The old and the
// new window each get their own wait.
constexpr UINT kActivationTimeout = 5000;
// How long a thread with real windows waits on the X connection before looking at its queue again.
constexpr int kXPollMilliseconds = 5;
// SetWindowPos for a change the X server made: the X window has it already.
constexpr UINT kFromServer = 0x80000000u;

// A registered class, shared by the class list and its windows. The windows count goes up in
// CreateWindowExW and down at the end of DestroyTree, and UnregisterClassW refuses while it is
// above zero.
struct WindowClass
{
    std::u16string name;
    HINSTANCE instance;
    UINT style;
    WNDPROC procedure;
    int windowBytes;
    HICON icon;
    HCURSOR cursor;
    ATOM atom;
    int windows = 0;
};

// The state of one window. Callers hold it by shared_ptr, so a record can outlive its entry in the
// map: its fields can still be read after the handle stopped resolving. The class, thread and
// parent are set before the record enters the map and do not change afterwards; what changes later
// belongs under the system lock.
struct WindowRecord
{
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure;
    DWORD thread;
    HWND parent;
    // Kept without WS_VISIBLE: the visible flag below is the one record of that, and
    // AccessWindowLong adds the bit back when the style is read.
    DWORD style;
    DWORD exStyle;
    std::u16string text;
    RECT rect;
    HINSTANCE instance;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    // The source of WM_PAINT. No paint message is ever queued on invalidation; TakeMessage makes
    // one up for as long as this is set on a visible window.
    bool needsPaint = false;
    // Set once by DestroyTree. It stops a second destruction from inside WM_DESTROY and keeps the
    // window out of end requests and painting.
    bool destroying = false;
    bool disabled = false;
    LONG_PTR userData = 0;
    std::vector<unsigned char> windowBytes;
};

// A message sent to a window of another thread, run by that thread.
struct SentMessage
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // The owner writes the result together with done, under the system lock; the sender reads it
    // only after it has seen done.
    LRESULT result = 0;
    bool started = false;  // the owner took it: it will run, whatever the sender's time-out
    bool done = false;
};

// What waits for one thread. An entry appears on first use of its thread id, so messages can be
// queued before that thread has asked for any. A quit request is a flag rather than a message in
// posted, which lets it come after the posted ones.
struct ThreadQueue
{
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPosted = false;
    int quitCode = 0;
};

// The shared state of all windows. One condition variable serves both threads waiting for messages
// and senders waiting for answers, so a change must wake them all with notify_all, and each waiter
// tests its own condition again.
struct WindowSystem
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::map<DWORD, ThreadQueue> queues;
    // Rises by two for each window and is never given back, so an old handle does not come to name
    // a newer window. The map's order is therefore the order of creation, which WindowFromPoint
    // relies on.
    uintptr_t nextHandle = 0x10010;
    // An atom is not reused when its class is unregistered.
    ATOM nextAtom = 0xC000;
    HWND active = nullptr;
    int topLevelWindows = 0;
};

// Never destroyed: windows may outlive static destruction in a process that exits from a window procedure.
WindowSystem& System()
{
    static WindowSystem* system = new WindowSystem();
    return *system;
}

// A handle without a record: IsWindow accepts it, but LookUp fails on it. A function that should
// answer for the desktop must test for it first, as GetWindowRect does.
HWND const kDesktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000));

// The end request of the signals (see WinUser.h).
std::atomic<bool> s_EndRequested{false};
// What handled the two signals before the first top-level window appeared; put back when the last
// one goes.
struct sigaction s_PreviousTerm;
struct sigaction s_PreviousInt;
bool s_SignalsInstalled = false;

// Runs as a signal handler, where neither the lock nor the condition variable may be used, so it
// only sets the flag. Waiting threads find it at their next poll, which is why no wait in the
// message loop is unbounded.
void OnEndSignal(int signalNumber)
{
    if (s_EndRequested.exchange(true))
    {
        // Asked again before the first request was delivered: end as the signal does.
        signal(signalNumber, SIG_DFL);
        // The signal is blocked while its handler runs, so this one is delivered as the handler
        // returns and then takes the default action.
        raise(signalNumber);
    }
}

// Called with the lock held, as the count of top-level windows changes.
void UpdateSignalHandlers(WindowSystem& system)
{
    // Acts only on the step from no top-level window to one, and on the step back to none. In
    // between s_SignalsInstalled makes the call do nothing, so the saved actions are never
    // overwritten by the handler's own.
    if (system.topLevelWindows > 0 && !s_SignalsInstalled)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &s_PreviousTerm);
        sigaction(SIGINT, &action, &s_PreviousInt);
        s_SignalsInstalled = true;
    }
    else if (system.topLevelWindows == 0 && s_SignalsInstalled)
    {
        sigaction(SIGTERM, &s_PreviousTerm, nullptr);
        sigaction(SIGINT, &s_PreviousInt, nullptr);
        s_SignalsInstalled = false;
        // Drops a request that no window is left to receive; kept, it would close the next window
        // made.
        s_EndRequested = false;
    }
}

// Folds A to Z only and leaves every other character as it is, so the result does not depend on
// the locale.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Both strings must end at the same index. For "Edit" against "Editor" the loop stops at 4 with
// the first string used up, but the second still has a character there, so they differ.
bool SameClassName(const std::u16string& name, LPCWSTR other)
{
    size_t i = 0;
    for (; i < name.size() && other[i]; ++i)
        if (Lower(name[i]) != Lower(other[i]))
            return false;
    return i == name.size() && other[i] == 0;
}

// A class name argument can carry a 16-bit atom in place of a pointer. It must be tested before
// the name is read as a string, since an atom is no address. Null passes this test too, so the
// public calls refuse null beforehand.
bool IsAtom(LPCWSTR name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

// With the lock held. A class named by atom or by name; a null instance matches any.
std::shared_ptr<WindowClass> FindClass(WindowSystem& system, LPCWSTR name, HINSTANCE instance, bool anyInstance)
{
    for (const std::shared_ptr<WindowClass>& c : system.classes)
    {
        const bool nameMatches = IsAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                              : SameClassName(c->name, name);
        // Without anyInstance the instances must be equal, null included. With it, the first
        // registered class of that name is taken.
        if (nameMatches && (anyInstance || c->instance == instance))
            return c;
    }
    return nullptr;
}

// With the lock held.
std::shared_ptr<WindowRecord> FindWindowRecord(WindowSystem& system, HWND handle)
{
    // A lookup with operator[] would add an empty record for an unknown handle.
    auto it = system.windows.find(handle);
    return it == system.windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so it must not be called with the lock held: the mutex is not recursive.
// On failure the last error is already set and callers simply return. The lock is free again on
// return, so the window may be destroyed while the caller still holds its record.
std::shared_ptr<WindowRecord> LookUp(HWND handle)
{
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
    if (!window)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

DWORD CurrentThread()
{
    return GetCurrentThreadId();
}

// Decided by the style and not by the parent: a popup that has a parent still counts as top-level.
bool IsTopLevel(const WindowRecord& window)
{
    return (window.style & WS_CHILD) == 0;
}

bool WantsDoubleClicks(const WindowRecord& window)
{
    return window.windowClass && (window.windowClass->style & CS_DBLCLKS);
}

// A null window accepts every message, thread messages included; a given window shuts those out,
// as their hwnd is null. Two zero filters mean no filter, otherwise both ends are included: 5 to 7
// lets 7 through and stops 8.
bool MessageMatches(const MSG& message, HWND window, UINT filterMin, UINT filterMax)
{
    if (window && message.hwnd != window)
        return false;
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message.message >= filterMin && message.message <= filterMax;
}

// Copies the procedure under the lock and calls it after the lock is released, since it will call
// back into these functions. A procedure replaced through SetWindowLongPtrW takes effect with the
// next message. A window that is gone answers 0.
LRESULT CallProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = nullptr;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
        if (window)
            procedure = window->procedure;
    }
    return procedure ? procedure(handle, message, wParam, lParam) : 0;
}

// Runs the messages other threads sent to this thread's windows.
void RunSentMessages()
{
    // Takes one message at a time and reads the queue afresh after each, because the procedure
    // just run may have let more arrive. Every message taken is answered, even if its window has
    // gone, or its sender would keep waiting.
    WindowSystem& system = System();
    const DWORD thread = CurrentThread();
    for (;;)
    {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard<std::mutex> guard(system.lock);
            ThreadQueue& queue = system.queues[thread];
            if (queue.sent.empty())
                return;
            sent = queue.sent.front();
            queue.sent.pop_front();
            // Set in the same locked step that takes the message off the queue. A sender that
            // times out therefore finds it either still queued, and removes it, or started, and
            // waits for it.
            sent->started = true;
        }
        const LRESULT result = CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
        {
            std::lock_guard<std::mutex> guard(system.lock);
            sent->result = result;
            sent->done = true;
        }
        system.changed.notify_all();
    }
}

// Delivers an end request from a signal: WM_CLOSE to every top-level window.
void DeliverEndRequest()
{
    // The exchange lets one thread alone deliver a request. It also clears the flag, so a signal
    // that comes later is a new request and does not end the process at once.
    if (!s_EndRequested.exchange(false))
        return;
    WindowSystem& system = System();
    std::vector<HWND> topLevel;
    {
        std::lock_guard<std::mutex> guard(system.lock);
        for (const auto& entry : system.windows)
            if (IsTopLevel(*entry.second) && !entry.second->destroying)
                topLevel.push_back(entry.first);
    }
    for (HWND dialog : dialogs::TopLevel())
        topLevel.push_back(dialog);
    // Posted after the lock is released, because PostMessageW takes it. A window destroyed since
    // the list was made only makes its post fail.
    for (HWND window : topLevel)
        PostMessageW(window, WM_CLOSE, 0, 0);
}

void ActivateWindow(HWND window);

// Moves activation away from a window that is hidden, minimised or destroyed.
void DeactivateIfActive(HWND window)
{
    bool wasActive;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        wasActive = system.active == window;
    }
    // Called without the lock: ActivateWindow takes it and then sends messages.
    if (wasActive)
        ActivateWindow(nullptr);
}

// Makes window (or none) the active window, with WM_ACTIVATE to the old and the new one.
void ActivateWindow(HWND window)
{
    WindowSystem& system = System();
    HWND previous;
    bool minimized = false;
    {
        std::lock_guard<std::mutex> guard(system.lock);
        previous = system.active;
        if (previous == window)
            return;
        // Stored before any message goes out. A procedure that activates the same window again
        // from WM_ACTIVATE then returns at the test above instead of recursing.
        system.active = window;
        // No window is recorded under a null handle, so for deactivation this finds nothing and
        // minimized stays false.
        if (std::shared_ptr<WindowRecord> record = FindWindowRecord(system, window))
            minimized = record->minimized;
    }
    // Activation asked for from another thread reaches the windows' owners,
    // but never makes the caller wait on an owner that takes no messages.
    if (previous && IsWindow(previous))
        SendMessageTimeoutW(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(window),
                            SMTO_ABORTIFHUNG, kActivationTimeout, nullptr);
    // The new window is told after the old one. The high word of wParam says whether it is
    // minimised.
    if (window)
        SendMessageTimeoutW(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized ? 1 : 0),
                            reinterpret_cast<LPARAM>(previous), SMTO_ABORTIFHUNG, kActivationTimeout, nullptr);
}

// Time and position start at zero; PostMessageWithTime fills in the time afterwards.
void FillMessage(MSG& message, HWND window, UINT id, WPARAM wParam, LPARAM lParam)
{
    message.hwnd = window;
    message.message = id;
    message.wParam = wParam;
    message.lParam = lParam;
    message.time = 0;
    message.pt = POINT{0, 0};
}

// One pass over the calling thread's queue, as PeekMessageW does.
bool TakeMessage(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    // These three calls come before the guard because each takes the lock itself. Their order
    // matters as well: X events and WM_CLOSE requests end up in the queue scanned below, so they
    // can be returned by this same pass.
    x11::Pump();
    RunSentMessages();
    DeliverEndRequest();
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    const DWORD thread = CurrentThread();
    ThreadQueue& queue = system.queues[thread];
    // The oldest matching message wins, and those that do not match keep their place for a later
    // call with another filter. Erasing invalidates the iterator, which is why the function
    // returns straight after it.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it)
    {
        if (!MessageMatches(*it, window, filterMin, filterMax))
            continue;
        *out = *it;
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    // Reached only when no posted message matches, so what was posted is handled before the loop
    // ends. A call limited to one window never gets WM_QUIT, and neither does one whose message
    // range leaves it out.
    if (queue.quitPosted && !window && (filterMin == 0 && filterMax == 0 ? true : WM_QUIT >= filterMin && WM_QUIT <= filterMax))
    {
        FillMessage(*out, nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        // A peek that does not remove leaves the request for the next call.
        if (remove)
            queue.quitPosted = false;
        return true;
    }
    // Painting comes last, oldest window first. The flag is not cleared here: a procedure that
    // never validates its window gets WM_PAINT again on each pass that finds nothing else.
    for (const auto& entry : system.windows)
    {
        const WindowRecord& record = *entry.second;
        if (record.thread != thread || !record.visible || !record.needsPaint || record.destroying)
            continue;
        MSG paint;
        FillMessage(paint, entry.first, WM_PAINT, 0, 0);
        if (!MessageMatches(paint, window, filterMin, filterMax))
            continue;
        *out = paint;  // stays until the window is validated
        return true;
    }
    return false;
}

// Called with the lock held. It does not know the caller's filter, so true only means that looking
// again is worthwhile; GetMessageW goes back to TakeMessage to decide.
bool HasWork(WindowSystem& system, DWORD thread)
{
    ThreadQueue& queue = system.queues[thread];
    if (!queue.posted.empty() || !queue.sent.empty() || queue.quitPosted)
        return true;
    for (const auto& entry : system.windows)
        if (entry.second->thread == thread && entry.second->visible && entry.second->needsPaint)
            return true;
    return false;
}

// Takes nothing from the queue: it returns when there may be something to take, and the caller
// looks for itself.
void WaitForWork()
{
    WindowSystem& system = System();
    const DWORD thread = CurrentThread();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard(system.lock);
            if (HasWork(system, thread) || s_EndRequested)
                return;
            if (!x11::HasWindows())
            {
                // Timed because an end signal cannot notify the condition. Early wake-ups do no
                // harm, since the loop tests for work again.
                system.changed.wait_for(guard, kSignalPollInterval);
                continue;
            }
        }
        // With real windows the X connection wakes the wait; posted messages
        // are seen within the short poll. Never under the lock: the pump posts.
        if (x11::WaitForEvents(kXPollMilliseconds))
            return;
    }
}

// The caller decides that something changed. WM_MOVE goes out only for a new origin, WM_SIZE in
// any case, and minimised wins over maximised as the kind. Values are packed into 16 bits: a left
// edge of -10 travels as 0xFFF6, so the receiver must read it as signed.
void NotifyResized(HWND window, const RECT& before, const RECT& after, bool minimized, bool maximized)
{
    if (before.left != after.left || before.top != after.top)
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(after.left), static_cast<WORD>(after.top)));
    const int width = after.right - after.left;
    const int height = after.bottom - after.top;
    const WPARAM kind = minimized ? SIZE_MINIMIZED : maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageW(window, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
}

// Destroys a window and all that name it as parent, popups included. The window hears WM_DESTROY
// before its children are destroyed and WM_NCDESTROY after them, and its handle stays valid until
// both have been handled.
void DestroyTree(HWND handle)
{
    WindowSystem& system = System();
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> guard(system.lock);
        std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
        if (!window || window->destroying)
            return;
        // Tested and set under one lock, so a DestroyWindow from inside WM_DESTROY finds it set
        // and returns without a second round of messages.
        window->destroying = true;
        window->visible = false;
        // The children are listed now because the messages below need the lock released. One that
        // is destroyed meanwhile is skipped by its own call's check.
        for (const auto& entry : system.windows)
            if (entry.second->parent == handle)
                children.push_back(entry.first);
    }
    SendMessageW(handle, WM_DESTROY, 0, 0);
    for (HWND child : children)
        DestroyTree(child);
    SendMessageW(handle, WM_NCDESTROY, 0, 0);
    x11::Destroy(handle);
    {
        std::lock_guard<std::mutex> guard(system.lock);
        // Looked up again, since the lock was released while the procedures ran.
        std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
        if (!window)
            return;
        window->windowClass->windows--;
        if (IsTopLevel(*window))
        {
            system.topLevelWindows--;
            UpdateSignalHandlers(system);
        }
        system.windows.erase(handle);
        // Posted messages die with their window.
        for (auto& entry : system.queues)
        {
            std::deque<MSG>& posted = entry.second.posted;
            for (auto it = posted.begin(); it != posted.end();)
                it = it->hwnd == handle ? posted.erase(it) : it + 1;
        }
        // A procedure may have made the window active again during its own destruction; active
        // must not keep a dead handle.
        if (system.active == handle)
            system.active = nullptr;
    }
}
} // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The size must match exactly, the name and the procedure are required, and the extra bytes
    // per window may be 0 to 40.
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
        !windowClass->lpfnWndProc || windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > 40)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // A class is identified by its name and instance together, so two instances may each register
    // the same name.
    if (FindClass(system, windowClass->lpszClassName, windowClass->hInstance, false))
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto record = std::make_shared<WindowClass>();
    // A new class needs a real string: an atom here would be read as an address by the copy below.
    if (IsAtom(windowClass->lpszClassName))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The name is copied, so the caller's string need not outlive the call.
    record->name = windowClass->lpszClassName;
    record->instance = windowClass->hInstance;
    record->style = windowClass->style;
    record->procedure = windowClass->lpfnWndProc;
    record->windowBytes = windowClass->cbWndExtra;
    record->icon = windowClass->hIcon;
    record->cursor = windowClass->hCursor;
    record->atom = system.nextAtom++;
    system.classes.push_back(record);
    return record->atom;
}

ATOM RegisterClassW(const WNDCLASSW* windowClass)
{
    if (!windowClass)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Filled by position, so the order must follow WNDCLASSEXW. The small icon, which WNDCLASSW
    // lacks, is null.
    WNDCLASSEXW extended = {sizeof(WNDCLASSEXW), windowClass->style, windowClass->lpfnWndProc,
                            windowClass->cbClsExtra, windowClass->cbWndExtra, windowClass->hInstance,
                            windowClass->hIcon, windowClass->hCursor, windowClass->hbrBackground,
                            windowClass->lpszMenuName, windowClass->lpszClassName, nullptr};
    return RegisterClassExW(&extended);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance)
{
    if (!className)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowClass> record = FindClass(system, className, instance, false);
    if (!record)
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The count drops only after WM_NCDESTROY has been handled, so a procedure cannot unregister
    // its class while its last window is still going away.
    if (record->windows > 0)
    {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    for (auto it = system.classes.begin(); it != system.classes.end(); ++it)
        if (*it == record)
        {
            system.classes.erase(it);
            break;
        }
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass)
{
    if (!className || !windowClass)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowClass> record = FindClass(system, className, instance, false);
    if (!record)
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    windowClass->style = record->style;
    windowClass->lpfnWndProc = record->procedure;
    // Class extra bytes, background brush, menu name and small icon are not kept at registration,
    // so they read as zero or null whatever was registered.
    windowClass->cbClsExtra = 0;
    windowClass->cbWndExtra = record->windowBytes;
    windowClass->hInstance = record->instance;
    windowClass->hIcon = record->icon;
    windowClass->hCursor = record->cursor;
    windowClass->hbrBackground = nullptr;
    windowClass->lpszMenuName = nullptr;
    // The caller's own pointer or atom comes back, not the stored name, so no pointer into the
    // record leaves the lock.
    windowClass->lpszClassName = className;
    windowClass->hIconSm = nullptr;
    // The atom serves as the true value.
    return record->atom;
}

// Enters the record under the lock, then runs the creation messages without it, and shows the
// window last. The handle is live from the first message on, so the procedure can already use it
// in the other calls.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    if (!className)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WindowSystem& system = System();
    HWND handle;
    {
        std::lock_guard<std::mutex> guard(system.lock);
        // A class of the caller's own instance is preferred; only then does one registered by any
        // instance do.
        std::shared_ptr<WindowClass> windowClass = FindClass(system, className, instance, false);
        if (!windowClass)
            windowClass = FindClass(system, className, nullptr, true);
        if (!windowClass)
        {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != kDesktop && !FindWindowRecord(system, parent))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Stored as null, so that a null parent is the one way to say the window lies on the
        // desktop. This comes before the WS_CHILD test, so a child of the desktop is refused.
        if (parent == kDesktop)
            parent = nullptr;
        if ((style & WS_CHILD) && !parent)
        {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        auto window = std::make_shared<WindowRecord>();
        window->windowClass = windowClass;
        window->procedure = windowClass->procedure;
        window->thread = CurrentThread();
        window->parent = parent;
        // The window stays hidden through its creation messages; WS_VISIBLE is acted on by
        // ShowWindow at the end, once the procedure has accepted the window.
        window->style = style & ~WS_VISIBLE;
        window->exStyle = exStyle;
        window->text = windowName ? windowName : u"";
        window->instance = instance;
        window->windowBytes.assign(static_cast<size_t>(windowClass->windowBytes), 0);
        // A default x decides y as well, and a default width decides the height, whatever was
        // passed for those.
        if (x == CW_USEDEFAULT)
            x = y = 0;
        if (width == CW_USEDEFAULT)
        {
            width = (style & WS_CHILD) ? 0 : kDefaultWidth;
            height = (style & WS_CHILD) ? 0 : kDefaultHeight;
        }
        // A negative size becomes zero: x 100 with width -5 gives left 100 and right 100, so right
        // is never less than left.
        window->rect = RECT{x, y, x + (width > 0 ? width : 0), y + (height > 0 ? height : 0)};
        handle = reinterpret_cast<HWND>(system.nextHandle);
        system.nextHandle += 2;
        system.windows[handle] = window;
        windowClass->windows++;
        if (IsTopLevel(*window))
        {
            system.topLevelWindows++;
            UpdateSignalHandlers(system);
        }
    }

    MINMAXINFO limits = {};
    limits.ptMaxSize = POINT{kDesktopWidth, kDesktopHeight};
    limits.ptMaxTrackSize = POINT{kDesktopWidth, kDesktopHeight};
    // Sent before WM_NCCREATE, so a procedure must cope with it ahead of its own set-up. What it
    // answers is not applied to the new window's size.
    SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));

    // Filled by position: height comes before width and y before x. The values are the ones after
    // the defaults were worked out, and the strings are the caller's, good only during the two
    // messages.
    CREATESTRUCTW create = {parameter, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                            windowName, className, exStyle};
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1. After the first refusal WM_CREATE is not
    // sent.
    if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        // Saved first, because destroying the window may change the last error that the procedure
        // left.
        const DWORD error = GetLastError();
        DestroyWindow(handle);
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The procedure may accept the creation and still destroy its window within it.
    if (!IsWindow(handle))
        return nullptr;
    if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    return handle;
}

BOOL DestroyWindow(HWND handle)
{
    if (dialogs::Owns(handle))
        return dialogs::Destroy(handle);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    // Only the thread that made a window may destroy it.
    if (window->thread != CurrentThread())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Done while the window still exists, so its procedure hears of losing the activation before
    // WM_DESTROY.
    DeactivateIfActive(handle);
    DestroyTree(handle);
    return TRUE;
}

BOOL IsWindow(HWND handle)
{
    if (dialogs::Owns(handle))
        return TRUE;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // A window under destruction still counts until its record is erased, so messages can be sent
    // to it from WM_DESTROY.
    return handle == kDesktop || FindWindowRecord(system, handle) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle)
{
    if (dialogs::Owns(handle))
        return dialogs::IsVisible(handle);
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
    // The window's own flag: a minimised window counts as visible, and a hidden parent is not
    // considered.
    return window && window->visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle)
{
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
    return window && window->minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND handle)
{
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
    return window && window->maximized ? TRUE : FALSE;
}

// Makes the X window on demand for a top-level window that was never shown. Returns 0 for a child
// window or when X is not available.
unsigned long GetX11Window(HWND handle)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window || !IsTopLevel(*window) || !x11::Available())
        return 0;
    if (!x11::Has(handle))
    {
        std::u16string title;
        DWORD style;
        RECT rect;
        {
            std::lock_guard<std::mutex> guard(System().lock);
            title = window->text;
            style = window->style;
            rect = window->rect;
        }
        // Made unmapped: the window still shows only when ShowWindow asks.
        x11::CreateFor(handle, rect, title, style, WantsDoubleClicks(*window));
    }
    return x11::NativeWindow(handle);
}

// Works in four steps: note the old state, derive the new one, store it under the lock, then tell
// X and the procedure without the lock. The messages follow from comparing old and new, so
// repeating a command sends no second WM_SHOWWINDOW or WM_SIZE.
BOOL ShowWindow(HWND handle, int showCommand)
{
    if (dialogs::Owns(handle))
        return dialogs::Show(handle, showCommand);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    bool wasVisible, wasMinimized, wasMaximized;
    RECT before;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        wasVisible = window->visible;
        wasMinimized = window->minimized;
        wasMaximized = window->maximized;
        before = window->rect;
    }

    // Starting from the present state lets SW_SHOW and SW_SHOWNA keep a window minimised or
    // maximised as it is.
    bool visible = true, minimized = wasMinimized, maximized = wasMaximized, activate = true;
    switch (showCommand)
    {
    case SW_HIDE: visible = false; activate = false; break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT: minimized = maximized = false; break;
    case SW_SHOWMINIMIZED: minimized = true; break;
    case SW_MAXIMIZE: minimized = false; maximized = true; break;
    case SW_SHOWNOACTIVATE: minimized = maximized = false; activate = false; break;
    case SW_SHOW: break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: minimized = true; activate = false; break;
    case SW_SHOWNA: activate = false; break;
    // Leaves before anything is stored, so an unknown command changes nothing.
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }

    RECT after = before;
    if (maximized && !wasMaximized)
        after = RECT{0, 0, kDesktopWidth, kDesktopHeight};
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        window->visible = visible;
        window->minimized = minimized;
        window->maximized = maximized;
        window->rect = after;
        // Coming into view or changing state needs a repaint; showing a window that is already up
        // as it was does not.
        if (visible && (!wasVisible || minimized != wasMinimized || maximized != wasMaximized))
            window->needsPaint = true;
    }
    // The owner may be another thread waiting for work, and the paint flag is work for it.
    System().changed.notify_all();
    if (visible && IsTopLevel(*window) && !x11::Has(handle))
    {
        std::u16string title;
        DWORD style;
        {
            std::lock_guard<std::mutex> guard(System().lock);
            title = window->text;
            style = window->style;
        }
        x11::CreateFor(handle, after, title, style, WantsDoubleClicks(*window));
    }
    // For X a minimised window is simply one that is not shown, so minimising passes false and
    // restoring passes true.
    if (visible != wasVisible || (visible && minimized != wasMinimized))
        x11::Show(handle, visible && !minimized);

    if (visible != wasVisible)
        SendMessageW(handle, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    // The activation is given up before WM_SIZE is sent, and a newly minimised window that is to
    // be active gets it back at the end.
    if (!visible || (minimized && !wasMinimized))
        DeactivateIfActive(handle);
    if (minimized != wasMinimized || maximized != wasMaximized)
        NotifyResized(handle, before, after, minimized, maximized);
    // Activation comes last, when the window already knows its visibility and size. Child windows
    // are never made active here.
    if (visible && activate && IsTopLevel(*window))
        ActivateWindow(handle);
    // The answer is whether the window was visible before, not whether the call worked.
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    bool paint;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        paint = window->visible && window->needsPaint;
    }
    // Goes straight to the procedure, ahead of anything queued. The flag is cleared by the
    // procedure's own BeginPaint or ValidateRect, not here.
    if (paint)
        SendMessageW(handle, WM_PAINT, 0, 0);
    return TRUE;
}

HWND GetParent(HWND handle)
{
    if (dialogs::Owns(handle))
        return dialogs::Parent(handle);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return nullptr;
    // Null is a valid answer for a window without a parent. The cleared error lets a caller tell
    // that from a bad handle.
    SetLastError(ERROR_SUCCESS);
    return window->parent;
}

HWND GetDesktopWindow()
{
    return kDesktop;
}

BOOL GetWindowRect(HWND handle, RECT* rect)
{
    if (dialogs::Owns(handle))
        return dialogs::GetRect(handle, rect);
    if (handle == kDesktop && rect)
    {
        *rect = RECT{0, 0, kDesktopWidth, kDesktopHeight};
        return TRUE;
    }
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    if (!rect)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    *rect = window->rect;
    return TRUE;
}

// Windows have no frame area here, so the client area is the whole window moved to the origin:
// {100, 50, 740, 530} gives {0, 0, 640, 480}.
BOOL GetClientRect(HWND handle, RECT* rect)
{
    RECT windowRect;
    if (!GetWindowRect(handle, &windowRect))
        return FALSE;
    if (!rect)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT{0, 0, windowRect.right - windowRect.left, windowRect.bottom - windowRect.top};
    return TRUE;
}

// Lets the procedure adjust the change, stores it, passes it to X and then reports it. The second
// argument, the stacking position, is ignored.
BOOL SetWindowPos(HWND handle, HWND, int x, int y, int width, int height, UINT flags)
{
    if (dialogs::Owns(handle))
        return dialogs::SetPos(handle, x, y, width, height, flags);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    RECT before;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        before = window->rect;
    }
    WINDOWPOS position = {handle, nullptr, x, y, width, height, flags};
    // A part that is not to change is filled with its present value, so the code below can use all
    // four numbers without looking at these flags again.
    if (flags & SWP_NOMOVE)
    {
        position.x = before.left;
        position.y = before.top;
    }
    if (flags & SWP_NOSIZE)
    {
        position.cx = before.right - before.left;
        position.cy = before.bottom - before.top;
    }
    // The procedure may rewrite the position and size, and DefWindowProcW limits them here. Only
    // those four numbers are read back; a change to the flags in the structure has no effect.
    SendMessageW(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
    // The procedure may have destroyed its window.
    if (!IsWindow(handle))
        return TRUE;
    const RECT after = {position.x, position.y, position.x + (position.cx > 0 ? position.cx : 0),
                        position.y + (position.cy > 0 ? position.cy : 0)};
    bool minimized, maximized;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        window->rect = after;
        // A new size needs a repaint, a mere move does not.
        if (after.right - after.left != before.right - before.left ||
            after.bottom - after.top != before.bottom - before.top)
            window->needsPaint = true;
        minimized = window->minimized;
        maximized = window->maximized;
    }
    // A change that came from X is not sent back to it, or the two sides would answer each other.
    if (!(flags & kFromServer) && (after.left != before.left || after.top != before.top ||
                                   after.right != before.right || after.bottom != before.bottom))
        x11::Move(handle, after);
    SendMessageW(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    if (after.left != before.left || after.top != before.top || after.right != before.right ||
        after.bottom != before.bottom)
        NotifyResized(handle, before, after, minimized, maximized);
    // When both flags are given, showing wins.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(handle, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text)
{
    if (dialogs::Owns(handle))
        return dialogs::SetText(handle, text);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    std::u16string title = text ? text : u"";
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        window->text = title;
    }
    // Works on the local copy, so X is called without the lock.
    x11::SetTitle(handle, title);
    return TRUE;
}

int GetWindowTextW(HWND handle, LPWSTR buffer, int capacity)
{
    if (dialogs::Owns(handle))
        return dialogs::GetText(handle, buffer, capacity);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window || !buffer || capacity <= 0)
        return 0;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // The capacity includes the terminator: with 5, "Window" is cut to "Wind", a zero follows and
    // 4 is returned. A capacity of zero was refused above, so the subtraction cannot wrap.
    const size_t count = std::min(window->text.size(), static_cast<size_t>(capacity - 1));
    memcpy(buffer, window->text.data(), count * sizeof(WCHAR));
    buffer[count] = 0;
    return static_cast<int>(count);
}

int GetWindowTextLengthW(HWND handle)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return 0;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // Counts 16-bit units without the terminator, so a buffer for GetWindowTextW needs one more.
    return static_cast<int>(window->text.size());
}

namespace
{
// With the lock held: the slot a window-data index names, or null.
bool AccessWindowLong(WindowRecord& window, int index, LONG_PTR* read, const LONG_PTR* write)
{
    // The old value is read in either case, so a write also hands back what SetWindowLongPtrW must
    // return.
    LONG_PTR value = 0;
    switch (index)
    {
    case GWLP_WNDPROC: value = reinterpret_cast<LONG_PTR>(window.procedure); break;
    case GWLP_HINSTANCE: value = reinterpret_cast<LONG_PTR>(window.instance); break;
    case GWLP_HWNDPARENT: value = reinterpret_cast<LONG_PTR>(window.parent); break;
    case GWL_STYLE: value = static_cast<LONG_PTR>(window.style | (window.visible ? WS_VISIBLE : 0)); break;
    case GWL_EXSTYLE: value = static_cast<LONG_PTR>(window.exStyle); break;
    case GWLP_USERDATA: value = window.userData; break;
    default:
        // Zero and up are offsets into the window's extra bytes, and the whole value must fit.
        // With 16 bytes and an 8-byte LONG_PTR, offset 8 is the last allowed: 9 + 8 is 17. The
        // offset need not be aligned, hence memcpy.
        if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window.windowBytes.size())
        {
            SetLastError(ERROR_INVALID_INDEX);
            return false;
        }
        memcpy(&value, window.windowBytes.data() + index, sizeof(value));
        break;
    }
    *read = value;
    if (!write)
        return true;
    switch (index)
    {
    case GWLP_WNDPROC:
        // A null procedure would make CallProcedure answer 0 to every message, as if the window
        // were gone.
        if (!*write)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        window.procedure = reinterpret_cast<WNDPROC>(*write);
        break;
    // Writing the style cannot show or hide the window; that is ShowWindow's work.
    case GWL_STYLE: window.style = static_cast<DWORD>(*write) & ~WS_VISIBLE; break;
    case GWL_EXSTYLE: window.exStyle = static_cast<DWORD>(*write); break;
    case GWLP_USERDATA: window.userData = *write; break;
    // The instance and the parent can be read but not written.
    case GWLP_HINSTANCE:
    case GWLP_HWNDPARENT: SetLastError(ERROR_INVALID_INDEX); return false;
    // The range was checked by the first switch, which returns early for a bad offset.
    default: memcpy(window.windowBytes.data() + index, write, sizeof(*write)); break;
    }
    return true;
}
} // namespace

LONG_PTR GetWindowLongPtrW(HWND handle, int index)
{
    LONG_PTR dialogValue = 0;
    if (dialogs::Owns(handle))
        return dialogs::AccessLong(handle, index, &dialogValue, nullptr) ? dialogValue : 0;
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return 0;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    LONG_PTR value = 0;
    // Zero can also be the stored value; only the last error tells a failure apart.
    return AccessWindowLong(*window, index, &value, nullptr) ? value : 0;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value)
{
    LONG_PTR dialogValue = 0;
    if (dialogs::Owns(handle))
        return dialogs::AccessLong(handle, index, &dialogValue, &value) ? dialogValue : 0;
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return 0;
    WindowSystem& system = System();
    LONG_PTR previous = 0;
    bool captionLost = false;
    {
        std::lock_guard<std::mutex> guard(system.lock);
        if (!AccessWindowLong(*window, index, &previous, &value))
            return 0;
        // WS_CAPTION is made of two bits, and a window may have just one of them, the border. Both
        // must be compared: a test for not zero would take a bare border for a caption.
        captionLost = index == GWL_STYLE && (previous & WS_CAPTION) == WS_CAPTION &&
                      (static_cast<DWORD>(value) & WS_CAPTION) != WS_CAPTION;
    }
    // The frame goes with the caption, as a compositor stops drawing a full-screen window's.
    if (captionLost)
        x11::SetDecorated(handle, false);
    return previous;
}

BOOL GetWindowFrameRendering(HWND handle, BOOL* enabled)
{
    // Read into a local first, so the caller's variable is untouched on failure.
    bool decorated = false;
    if (!enabled || !x11::GetDecorated(handle, &decorated))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *enabled = decorated ? TRUE : FALSE;
    return TRUE;
}

BOOL SetWindowFrameRendering(HWND handle, BOOL enabled)
{
    bool decorated = false;
    if (!x11::GetDecorated(handle, &decorated))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Enabled, the frame is the one the style has: a captionless popup stays bare.
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    x11::SetDecorated(handle, enabled != FALSE && (style & WS_CAPTION) == WS_CAPTION);
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND handle, DWORD* processId)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return 0;
    if (processId)
        *processId = static_cast<DWORD>(getpid());
    return window->thread;
}

HWND GetActiveWindow()
{
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    return system.active;
}

HWND GetForegroundWindow()
{
    // Only this process's windows are known here, so the foreground window is the active one.
    return GetActiveWindow();
}

HWND SetActiveWindow(HWND handle)
{
    if (handle && !IsWindow(handle))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Read before the change, as it is the return value. A null handle is allowed and leaves no
    // window active.
    HWND previous = GetActiveWindow();
    ActivateWindow(handle);
    return previous;
}

BOOL SetForegroundWindow(HWND handle)
{
    if (dialogs::Owns(handle))
        return dialogs::Activate(handle);
    // The desktop passes IsWindow but has no record or procedure, so it cannot become active.
    if (!IsWindow(handle) || handle == kDesktop)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ActivateWindow(handle);
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT*, BOOL)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    {
        WindowSystem& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        // The rectangle is ignored: the whole window is marked. On a hidden window the mark stays
        // until it is shown, and only then does it yield a WM_PAINT.
        window->needsPaint = true;
    }
    System().changed.notify_all();
    return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT*)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    window->needsPaint = false;
    return TRUE;
}

void* BeginPaint(HWND handle, PAINTSTRUCT* paint)
{
    // The mark is cleared before the painting starts, so an InvalidateRect made while painting
    // sets it again and leads to another WM_PAINT.
    if (!paint || !ValidateRect(handle, nullptr))
        return nullptr;
    memset(paint, 0, sizeof(*paint));
    GetClientRect(handle, &paint->rcPaint);
    // No device context exists headless; the handle only marks a started paint.
    return reinterpret_cast<void*>(handle);
}

BOOL EndPaint(HWND, const PAINTSTRUCT*)
{
    // Nothing is left to do, since BeginPaint already validated the window.
    return TRUE;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    // Anything but a true answer would make CreateWindowExW give up. WM_CREATE needs no case,
    // because the default 0 is not its refusal value.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    // An empty paint validates the window; without it TakeMessage would hand out the same WM_PAINT
    // without end.
    case WM_PAINT:
    {
        PAINTSTRUCT paint;
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    }
    case WM_WINDOWPOSCHANGING:
    {
        // The tracking sizes bound top-level windows with a sizing frame.
        WINDOWPOS* position = reinterpret_cast<WINDOWPOS*>(lParam);
        const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
        if (!position || (style & WS_CHILD) || !(style & WS_THICKFRAME) || (position->flags & SWP_NOSIZE))
            return 0;
        // The limits start at zero to the desktop's size, and the window's own procedure may
        // change them.
        MINMAXINFO limits = {};
        limits.ptMaxSize = POINT{kDesktopWidth, kDesktopHeight};
        limits.ptMaxTrackSize = POINT{kDesktopWidth, kDesktopHeight};
        SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        // The lower limit is applied last and wins when the two conflict: with a minimum of 800
        // and a maximum of 600, a request for 700 becomes 600 and then 800.
        position->cx = std::max<int>(limits.ptMinTrackSize.x, std::min<int>(position->cx, limits.ptMaxTrackSize.x));
        position->cy = std::max<int>(limits.ptMinTrackSize.y, std::min<int>(position->cy, limits.ptMaxTrackSize.y));
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Bit 29 says that Alt was held. The close is posted, so it runs from the message loop and
        // not inside the key's handling.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved and must be masked off: 0xF062 is
        // still SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0)
        {
        // Sent as a message instead of destroying the window directly, so the procedure can ask or
        // refuse.
        case SC_CLOSE: SendMessageW(handle, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(handle, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(handle, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(handle, SW_RESTORE); break;
        default: break;
        }
        return 0;
    default: return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (dialogs::Owns(handle))
        return dialogs::Send(handle, message, wParam, lParam);
    DWORD_PTR result = 0;
    // Waits without limit when another thread owns the window. On failure the result stays 0,
    // which a caller cannot tell from an answer of 0.
    SendMessageTimeoutW(handle, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return static_cast<LRESULT>(result);
}

LRESULT SendMessageTimeoutW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                            DWORD_PTR* result)
{
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (result)
        *result = 0;
    if (!window)
        return 0;
    // On the owner's own thread the procedure is called directly: nothing is queued and the
    // time-out does not apply.
    if (window->thread == CurrentThread())
    {
        const LRESULT answer = CallProcedure(handle, message, wParam, lParam);
        if (result)
            *result = static_cast<DWORD_PTR>(answer);
        return 1;
    }
    // Shared, because the owner may hold the message at the same moment as this thread; neither
    // has to outlast the other.
    auto sent = std::make_shared<SentMessage>();
    sent->window = handle;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    WindowSystem& system = System();
    std::unique_lock<std::mutex> guard(system.lock);
    system.queues[window->thread].sent.push_back(sent);
    system.changed.notify_all();
    // Run by the wait with the lock held, so it can read the record map. A window destroyed before
    // it took the message also ends the wait.
    auto finished = [&] { return sent->done || !FindWindowRecord(system, handle); };
    if (timeout == INFINITE)
        system.changed.wait(guard, finished);
    else
        system.changed.wait_for(guard, std::chrono::milliseconds(timeout), finished);
    // A message the owner is already running may point into the caller's
    // memory (lParam): the caller waits for it to finish.
    if (sent->started && !sent->done)
        system.changed.wait(guard, [&] { return sent->done; });
    if (!sent->done)
    {
        // Not taken in time (or the window is gone): it never runs.
        std::deque<std::shared_ptr<SentMessage>>& queue = system.queues[window->thread].sent;
        // Taking it off the queue under the lock makes sure that the owner cannot run it later,
        // when lParam may point to memory that is no longer there.
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (*it == sent)
            {
                queue.erase(it);
                break;
            }
        SetLastError(FindWindowRecord(system, handle) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (result)
        *result = static_cast<DWORD_PTR>(sent->result);
    return 1;
}

BOOL PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageWithTime(handle, message, wParam, lParam, 0);
}

BOOL PostMessageWithTime(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, DWORD time)
{
    // Without a window the message goes to the calling thread's own queue.
    if (!handle)
        return PostThreadMessageW(CurrentThread(), message, wParam, lParam);
    WindowSystem& system = System();
    {
        std::lock_guard<std::mutex> guard(system.lock);
        // The lock stays held through the question to the dialogs below, so dialogs::OwnerThread
        // must not call anything that takes it.
        std::shared_ptr<WindowRecord> window = FindWindowRecord(system, handle);
        // A dialog's messages wait in its thread's queue like a window's.
        const DWORD dialogThread = window ? 0 : dialogs::OwnerThread(handle);
        if (!window && !dialogThread)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        MSG posted;
        FillMessage(posted, handle, message, wParam, lParam);
        posted.time = time;
        system.queues[window ? window->thread : dialogThread].posted.push_back(posted);
    }
    system.changed.notify_all();
    return TRUE;
}

void ApplyWindowRectFromServer(HWND handle, const RECT& rect)
{
    RECT current;
    if (!GetWindowRect(handle, &current))
        return;
    // The server also reports changes that were asked for from this side; the stored rectangle
    // already matches then, and no messages are sent.
    if (current.left == rect.left && current.top == rect.top && current.right == rect.right &&
        current.bottom == rect.bottom)
        return;
    SetWindowPos(handle, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | kFromServer);
}

void ApplyFocusFromServer(HWND handle, bool focused)
{
    if (!focused)
    {
        // Does nothing unless this window is still the active one. If the gain of another window
        // is reported before this loss, the newly active window keeps its activation.
        DeactivateIfActive(handle);
        return;
    }
    if (GetActiveWindow() != handle)
        ActivateWindow(handle);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowSystem& system = System();
    {
        std::lock_guard<std::mutex> guard(system.lock);
        MSG posted;
        FillMessage(posted, nullptr, message, wParam, lParam);
        // Makes a queue for an id not seen before, so the call succeeds for any number. Having no
        // window, the message is skipped by DispatchMessageW, and the loop must look at it itself.
        system.queues[threadId].posted.push_back(posted);
    }
    system.changed.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    WindowSystem& system = System();
    {
        std::lock_guard<std::mutex> guard(system.lock);
        ThreadQueue& queue = system.queues[CurrentThread()];
        // A second call before the first is delivered replaces the exit code; still one WM_QUIT
        // comes out.
        queue.quitPosted = true;
        queue.quitCode = exitCode;
    }
    system.changed.notify_all();
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!message)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Even without PM_REMOVE this pumps X events, runs messages sent by other threads and delivers
    // an end request, so procedures may run inside a peek.
    return TakeMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    if (!message || (window && !IsWindow(window)))
    {
        SetLastError(message ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        // An error is -1, which is true as a condition: callers that may pass a bad window must
        // compare with it.
        return -1;
    }
    // Work that woke the wait may not match the filter or may be a sent message only, so the queue
    // is tried again each time.
    while (!TakeMessage(message, window, filterMin, filterMax, true))
        WaitForWork();
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage()
{
    // Sent messages left in the queue would count as work and end the wait at once.
    RunSentMessages();
    WaitForWork();
    return TRUE;
}

namespace
{
// The pointer's state has a lock of its own and does not depend on any window existing.
struct CursorState
{
    std::mutex lock;
    int displayCount = 0;
    POINT position{0, 0};
    bool clipped = false;
    RECT clip{};
};

CursorState& TheCursorState()
{
    static CursorState* cursor = new CursorState();
    return *cursor;
}
} // namespace

int ShowCursor(BOOL show)
{
    CursorState& cursor = TheCursorState();
    int count;
    bool visibilityChanged;
    {
        std::lock_guard<std::mutex> guard(cursor.lock);
        const bool wasShown = cursor.displayCount >= 0;
        // Calls are counted and the pointer shows while the count is 0 or more. From 0, two hides
        // give -1 and -2 and two shows give -1 and 0; X is told only at the first hide and the
        // last show.
        cursor.displayCount += show ? 1 : -1;
        count = cursor.displayCount;
        visibilityChanged = wasShown != (count >= 0);
    }
    if (visibilityChanged)
        x11::ShowPointer(count >= 0);
    return count;
}

BOOL SetCursorPos(int x, int y)
{
    CursorState& cursor = TheCursorState();
    {
        std::lock_guard<std::mutex> guard(cursor.lock);
        if (cursor.clipped)
        {
            // The right and bottom edges lie outside: a clip from 100 to 200 allows up to 199. For
            // an empty clip, 100 to 100, the inner max raises the upper limit from 99 to 100, as
            // std::clamp needs a lower limit no greater than the upper.
            x = std::clamp<int>(x, cursor.clip.left, std::max(cursor.clip.left, cursor.clip.right - 1));
            y = std::clamp<int>(y, cursor.clip.top, std::max(cursor.clip.top, cursor.clip.bottom - 1));
        }
        cursor.position = POINT{x, y};
    }
    x11::WarpPointer(x, y);
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Over real windows the server knows where the pointer is now; headless,
    // the pointer is where SetCursorPos last put it.
    POINT queried;
    const bool fromServer = x11::QueryPointer(&queried);
    CursorState& cursor = TheCursorState();
    std::lock_guard<std::mutex> guard(cursor.lock);
    // The server's answer is kept, so the last known place is reported when it can no longer be
    // asked.
    if (fromServer)
        cursor.position = queried;
    *point = cursor.position;
    return TRUE;
}

HWND WindowFromPoint(POINT point)
{
    bool fromServer = false;
    HWND found = x11::WindowAt(point, &fromServer);
    if (fromServer)
        return found;
    // Headless windows have no stacking order: the active window is in front, then the newest.
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // Only windows without a parent are found, which leaves out children and popups that have one.
    // Right and bottom edges lie outside, so two windows side by side do not both claim the
    // border.
    const auto contains = [&](const WindowRecord& window) {
        return window.parent == nullptr && window.visible && !window.minimized && point.x >= window.rect.left &&
               point.x < window.rect.right && point.y >= window.rect.top && point.y < window.rect.bottom;
    };
    if (std::shared_ptr<WindowRecord> active = FindWindowRecord(system, system.active))
        if (contains(*active))
            return system.active;
    // Handles rise with creation, so going backwards meets the newest window first.
    for (auto it = system.windows.rbegin(); it != system.windows.rend(); ++it)
        if (!it->second->destroying && contains(*it->second))
            return it->first;
    return nullptr;
}

BOOL ClipCursor(const RECT* rect)
{
    CursorState& cursor = TheCursorState();
    {
        std::lock_guard<std::mutex> guard(cursor.lock);
        // Null lifts the limit. The rectangle is copied, so the caller's need not last.
        cursor.clipped = rect != nullptr;
        if (rect)
            cursor.clip = *rect;
    }
    x11::ConfinePointer(rect != nullptr);
    return TRUE;
}

BOOL TranslateMessage(const MSG* message)
{
    return message && x11::Translate(*message) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* message)
{
    // Thread messages have no window to go to.
    if (!message || !message->hwnd)
        return 0;
    if (!IsWindow(message->hwnd))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // Only its address matters: a fixed handle that is not null and stands for the arrow, the one
    // cursor known here.
    static char s_Arrow;
    if (!instance && name == IDC_ARROW)
        return reinterpret_cast<HCURSOR>(&s_Arrow);
    SetLastError(1813 /* ERROR_RESOURCE_TYPE_NOT_FOUND */);
    return nullptr;
}

HWND GetAncestor(HWND handle, UINT flags)
{
    if (dialogs::Owns(handle))
        return flags == GA_PARENT ? dialogs::Parent(handle) : dialogs::Root(handle);
    if (!IsWindow(handle) || handle == kDesktop)
        return nullptr;
    // A popup gives its parent here, although the climb below would stop at the popup itself.
    if (flags == GA_PARENT)
        return GetParent(handle);
    HWND current = handle;
    for (;;)
    {
        std::shared_ptr<WindowRecord> window = LookUp(current);
        // Climbs only while the window is a child. Every flag other than GA_PARENT gets this root.
        if (!window || !(window->style & WS_CHILD) || !window->parent || window->parent == kDesktop)
            return current;
        current = window->parent;
    }
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    if (dialogs::Owns(handle))
        return dialogs::Enable(handle, enable);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    const bool wasDisabled = window->disabled;
    window->disabled = !enable;
    // The answer is whether the window was disabled before the call, not whether the call worked.
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND handle)
{
    if (dialogs::Owns(handle))
        return dialogs::IsEnabled(handle);
    std::shared_ptr<WindowRecord> window = LookUp(handle);
    if (!window)
        return FALSE;
    WindowSystem& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    return window->disabled ? FALSE : TRUE;
}

BOOL ScreenToClient(HWND handle, POINT* point)
{
    if (!point)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dialogs::Owns(handle))
        return dialogs::ScreenToClient(handle, point);
    RECT rect;
    if (!GetWindowRect(handle, &rect))
        return FALSE;
    // The client area begins at the window's corner: for a window at 100, 50 the point 130, 70
    // becomes 30, 20.
    point->x -= rect.left;
    point->y -= rect.top;
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD timeout, DWORD)
{
    // Waiting on handles is not supported: with a count of zero this is a wait for messages with a
    // time-out.
    if (count != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    WindowSystem& system = System();
    const DWORD thread = CurrentThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;)
    {
        // Dialogs on the display have their own event source; their events become messages here.
        const bool dialogEvents = dialogs::Pump();
        if (x11::HasWindows())
            x11::Pump();
        {
            std::unique_lock<std::mutex> guard(system.lock);
            // Tested before the time-out, so a call with a time-out of 0 still reports work that
            // is already there. Nothing is taken from the queue.
            if (HasWork(system, thread) || s_EndRequested)
                return WAIT_OBJECT_0;
            const auto now = std::chrono::steady_clock::now();
            if (timeout != INFINITE && now >= deadline)
                return WAIT_TIMEOUT;
            // Events of a display do not notify the condition, so with dialogs or real windows the
            // wait is cut into short steps.
            std::chrono::steady_clock::duration step =
                std::chrono::milliseconds(dialogEvents || x11::HasWindows() ? kXPollMilliseconds : 50);
            if (timeout != INFINITE)
                step = std::min<std::chrono::steady_clock::duration>(step, deadline - now);
            system.changed.wait_for(guard, step);
        }
    }
}

SHORT GetKeyState(int virtualKey)
{
    // A held key sets the top bit, which makes the SHORT negative. The low toggle bit is never
    // set.
    return x11::IsModifierHeld(static_cast<WPARAM>(virtualKey)) ? static_cast<SHORT>(0x8000) : 0;
}
