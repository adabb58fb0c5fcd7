#pragma once
// RawInput: the input state of the player window between frames. Mouse
// buttons, mouse moves and typed characters reach the input manager at once;
// key presses, mouse motion and wheel steps are gathered here and handed over
// once per frame by ProcessInput, so a frame sees them all at the same time.
//
//   InitializeInput(window);                       // start-up
//   ProcessInputMessage(window, msg, w, l, &handled);  // window procedure, every message
//   ProcessInput();                                 // message loop, before each frame
//   DeactivateInput();                              // focus lost: everything reads up
//   ShutdownInput();                                // quit
//
// Main thread only (the window procedure's thread).

#include "Platform/Windows/WinUser.h"

struct HRAWINPUT__;
struct RAWMOUSE;

#include <map>
#include <memory>
#include <string>
#include <vector>

class HidDevice;
class Joystick;

class RawInput
{
public:
    struct KeyEvent
    {
        int key;
        bool down;
    };

    RawInput() = default;
    ~RawInput();
    bool Initialize(HWND window);
    void Shutdown();
    bool SetActive(bool active);
    bool SetWindow(HWND window);
    bool Process(bool paused);
    // A key message; its events wait for the next frame.
    void OnKey(UINT message, WPARAM virtualKey, LPARAM lParam);
    // Relative motion (x right, y down) and wheel steps, as a raw mouse record gives them.
    void OnMouseMotion(int dx, int dy);
    void OnWheel(int verticalData, int horizontalData);
    // WM_INPUT: the raw mouse's motion and wheel.
    void OnRawInput(HRAWINPUT__* handle);
    void OnRawMouse(const RAWMOUSE& mouse);
    // Joysticks: a device path arrived or went (WM_DEVICECHANGE); true.
    bool OnDeviceChange(const std::u16string& path, bool arrival);
    bool AddHidDevice(const std::u16string& path, bool announce);
    bool ReadDevices();
    // The open devices' names in ascending joystick number.
    void GetJoystickNames(std::vector<std::string>& names) const;

    bool IsActive() const { return m_Active; }
    const std::vector<KeyEvent>& GetPendingKeys() const { return m_KeyEvents; }

private:
    void ResetState(bool active);
    bool DispatchFrame(bool paused);
    void UpdateShiftSide(LPARAM lParam, bool down);
    bool RegisterMouse();
    bool EnumerateDevices();
    void ReleaseDevices();

    float m_MouseDelta[2] = {0, 0};
    float m_WheelDelta[2] = {0, 0};
    std::vector<KeyEvent> m_KeyEvents;
    HWND m_Window = nullptr;
    bool m_Active = false;
    bool m_MouseRegistered = false;
    std::vector<std::shared_ptr<HidDevice>> m_Devices;
    std::map<int, std::shared_ptr<Joystick>> m_Joysticks;
    int m_DevicesCreated = 0;
    // A flush dropped what the pads sent (a level load, a pause, a reset): the
    // next delivered frame reports their held buttons down again, as a pad
    // sends nothing more for a button that stays down.
    bool m_ReportHeldButtons = false;
    // The keyboard's shift keys as their scan codes last reported them.
    bool m_LeftShiftDown = false;
    bool m_RightShiftDown = false;
};

void InitializeInput(HWND window);
// Asks for WM_DEVICECHANGE on the window when joysticks arrive or go.
void RegisterHidNotification(HWND window);
void GetJoystickNames(std::vector<std::string>& names);
// Start-up: input for the player window, moved there when another window already had it.
void StartInput(HWND window);
void ShutdownInput();
bool IsInputInitialized();
RawInput* GetRawInput();
void ProcessInput();
void ActivateInput();
void DeactivateInput();
// Moves input to another window; what was gathered for the old one is dropped.
void SetInputWindow(HWND window);
void InputWindowModeChanged(HWND window, bool fullScreen);
// Pending raw input dropped, then the input manager's axes back to rest.
void ResetInputAxes();
// Appends UTF-16 text to the input manager's typed text as UTF-8; a pair of
// surrogates is one character, a lone surrogate is dropped.
void AppendUtf16ToInputString(const char16_t* units, size_t count);
std::string Utf16ToUtf8(const char16_t* units, size_t count);
// 0 for virtual keys without a key.
int VirtualKeyToKeyCode(unsigned virtualKey);
// Sets handled only for the wheel message, which the default procedure must not see.
LRESULT ProcessInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);

// The game's position (origin at the bottom-left pixel) of a client point, or
// false when the point lies outside the game's image (the letterbox bars).
struct GameViewport
{
    int x, y, width, height;
    float scaleX, scaleY;
    int screenHeight;
};
bool ScreenToGamePosition(const GameViewport& viewport, int px, int py, float out[2]);
// Where the pointer is over the window (client pixels), from a mouse message
// or the frame's own query: the mouse-inside flag follows, and over the
// game's image the input manager's mouse position.
void ApplyPointerPosition(HWND window, int clientX, int clientY, bool overWindow);
