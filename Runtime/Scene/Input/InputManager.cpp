/*
 * Holds the live input state and answers queries by axis name or key code. Device reports set key
 * bits, deltas and joystick positions; UpdateAxes then merges the joysticks and lets each axis
 * read that state back through the manager, and ClearFrameState drops what belongs to one frame.
 * Axis queries use the values computed by UpdateAxes, whereas button queries look at the key bits
 * directly and are current as soon as a report arrives. Names need not be unique, so every lookup
 * walks the axis list.
 */
#include "Runtime/Scene/Input/InputManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <cmath>

namespace
{
// The keys are given by name, so the key-name tables must be built first; without them each lookup
// yields kNoKeyCode and the axis has no usable binding.
InputAxis KeyAxis(const char* name, const char* positive, const char* negative, const char* altPositive,
                  const char* altNegative, float gravity, float sensitivity, bool snap)
{
    InputAxis axis(name);
    axis.type = InputAxis::kKeyOrMouseButton;
    axis.positiveButton = StringToKeyCode(positive);
    axis.negativeButton = StringToKeyCode(negative);
    axis.altPositiveButton = StringToKeyCode(altPositive);
    axis.altNegativeButton = StringToKeyCode(altNegative);
    axis.gravity = gravity;
    axis.dead = 0.001f;
    axis.sensitivity = sensitivity;
    axis.snap = snap;
    return axis;
}

// A button: full value at once, back to 0 at once.
InputAxis ButtonAxis(const char* name, const char* positive, const char* altPositive = "")
{
    // At 1000 units per second the value covers the full range from 0 to 1 in any frame of a
    // millisecond or longer. With a deltaTime of 0 it does not move, though the raw value does.
    return KeyAxis(name, positive, "", altPositive, "", 1000, 1000, false);
}

InputAxis MouseAxis(const char* name, int which)
{
    InputAxis axis(name);
    axis.type = InputAxis::kMouseMovement;
    axis.axis = which;
    // The mouse branch of InputAxis::Update uses neither gravity nor the dead zone.
    axis.gravity = 0;
    axis.dead = 0;
    axis.sensitivity = 0.1f;
    return axis;
}

InputAxis JoystickAxis(const char* name, int which, bool invert)
{
    InputAxis axis(name);
    axis.type = InputAxis::kJoystickAxis;
    axis.axis = which;
    // Row 0 is the combined row, so the axis follows whichever stick is pushed furthest.
    axis.joyNum = 0;
    axis.gravity = 0;
    axis.dead = 0.19f;
    axis.sensitivity = 1;
    axis.invert = invert;
    return axis;
}

bool IsValidJoystickPosition(int row, int axis)
{
    return row >= 0 && row < kJoystickRowCount && axis >= 0 && axis < kJoystickAxisCount;
}
} // namespace

IMPLEMENT_CLASS_HAS_INIT(InputManager)

InputManager* GetInputManager()
{
    return dynamic_object_cast<InputManager>(GetManagerFromSlot(kManagerSlotInputManager));
}

void InputManager::InitializeClass()
{
    // Has to happen before the first manager is constructed, because the constructor makes the
    // default axes from key names.
    CreateKeyNameMaps();
}

void InputManager::CleanupClass()
{
    DestroyKeyNameMaps();
}

InputManager::InputManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_MouseDelta(0, 0), m_MouseScrollDelta(0, 0), m_MousePosition(0, 0),
      m_JoystickAxes(), m_CompositionCursorPos(0, 0), m_TextFieldInput(false), m_EatKeyPressOnTextFieldFocus(true),
      m_IMECompositionMode(kIMECompositionAuto), m_IMEIsSelected(false), m_QuitRequested(false),
      m_SimulateMouseWithTouches(true)
{
    MakeDefaultAxes();
}

InputManager::~InputManager() = default;

void InputManager::Reset()
{
    GlobalGameManager::Reset();
    // MakeDefaultAxes appends, so without this clear the list would hold the 18 defaults on top of
    // the old axes.
    m_Axes.clear();
    m_CompositionString.clear();
    MakeDefaultAxes();
}

void InputManager::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    ResetInputAxes();
}

void InputManager::MakeDefaultAxes()
{
    m_Axes.push_back(KeyAxis("Horizontal", "right", "left", "d", "a", 3, 3, true));
    m_Axes.push_back(KeyAxis("Vertical", "up", "down", "w", "s", 3, 3, true));
    m_Axes.push_back(ButtonAxis("Fire1", "left ctrl", "mouse 0"));
    m_Axes.push_back(ButtonAxis("Fire2", "left alt", "mouse 1"));
    m_Axes.push_back(ButtonAxis("Fire3", "left cmd", "mouse 2"));
    m_Axes.push_back(ButtonAxis("Jump", "space"));
    m_Axes.push_back(MouseAxis("Mouse X", 0));
    m_Axes.push_back(MouseAxis("Mouse Y", 1));
    m_Axes.push_back(MouseAxis("Mouse ScrollWheel", 2));
    // Shares its name with the key axis above; a query compares the two and takes the stronger.
    m_Axes.push_back(JoystickAxis("Horizontal", 0, false));
    // Inverted, so a stick position of -1 reads as +1.
    m_Axes.push_back(JoystickAxis("Vertical", 1, true));
    m_Axes.push_back(ButtonAxis("Fire1", "joystick button 0"));
    m_Axes.push_back(ButtonAxis("Fire2", "joystick button 1"));
    m_Axes.push_back(ButtonAxis("Fire3", "joystick button 2"));
    m_Axes.push_back(ButtonAxis("Jump", "joystick button 3"));
    AddSubmitAndCancelAxes();
}

// Also used by Transfer to upgrade old data, which is why these axes are kept apart from the other
// defaults.
void InputManager::AddSubmitAndCancelAxes()
{
    m_Axes.push_back(ButtonAxis("Submit", "return", "joystick button 0"));
    m_Axes.push_back(ButtonAxis("Submit", "enter", "space"));
    m_Axes.push_back(ButtonAxis("Cancel", "escape", "joystick button 1"));
}

// ---- Input state.

void InputManager::SetKeyState(int keyCode, bool down)
{
    if (!IsValidKey(keyCode))
        return;
    // Both edge tests compare with the state before this report, so m_KeysHeld must be written
    // last. A tap within one frame leaves the pressed and released bits both set and the held bit
    // clear.
    if (down && !m_KeysHeld[keyCode])
        m_KeysPressed[keyCode] = true;
    if (!down && m_KeysHeld[keyCode])
        m_KeysReleased[keyCode] = true;
    m_KeysHeld[keyCode] = down;
}

void InputManager::SetJoystickAxisValue(int row, int axis, float value)
{
    if (IsValidJoystickPosition(row, axis))
        m_JoystickAxes[row][axis] = value;
}

float InputManager::GetJoystickAxisValue(int row, int axis) const
{
    return IsValidJoystickPosition(row, axis) ? m_JoystickAxes[row][axis] : 0.0f;
}

bool InputManager::IsIMEEnabled() const
{
    // Any mode other than auto and on, including unknown numbers, counts as off.
    if (m_IMECompositionMode == kIMECompositionAuto)
        return m_TextFieldInput;
    return m_IMECompositionMode == kIMECompositionOn;
}

bool InputManager::GetEatKeyPressOnTextFieldFocus() const
{
    // The GUI is asked only when the manager's own flag is off.
    return m_EatKeyPressOnTextFieldFocus || GUIKeyboardFocusService::Get().HasKeyboardFocus();
}

void InputManager::UpdateAxes()
{
    // Row 0 is the any-joystick row: per axis the strongest stick, the lower-numbered one on a tie.
    float* combined = m_JoystickAxes[0];
    // Cleared first, or a stick that has since been let go would keep last frame's maximum here. A
    // value set for row 0 from outside is overwritten too.
    for (int i = 0; i < kJoystickAxisCount; ++i)
        combined[i] = 0;
    // Magnitudes are compared but the sign is kept: -0.8 on one stick beats 0.5 on another and is
    // stored as -0.8. This must be done before the axes update, as those with joyNum 0 read this
    // row.
    for (int row = 1; row < kJoystickRowCount; ++row)
        for (int i = 0; i < kJoystickAxisCount; ++i)
            if (std::fabs(m_JoystickAxes[row][i]) > std::fabs(combined[i]))
                combined[i] = m_JoystickAxes[row][i];

    const TimeManager* time = GetTimeManager();
    // With a delta of 0 key axes neither rise nor fall, while mouse and joystick axes still follow
    // their input.
    const float deltaTime = time ? time->GetDeltaTime() : 0.0f;
    for (InputAxis& axis : m_Axes)
        axis.Update(*this, deltaTime);
}

void InputManager::ClearFrameState()
{
    // GetKey also accepts the pressed bit, so a key already released would go on reading as down
    // if this were left out. Held keys and joystick positions stay, since they last until the next
    // report changes them.
    m_KeysPressed.reset();
    m_KeysReleased.reset();
    m_MouseDelta = Vector2f(0, 0);
    m_MouseScrollDelta = Vector2f(0, 0);
    m_InputString.clear();
}

void InputManager::ResetInputAxes()
{
    for (InputAxis& axis : m_Axes)
        axis.ResetValue();
    // A key that is physically still down is forgotten as well: another down report counts as a
    // new press, and a release without one sets no released bit.
    m_KeysHeld.reset();
    m_KeysPressed.reset();
    m_KeysReleased.reset();
    for (auto& row : m_JoystickAxes)
        for (float& value : row)
            value = 0;
    m_MouseDelta = Vector2f(0, 0);
    m_MouseScrollDelta = Vector2f(0, 0);
}

// ---- Queries.

float InputManager::GetAxis(std::string_view name) const
{
    // Starting from 0 with a strict comparison gives 0 for an unknown name. With keys at 0.4 and a
    // stick at -0.7 the result is -0.7.
    float result = 0;
    for (const InputAxis& axis : m_Axes)
        if (std::string_view(axis.GetName()) == name && std::fabs(axis.GetValue()) > std::fabs(result))
            result = axis.GetValue();
    return result;
}

float InputManager::GetAxisRaw(std::string_view name) const
{
    float result = 0;
    for (const InputAxis& axis : m_Axes)
    {
        if (std::string_view(axis.GetName()) != name)
            continue;
        // Mouse axes keep their sensitivity and joystick axes their dead zone here; only the
        // gradual rise and fall of key axes is bypassed.
        const float value = axis.type == InputAxis::kKeyOrMouseButton ? axis.GetValueRaw() : axis.GetValue();
        if (std::fabs(value) > std::fabs(result))
            result = value;
    }
    return result;
}

bool InputManager::GetButton(std::string_view name) const
{
    // The axis type is not checked, so keys bound to a mouse or joystick axis count too, unlike in
    // the two queries below.
    for (const InputAxis& axis : m_Axes)
        if (std::string_view(axis.GetName()) == name &&
            (GetKey(axis.positiveButton) || GetKey(axis.negativeButton) || GetKey(axis.altPositiveButton) ||
             GetKey(axis.altNegativeButton)))
            return true;
    return false;
}

bool InputManager::GetButtonDown(std::string_view name) const
{
    // Negative keys count as well: pressing "left" makes this true for "Horizontal".
    for (const InputAxis& axis : m_Axes)
        if (axis.type == InputAxis::kKeyOrMouseButton && std::string_view(axis.GetName()) == name &&
            (GetKeyDown(axis.positiveButton) || GetKeyDown(axis.negativeButton) ||
             GetKeyDown(axis.altPositiveButton) || GetKeyDown(axis.altNegativeButton)))
            return true;
    return false;
}

bool InputManager::GetButtonUp(std::string_view name) const
{
    // One released key is enough, even while another key of the same axis is still held.
    for (const InputAxis& axis : m_Axes)
        if (axis.type == InputAxis::kKeyOrMouseButton && std::string_view(axis.GetName()) == name &&
            (GetKeyUp(axis.positiveButton) || GetKeyUp(axis.negativeButton) || GetKeyUp(axis.altPositiveButton) ||
             GetKeyUp(axis.altNegativeButton)))
            return true;
    return false;
}

bool InputManager::GetFirstPressedKey(int* keyCode) const
{
    for (int code = 0; code < kKeyCodeCount; ++code)
    {
        // The any-joystick row doubles the row of the joystick really pressed.
        if (code == kFirstJoystickKeyCode)
            code = JoystickButtonKeyCode(1, 0);
        // The lowest code wins when several keys went down in the same frame; with none, the
        // output is left untouched.
        if (m_KeysPressed[code])
        {
            *keyCode = code;
            return true;
        }
    }
    return false;
}

// ---- Serialization.

template <class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Version 2 marks data that has the submit and cancel axes. The upgrade for version 1 runs
    // after the stored list is read, so its three axes land behind the stored ones.
    transfer.SetVersion(2);
    transfer.Transfer(m_Axes, "m_Axes", kMetaFlagClassBit11);
    // Data from before the submit and cancel axes existed gains them.
    if constexpr (TransferFunction::IsSafeBinaryRead())
        if (transfer.IsVersionAtMost(1))
            AddSubmitAndCancelAxes();
}

IMPLEMENT_OBJECT_SERIALIZE(InputManager)
