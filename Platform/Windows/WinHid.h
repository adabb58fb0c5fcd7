#pragma once
// Joysticks and game pads as HID devices, over Linux's input devices. Each
// input device with joystick or game-pad buttons is a HID device of usage
// page 1, usage 4 (joystick) or 5 (game pad): its absolute axes are value
// capabilities with the kernel's ranges, its buttons a range of usage page 9,
// and every SYN_REPORT assembles one input report. Devices come from a device
// source: the kernel's (libevdev over /dev/input/event*) unless another is
// installed, such as the in-memory FakeHidDeviceSource that tests plug pads
// into. Device paths stay the same across replugging, so a pad can be found again.
//
// The calls keep their Windows names and behaviour:
//   GetRawInputDeviceList / GetRawInputDeviceInfoW   the HID devices and their paths
//   CreateFileW / ReadFile (overlapped) / GetOverlappedResult / CancelIo / CloseHandle on a device path
//   HidD_* and HidP_*                                 capabilities and report parsing
//   RegisterDeviceNotificationW                       WM_DEVICECHANGE on arrival and removal
//   LoadLibraryW("xinput1_3.dll") -> XInputGetState   the triggers of pads served by the xpad driver
//
// Main thread only, except the arrival watcher, which only posts messages.

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinRawInput.h"
#include "Platform/Windows/WinUser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef int32_t NTSTATUS;
typedef uint16_t USAGE;
typedef uint8_t UCHAR;
typedef int16_t SHORT;
typedef uint8_t BOOLEAN;

// ---- Raw Input device list.
constexpr UINT RIDI_DEVICENAME = 0x20000007;
constexpr UINT RIDI_DEVICEINFO = 0x2000000b;

struct RAWINPUTDEVICELIST
{
    HANDLE hDevice;
    DWORD dwType;
};

struct RID_DEVICE_INFO_HID
{
    DWORD dwVendorId;
    DWORD dwProductId;
    DWORD dwVersionNumber;
    USHORT usUsagePage;
    USHORT usUsage;
};

struct RID_DEVICE_INFO
{
    DWORD cbSize;
    DWORD dwType;
    union
    {
        RID_DEVICE_INFO_HID hid;
        DWORD reserved[6];
    };
};
static_assert(sizeof(RID_DEVICE_INFO) == 32);

// list null: *count gets the number of devices, result 0. A list too small:
// ERROR_INSUFFICIENT_BUFFER with *count the number needed, result (UINT)-1.
UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT size);
// RIDI_DEVICEINFO into a RID_DEVICE_INFO (*size 32); RIDI_DEVICENAME the path
// with its terminator into *size UTF-16 units (too small: ERROR_INSUFFICIENT_BUFFER
// and *size the units needed).
UINT GetRawInputDeviceInfoW(HANDLE device, UINT command, void* data, UINT* size);

// ---- Device files. CreateFileW and CloseHandle take device paths and their
// handles (WinKernel.h); a device that is gone answers ERROR_DEVICE_NOT_CONNECTED.
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

struct _OVERLAPPED
{
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

bool IsHidDevicePath(LPCWSTR path);
bool IsHidDeviceHandle(HANDLE handle);
// The device side of CreateFileW, ReadFile and CloseHandle (WinKernel.h routes to them).
HANDLE OpenHidDeviceFile(LPCWSTR path, DWORD flags);
BOOL ReadHidDeviceFile(HANDLE device, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped);
BOOL CloseHidDeviceFile(HANDLE device);
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
BOOL CancelIo(HANDLE device);

// ---- HID parsing.
struct _HIDP_PREPARSED_DATA;
typedef _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;
enum HIDP_REPORT_TYPE
{
    HidP_Input = 0,
    HidP_Output = 1,
    HidP_Feature = 2,
};
constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_LENGTH = static_cast<NTSTATUS>(0xC0110003);
constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_TYPE = static_cast<NTSTATUS>(0xC0110002);
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001);
constexpr NTSTATUS HIDP_STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0110007);

struct HIDP_CAPS
{
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};

struct HIDP_RANGE
{
    USAGE UsageMin, UsageMax;
    USHORT StringMin, StringMax;
    USHORT DesignatorMin, DesignatorMax;
    USHORT DataIndexMin, DataIndexMax;
};

struct HIDP_NOT_RANGE
{
    USAGE Usage, Reserved1;
    USHORT StringIndex, Reserved2;
    USHORT DesignatorIndex, Reserved3;
    USHORT DataIndex, Reserved4;
};

struct HIDP_BUTTON_CAPS
{
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    ULONG Reserved[10];
    union
    {
        HIDP_RANGE Range;
        HIDP_NOT_RANGE NotRange;
    };
};

struct HIDP_VALUE_CAPS
{
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    BOOLEAN HasNull;
    UCHAR Reserved;
    USHORT BitSize;
    USHORT ReportCount;
    USHORT Reserved2[5];
    ULONG UnitsExp;
    ULONG Units;
    LONG LogicalMin, LogicalMax;
    LONG PhysicalMin, PhysicalMax;
    union
    {
        HIDP_RANGE Range;
        HIDP_NOT_RANGE NotRange;
    };
};

struct HIDP_DATA
{
    USHORT DataIndex;
    USHORT Reserved;
    union
    {
        ULONG RawValue;
        BOOLEAN On;
    };
};

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
// The product name, UTF-16 with its terminator, into length bytes.
BOOLEAN HidD_GetProductString(HANDLE device, void* buffer, ULONG length);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps);
// *length: the room on entry, the capabilities filled on return.
NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE type, HIDP_BUTTON_CAPS* caps, USHORT* length, PHIDP_PREPARSED_DATA data);
NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, HIDP_VALUE_CAPS* caps, USHORT* length, PHIDP_PREPARSED_DATA data);
ULONG HidP_MaxDataListLength(HIDP_REPORT_TYPE type, PHIDP_PREPARSED_DATA data);
// The buttons that are on and every value, in data-index order; *length the room on entry.
NTSTATUS HidP_GetData(HIDP_REPORT_TYPE type, HIDP_DATA* list, ULONG* length, PHIDP_PREPARSED_DATA data,
                      const char* report, ULONG reportLength);

// ---- Arrivals and removals. The window gets WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a device-interface
// broadcast naming the device path; the record stays valid for the next 64 changes.
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
typedef void* HDEVNOTIFY;

struct DEV_BROADCAST_HDR
{
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_W
{
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    uint8_t dbcc_classguid[16];
    WCHAR dbcc_name[1];  // as long as the name, with its terminator
};

HDEVNOTIFY RegisterDeviceNotificationW(HWND window, const void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

// ---- XInput ("xinput1_3.dll" through LoadLibraryW, WinShell.h).
struct XINPUT_GAMEPAD
{
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};

struct XINPUT_STATE
{
    DWORD dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};
typedef DWORD (*XInputGetStateFunction)(DWORD userIndex, XINPUT_STATE* state);
// Whether LoadLibraryW finds the XInput library (on unless switched off, as tests do).
void SetXInputLibraryAvailable(bool available);
bool IsXInputLibraryAvailable();
DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state);

// ---- Device sources.
// A device as its source describes it: kernel codes (linux/input-event-codes.h).
struct HidSourceAxis
{
    int code;  // ABS_X ...
    int32_t minimum;
    int32_t maximum;
};

struct HidSourceDevice
{
    std::string name;
    std::string physicalPath;  // where it is plugged in
    uint16_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0;
    bool gamePad = false;      // game-pad buttons (usage 5) rather than joystick ones (usage 4)
    bool joystick = false;     // has joystick or game-pad buttons at all
    bool xpad = false;         // served by the xpad driver, so XInput answers for it
    std::vector<int> buttons;  // BTN_ codes in order
    std::vector<HidSourceAxis> axes;
};

struct HidSourceEvent
{
    uint16_t type;
    uint16_t code;
    int32_t value;
};

class HidDeviceSource
{
public:
    virtual ~HidDeviceSource() = default;
    // The devices present, each under a key that names it while it is plugged in.
    virtual std::vector<std::string> List() = 0;
    virtual bool Describe(const std::string& key, HidSourceDevice* device) = 0;
    // 0, or the error: ERROR_ACCESS_DENIED when the user may not read it, ERROR_DEVICE_NOT_CONNECTED when gone.
    virtual DWORD Open(const std::string& key) = 0;
    virtual void Close(const std::string& key) = 0;
    // Appends what the device sent since the last call; false when it is gone.
    virtual bool Read(const std::string& key, std::vector<HidSourceEvent>* events) = 0;
    // A report of its own making, bypassing the events (devices that send
    // malformed reports); false when there is none.
    virtual bool ReadRawReport(const std::string& key, std::vector<uint8_t>* report)
    {
        (void)key;
        (void)report;
        return false;
    }
    // Starts telling of arrivals and removals through notify (may run on another thread); stop with nullptr.
    virtual void Watch(void (*notify)(const std::string& key, bool arrived)) = 0;
};

// The kernel's devices (null) or another source; the previous one's devices are forgotten.
void InstallHidDeviceSource(HidDeviceSource* source);

// Pads in memory: plug one with its capabilities, send it events, unplug it.
class FakeHidDeviceSource : public HidDeviceSource
{
public:
    FakeHidDeviceSource();
    ~FakeHidDeviceSource() override;
    // The key names the device until it is unplugged; plugging the same key again replugs it.
    void Plug(const std::string& key, const HidSourceDevice& device, bool accessDenied = false);
    void Unplug(const std::string& key);
    void Send(const std::string& key, const std::vector<HidSourceEvent>& events);
    void SendRawReport(const std::string& key, const std::vector<uint8_t>& report);

    std::vector<std::string> List() override;
    bool Describe(const std::string& key, HidSourceDevice* device) override;
    DWORD Open(const std::string& key) override;
    void Close(const std::string& key) override;
    bool Read(const std::string& key, std::vector<HidSourceEvent>* events) override;
    bool ReadRawReport(const std::string& key, std::vector<uint8_t>* report) override;
    void Watch(void (*notify)(const std::string& key, bool arrived)) override;

private:
    struct State;
    std::unique_ptr<State> m_State;
};
