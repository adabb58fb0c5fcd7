/*
 * Sets up a joystick's button key codes once at construction, and empties its gathered input
 * between frames or on a focus loss.
 */
#include "Runtime/PlayerShell/Input/Joystick.h"

#include "Runtime/Scene/Input/KeyNames.h"

#include <cstdio>

Joystick::Joystick(int number) : m_Number(number)
{
    buttonEvents.reserve(256);
    for (int b = 0; b < kButtonCount; ++b)
    {
        char name[64];
        const int written = std::snprintf(name, sizeof(name), "joystick %d button %d", number + 1, b);
        // Numbers start at 0 but key names at 1: number 0, button 3 looks up "joystick 1 button
        // 3".
        buttonKeys[b] = written > 0 && written < static_cast<int>(sizeof(name)) ? StringToKeyCode(name) : -1;
    }
}

void Joystick::Clear(bool axesToo)
{
    buttonEvents.clear();
    if (!axesToo)
        return;
    for (float& axis : axes)
        axis = 0;
    for (bool& button : held)
        button = false;
}
