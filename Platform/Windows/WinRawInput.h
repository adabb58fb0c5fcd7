#pragma once
// Raw Input: device-level mouse records for a registered window. With an X
// display the raw mouse is XInput2's raw motion and raw wheel buttons (the
// desktop's pointer acceleration left out); a server without XInput2 gives
// the core pointer's motion instead. Each record reaches the registered
// window as WM_INPUT, whose lParam GetRawInputData reads.
//
//   RAWINPUTDEVICE mouse{1, 2, RIDEV_INPUTSINK, window};
//   RegisterRawInputDevices(&mouse, 1, sizeof(mouse));
//   ... WM_INPUT: GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER));

#include "Platform/Windows/WinUser.h"

struct HRAWINPUT__;
typedef HRAWINPUT__* HRAWINPUT;
typedef uint16_t USHORT;
typedef uint32_t ULONG;

constexpr UINT WM_INPUT = 0x00FF;
constexpr UINT RID_INPUT = 0x10000003;
constexpr DWORD RIM_TYPEMOUSE = 0;
constexpr DWORD RIM_TYPEKEYBOARD = 1;
constexpr DWORD RIM_TYPEHID = 2;
constexpr DWORD RIDEV_REMOVE = 0x00000001;
constexpr DWORD RIDEV_INPUTSINK = 0x00000100;
constexpr USHORT MOUSE_MOVE_RELATIVE = 0;
constexpr USHORT MOUSE_MOVE_ABSOLUTE = 1;
constexpr USHORT RI_MOUSE_WHEEL = 0x0400;
constexpr USHORT RI_MOUSE_HWHEEL = 0x0800;

struct RAWINPUTDEVICE
{
    USHORT usUsagePage;
    USHORT usUsage;
    DWORD dwFlags;
    HWND hwndTarget;
};

struct RAWINPUTHEADER
{
    DWORD dwType;
    DWORD dwSize;
    HANDLE hDevice;
    WPARAM wParam;
};

struct RAWMOUSE
{
    USHORT usFlags;
    union
    {
        ULONG ulButtons;
        struct
        {
            USHORT usButtonFlags;
            USHORT usButtonData;
        };
    };
    ULONG ulRawButtons;
    LONG lLastX;
    LONG lLastY;
    ULONG ulExtraInformation;
};

struct RAWINPUT
{
    RAWINPUTHEADER header;
    union
    {
        RAWMOUSE mouse;
    } data;
};

// Only the mouse (usage page 1, usage 2) can be registered; RIDEV_REMOVE
// unregisters it. Other devices fail with ERROR_INVALID_PARAMETER.
BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size);
// data null: *size gets the record's size, result 0. A buffer too small:
// ERROR_INSUFFICIENT_BUFFER; a record no longer kept: ERROR_INVALID_HANDLE;
// both answer (UINT)-1. Otherwise the bytes copied.
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize);

// How the window layer hands a mouse record over (tests do the same): it is
// kept for GetRawInputData, and posted as WM_INPUT to the registered window
// when there is one. The handle stays readable for the next 256 records.
HRAWINPUT QueueRawMouseInput(const RAWMOUSE& mouse);
BOOL PostRawMouseInput(const RAWMOUSE& mouse);
