#pragma once
// InputEvent: one event of the GUI's input queues (mouse, keyboard, command).
// A new record is all zero apart from its type, 11. The record owns its
// command name: copies duplicate it.

#include "Runtime/CoreServices/Math/Vector2f.h"

#include <cstdint>

struct InputEvent
{
    static constexpr int32_t kDefaultType = 11;

    int32_t m_Type = kDefaultType;
    Vector2f m_MousePosition;
    Vector2f m_Delta;
    int32_t m_Button = 0;
    int32_t m_Modifiers = 0;
    float m_Pressure = 0.0f;
    int32_t m_ClickCount = 0;
    uint16_t m_Character = 0;
    uint16_t m_KeyCode = 0;
    char* m_CommandName = nullptr;  // owned, NUL-terminated, or null

    InputEvent() = default;
    InputEvent(const InputEvent& other);
    InputEvent& operator=(const InputEvent& other);
    ~InputEvent();

    // Replaces the command name with a copy of name (null clears it).
    void SetCommandName(const char* name);
};
