#pragma once
// One joystick as the input manager sees it: its number, its 20 axes, the
// button changes since the last frame and the buttons down now (what a frame
// after a flush reports again: a pad sends no change for a button held through
// it). A HID device fills it; RawInput hands
// it over once per frame (and keeps it after an unplug, so its last values
// stay until the device comes back or the focus goes).

#include <vector>

class Joystick
{
public:
    static constexpr int kAxisCount = 20;
    static constexpr int kButtonCount = 20;

    struct ButtonEvent
    {
        int button;
        bool down;
    };

    explicit Joystick(int number);

    int GetNumber() const { return m_Number; }
    // 0 a plain HID joystick, 1 one whose triggers come from XInput.
    int kind = 0;
    int xinputSlot = 0;
    // The key codes of its own buttons ("joystick N button B"); 0 past the key table's joysticks.
    int buttonKeys[kButtonCount];
    std::vector<ButtonEvent> buttonEvents;
    bool held[kButtonCount] = {};
    float axes[kAxisCount] = {};

    // The changes; with axesToo also the axes and the buttons held (the focus went).
    void Clear(bool axesToo);

private:
    int m_Number;
};
