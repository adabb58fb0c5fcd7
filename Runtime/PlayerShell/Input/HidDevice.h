#pragma once
// A joystick or game pad read as a HID device: opened by its device path, its
// buttons, axes and hat switches learnt from the HID capabilities, its input
// reports read without waiting and turned into its Joystick's button events
// and axes. A closed device keeps its number and path, so the same pad
// plugged in again gets its number back.
//
// Main thread only.

#include "Platform/Windows/WinHid.h"
#include "Runtime/PlayerShell/Input/Joystick.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One classified input of a device: an axis, a slider or a hat switch.
struct HidElement
{
    enum Type : uint16_t
    {
        kAxis = 0,
        kSlider = 1,
        kHatSwitch = 2,
    };
    uint16_t type;
    uint16_t index;
    uint16_t dataIndex;
    int32_t minimum;
    int32_t maximum;
};

bool IsSupportedHidUsage(unsigned usagePage, unsigned usage);
bool IsIgnoredHidUsage(unsigned usagePage, unsigned usage);
// Appends the element a value capability stands for, if any (at most 2
// sliders and 4 hat switches of 8 positions are kept).
void ClassifyHidValue(unsigned usagePage, unsigned usage, uint16_t dataIndex, int32_t logicalMinimum,
                      int32_t logicalMaximum, std::vector<HidElement>& elements);

// The joystick layer's fault switch, so its failure paths run in tests: the
// environment variable ZARVO_JOYSTICK_FAULTS lists, separated by ',', the
// steps that fail as if the system refused them: "device-allocation" (a
// HidDevice cannot be made), "joystick-allocation" (its Joystick record
// cannot be made), "input-event" (the read event cannot be made).
enum JoystickFault
{
    kJoystickFaultDeviceAllocation = 1,
    kJoystickFaultJoystickAllocation = 2,
    kJoystickFaultInputEvent = 4,
};
bool JoystickFaultSet(JoystickFault fault);

class HidDevice
{
public:
    // Null when the device cannot be allocated (memory, or the fault switch).
    static std::shared_ptr<HidDevice> Create(int number);

    explicit HidDevice(int number);
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // usedXInputSlots: bit i when XInput user slot i belongs to another pad.
    bool Open(const std::u16string& path, unsigned usedXInputSlots);
    void Close();
    // Drains the reports that arrived; false when the device went away or a read failed.
    bool Read();
    bool ParseReport(const uint8_t* report, size_t length);
    bool SetActive(bool active);

    bool IsOpen() const { return m_File != INVALID_HANDLE_VALUE; }
    int GetNumber() const { return m_Number; }
    const std::u16string& GetPath() const { return m_Path; }
    const std::string& GetName() const { return m_Name; }
    const std::shared_ptr<Joystick>& GetJoystick() const { return m_Joystick; }

private:
    enum HandlerKind
    {
        kButton,
        kAxisValue,
        kHatValue,
    };
    struct Handler
    {
        HandlerKind kind;
        int slot;  // button index, or axis slot
        int32_t minimum;
        int32_t maximum;
    };

    bool StartRead(const char* failure);
    void OnButton(const HIDP_DATA& item, const Handler& handler);
    void OnAxisValue(const HIDP_DATA& item, const Handler& handler);
    void OnHatValue(const HIDP_DATA& item, const Handler& handler);

    int m_Number;
    HANDLE m_File = INVALID_HANDLE_VALUE;
    PHIDP_PREPARSED_DATA m_Preparsed = nullptr;
    std::u16string m_Path;
    std::string m_Name;
    std::vector<uint8_t> m_Report;
    OVERLAPPED m_Overlapped{};
    HANDLE m_ReadEvent = nullptr;  // auto-reset; set when the pending read completes
    std::map<uint16_t, Handler> m_Handlers;
    std::vector<HIDP_DATA> m_DataList;
    std::vector<bool> m_Buttons;
    std::vector<bool> m_PreviousButtons;
    std::map<uint16_t, int32_t> m_Hats;
    std::map<uint16_t, int32_t> m_PreviousHats;
    std::shared_ptr<Joystick> m_Joystick;
    bool m_ReadPending = false;
};
