/*
 * Deep-copies the command name whenever a record is copied, assigned or renamed: all three go
 * through one helper that allocates with new[], so each release here is delete[].
 */
#include "Runtime/CoreServices/Containers/InputEvent.h"

#include <cstring>

namespace
{
char* DuplicateCommandName(const char* name)
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    // "Copy" has length 4, so 5 bytes are allocated and copied, terminator included; an empty name
    // gives one byte, not null.
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}
} // namespace

// A field added to the struct must be listed here and in operator=, or copies silently lose it.
InputEvent::InputEvent(const InputEvent& other)
    : m_Type(other.m_Type)
    , m_MousePosition(other.m_MousePosition)
    , m_Delta(other.m_Delta)
    , m_Button(other.m_Button)
    , m_Modifiers(other.m_Modifiers)
    , m_Pressure(other.m_Pressure)
    , m_ClickCount(other.m_ClickCount)
    , m_Character(other.m_Character)
    , m_KeyCode(other.m_KeyCode)
    , m_CommandName(DuplicateCommandName(other.m_CommandName))
{
}

InputEvent& InputEvent::operator=(const InputEvent& other)
{
    // Copy first: freeing our own name first would read freed memory when the
    // source is this record (self-assignment).
    char* name = DuplicateCommandName(other.m_CommandName);
    delete[] m_CommandName;
    m_Type = other.m_Type;
    m_MousePosition = other.m_MousePosition;
    m_Delta = other.m_Delta;
    m_Button = other.m_Button;
    m_Modifiers = other.m_Modifiers;
    m_Pressure = other.m_Pressure;
    m_ClickCount = other.m_ClickCount;
    m_Character = other.m_Character;
    m_KeyCode = other.m_KeyCode;
    m_CommandName = name;
    return *this;
}

InputEvent::~InputEvent()
{
    delete[] m_CommandName;
}

void InputEvent::SetCommandName(const char* name)
{
    // Copied before the delete because name may point into the current m_CommandName; if new[]
    // throws, the old name stays.
    char* copy = DuplicateCommandName(name);
    delete[] m_CommandName;
    m_CommandName = copy;
}
