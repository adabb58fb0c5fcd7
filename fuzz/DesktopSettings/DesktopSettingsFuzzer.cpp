// The desktop's GTK settings file as the caret blink time and the double
// clicks read it: any bytes give 0 (nothing said), INFINITE (no blinking) or
// a time within the cycle's half, and a double-click time above 0 with a
// distance no larger than a screen.

#include "Platform/Windows/WinUser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const UINT time = ParseCaretBlinkSettings(text, size);
    if (time != INFINITE && time > 999999999u / 2)
        __builtin_trap();
    const DoubleClickSettings clicks = ParseDoubleClickSettings(text, size);
    if (clicks.time == 0 || clicks.time > 999999999u || clicks.distance < 0 || clicks.distance > 10000)
        __builtin_trap();
    return 0;
}
