/*
 * Connects the script screen properties to the screen manager. Every access first asks
 * IsScreenManager, and without a manager the getters fall back to fixed values while the setters
 * do nothing. State such as size, cursor and rotation flags stays in the manager; nothing is
 * cached here. Resolution, fullscreen and orientation changes are passed on as requests, so a
 * getter read straight afterwards need not show the new value.
 */
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>
#include <cstring>

namespace
{
// Before the screen manager exists (tools, early static initialisers) scripts
// read an empty screen and requests are dropped.
typedef ScreenManagerInterface::Resolution Resolution;

// The four rotation flags are separate bits of one mask: 5 allows portrait (1) and landscape left
// (4).
constexpr int kAutorotatePortrait = 1;
constexpr int kAutorotatePortraitUpsideDown = 2;
constexpr int kAutorotateLandscapeLeft = 4;
constexpr int kAutorotateLandscapeRight = 8;

// Without a manager the list stays empty and the script gets an array of length zero; null comes
// back only when the array itself cannot be created.
ScriptingArrayPtr Screen_get_resolutions()
{
    std::vector<Resolution> list;
    if (IsScreenManager())
        list = GetScreenManager().GetResolutions(0);
    // Elements are stored inline as values, so the element size given here must agree with the
    // size of the managed resolution struct.
    ScriptingArrayPtr array =
        Scripting::CreateScriptingArray(Scripting::GetCommonClasses().resolution, sizeof(Resolution), list.size());
    if (!array)
        return nullptr;
    // Raw bytes are copied into each slot, so the native and managed structs must keep the same
    // field order and layout.
    for (size_t i = 0; i < list.size(); ++i)
        std::memcpy(Scripting::GetArrayElementAddress(array, sizeof(Resolution), i), &list[i], sizeof(Resolution));
    return array;
}

Resolution Screen_get_currentResolution()
{
    return IsScreenManager() ? GetScreenManager().GetCurrentResolution() : Resolution{0, 0, 0};
}

void Screen_SetResolution(int32_t width, int32_t height, ScriptingBool fullScreen, int32_t preferredRefreshRate)
{
    if (IsScreenManager())
        GetScreenManager().RequestResolution(width, height, fullScreen != 0, preferredRefreshRate);
}

// With no manager the cursor counts as shown, whereas the lock state below counts as off.
ScriptingBool Screen_get_showCursor()
{
    return IsScreenManager() ? GetScreenManager().GetShowCursor() : 1;
}

void Screen_set_showCursor(ScriptingBool value)
{
    if (IsScreenManager())
        GetScreenManager().SetShowCursor(value != 0);
}

ScriptingBool Screen_get_lockCursor()
{
    return IsScreenManager() && GetScreenManager().GetLockCursor();
}

void Screen_set_lockCursor(ScriptingBool value)
{
    if (IsScreenManager())
        GetScreenManager().SetLockCursor(value != 0);
}

int32_t Screen_get_width()
{
    return IsScreenManager() ? GetScreenManager().GetWidth() : 0;
}

int32_t Screen_get_height()
{
    return IsScreenManager() ? GetScreenManager().GetHeight() : 0;
}

float Screen_get_dpi()
{
    return IsScreenManager() ? GetScreenManager().GetDPI() : 0.0f;
}

ScriptingBool Screen_get_fullScreen()
{
    return IsScreenManager() && GetScreenManager().IsFullScreen();
}

void Screen_set_fullScreen(ScriptingBool value)
{
    // A request is made only when the mode would change; setting true while already fullscreen
    // does nothing. Comparing value with 0 first makes any nonzero ScriptingBool equal to true.
    if (IsScreenManager() && (value != 0) != GetScreenManager().IsFullScreen())
        GetScreenManager().RequestFullscreen(value != 0);
}

// Tests one flag of the manager's mask. With a mask of 5, bit 4 gives true and bit 2 gives false.
ScriptingBool GetAutorotation(int bit)
{
    return IsScreenManager() && (GetScreenManager().GetAllowedAutorotation() & bit) != 0;
}

// Passes a single bit and its new state, leaving it to the manager to update its mask, so callers
// need not read the other flags first.
void SetAutorotation(int bit, ScriptingBool value)
{
    if (IsScreenManager())
        GetScreenManager().SetAllowedAutorotation(bit, value != 0);
}

// The managed properties have no parameter for the flag, so each one gets a thin function that
// supplies its own bit to the shared helpers.
ScriptingBool Screen_get_autorotateToPortrait() { return GetAutorotation(kAutorotatePortrait); }
void Screen_set_autorotateToPortrait(ScriptingBool value) { SetAutorotation(kAutorotatePortrait, value); }
ScriptingBool Screen_get_autorotateToPortraitUpsideDown() { return GetAutorotation(kAutorotatePortraitUpsideDown); }
void Screen_set_autorotateToPortraitUpsideDown(ScriptingBool value)
{
    SetAutorotation(kAutorotatePortraitUpsideDown, value);
}
ScriptingBool Screen_get_autorotateToLandscapeLeft() { return GetAutorotation(kAutorotateLandscapeLeft); }
void Screen_set_autorotateToLandscapeLeft(ScriptingBool value) { SetAutorotation(kAutorotateLandscapeLeft, value); }
ScriptingBool Screen_get_autorotateToLandscapeRight() { return GetAutorotation(kAutorotateLandscapeRight); }
void Screen_set_autorotateToLandscapeRight(ScriptingBool value) { SetAutorotation(kAutorotateLandscapeRight, value); }

int32_t Screen_get_orientation()
{
    // The fallback is 1, unlike the zeros used for width, height and dpi.
    return IsScreenManager() ? GetScreenManager().GetOrientation() : 1;
}

void Screen_set_orientation(int32_t value)
{
    // The number goes to the manager exactly as the script gave it; no mapping happens at this
    // level.
    if (IsScreenManager())
        GetScreenManager().RequestOrientation(value);
}

// A desktop never sleeps the screen on its own account.
int32_t Screen_get_sleepTimeout()
{
    return -1;
}

// Accepts the value and drops it, so the getter goes on answering -1. The entry still has to exist
// for the managed setter to have a native function behind it.
void Screen_set_sleepTimeout(int32_t) {}

const char* const s_ScreenNames[] = {
    "ZarvoEngine.Screen::get_resolutions",
    "ZarvoEngine.Screen::get_currentResolution",
    "ZarvoEngine.Screen::SetResolution",
    "ZarvoEngine.Screen::get_showCursor",
    "ZarvoEngine.Screen::set_showCursor",
    "ZarvoEngine.Screen::get_lockCursor",
    "ZarvoEngine.Screen::set_lockCursor",
    "ZarvoEngine.Screen::get_width",
    "ZarvoEngine.Screen::get_height",
    "ZarvoEngine.Screen::get_dpi",
    "ZarvoEngine.Screen::get_fullScreen",
    "ZarvoEngine.Screen::set_fullScreen",
    "ZarvoEngine.Screen::get_autorotateToPortrait",
    "ZarvoEngine.Screen::set_autorotateToPortrait",
    "ZarvoEngine.Screen::get_autorotateToPortraitUpsideDown",
    "ZarvoEngine.Screen::set_autorotateToPortraitUpsideDown",
    "ZarvoEngine.Screen::get_autorotateToLandscapeLeft",
    "ZarvoEngine.Screen::set_autorotateToLandscapeLeft",
    "ZarvoEngine.Screen::get_autorotateToLandscapeRight",
    "ZarvoEngine.Screen::set_autorotateToLandscapeRight",
    "ZarvoEngine.Screen::get_orientation",
    "ZarvoEngine.Screen::set_orientation",
    "ZarvoEngine.Screen::get_sleepTimeout",
    "ZarvoEngine.Screen::set_sleepTimeout",
    nullptr,
};

// Must follow the order of the names above. The getters and setters of neighbouring flags have
// identical signatures, so a swapped pair would compile and quietly act on the wrong property.
const void* const s_ScreenFunctions[] = {
    NativeFunction(Screen_get_resolutions),
    NativeFunction(Screen_get_currentResolution),
    NativeFunction(Screen_SetResolution),
    NativeFunction(Screen_get_showCursor),
    NativeFunction(Screen_set_showCursor),
    NativeFunction(Screen_get_lockCursor),
    NativeFunction(Screen_set_lockCursor),
    NativeFunction(Screen_get_width),
    NativeFunction(Screen_get_height),
    NativeFunction(Screen_get_dpi),
    NativeFunction(Screen_get_fullScreen),
    NativeFunction(Screen_set_fullScreen),
    NativeFunction(Screen_get_autorotateToPortrait),
    NativeFunction(Screen_set_autorotateToPortrait),
    NativeFunction(Screen_get_autorotateToPortraitUpsideDown),
    NativeFunction(Screen_set_autorotateToPortraitUpsideDown),
    NativeFunction(Screen_get_autorotateToLandscapeLeft),
    NativeFunction(Screen_set_autorotateToLandscapeLeft),
    NativeFunction(Screen_get_autorotateToLandscapeRight),
    NativeFunction(Screen_set_autorotateToLandscapeRight),
    NativeFunction(Screen_get_orientation),
    NativeFunction(Screen_set_orientation),
    NativeFunction(Screen_get_sleepTimeout),
    NativeFunction(Screen_set_sleepTimeout),
};

// 24 functions against 25 name slots, counting the terminator.
static_assert(sizeof(s_ScreenNames) / sizeof(s_ScreenNames[0]) ==
              sizeof(s_ScreenFunctions) / sizeof(s_ScreenFunctions[0]) + 1);
} // namespace

void RegisterScreenBindings()
{
    RegisterInternalCallTable(s_ScreenNames, s_ScreenFunctions);
}
