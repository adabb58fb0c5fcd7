#pragma once
// Key codes and key names.
//
// Every key, mouse button and joystick button has a key code 0-569 that
// indexes the input manager's key bit sets; 0 is no key. Most codes have a
// lower-case name, by which games name keys in their axis settings and scripts:
//
//   8-127      the keyboard's character keys by their character ("a", "space", "return")
//   160-255    "world 0" ... "world 95"
//   256-296    keypad "[0]" ... "[+]", "enter", "equals", arrows, "home" ..., "f1" ... "f15"
//   300-322    modifiers and system keys ("left shift", "caps lock", "menu" ...)
//   323-329    "mouse 0" ... "mouse 6"
//   330-349    "joystick button 0" ... "joystick button 19" (any joystick)
//   350-569    "joystick 1 button 0" ... "joystick 11 button 19": 330 + 20 x joystick + button
//
// Names match exactly (case and spaces count): "Return" is no key.
//
//   StringToKeyCode("enter");      // 271
//   KeyCodeToString(329);          // "mouse 6"
//
// The name maps are built once at engine start (the input manager's class
// initialisation) and only read afterwards.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <string_view>

constexpr int kKeyCodeCount = 570;
constexpr int kNoKeyCode = 0;
constexpr int kFirstMouseButtonKeyCode = 323;
constexpr int kMouseButtonCount = 7;
constexpr int kFirstJoystickKeyCode = 330;
// Joystick buttons come in rows of 20: row 0 is any joystick, rows 1-11 the joysticks 1-11.
constexpr int kJoystickButtonsPerRow = 20;
constexpr int kJoystickRowCount = 12;

// The code of a mouse button (0-6).
constexpr int MouseButtonKeyCode(int button)
{
    return kFirstMouseButtonKeyCode + button;
}
// The code of button (0-19) of a joystick row (0 any joystick, 1-11).
constexpr int JoystickButtonKeyCode(int row, int button)
{
    return kFirstJoystickKeyCode + kJoystickButtonsPerRow * row + button;
}

// Creates both maps (empty) and fills them; a second call changes nothing.
void CreateKeyNameMaps();
void DestroyKeyNameMaps();
// Fills the maps once; later calls do nothing.
void BuildKeyNameMaps();

// 0 for a name that is no key (and before the maps exist).
int StringToKeyCode(std::string_view name);
// "" for a code without a name or outside 0-569.
const EngineString& KeyCodeToString(int keyCode);
