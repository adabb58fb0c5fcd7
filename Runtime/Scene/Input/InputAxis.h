#pragma once
// InputAxis: one configured virtual axis or button of the input manager,
// named as games query it ("Horizontal", "Fire1"). Several axes may share a
// name; a query then takes the strongest of them. An axis is driven by
//   - keys (kKeyOrMouseButton): up to two positive and two negative keys; the
//     value moves towards +1 or -1 at `sensitivity` units per second and falls
//     back to 0 at `gravity` units per second when released;
//   - mouse movement (kMouseMovement): this frame's mouse or wheel delta times `sensitivity`;
//   - a joystick axis (kJoystickAxis): the stick's position times `sensitivity`,
//     with a dead zone around 0 and the rest rescaled to fill 0-1.
// Key codes are those of KeyNames.h (0 no key); in the settings data the keys
// are stored by name.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>

class InputManager;

class InputAxis
{
public:
    enum Type
    {
        kKeyOrMouseButton = 0,
        kMouseMovement = 1,
        kJoystickAxis = 2,
    };

    InputAxis();
    explicit InputAxis(const char* name);
    virtual ~InputAxis() = default;
    InputAxis(const InputAxis&) = default;
    InputAxis& operator=(const InputAxis&) = default;

    // Recomputes the value from the manager's input state; deltaTime is the
    // frame's game delta (key axes move by speed x deltaTime).
    virtual void Update(const InputManager& input, float deltaTime);

    // The labels of the input configuration dialog for the positive or negative direction.
    EngineString GetDescriptiveName(bool negative) const;

    const EngineString& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    float GetValue() const { return m_Value; }
    float GetValueRaw() const { return m_RawValue; }
    // Both back to 0 (the axis at rest).
    void ResetValue();

    static const char* GetTypeString() { return "InputAxis"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Seven strings (length words), three floats, two bools, alignment and three ints.
    static constexpr size_t MinimumStreamedSize() { return 56; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    EngineString m_Name;
    EngineString descriptiveName;
    EngineString descriptiveNegativeName;
    int positiveButton;
    int negativeButton;
    int altPositiveButton;
    int altNegativeButton;
    // Joystick row: 0 any joystick, 1-11 one joystick.
    int joyNum;
    int type;

private:
    void UpdateKeyAxis(const InputManager& input, float deltaTime);
    void MoveTowardsZero(float deltaTime);

    float m_Value;
    float m_RawValue;

public:
    // Which mouse or joystick axis.
    int axis;
    float gravity;
    // Joystick dead zone; values of 1 or more act as just below 1.
    float dead;
    float sensitivity;
    // A key axis jumps to 0 when the opposite direction is pressed.
    bool snap;
    bool invert;
};
