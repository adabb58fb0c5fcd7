/*
 * Turns window messages into InputEvent records and pushes them on the GUI's event queue.
 * QueueGUIEventFromMessage updates the table of held keys first and builds the event second, so a
 * modifier's own press already carries that modifier. The mouse position comes from the input
 * manager, not from the message, and movement is the difference to the position of the last mouse
 * event other than a wheel turn. The held-key table and that last position outlive a message, and
 * ResetGUIInputEvents clears both.
 */
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"

#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"

namespace
{
constexpr int kMouseDown = 0, kMouseUp = 1, kMouseMove = 2, kMouseDrag = 3, kKeyDown = 4, kKeyUp = 5,
              kScrollWheel = 6, kIgnore = InputEvent::kDefaultType;
constexpr int kModShift = 1, kModControl = 2, kModAlt = 4, kModCommand = 8, kModCapsLock = 32, kModFunctionKey = 64;
constexpr UINT kWmMouseHWheel = 0x020E;
constexpr WPARAM kVkLWin = 0x5B, kVkRWin = 0x5C, kVkLControl = 0xA2, kVkRControl = 0xA3, kVkLMenu = 0xA4,
                 kVkRMenu = 0xA5;

enum Kind
{
    kKindNone,
    kKindKey,
    kKindMouse
};

Vector2f s_LastMousePosition(0, 0);
// The modifier keys held, as the key messages told them: the window layer has
// no keyboard state to ask.
bool s_Held[256] = {};

void TrackHeldKey(UINT message, WPARAM virtualKey)
{
    // WPARAM is wider than the table, so the index is checked before use.
    if (virtualKey > 255)
        return;
    // Keys pressed together with Alt arrive as the WM_SYS variants, so both kinds have to be
    // tracked or a modifier could stay held.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        s_Held[virtualKey] = true;
    else if (message == WM_KEYUP || message == WM_SYSKEYUP)
        s_Held[virtualKey] = false;
}

int HeldModifiers()
{
    int modifiers = 0;
    if (s_Held[VK_SHIFT]) modifiers |= kModShift;
    if (s_Held[VK_CONTROL]) modifiers |= kModControl;
    if (s_Held[VK_MENU]) modifiers |= kModAlt;
    if (s_Held[kVkLWin] || s_Held[kVkRWin]) modifiers |= kModCommand;
    if (s_Held[VK_CAPITAL]) modifiers |= kModCapsLock;
    return modifiers;
}

// The wheel step is the signed high word: 0xFF88 is -120, and without the cast to short it would
// read as 65416.
int Wheel(WPARAM wParam) { return static_cast<short>(HIWORD(wParam)); }
} // namespace

void MakeInputEventFromMessage(InputEvent& event, UINT message, WPARAM wParam, LPARAM lParam)
{
    event.m_MousePosition = Vector2f(0, 0);
    event.m_Delta = Vector2f(0, 0);
    event.SetCommandName(nullptr);
    const DWORD bits = static_cast<DWORD>(lParam);
    Kind kind = kKindNone;
    int type = kIgnore, button = 0, clicks = 0;
    auto mouse = [&](int t, int b, int c) {
        type = t;
        button = b;
        clicks = c;
        kind = kKindMouse;
    };
    switch (message)
    {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: type = kKeyDown; kind = kKindKey; break;
    case WM_KEYUP:
    case WM_SYSKEYUP: type = kKeyUp; kind = kKindKey; break;
    case WM_CHAR:
        // Bit 31 of lParam marks a key going up; such a character message keeps the ignore type.
        if ((bits & (1u << 31)) == 0)
        {
            type = kKeyDown;
            kind = kKindKey;
        }
        break;
    case WM_MOUSEMOVE:
    {
        // For moves and drags the button field is a mask, not an index: left alone gives 0, right
        // 1, middle 2, right and middle together 3.
        const bool dragging = (wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0;
        int held = (wParam & MK_RBUTTON) ? 1 : 0;
        if (wParam & MK_MBUTTON)
            held |= 2;
        mouse(dragging ? kMouseDrag : kMouseMove, held, 0);
        break;
    }
    case WM_LBUTTONDOWN: mouse(kMouseDown, 0, 1); break;
    case WM_LBUTTONUP: mouse(kMouseUp, 0, 1); break;
    case WM_LBUTTONDBLCLK: mouse(kMouseDown, 0, 2); break;
    case WM_RBUTTONDOWN: mouse(kMouseDown, 1, 1); break;
    case WM_RBUTTONUP: mouse(kMouseUp, 1, 1); break;
    case WM_RBUTTONDBLCLK: mouse(kMouseDown, 1, 2); break;
    case WM_MBUTTONDOWN: mouse(kMouseDown, 2, 1); break;
    case WM_MBUTTONUP: mouse(kMouseUp, 2, 1); break;
    case WM_MBUTTONDBLCLK: mouse(kMouseDown, 2, 2); break;
    case WM_MOUSEWHEEL:
        mouse(kScrollWheel, 0, 0);
        // One notch is 120 and counts as 3. The sign flips because GUI y grows downwards: a turn
        // of -120 gives +3, one of 240 gives -6.
        event.m_Delta.y = -static_cast<float>(Wheel(wParam) / 120) * 3.0f;
        break;
    case kWmMouseHWheel:
        mouse(kScrollWheel, 0, 0);
        event.m_Delta.x = static_cast<float>(Wheel(wParam) / 120) * 3.0f;
        break;
    default: break;
    }

    // Taken before the filters below, so an event they turn into an ignored one still has its
    // modifiers.
    int modifiers = type == kIgnore ? 0 : HeldModifiers();
    InputManager* input = GetInputManager();
    const Vector2f inputPosition = input ? input->GetMousePosition() : Vector2f(0, 0);
    const float height = ScreenManagerInterface::IsInstalled()
                             ? static_cast<float>(ScreenManagerInterface::Get().GetHeight())
                             : 0.0f;
    // The input's y counts rows up from the bottom one (0); the GUI's counts
    // them down from the top one, so a click reads the row it hit.
    event.m_MousePosition = Vector2f(inputPosition.x, height - 1.0f - inputPosition.y);

    if (kind == kKindMouse)
    {
        event.m_Pressure = 1.0f;
        // A wheel event keeps the delta set in the switch and leaves the last position alone, so
        // the next move is still measured from the last real mouse event.
        if (type != kScrollWheel)
        {
            event.m_Delta = event.m_MousePosition - s_LastMousePosition;
            s_LastMousePosition = event.m_MousePosition;
            // Windows can send WM_MOUSEMOVE without movement, and ApplyPointerPosition leaves the
            // stored position alone outside the game view; both show up here as a zero delta.
            if ((type == kMouseMove || type == kMouseDrag) && event.m_Delta == Vector2f(0, 0))
                type = kIgnore;
        }
    }
    else
    {
        event.m_Pressure = 0.0f;
        button = 0;
        clicks = 0;
        event.m_Delta = Vector2f(0, 0);
    }

    event.m_Character = 0;
    event.m_KeyCode = 0;
    if (kind == kKindKey)
    {
        // One keystroke can make two key-down events: the key message gives a key code without a
        // character, WM_CHAR a character without a key code.
        if (message == WM_CHAR)
        {
            const unsigned character = LOWORD(wParam);
            event.m_Character = static_cast<uint16_t>(character);
            // Of the control characters only tab (9), line feed (10) and return (13) pass;
            // backspace and escape reach the GUI through their key codes instead.
            if (character <= 8 || character == 11 || character == 12 || (character >= 14 && character <= 31) ||
                character == 127)
                type = kIgnore;
        }
        else
        {
            // Windows sends one code for both Ctrl keys and one for both Alt keys; bit 24, the
            // extended flag, marks the right-hand one.
            WPARAM virtualKey = wParam;
            const bool extended = (bits & (1u << 24)) != 0;
            if (virtualKey == VK_CONTROL)
                virtualKey = extended ? kVkRControl : kVkLControl;
            else if (virtualKey == VK_MENU)
                virtualKey = extended ? kVkRMenu : kVkLMenu;
            event.m_KeyCode = virtualKey < 256 ? static_cast<uint16_t>(VirtualKeyToKeyCode(virtualKey)) : 0;
            // Keys without a table entry, such as VK_SHIFT, make no event of their own, yet
            // TrackHeldKey has noted them, so they still show up as modifiers.
            if (event.m_KeyCode == 0)
                type = kIgnore;
            // 33 to 47 covers the navigation keys and arrows, and 112 (F1) upwards the rest,
            // except 186 to 223, where the punctuation keys lie. Left arrow (37) gets the flag,
            // semicolon (186) does not.
            if ((virtualKey >= 33 && virtualKey <= 47) || (virtualKey >= 112 && !(virtualKey >= 186 && virtualKey <= 223)))
                modifiers |= kModFunctionKey;
        }
        if (event.m_KeyCode == 8)
            modifiers |= kModFunctionKey;
        if (event.m_Character == 13)
            event.m_Character = 10;
    }
    event.m_Type = type;
    event.m_Button = button;
    event.m_ClickCount = clicks;
    event.m_Modifiers = modifiers;
}

void QueueGUIEventFromMessage(HWND /*window*/, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Must come before the event is made, which reads the table this updates.
    TrackHeldKey(message, wParam);
    InputEvent event;
    MakeInputEventFromMessage(event, message, wParam, lParam);
    GetGUIEventQueue().Push(event);
}

void ResetGUIInputEvents()
{
    s_LastMousePosition = Vector2f(0, 0);
    for (bool& held : s_Held)
        held = false;
}
