// The raw mouse records and the window registered for them. Records live in a
// ring of 256 by their sequence number, so a handle read late (after many
// more records) is refused, never read from a reused slot.

#include "Platform/Windows/WinRawInput.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/User/X11Windows.h"

#include <cstring>
#include <mutex>

namespace
{
constexpr uintptr_t kRingSize = 256;

struct RawState
{
    std::mutex lock;
    HWND mouseTarget = nullptr;
    bool mouseRegistered = false;
    // Numbering starts at 1, so 0 can mean both a null handle and an unused slot in the zeroed
    // sequence array.
    uintptr_t next = 1;
    RAWINPUT ring[kRingSize] = {};
    // The full number of the record now in each slot; GetRawInputData compares it with the handle
    // to detect reuse.
    uintptr_t sequence[kRingSize] = {};
};

RawState& Raw()
{
    // Allocated once and not destroyed, so the mutex stays usable for calls made while static
    // objects are torn down at exit.
    static RawState* state = new RawState();
    return *state;
}
} // namespace

BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size)
{
    if (!devices || count == 0 || size != sizeof(RAWINPUTDEVICE))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Every entry must be the generic desktop mouse (page 1, usage 2). All are checked before any
    // state changes, so a refused call leaves the earlier registration as it was.
    for (UINT i = 0; i < count; ++i)
        if (devices[i].usUsagePage != 1 || devices[i].usUsage != 2)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    bool registered;
    {
        RawState& raw = Raw();
        std::lock_guard<std::mutex> guard(raw.lock);
        // All entries name the same device, so the last one decides.
        const RAWINPUTDEVICE& last = devices[count - 1];
        raw.mouseRegistered = (last.dwFlags & RIDEV_REMOVE) == 0;
        raw.mouseTarget = raw.mouseRegistered ? last.hwndTarget : nullptr;
        registered = raw.mouseRegistered;
    }
    // Called with the lock released, so the X layer is not entered while holding it.
    x11::SelectRawMouse(registered);
    return TRUE;
}

HRAWINPUT QueueRawMouseInput(const RAWMOUSE& mouse)
{
    RawState& raw = Raw();
    std::lock_guard<std::mutex> guard(raw.lock);
    const uintptr_t id = raw.next++;
    // Record 257 lands in slot 1 and replaces record 1, whose handle is refused from then on.
    RAWINPUT& record = raw.ring[id % kRingSize];
    record = RAWINPUT{};
    record.header.dwType = RIM_TYPEMOUSE;
    record.header.dwSize = sizeof(RAWINPUT);
    record.data.mouse = mouse;
    raw.sequence[id % kRingSize] = id;
    return reinterpret_cast<HRAWINPUT>(id);
}

BOOL PostRawMouseInput(const RAWMOUSE& mouse)
{
    // The target is copied out in its own scope because QueueRawMouseInput takes the same
    // non-recursive mutex; calling it under the guard would deadlock.
    HWND target;
    {
        RawState& raw = Raw();
        std::lock_guard<std::mutex> guard(raw.lock);
        if (!raw.mouseRegistered)
            return FALSE;
        target = raw.mouseTarget;
    }
    const HRAWINPUT handle = QueueRawMouseInput(mouse);
    // RIM_INPUTSINK (1): the window may be in the background.
    return target ? PostMessageW(target, WM_INPUT, 1, reinterpret_cast<LPARAM>(handle)) : FALSE;
}

UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize)
{
    constexpr UINT kFailed = static_cast<UINT>(-1);
    if (command != RID_INPUT || !size || headerSize != sizeof(RAWINPUTHEADER))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    RawState& raw = Raw();
    std::lock_guard<std::mutex> guard(raw.lock);
    const uintptr_t id = reinterpret_cast<uintptr_t>(input);
    // With 257 stored in slot 1, handle 1 finds 257 there and fails.
    if (id == 0 || raw.sequence[id % kRingSize] != id)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return kFailed;
    }
    // A size query: the needed size goes to the caller and the result is 0, not a byte count.
    if (!data)
    {
        *size = sizeof(RAWINPUT);
        return 0;
    }
    if (*size < sizeof(RAWINPUT))
    {
        *size = sizeof(RAWINPUT);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return kFailed;
    }
    std::memcpy(data, &raw.ring[id % kRingSize], sizeof(RAWINPUT));
    return sizeof(RAWINPUT);
}
