#pragma once
// InputManager (manager slot 1): the game's configured input axes and the
// live input state of the current frame.
//
// The player shell feeds the state as window and device messages arrive:
//
//   input->SetKeyState(StringToKeyCode("space"), true);    // key, mouse and joystick buttons
//   input->SetMouseDelta(Vector2f(dx, dy));                 // this frame's motion
//   input->SetJoystickAxisValue(1, 0, 0.8f);                // joystick 1, axis 0
//
// and the player loop drives the frame:
//
//   input->UpdateAxes();                   // before the scripts' per-frame callbacks
//   ... scripts and GUI query GetAxis("Horizontal"), GetButtonDown("Jump"), GetKey(code) ...
//   input->ClearFrameState();              // at the end of the frame
//   if (textFieldFocusTurnedOn) input->ResetInputAxes();
//
// Unknown names and codes are no error: they read as 0 or false.
// Main thread only.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/Scene/Input/InputAxis.h"
#include "Runtime/Scene/Input/KeyNames.h"

#include <bitset>
#include <string_view>
#include <vector>

constexpr int kJoystickAxisCount = 20;

// Whether the immediate-mode GUI has a focused control, as its keyboard state
// says. The GUI sits above the scene and installs the answer; without it no
// control is focused.
class GUIKeyboardFocusService : public Service<GUIKeyboardFocusService>
{
public:
    static constexpr const char* kServiceName = "The immediate-mode GUI";
    static constexpr const char* kMissingText =
        "The immediate-mode GUI is not built into this program: no GUI control holds the keyboard, so every key reaches the game's input";
    virtual ~GUIKeyboardFocusService() = default;
    virtual bool HasKeyboardFocus()
    {
        ReportMissing("HasKeyboardFocus");
        return false;
    }
};

class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<InputAxis> InputAxes;
    typedef std::bitset<kKeyCodeCount> KeyBits;

    // IME composition modes.
    enum
    {
        kIMECompositionAuto = 0,
        kIMECompositionOn = 1,
        kIMECompositionOff = 2,
    };

    InputManager(MemoryLabel label, ObjectCreationMode mode);

    // Builds and frees the key-name maps (class initialisation and clean-up).
    static void InitializeClass();
    static void CleanupClass();

    // The default axes only, and no composition string.
    void Reset() override;
    // Input state back to rest (ResetInputAxes).
    void CheckConsistency() override;

    // ---- The configured axes.
    const InputAxes& GetAxes() const { return m_Axes; }
    InputAxes& GetAxes() { return m_Axes; }
    // Appends the 18 default axes (movement, fire, jump, mouse, joystick, submit, cancel).
    void MakeDefaultAxes();
    // Appends "Submit" (twice) and "Cancel"; data of old versions lacks them.
    void AddSubmitAndCancelAxes();

    // ---- The input layer's entry points (player shell).
    // A key, mouse button or joystick button went down or up. A repeated down
    // report of a held key is not a second press. Codes outside 0-569 are ignored.
    void SetKeyState(int keyCode, bool down);
    void SetMouseDelta(const Vector2f& delta) { m_MouseDelta = delta; }
    void SetMouseScrollDelta(const Vector2f& delta) { m_MouseScrollDelta = delta; }
    void SetMousePosition(const Vector2f& position) { m_MousePosition = position; }
    // Row 1-11: joystick 1-11. Positions outside the table are ignored.
    void SetJoystickAxisValue(int row, int axis, float value);
    // Characters typed this frame (UTF-8).
    void AppendInputString(std::string_view text) { m_InputString.append(text.data(), text.size()); }
    void SetCompositionString(std::string_view text) { m_CompositionString.assign(text.data(), text.size()); }
    void SetIMEIsSelected(bool selected) { m_IMEIsSelected = selected; }
    // Whether the window should have the IME on: mode 0 follows the text-field
    // focus, mode 1 always, any other mode never.
    bool IsIMEEnabled() const;
    bool GetQuitRequested() const { return m_QuitRequested; }

    // ---- The player loop's entry points.
    // Combines the joysticks into row 0, then updates every axis with the time
    // manager's delta time (0 when there is no time manager).
    void UpdateAxes();
    // Ends the frame: pressed and released keys, mouse and wheel deltas and typed text are cleared.
    void ClearFrameState();
    // Every axis, key, joystick and delta back to rest (the typed text and mouse position stay).
    void ResetInputAxes();

    // ---- Queries (scripts, GUI, screen selector).
    // The strongest value among the axes of that name; the earlier one on a tie.
    float GetAxis(std::string_view name) const;
    // The same over the raw values of key axes (the values of mouse and joystick axes).
    float GetAxisRaw(std::string_view name) const;
    // Any key of any axis of that name held or pressed.
    bool GetButton(std::string_view name) const;
    // Any key of a key axis of that name pressed, respectively released, this frame.
    bool GetButtonDown(std::string_view name) const;
    bool GetButtonUp(std::string_view name) const;

    bool GetKey(int keyCode) const { return IsValidKey(keyCode) && (m_KeysHeld[keyCode] || m_KeysPressed[keyCode]); }
    bool GetKeyDown(int keyCode) const { return IsValidKey(keyCode) && m_KeysPressed[keyCode]; }
    bool GetKeyUp(int keyCode) const { return IsValidKey(keyCode) && m_KeysReleased[keyCode]; }
    bool GetMouseButton(int button) const { return IsValidMouseButton(button) && GetKey(MouseButtonKeyCode(button)); }
    bool GetMouseButtonDown(int button) const
    {
        return IsValidMouseButton(button) && GetKeyDown(MouseButtonKeyCode(button));
    }
    bool GetMouseButtonUp(int button) const { return IsValidMouseButton(button) && GetKeyUp(MouseButtonKeyCode(button)); }
    bool GetAnyKey() const { return m_KeysHeld.any() || m_KeysPressed.any(); }
    bool GetAnyKeyDown() const { return m_KeysPressed.any(); }
    // The lowest code pressed this frame, skipping the any-joystick row so that
    // the joystick really pressed is found; false when none.
    bool GetFirstPressedKey(int* keyCode) const;

    // 0 outside the table.
    float GetJoystickAxisValue(int row, int axis) const;
    const Vector2f& GetMouseDelta() const { return m_MouseDelta; }
    const Vector2f& GetMouseScrollDelta() const { return m_MouseScrollDelta; }
    const Vector2f& GetMousePosition() const { return m_MousePosition; }
    const EngineString& GetInputString() const { return m_InputString; }
    const EngineString& GetCompositionString() const { return m_CompositionString; }

    // ---- Flags that scripts and the GUI set and read.
    const Vector2f& GetCompositionCursorPos() const { return m_CompositionCursorPos; }
    void SetCompositionCursorPos(const Vector2f& position) { m_CompositionCursorPos = position; }
    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool on) { m_TextFieldInput = on; }
    // Its own flag, or a focused GUI control.
    bool GetEatKeyPressOnTextFieldFocus() const;
    void SetEatKeyPressOnTextFieldFocus(bool eat) { m_EatKeyPressOnTextFieldFocus = eat; }
    int GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int mode) { m_IMECompositionMode = mode; }
    bool GetIMEIsSelected() const { return m_IMEIsSelected; }
    void SetQuitRequested(bool quit) { m_QuitRequested = quit; }
    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool simulate) { m_SimulateMouseWithTouches = simulate; }

    // ---- Sensors: this platform has none.
    static Vector3f GetAcceleration() { return Vector3f(0, 0, 0); }
    static Vector3f GetGyroRotationRate() { return Vector3f(0, 0, 0); }
    static Vector3f GetGravity() { return Vector3f(0, 0, 0); }
    static Quaternionf GetGyroAttitude() { return Quaternionf(0, 0, 0, 1); }
    struct LocationData
    {
        float latitude = 0, longitude = 0, altitude = 0;
        float horizontalAccuracy = 0, verticalAccuracy = 0;
        double timestamp = 0;
    };
    struct CompassData
    {
        float magneticHeading = 0, trueHeading = 0, headingAccuracy = 0;
        Vector3f rawVector = Vector3f(0, 0, 0);
        double timestamp = 0;
    };
    static LocationData GetLocationData() { return LocationData(); }
    static CompassData GetCompassData() { return CompassData(); }

protected:
    ~InputManager() override;

private:
    static bool IsValidKey(int keyCode) { return keyCode >= 0 && keyCode < kKeyCodeCount; }
    static bool IsValidMouseButton(int button) { return button >= 0 && button < kMouseButtonCount; }
    bool IsKeyHeldOrPressed(int keyCode) const { return GetKey(keyCode); }
    friend class InputAxis;

    InputAxes m_Axes;
    KeyBits m_KeysHeld;
    KeyBits m_KeysPressed;
    KeyBits m_KeysReleased;
    Vector2f m_MouseDelta;
    Vector2f m_MouseScrollDelta;
    Vector2f m_MousePosition;
    // Row 0 combines the joysticks of rows 1-11.
    float m_JoystickAxes[kJoystickRowCount][kJoystickAxisCount];
    EngineString m_InputString;
    EngineString m_CompositionString;
    Vector2f m_CompositionCursorPos;
    bool m_TextFieldInput;
    bool m_EatKeyPressOnTextFieldFocus;
    int m_IMECompositionMode;
    bool m_IMEIsSelected;
    bool m_QuitRequested;
    bool m_SimulateMouseWithTouches;
};

// The InputManager of manager slot 1, or null.
InputManager* GetInputManager();
