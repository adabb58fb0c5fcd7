/*
 * Gathers keyboard, mouse and HID joystick input between frames and hands it to the input manager
 * once per frame. ProcessInputMessage feeds key messages and raw mouse records to the one RawInput
 * object, which stores them until Process delivers or drops them. Mouse buttons, the pointer
 * position and typed characters skip that store and reach the input manager as their messages
 * arrive. Devices and their Joystick records are tied by device number and stay listed after an
 * unplug. InitializeInput creates the object, ActivateInput and DeactivateInput follow the focus,
 * and ShutdownInput undoes it all.
 */
#include "Runtime/PlayerShell/Input/RawInput.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/WinRawInput.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/HidDevice.h"
#include "Runtime/PlayerShell/Input/Joystick.h"
#include "Runtime/PlayerShell/Input/XInputSupport.h"
#include "Runtime/PlayerShell/Input/ImeComposition.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Input/KeyNames.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <memory>
#include <string>

namespace
{
// ResetState relies on this split: codes 0 to 322 are released in one loop, the mouse buttons 323
// to 329 in another.
constexpr int kMouseButtonFirstKey = 323;
constexpr int kMouseButtonLastKey = 329;
constexpr int kKeyAltGr = 313;
constexpr int kKeyRightAlt = 307;
constexpr int kKeyLeftAlt = 308;
constexpr int kKeyLeftCtrl = 306;
constexpr int kKeyRightCtrl = 305;
constexpr int kKeyLeftShift = 304;
constexpr int kKeyRightShift = 303;
constexpr int kKeyReturn = 13;
constexpr int kKeyKeypadEnter = 271;
constexpr unsigned kScanLeftShift = 0x2A;
constexpr unsigned kScanRightShift = 0x36;
constexpr UINT kWmCaptureChanged = 0x0215;
constexpr UINT kWmXButtonDown = 0x020B;
constexpr UINT kWmXButtonUp = 0x020C;
constexpr UINT kWmXButtonDblClk = 0x020D;

// Counts the closing zero, so the longest path AddHidDevice takes has 1023 units.
constexpr size_t kDevicePathUnits = 1024;

// Null until InitializeInput succeeds and again after ShutdownInput; the free functions below test
// it before use.
std::unique_ptr<RawInput> s_RawInput;
HDEVNOTIFY s_DeviceNotification = nullptr;
int s_KeyTable[256];
bool s_KeyTableFilled = false;
HWND s_CaptureWindow = nullptr;
int s_CaptureCount = 0;
// The first half of a character outside the basic plane, until its second half arrives.
unsigned s_PendingHighSurrogate = 0;

// Fills the table from Windows virtual keys to the input manager's key codes, once. An entry of 0
// means the key has no code, and callers drop such keys.
void InitVirtualKeyTable()
{
    if (s_KeyTableFilled)
        return;
    s_KeyTableFilled = true;
    int* t = s_KeyTable;
    std::fill(t, t + 256, 0);
    t[0x08] = 8; t[0x09] = 9; t[0x0D] = 13;
    t[0x13] = 19; t[0x1B] = 27; t[0x20] = 32;
    // The generic Ctrl code stands for the left key here. The generic Shift (0x10) and Alt (0x12)
    // stay 0, because OnKey handles them before it would read the table.
    t[0x11] = 306; t[0x14] = 301;
    t[0x21] = 280; t[0x22] = 281; t[0x23] = 279; t[0x24] = 278;
    t[0x25] = 276; t[0x26] = 273; t[0x27] = 275; t[0x28] = 274;
    t[0x2C] = 317; t[0x2D] = 277; t[0x2E] = 127;
    for (int i = 0; i < 10; ++i)
        t[0x30 + i] = 48 + i;
    // Letters map to their lower-case ASCII codes: 0x41, the A key, gives 97.
    for (int i = 0; i < 26; ++i)
        t[0x41 + i] = 97 + i;
    t[0x5B] = 310; t[0x5C] = 309; t[0x5D] = 319;
    for (int i = 0; i < 10; ++i)
        t[0x60 + i] = 256 + i;
    t[0x6A] = 268; t[0x6B] = 270; t[0x6D] = 269; t[0x6E] = 266; t[0x6F] = 267;
    // F1 to F15 run in order: 0x70 gives 282 and 0x7E gives 296.
    for (int i = 0; i < 15; ++i)
        t[0x70 + i] = 282 + i;
    t[0x90] = 300; t[0x91] = 302;
    t[0xA0] = 304; t[0xA1] = 303; t[0xA2] = 306; t[0xA3] = 305; t[0xA4] = 308; t[0xA5] = 307;
    t[0xBA] = 59; t[0xBB] = 61; t[0xBC] = 44; t[0xBD] = 45; t[0xBE] = 46; t[0xBF] = 47;
    // Some virtual keys share a code (0xC0 and 0xDF both give 96, 0xDC and 0xE2 both 92), so the
    // table cannot be turned round to find the virtual key.
    t[0xC0] = 96; t[0xDB] = 91; t[0xDC] = 92; t[0xDD] = 93; t[0xDE] = 39;
    t[0xDF] = 96; t[0xE2] = 92;
}

// Reads the data as a signed 16-bit step and limits it to one unit, so a record of 120 and one of
// 240 both give 1, and -120 gives -1.
float ClampWheel(int data)
{
    return std::clamp(static_cast<float>(static_cast<short>(data)), -1.0f, 1.0f);
}

// Splits a code point above the basic plane into its surrogate pair, since the converter takes
// UTF-16: U+1F600 becomes 0xD83D and 0xDE00.
void AppendUtf8(InputManager& input, unsigned codePoint)
{
    char16_t units[2];
    size_t count = 1;
    if (codePoint >= 0x10000)
    {
        units[0] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        count = 2;
    }
    else
        units[0] = static_cast<char16_t>(codePoint);
    input.AppendInputString(Utf16ToUtf8(units, count));
}

// A UTF-16 unit typed into the window. Converting each unit alone would lose
// every character outside the basic plane, so a leading surrogate waits for
// its partner; a lone surrogate is dropped.
void OnCharacter(unsigned unit)
{
    InputManager* input = GetInputManager();
    if (!input)
        return;
    // Of the control characters only backspace, line feed and return are kept; tab and escape
    // never reach the input string.
    if (unit < 32 && unit != 8 && unit != 10 && unit != 13)
        return;
    if (unit >= 0xD800 && unit < 0xDC00)
    {
        s_PendingHighSurrogate = unit;
        return;
    }
    if (unit >= 0xDC00 && unit < 0xE000)
    {
        // Taken and cleared before use, so one leading half pairs with at most one trailing half.
        // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        const unsigned high = s_PendingHighSurrogate;
        s_PendingHighSurrogate = 0;
        if (high != 0)
            AppendUtf8(*input, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        return;
    }
    // An ordinary character ends the wait: a leading half before it can no longer find its
    // partner.
    s_PendingHighSurrogate = 0;
    AppendUtf8(*input, unit);
}

// Counts the mouse buttons held in one window; this is bookkeeping only and makes no system call.
// A press in another window starts again at 1.
void SetMouseCapture(HWND window)
{
    if (window == s_CaptureWindow && s_CaptureCount > 0)
    {
        ++s_CaptureCount;
        return;
    }
    s_CaptureWindow = window;
    s_CaptureCount = 1;
}

void ReleaseMouseCapture()
{
    // A release at count 0 does nothing. That happens when WM_CAPTURECHANGED has zeroed the count
    // while a button was still down.
    if (s_CaptureCount > 0 && --s_CaptureCount == 0)
        s_CaptureWindow = nullptr;
}

// Sets the button's key at once instead of queueing it for the frame, so the paused branch of
// DispatchFrame does not drop mouse buttons.
void MouseButton(HWND window, int key, bool down)
{
    InputManager* input = GetInputManager();
    if (down)
    {
        SetMouseCapture(window);
        if (input)
            input->SetKeyState(key, true);
    }
    else
    {
        if (input)
            input->SetKeyState(key, false);
        ReleaseMouseCapture();
    }
}

int XButtonKey(WPARAM wParam)
{
    // The high word names the extra button, 1 or 2; any other value gives 0, which the callers
    // take as no button.
    const WORD which = HIWORD(wParam);
    return which == 1 ? 326 : which == 2 ? 327 : 0;
}

// The screen manager's letterbox and scale; false without the player's screen manager.
bool CurrentGameViewport(GameViewport* out)
{
    if (!ScreenManagerInterface::IsInstalled())
        return false;
    // Another kind of screen manager may be installed; the cast then gives null and there is no
    // viewport to map with.
    auto* screen = dynamic_cast<ScreenManagerWin*>(&ScreenManagerInterface::Get());
    if (!screen)
        return false;
    const WinDisplaySetup& setup = screen->GetSetup();
    const WinDisplaySetup::Viewport viewport = setup.GetViewport();
    *out = GameViewport{viewport.x, viewport.y, viewport.width, viewport.height,
                        setup.GetMouseScaleX(), setup.GetMouseScaleY(), screen->GetHeight()};
    return true;
}

// Whether the pointer is over the game's image, for the cursor the game chose.
void SetCursorInside(bool inside)
{
    if (!ScreenManagerInterface::IsInstalled())
        return;
    if (auto* screen = dynamic_cast<ScreenManagerWin*>(&ScreenManagerInterface::Get()))
        if (screen->GetCursorInsideWindow() != inside)
            screen->SetCursorInsideWindow(inside);
}

void OnMouseMove(HWND window, LPARAM lParam)
{
    // Client coordinates are signed 16-bit values. Left or above the client area they are
    // negative, and without the cast -1 would read as 65535.
    ApplyPointerPosition(window, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), true);
}
} // namespace

// Maps a client position into the game view, stores it in the input manager and records whether
// the pointer is over the image. Outside the view the stored position keeps its last inside value;
// only the cursor flag changes.
void ApplyPointerPosition(HWND window, int clientX, int clientY, bool overWindow)
{
    InputManager* input = GetInputManager();
    GameViewport viewport;
    float position[2] = {0.0f, 0.0f};
    // The order matters: viewport holds values only once CurrentGameViewport has returned true, so
    // the mapping has to come after it.
    const bool inside = overWindow && window && IsWindowVisible(window) && CurrentGameViewport(&viewport) &&
                        ScreenToGamePosition(viewport, clientX, clientY, position);
    SetCursorInside(inside);
    if (input && inside)
        input->SetMousePosition(Vector2f(position[0], position[1]));
}

std::string Utf16ToUtf8(const char16_t* units, size_t count)
{
    // Lone surrogates are no characters: they go before the strict conversion.
    std::u16string paired;
    paired.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        // A pair is copied whole and the index moves past its second half, so that half is not
        // then judged as a lone one.
        if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
        {
            paired += unit;
            paired += units[++i];
        }
        else if (!high && !low)
            paired += unit;
    }
    // Three bytes per unit are always enough: a basic-plane character needs at most 3, and a pair
    // needs 4 for its two units. The string is cut to the written length below.
    std::string out(paired.size() * 3, '\0');
    const char16_t* source = paired.data();
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data());
    if (ConvertUTF16toUTF8(source, paired.data() + paired.size(), target, target + out.size(), false) != kConversionOK)
        return std::string();
    out.resize(static_cast<size_t>(target - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// Converts the whole text in one go, so surrogate pairs have to be complete within it; it does not
// share the waiting half that OnCharacter keeps.
void AppendUtf16ToInputString(const char16_t* units, size_t count)
{
    if (InputManager* input = GetInputManager())
        input->AppendInputString(Utf16ToUtf8(units, count));
}

// Maps a client pixel to game coordinates with y counted up from the bottom row. For a viewport at
// (0, 50) of 400 by 300, scale 2 and a screen height of 600, pixel (10, 60) gives x = 20 and y =
// 600 - 20 - 1 = 579. The right and bottom edges lie outside, and out is untouched when the result
// is false.
bool ScreenToGamePosition(const GameViewport& viewport, int px, int py, float out[2])
{
    if (px < viewport.x || px >= viewport.x + viewport.width || py < viewport.y || py >= viewport.y + viewport.height)
        return false;
    const int gx = static_cast<int>(std::lround((px - viewport.x) * viewport.scaleX));
    const int gy = static_cast<int>(std::lround((py - viewport.y) * viewport.scaleY));
    out[0] = static_cast<float>(gx);
    out[1] = static_cast<float>(viewport.screenHeight - gy - 1);
    return true;
}

// Leaves the raw mouse registration alone: Shutdown removes that, so it has to run before the
// object goes.
RawInput::~RawInput()
{
    UnloadXInput();
    ReleaseDevices();
}

void RawInput::ReleaseDevices()
{
    // Each Joystick is shared between this map and its HidDevice, so both containers are emptied
    // to let go of the records.
    m_Joysticks.clear();
    m_Devices.clear();
}

bool RawInput::EnumerateDevices()
{
    UINT count = 0;
    // With no buffer the call only reports the number of devices.
    if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == static_cast<UINT>(-1))
    {
        ErrorString(Format("<RI> Failed to get device count:\r\n%s", GetSystemErrorText(GetLastError()).c_str()));
        return false;
    }
    LoadXInput();
    std::vector<RAWINPUTDEVICELIST> list(count);
    // A device plugged in between the count and the fetch makes the list too short. The call then
    // reports the new count in got, and the loop tries again with that size.
    for (;;)
    {
        UINT got = count;
        const UINT result = GetRawInputDeviceList(list.data(), &got, sizeof(RAWINPUTDEVICELIST));
        if (result != static_cast<UINT>(-1))
        {
            // Fewer devices than counted may come back; the unused tail is cut so that it is not
            // read as devices.
            list.resize(result);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        {
            ErrorString(Format("<RI> Failed to get devices:\r\n%s", GetSystemErrorText(GetLastError()).c_str()));
            return false;
        }
        count = got;
        list.resize(count);
    }
    for (const RAWINPUTDEVICELIST& entry : list)
    {
        // Only HID devices are wanted here: keys come from window messages, and the mouse is
        // registered in RegisterMouse.
        if (entry.dwType != RIM_TYPEHID)
            continue;
        RID_DEVICE_INFO info{};
        info.cbSize = sizeof(info);
        UINT size = sizeof(info);
        if (GetRawInputDeviceInfoW(entry.hDevice, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1))
        {
            WarningString(
                Format("<RI> Failed to get device info:\r\n%s", GetSystemErrorText(GetLastError()).c_str()));
            // A device that cannot be queried is skipped without ending the scan; only a failure
            // to get the list itself fails the start.
            continue;
        }
        if (!IsSupportedHidUsage(info.hid.usUsagePage, info.hid.usUsage))
            continue;
        std::u16string name(kDevicePathUnits, u'\0');
        UINT units = static_cast<UINT>(kDevicePathUnits);
        if (GetRawInputDeviceInfoW(entry.hDevice, RIDI_DEVICENAME, name.data(), &units) == static_cast<UINT>(-1))
        {
            // A path that does not fit is refused here, never cut to another device's.
            WarningString(
                Format("<RI> Failed to get device name:\r\n%s", GetSystemErrorText(GetLastError()).c_str()));
            continue;
        }
        // The buffer was made at full length, so it is cut at the first zero to get the real path
        // length, which the path comparisons depend on.
        name.resize(std::char_traits<char16_t>::length(name.c_str()));
        // No announcement and no search for a known path: Initialize has emptied the device list
        // just before.
        AddHidDevice(name, false);
    }
    return true;
}

// Opens a device and files its Joystick under the device's number. With announce set, a path seen
// before reopens its old device and so keeps its number. False comes back only when such a
// reopening fails; a path that is too long, a failed allocation or a new device that does not open
// still gives true.
bool RawInput::AddHidDevice(const std::u16string& givenPath, bool announce)
{
    if (givenPath.size() >= kDevicePathUnits)
    {
        WarningString(Format("<RI> Device path of %u units is too long; the device is skipped.",
                             static_cast<unsigned>(givenPath.size())));
        return true;
    }
    std::u16string path = givenPath;
    if (path.size() >= 3 && path.compare(0, 3, u"\\??") == 0)
        path[1] = u'\\';
    // Collects the XInput slots that are taken, one bit each: open pads in slots 0 and 2 give 5. A
    // closed pad does not block its slot, so a pad plugged in later can have it.
    unsigned usedSlots = 0;
    for (const auto& entry : m_Joysticks)
    {
        if (entry.second->kind != 1)
            continue;
        auto device = std::find_if(m_Devices.begin(), m_Devices.end(),
                                   [&](const std::shared_ptr<HidDevice>& d) { return d->GetNumber() == entry.first; });
        if (device == m_Devices.end() || (*device)->IsOpen())
            usedSlots |= 1u << entry.second->xinputSlot;
    }
    if (announce)
    {
        // Device paths do not depend on letter case, and a notification may spell one differently
        // from the device list, so the units are compared in lower case.
        auto same = [&](const std::u16string& other) {
            if (other.size() != path.size())
                return false;
            for (size_t i = 0; i < path.size(); ++i)
                if (std::towlower(path[i]) != std::towlower(other[i]))
                    return false;
            return true;
        };
        for (const std::shared_ptr<HidDevice>& device : m_Devices)
            if (same(device->GetPath()))
            {
                if (!device->Open(path, usedSlots))
                    return false;
                m_Joysticks[device->GetNumber()] = device->GetJoystick();
                LogString(Format("Joystick reconnected (\"%s\").", device->GetName().c_str()));
                return true;
            }
    }
    // The number is used up only after a successful Open, so a device that fails leaves no gap in
    // the numbering.
    const std::shared_ptr<HidDevice> device = HidDevice::Create(m_DevicesCreated);
    if (!device)
    {
        // The scan goes on: the next device may still fit.
        WarningString("<RI> Out of memory.");
        return true;
    }
    if (device->Open(path, usedSlots))
    {
        m_Devices.push_back(device);
        m_Joysticks[device->GetNumber()] = device->GetJoystick();
        ++m_DevicesCreated;
        if (announce)
            LogString(Format("Joystick connected (\"%s\").", device->GetName().c_str()));
    }
    return true;
}

// Handles a HID device coming or going while the program runs. A removed device is closed but
// stays in m_Devices and m_Joysticks, which is how AddHidDevice finds its path and number again.
// The result is true even when no known device matches.
bool RawInput::OnDeviceChange(const std::u16string& givenPath, bool arrival)
{
    if (arrival)
    {
        AddHidDevice(givenPath, true);
        return true;
    }
    std::u16string path = givenPath;
    if (path.size() >= 3 && path.compare(0, 3, u"\\??") == 0)
        path[1] = u'\\';
    for (const std::shared_ptr<HidDevice>& device : m_Devices)
    {
        const std::u16string& other = device->GetPath();
        bool same = other.size() == path.size();
        for (size_t i = 0; same && i < path.size(); ++i)
            same = std::towlower(path[i]) == std::towlower(other[i]);
        if (!same)
            continue;
        if (device->IsOpen())
        {
            // GetName returns a reference into the device, so the name is copied before Close for
            // the message after it.
            const std::string name = device->GetName();
            device->Close();
            WarningString(Format("Joystick disconnected (\"%s\").", name.c_str()));
        }
        break;
    }
    return true;
}

bool RawInput::ReadDevices()
{
    bool ok = true;
    // Each device is read even after one has failed, so a bad pad does not leave the reports of
    // the others waiting.
    for (const std::shared_ptr<HidDevice>& device : m_Devices)
        if (!device->Read())
            ok = false;
    return ok;
}

void RawInput::GetJoystickNames(std::vector<std::string>& names) const
{
    names.clear();
    std::vector<const HidDevice*> open;
    for (const std::shared_ptr<HidDevice>& device : m_Devices)
        if (device->IsOpen())
            open.push_back(device.get());
    // Sorted by device number. Closed devices leave no gap, so a name's place in the list is not
    // its joystick number.
    std::sort(open.begin(), open.end(),
              [](const HidDevice* a, const HidDevice* b) { return a->GetNumber() < b->GetNumber(); });
    for (const HidDevice* device : open)
        names.push_back(device->GetName());
}

// Starts from a clean state by shutting down first, so it can be called again. The window is
// stored before RegisterMouse, which needs it, and a failure on the way undoes the steps already
// taken.
bool RawInput::Initialize(HWND window)
{
    Shutdown();
    m_Window = window;
    m_KeyEvents.reserve(256);
    if (!EnumerateDevices())
    {
        Shutdown();
        return false;
    }
    if (!RegisterMouse())
    {
        Shutdown();
        return false;
    }
    PrintConsole("<RI> Input initialized.\r\n");
    return true;
}

void RawInput::Shutdown()
{
    UnloadXInput();
    ReleaseDevices();
    if (m_MouseRegistered)
    {
        // Usage page 1 with usage 2 is the generic mouse. Windows refuses a removal that names a
        // window, hence the null.
        const RAWINPUTDEVICE mouse{1, 2, RIDEV_REMOVE, nullptr};
        RegisterRawInputDevices(&mouse, 1, sizeof(mouse));
        m_MouseRegistered = false;
    }
    m_Window = nullptr;
}

bool RawInput::RegisterMouse()
{
    // RIDEV_INPUTSINK delivers records even while the window is in the background and needs a
    // target window for that. Motion that adds up meanwhile is dropped by ResetState on
    // activation.
    const RAWINPUTDEVICE mouse{1, 2, RIDEV_INPUTSINK, m_Window};
    if (!RegisterRawInputDevices(&mouse, 1, sizeof(mouse)))
    {
        ErrorString(Format("<RI> Failed to register devices:\r\n%s", GetSystemErrorText(GetLastError()).c_str()));
        return false;
    }
    m_MouseRegistered = true;
    return true;
}

bool RawInput::SetWindow(HWND window)
{
    m_Window = window;
    // Registering the same usage again moves the raw mouse to the new window; no removal is needed
    // first.
    return RegisterMouse();
}

void RawInput::OnRawInput(HRAWINPUT handle)
{
    // Mouse records fit the stack buffer; a larger record (another device kind) gets a heap block.
    RAWINPUT stackRecord;
    std::unique_ptr<std::uint8_t[]> heap;
    void* buffer = &stackRecord;
    UINT size = sizeof(stackRecord);
    // The first try uses the stack record. If that is too small, the call puts the needed size
    // into size and the next try uses a heap block of it; the limit keeps a size that keeps
    // changing from looping forever.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (GetRawInputData(handle, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER)) != static_cast<UINT>(-1))
        {
            const auto* record = static_cast<const RAWINPUT*>(buffer);
            if (record->header.dwType == RIM_TYPEMOUSE)
                OnRawMouse(record->data.mouse);
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER)
        {
            ErrorString(Format("<RI> Failed to get input data:\r\n%s", GetSystemErrorText(error).c_str()));
            return;
        }
        heap.reset(new (std::nothrow) std::uint8_t[size]);
        if (!heap)
        {
            ErrorString("<RI> Out of memory.");
            return;
        }
        buffer = heap.get();
    }
}

// Takes only motion and wheel from the record. Buttons come from the window messages, and reading
// them here too would count them twice.
void RawInput::OnRawMouse(const RAWMOUSE& mouse)
{
    // Absolute positions (tablets, synthetic pointers) are no motion; the window's moves place the mouse.
    if (mouse.usFlags == MOUSE_MOVE_RELATIVE)
        OnMouseMotion(mouse.lLastX, mouse.lLastY);
    const int data = static_cast<short>(mouse.usButtonData);
    if (mouse.usButtonFlags & RI_MOUSE_WHEEL)
        OnWheel(data, 0);
    if (mouse.usButtonFlags & RI_MOUSE_HWHEEL)
        OnWheel(0, data);
}

void RawInput::UpdateShiftSide(LPARAM lParam, bool down)
{
    // Bits 16 to 23 of lParam hold the scan code: 0x00360001 gives 0x36, the right Shift. Messages
    // without a scan code count as the left one, and other codes change neither side.
    const unsigned scan = (static_cast<DWORD>(lParam) >> 16) & 0xFF;
    if (scan == kScanRightShift)
        m_RightShiftDown = down;
    else if (scan == kScanLeftShift || scan == 0)
        m_LeftShiftDown = down;
}

// Queues key changes for the next frame rather than applying them. Press or release is read from
// bit 31 of lParam, not from the message, and bit 24, the extended flag, tells the right-hand or
// keypad twin of a key.
void RawInput::OnKey(UINT /*message*/, WPARAM virtualKey, LPARAM lParam)
{
    const DWORD bits = static_cast<DWORD>(lParam);
    const bool down = (bits & (1u << 31)) == 0;
    const bool extended = (bits & (1u << 24)) != 0;
    switch (virtualKey)
    {
    case VK_RETURN: m_KeyEvents.push_back({extended ? kKeyKeypadEnter : kKeyReturn, down}); return;
    case VK_SHIFT:
        // One message stands for both shift keys; each side keeps its own state,
        // so releasing one while the other is held leaves that one down.
        UpdateShiftSide(lParam, down);
        m_KeyEvents.push_back({kKeyLeftShift, m_LeftShiftDown});
        m_KeyEvents.push_back({kKeyRightShift, m_RightShiftDown});
        return;
    case VK_CONTROL:
        if (extended)
            m_KeyEvents.push_back({kKeyRightCtrl, down});
        else
        {
            // Bit 29 is set while Alt is down; a left Ctrl message then also reports the AltGr
            // key.
            if (bits & (1u << 29))
                m_KeyEvents.push_back({kKeyAltGr, down});
            m_KeyEvents.push_back({kKeyLeftCtrl, down});
        }
        return;
    case VK_MENU:
        if (extended)
        {
            // The right Alt key reports two codes, so bindings to either AltGr or right Alt see
            // it.
            m_KeyEvents.push_back({kKeyAltGr, down});
            m_KeyEvents.push_back({kKeyRightAlt, down});
        }
        else
            m_KeyEvents.push_back({kKeyLeftAlt, down});
        return;
    default:
        // Tested before the cast to unsigned, which would cut a larger 64-bit value down to
        // something that looks like a valid key.
        if (virtualKey > 255)
            return;
        if (const int key = VirtualKeyToKeyCode(static_cast<unsigned>(virtualKey)))
            m_KeyEvents.push_back({key, down});
    }
}

void RawInput::OnMouseMotion(int dx, int dy)
{
    // Several records can arrive within one frame, so motion is summed here and scaled only when
    // the frame is dispatched.
    m_MouseDelta[0] += static_cast<float>(dx);
    m_MouseDelta[1] += static_cast<float>(dy);
}

void RawInput::OnWheel(int verticalData, int horizontalData)
{
    // Each record is limited before it is added, so three notches in one frame still give 3.
    if (verticalData)
        m_WheelDelta[1] += ClampWheel(verticalData);
    if (horizontalData)
        m_WheelDelta[0] += ClampWheel(horizontalData);
}

// The order differs on purpose. On activation the old deltas go before the devices start; on
// deactivation the devices stop first, so that ResetState also clears what they left in their
// Joystick records.
bool RawInput::SetActive(bool active)
{
    if (active)
    {
        ResetState(true);
        for (const std::shared_ptr<HidDevice>& device : m_Devices)
            device->SetActive(true);
    }
    else
    {
        for (const std::shared_ptr<HidDevice>& device : m_Devices)
            device->SetActive(false);
        ResetState(false);
    }
    return true;
}

void RawInput::ResetState(bool active)
{
    m_Active = active;
    m_MouseDelta[0] = m_MouseDelta[1] = 0;
    m_WheelDelta[0] = m_WheelDelta[1] = 0;
    // Activation drops only the deltas. Key events queued while inactive stay and go out with the
    // next frame.
    if (active)
        return;
    m_KeyEvents.clear();
    // A Shift released while another window has the focus sends nothing here, and the stale side
    // would be reported as down at the next Shift message.
    m_LeftShiftDown = m_RightShiftDown = false;
    InputManager* input = GetInputManager();
    if (!input)
        return;
    input->SetMouseDelta(Vector2f(0, 0));
    input->SetMouseScrollDelta(Vector2f(0, 0));
    for (int key = kMouseButtonFirstKey; key <= kMouseButtonLastKey; ++key)
        input->SetKeyState(key, false);
    for (int key = 0; key < kMouseButtonFirstKey; ++key)
        input->SetKeyState(key, false);
    for (const auto& entry : m_Joysticks)
    {
        Joystick& joystick = *entry.second;
        joystick.Clear(true);
        // Axis rows are one above the device number: device 0 writes row 1.
        for (int axis = 0; axis < Joystick::kAxisCount; ++axis)
            input->SetJoystickAxisValue(entry.first + 1, axis, 0);
        for (int button = 0; button < Joystick::kButtonCount; ++button)
        {
            // A button is reported under two codes, the one for any joystick (number 0) and the
            // joystick's own, so both have to be released.
            input->SetKeyState(JoystickButtonKeyCode(0, button), false);
            if (joystick.buttonKeys[button] > 0)
                input->SetKeyState(joystick.buttonKeys[button], false);
        }
    }
}

bool RawInput::Process(bool paused)
{
    return DispatchFrame(paused);
}

// Delivers one frame of stored input, or throws it away when paused, and empties the store either
// way. While inactive it does nothing at all, and when a device read fails it returns early, so
// the stored keys and deltas wait for the next call.
bool RawInput::DispatchFrame(bool paused)
{
    if (!m_Active)
        return true;
    // While paused the devices are still drained; what they sent is dropped below.
    if (!ReadDevices())
        return false;
    InputManager* input = GetInputManager();
    if (!paused && input)
    {
        // Raw counts are halved, and y is negated because raw y grows downwards while the input's
        // grows upwards: counts of (10, 4) give (5, -2).
        input->SetMouseDelta(Vector2f(m_MouseDelta[0] * 0.5f, m_MouseDelta[1] * -0.5f));
        input->SetMouseScrollDelta(Vector2f(m_WheelDelta[0], m_WheelDelta[1]));
        // While a text field takes the keys, this frame's key events are dropped, not put off: the
        // queue is emptied below all the same.
        if (!(input->GetEatKeyPressOnTextFieldFocus() && input->GetTextFieldInput()))
            for (const KeyEvent& event : m_KeyEvents)
                input->SetKeyState(event.key, event.down);
        for (const auto& entry : m_Joysticks)
        {
            const Joystick& joystick = *entry.second;
            // Rows past the input manager's joysticks are ignored there.
            for (int axis = 0; axis < Joystick::kAxisCount; ++axis)
                input->SetJoystickAxisValue(entry.first + 1, axis, joystick.axes[axis]);
            // Applied in the order they came, so a press and a release within one frame both reach
            // the input manager.
            for (const Joystick::ButtonEvent& event : joystick.buttonEvents)
            {
                if (event.button < 0 || event.button >= Joystick::kButtonCount)
                    continue;
                input->SetKeyState(JoystickButtonKeyCode(0, event.button), event.down);
                // Joysticks past the key table's have no keys of their own (0), only the any-joystick ones.
                if (joystick.buttonKeys[event.button] > 0)
                    input->SetKeyState(joystick.buttonKeys[event.button], event.down);
            }
            // Set by a paused call, which threw button changes away; the first delivered frame
            // after it presses again what is still held.
            if (m_ReportHeldButtons)
                for (int button = 0; button < Joystick::kButtonCount; ++button)
                    if (joystick.held[button])
                    {
                        input->SetKeyState(JoystickButtonKeyCode(0, button), true);
                        if (joystick.buttonKeys[button] > 0)
                            input->SetKeyState(joystick.buttonKeys[button], true);
                    }
        }
        m_ReportHeldButtons = false;
    }
    else if (paused)
        m_ReportHeldButtons = true;
    m_MouseDelta[0] = m_MouseDelta[1] = 0;
    m_WheelDelta[0] = m_WheelDelta[1] = 0;
    m_KeyEvents.clear();
    // Only the button changes are cleared. Axes and held buttons stay, because a pad whose state
    // does not change need not send a new report.
    for (const auto& entry : m_Joysticks)
        entry.second->Clear(false);
    return true;
}

int VirtualKeyToKeyCode(unsigned virtualKey)
{
    // Filled on first use, so the GUI event code can ask for key codes before input has been
    // initialized.
    InitVirtualKeyTable();
    return virtualKey < 256 ? s_KeyTable[virtualKey] : 0;
}

void InitializeInput(HWND window)
{
    // A second call changes nothing, not even the window; StartInput takes care of that case.
    if (s_RawInput)
        return;
    InitVirtualKeyTable();
    PrintConsole("<RI> Initializing input.\r\n");
    s_RawInput = std::make_unique<RawInput>();
    if (!s_RawInput->Initialize(window))
    {
        // After a failure no object remains, so the other functions here do nothing and a later
        // call can try again.
        s_RawInput.reset();
        PrintConsole("<RI> Input initialization failed.\r\n");
        return;
    }
    RegisterHidNotification(window);
}

// Replaces the registration that tells a window about devices coming and going. The old one is
// dropped first, so there is never more than one, and a null window leaves none.
void RegisterHidNotification(HWND window)
{
    if (s_DeviceNotification)
        UnregisterDeviceNotification(s_DeviceNotification);
    s_DeviceNotification = nullptr;
    if (!window)
        return;
    DEV_BROADCAST_HDR filter{sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), DBT_DEVTYP_DEVICEINTERFACE, 0};
    s_DeviceNotification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void GetJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    if (s_RawInput)
        s_RawInput->GetJoystickNames(names);
}

void StartInput(HWND window)
{
    if (s_RawInput)
        SetInputWindow(window);
    else
        InitializeInput(window);
}

// Ends the notifications before the devices go, then clears the state kept outside the object, so
// that a later start does not inherit half a character or a capture count.
void ShutdownInput()
{
    if (s_DeviceNotification)
        UnregisterDeviceNotification(s_DeviceNotification);
    s_DeviceNotification = nullptr;
    if (s_RawInput)
        s_RawInput->Shutdown();
    s_RawInput.reset();
    s_PendingHighSurrogate = 0;
    ForgetDesktopInputContext();
    s_CaptureWindow = nullptr;
    s_CaptureCount = 0;
    ResetGUIInputEvents();
}

bool IsInputInitialized() { return s_RawInput != nullptr; }
RawInput* GetRawInput() { return s_RawInput.get(); }

void ProcessInput()
{
    // Only pause state 2 drops input; with other values it is delivered as usual.
    if (s_RawInput)
        s_RawInput->Process(GetPlayerPause() == 2);
}

void ActivateInput()
{
    if (s_RawInput)
        s_RawInput->SetActive(true);
}

void DeactivateInput()
{
    // Keys released while another window has the focus never reach this one.
    ResetGUIInputEvents();
    if (s_RawInput)
        s_RawInput->SetActive(false);
}

void SetInputWindow(HWND window)
{
    if (s_RawInput)
    {
        s_RawInput->SetWindow(window);
        // Drains and drops what was gathered for the old window. As a paused call it also makes
        // the next frame report held joystick buttons again.
        s_RawInput->Process(true);
    }
    if (InputManager* input = GetInputManager())
        input->ClearFrameState();
}

void InputWindowModeChanged(HWND window, bool /*fullScreen*/)
{
    // Mouse trails are a setting this desktop does not have.
    if (s_RawInput)
        s_RawInput->SetWindow(window);
    // The notification is bound to a window, so it has to be renewed even when there is no
    // RawInput to move.
    RegisterHidNotification(window);
}

void ResetInputAxes()
{
    // Pending input is dropped before the axes are reset; otherwise the next frame would bring the
    // old motion and keys straight back.
    if (s_RawInput)
        s_RawInput->Process(true);
    if (InputManager* input = GetInputManager())
        input->ResetInputAxes();
}

// Sends a window message to the part that deals with it. The result is 0 except for a HID arrival
// or removal, where it is 1. The handled flag is written only for the vertical wheel, so the
// caller has to set it to false first, and it may be null.
LRESULT ProcessInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled)
{
    switch (message)
    {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        if (s_RawInput)
            s_RawInput->OnKey(message, wParam, lParam);
        break;
    case WM_CHAR: OnCharacter(LOWORD(wParam)); break;
    case WM_MOUSEMOVE: OnMouseMove(window, lParam); break;
    case WM_MOUSELEAVE:
        SetCursorInside(false);
        break;
    case WM_LBUTTONDOWN:
    // The second press of a double click arrives as a DBLCLK message instead of a DOWN, so both
    // count as presses; otherwise that press would be lost and its release would stand alone.
    case WM_LBUTTONDBLCLK: MouseButton(window, 323, true); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: MouseButton(window, 324, true); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: MouseButton(window, 325, true); break;
    case kWmXButtonDown:
    case kWmXButtonDblClk:
        if (const int key = XButtonKey(wParam))
            MouseButton(window, key, true);
        break;
    case WM_LBUTTONUP: MouseButton(window, 323, false); break;
    case WM_RBUTTONUP: MouseButton(window, 324, false); break;
    case WM_MBUTTONUP: MouseButton(window, 325, false); break;
    case kWmXButtonUp:
        if (const int key = XButtonKey(wParam))
            MouseButton(window, key, false);
        break;
    case WM_DEVICECHANGE:
        if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam && s_RawInput)
        {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            // Only this type of broadcast carries a device path, so the common header is checked
            // before the record is read as the larger type.
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            {
                const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
                return s_RawInput->OnDeviceChange(broadcast->dbcc_name, wParam == DBT_DEVICEARRIVAL) ? 1 : 0;
            }
        }
        break;
    case WM_INPUT:
        if (s_RawInput)
            s_RawInput->OnRawInput(reinterpret_cast<HRAWINPUT>(lParam));
        break;
    case WM_MOUSEWHEEL:
        // Wheel steps arrive through the raw mouse.
        if (handled)
            *handled = true;
        break;
    case kWmCaptureChanged:
        // The capture has moved elsewhere, so the count starts over; ReleaseMouseCapture ignores
        // releases that still arrive.
        s_CaptureWindow = nullptr;
        s_CaptureCount = 0;
        break;
    default: break;
    }
    return 0;
}
