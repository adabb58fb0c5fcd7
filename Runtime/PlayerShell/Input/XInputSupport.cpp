/*
 * Binds XInputGetState at run time, so the player also starts on machines without the library. The
 * library handle and the function pointer are set and cleared together, and the queries test only
 * the pointer. Until LoadXInput succeeds, and again after UnloadXInput, no slot is found and state
 * reads report a disconnected device.
 */
#include "Runtime/PlayerShell/Input/XInputSupport.h"

#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"

namespace
{
HMODULE s_Library = nullptr;
XInputGetStateFunction s_GetState = nullptr;
} // namespace

bool LoadXInput()
{
    // Drops an earlier load first; otherwise a second call would overwrite the handle and leak its
    // reference.
    UnloadXInput();
    s_Library = LoadLibraryW(u"xinput1_3.dll");
    if (!s_Library)
    {
        PrintConsole("XInput1_3.dll not found. Trying XInput9_1_0.dll instead...\n");
        s_Library = LoadLibraryW(u"xinput9_1_0.dll");
        if (!s_Library)
        {
            PrintConsole("XInput9_1_0.dll not found either. XInput-based controllers will not have full "
                         "functionality.\n");
            return false;
        }
    }
    s_GetState = reinterpret_cast<XInputGetStateFunction>(GetProcAddress(s_Library, "XInputGetState"));
    if (!s_GetState)
    {
        PrintConsole("XInputGetState not found in the XInput DLL.\n");
        FreeLibrary(s_Library);
        s_Library = nullptr;
        return false;
    }
    return true;
}

void UnloadXInput()
{
    s_GetState = nullptr;
    if (s_Library)
        FreeLibrary(s_Library);
    s_Library = nullptr;
}

DWORD XInputGetStateSafe(DWORD userIndex, XINPUT_STATE* state)
{
    return s_GetState ? s_GetState(userIndex, state) : ERROR_DEVICE_NOT_CONNECTED;
}

bool IsXInputDevicePath(const std::u16string& path)
{
    return path.find(u"IG_") != std::u16string::npos || path.find(u"ig_") != std::u16string::npos;
}

bool FindFreeXInputSlot(unsigned usedMask, int* slot)
{
    if (!s_GetState)
        return false;
    for (int i = 0; i < 4; ++i)
    {
        XINPUT_STATE state{};
        // Used slots are skipped without being asked: mask 5 (binary 0101) leaves only 1 and 3 to
        // try.
        if (!(usedMask & (1u << i)) && s_GetState(static_cast<DWORD>(i), &state) == ERROR_SUCCESS)
        {
            *slot = i;
            return true;
        }
    }
    return false;
}
