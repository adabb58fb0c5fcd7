#pragma once
// The trigger axes of pads XInput also answers for: the XInput library is
// loaded when input starts, a pad whose device path marks it ("IG_") takes a
// free user slot when its HID device opens, and each of its reports reads the
// two triggers from that slot.

#include "Platform/Windows/WinUser.h"

#include <string>

struct XINPUT_STATE;

bool LoadXInput();
void UnloadXInput();
// XInputGetState's result, or ERROR_DEVICE_NOT_CONNECTED without the library.
DWORD XInputGetStateSafe(DWORD userIndex, XINPUT_STATE* state);
bool IsXInputDevicePath(const std::u16string& path);
// The first user index 0-3 not in the used mask that answers; false when none does.
bool FindFreeXInputSlot(unsigned usedMask, int* slot);
