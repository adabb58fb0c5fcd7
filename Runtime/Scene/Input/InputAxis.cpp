/*
 * Turns held keys, mouse motion and stick positions into an axis value, once per Update. Mouse and
 * joystick values are computed afresh from the manager's current state, while a key axis moves the
 * value it had last frame, so m_Value is both result and memory. Inversion is applied last and
 * undone at the start of the next Update, which lets the key code work in uninverted terms. The
 * serialization half stores key bindings by name and converts them to codes on reading, so the
 * key-name tables must exist by then.
 */
#include "Runtime/Scene/Input/InputAxis.h"

#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Input/KeyNames.h"

#include <algorithm>

namespace
{
// The largest dead zone that still leaves room to rescale: the stick's full
// deflection then still reads 1 instead of 0 / 0.
constexpr float kLargestDeadZone = 0.99999994f;
} // namespace

InputAxis::InputAxis()
    : positiveButton(kNoKeyCode), negativeButton(kNoKeyCode), altPositiveButton(kNoKeyCode),
      altNegativeButton(kNoKeyCode), joyNum(0), type(kKeyOrMouseButton), m_Value(0), m_RawValue(0), axis(0), gravity(0),
      dead(0.001f), sensitivity(0.1f), snap(false), invert(false)
{
}

InputAxis::InputAxis(const char* name) : InputAxis()
{
    m_Name = name;
}

// A key axis continues from m_Value, so clearing it here keeps an old deflection from carrying on
// after the input state is reset.
void InputAxis::ResetValue()
{
    m_Value = 0;
    m_RawValue = 0;
}

void InputAxis::Update(const InputManager& input, float deltaTime)
{
    // An unknown type leaves before the inversion below; otherwise it would fall through to the
    // joystick branch.
    if (type != kKeyOrMouseButton && type != kMouseMovement && type != kJoystickAxis)
        return;

    // Stored inverted last frame: a key axis carries its value on from there.
    if (invert)
        m_Value = -m_Value;

    if (type == kKeyOrMouseButton)
    {
        UpdateKeyAxis(input, deltaTime);
    }
    else if (type == kMouseMovement)
    {
        float source;
        // Axes 0 and 1 are the motion, 3 the horizontal wheel; 2 and any other number read the
        // vertical wheel.
        switch (axis)
        {
        case 0: source = input.GetMouseDelta().x; break;
        case 1: source = input.GetMouseDelta().y; break;
        case 3: source = input.GetMouseScrollDelta().x; break;
        default: source = input.GetMouseScrollDelta().y; break;
        }
        m_RawValue = source;
        // Not scaled by deltaTime, since the delta already covers one whole frame.
        m_Value = source * sensitivity;
    }
    else
    {
        const float position = input.GetJoystickAxisValue(joyNum, axis);
        m_RawValue = position;
        // Clamped before the dead zone is cut out, so the rescaled result stays within -1 to 1.
        // With sensitivity 1 and a dead zone of 0.19, a position of 0.5 gives (0.5 - 0.19) / 0.81,
        // about 0.38, and a position of 1 gives 1.
        float value = std::clamp(position * sensitivity, -1.0f, 1.0f);
        const float deadZone = std::min(dead, kLargestDeadZone);
        if (-deadZone < value && value < deadZone)
            value = 0;
        else if (value > 0)
            value = (value - deadZone) / (1.0f - deadZone);
        else
            value = -((-value - deadZone) / (1.0f - deadZone));
        m_Value = value;
    }

    if (invert)
    {
        m_Value = -m_Value;
        m_RawValue = -m_RawValue;
    }
}

void InputAxis::UpdateKeyAxis(const InputManager& input, float deltaTime)
{
    // Pressed counts as well as held, so a key tapped and released between two updates still moves
    // the axis for one frame.
    const bool positive = input.IsKeyHeldOrPressed(positiveButton) || input.IsKeyHeldOrPressed(altPositiveButton);
    const bool negative = input.IsKeyHeldOrPressed(negativeButton) || input.IsKeyHeldOrPressed(altNegativeButton);
    // With both directions down the raw value is 0 but m_Value stays where it was: neither
    // sensitivity nor gravity acts on it.
    m_RawValue = 0;
    if (positive && negative)
        return;
    if (positive)
    {
        m_RawValue = 1;
        // The snap uses up this frame; the climb away from 0 starts with the next one.
        if (snap && m_Value < 0)
        {
            m_Value = 0;
            return;
        }
        // With sensitivity 3 and a deltaTime of 0.02 the value gains 0.06 per frame and is capped
        // at 1 on the 17th.
        m_Value += sensitivity * deltaTime;
        // Coming back from the other side: gravity helps.
        if (m_Value < 0)
            m_Value += gravity * deltaTime;
        if (m_Value >= 1)
            m_Value = 1;
        return;
    }
    if (negative)
    {
        m_RawValue = -1;
        if (snap && m_Value > 0)
        {
            m_Value = 0;
            return;
        }
        m_Value -= sensitivity * deltaTime;
        // Tested after the step above, so gravity is added only while the value is still on the
        // other side. From 0.5 with both rates 3 and a deltaTime of 0.1 it goes to 0.2, then to
        // -0.1.
        if (m_Value > 0)
            m_Value -= gravity * deltaTime;
        if (m_Value <= -1)
            m_Value = -1;
        return;
    }
    MoveTowardsZero(deltaTime);
}

void InputAxis::MoveTowardsZero(float deltaTime)
{
    // Without gravity a released axis keeps its value.
    if (gravity == 0)
        return;
    if (m_Value > 0)
    {
        // Stops at 0 instead of overshooting: 0.05 less a step of 0.06 becomes 0, not -0.01, which
        // would make the axis swing around rest.
        m_Value -= gravity * deltaTime;
        if (m_Value < 0)
            m_Value = 0;
    }
    else if (m_Value < 0)
    {
        m_Value += gravity * deltaTime;
        if (m_Value > 0)
            m_Value = 0;
    }
}

EngineString InputAxis::GetDescriptiveName(bool negative) const
{
    if (negative)
    {
        if (!descriptiveNegativeName.empty())
            return descriptiveNegativeName;
        return (descriptiveName.empty() ? m_Name : descriptiveName) + " (-)";
    }
    // The "(+)" is added only where a negative key exists and no separate negative label tells the
    // two directions apart.
    const bool hasNegativeKey = negativeButton != kNoKeyCode;
    if (!descriptiveName.empty())
    {
        if (hasNegativeKey && descriptiveNegativeName.empty())
            return descriptiveName + " (+)";
        return descriptiveName;
    }
    return hasNegativeKey ? m_Name + " (+)" : m_Name;
}

namespace
{
// Keys are stored by name. The type-checked reader leaves the key alone when
// the stored data has no such field.
template <class TransferFunction>
void TransferKeyName(TransferFunction& transfer, int& keyCode, const char* name)
{
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        // This pair only probes for the field; the Transfer call further down reads it.
        if (transfer.BeginTransfer(name, "string", nullptr, false) == SafeBinaryRead::kNotFound)
            return;
        transfer.EndTransfer();
    }
    EngineString keyName;
    if constexpr (TransferFunction::IsWriting())
        keyName = KeyCodeToString(keyCode);
    transfer.Transfer(keyName, name, kMetaFlagClassBit11);
    if constexpr (TransferFunction::IsReading())
        keyCode = StringToKeyCode(keyName);
}
} // namespace

template <class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the layout of the streamed data, so it must stay the same for
    // reading and writing.
    transfer.SetVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
    TransferKeyName(transfer, negativeButton, "negativeButton");
    TransferKeyName(transfer, positiveButton, "positiveButton");
    TransferKeyName(transfer, altNegativeButton, "altNegativeButton");
    TransferKeyName(transfer, altPositiveButton, "altPositiveButton");
    transfer.Transfer(gravity, "gravity");
    transfer.Transfer(dead, "dead");
    transfer.Transfer(sensitivity, "sensitivity", kMetaFlagClassBit11);
    transfer.Transfer(snap, "snap");
    transfer.Transfer(invert, "invert");
    // Pads the two bools so that the integers start on a four-byte boundary.
    transfer.Align();
    transfer.Transfer(type, "type", kMetaFlagClassBit11);
    transfer.Transfer(axis, "axis");
    transfer.Transfer(joyNum, "joyNum");
}

// The template's body is visible only in this source file, so each back end that calls it needs
// its instance here.
template void InputAxis::Transfer(SafeBinaryRead&);
template void InputAxis::Transfer(StreamedBinaryRead<true>&);
template void InputAxis::Transfer(ProxyTransfer&);
template void InputAxis::Transfer(RemapPPtrTransfer&);
template void InputAxis::Transfer(StreamedBinaryRead<false>&);
template void InputAxis::Transfer(StreamedBinaryWrite<false>&);
