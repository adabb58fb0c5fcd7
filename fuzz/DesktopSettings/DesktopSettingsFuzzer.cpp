// The desktop's GTK settings file as the caret blink time reads it: any bytes
// give 0 (nothing said), INFINITE (no blinking) or a time within the cycle's half.

#include "Platform/Windows/WinUser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const UINT time = ParseCaretBlinkSettings(reinterpret_cast<const char*>(data), size);
    if (time != INFINITE && time > 999999999u / 2)
        __builtin_trap();
    return 0;
}
