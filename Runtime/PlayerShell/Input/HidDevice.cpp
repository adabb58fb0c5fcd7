/*
 * Opens a HID joystick or gamepad and turns its input reports into button and axis state on a
 * shared Joystick. Open asks the HID parser which buttons and values exist, builds m_Handlers, a
 * table from data index to button or axis slot, and starts the first overlapped read. Read
 * collects a finished read, passes it to ParseReport and starts the next one into the same
 * m_Report buffer, so parsing has to come before the new read. Close undoes all this, and Open
 * calls it on each failure after the device file was opened.
 */
#include "Runtime/PlayerShell/Input/HidDevice.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/Input/XInputSupport.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
constexpr float kDiagonal = 0.70710678f;
constexpr int kMaxSliders = 2;
constexpr int kMaxHats = 4;
constexpr int kMaxReadsPerFrame = 1000;

const char* ErrorText(DWORD error)
{
    // One buffer per thread keeps the returned pointer alive after the return, but only until the
    // next call on the same thread.
    static thread_local EngineString text;
    text = GetSystemErrorText(error);
    return text.c_str();
}

// Positions run clockwise from up in steps of 45 degrees: 0 is (0, 1), 2 is (1, 0), 3 is (0.707,
// -0.707). Any position outside 0 to 7, such as the resting -1, gives the centre.
void HatDirection(int32_t position, float* x, float* y)
{
    static const float kDirections[8][2] = {{0, 1},   {kDiagonal, kDiagonal},   {1, 0},  {kDiagonal, -kDiagonal},
                                            {0, -1},  {-kDiagonal, -kDiagonal}, {-1, 0}, {-kDiagonal, kDiagonal}};
    if (position < 0 || position > 7)
    {
        *x = *y = 0;
        return;
    }
    *x = kDirections[position][0];
    *y = kDirections[position][1];
}

int CountOfType(const std::vector<HidElement>& elements, uint16_t type)
{
    return static_cast<int>(std::count_if(elements.begin(), elements.end(),
                                          [type](const HidElement& e) { return e.type == type; }));
}

// One kind of capability of the device (buttons or values); the parser's
// status, with caps filled when it succeeded.
template <class Caps>
NTSTATUS FetchCaps(NTSTATUS (*get)(HIDP_REPORT_TYPE, Caps*, USHORT*, PHIDP_PREPARSED_DATA), USHORT count,
                   PHIDP_PREPARSED_DATA preparsed, std::vector<Caps>& caps)
{
    caps.resize(count);
    // Goes in as the room in caps and comes back as the number filled in, to which the vector is
    // then cut.
    USHORT length = count;
    const NTSTATUS got = get(HidP_Input, caps.data(), &length, preparsed);
    if (got == HIDP_STATUS_SUCCESS)
        caps.resize(length);
    return got;
}
} // namespace

// Tells whether a fault is to be simulated, from a comma-separated list in the environment. Unset
// or empty means no faults.
bool JoystickFaultSet(JoystickFault fault)
{
    const char* list = getenv("ZARVO_JOYSTICK_FAULTS");
    if (!list || !list[0])
        return false;
    const char* name = fault == kJoystickFaultDeviceAllocation     ? "device-allocation"
                       : fault == kJoystickFaultJoystickAllocation ? "joystick-allocation"
                                                                   : "input-event";
    const size_t length = strlen(name);
    // Only a whole entry counts: the match must start the list or follow a comma, and end at a
    // comma or the end. "input-events" does not set "input-event", and neither does a name with a
    // space before it.
    for (const char* at = list; (at = strstr(at, name)) != nullptr; at += length)
        if ((at == list || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            return true;
    return false;
}

namespace
{
// No-throw: an allocation failure in the input layer must not unwind the frame.
template <class T>
std::shared_ptr<T> AllocateShared(int number, JoystickFault fault)
{
    // A simulated fault looks to the caller just like running out of memory.
    if (JoystickFaultSet(fault))
        return nullptr;
    try
    {
        return std::make_shared<T>(number);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

std::string Utf8(const std::u16string& text)
{
    // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
    // units, so this room is enough for any text.
    std::string out(text.size() * 3 + 1, '\0');
    const char16_t* source = text.data();
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data());
    if (ConvertUTF16toUTF8(source, text.data() + text.size(), target, target + out.size(), false) != kConversionOK)
        return std::string();
    // The converter has moved target past the last byte written, which gives the real length.
    out.resize(static_cast<size_t>(target - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}
} // namespace

bool IsSupportedHidUsage(unsigned usagePage, unsigned usage)
{
    // In the HID usage tables page 1 is the generic desktop page, with 4 for a joystick and 5 for
    // a gamepad; page 2 holds the simulation controls, all of which are accepted.
    return (usagePage == 1 && (usage == 4 || usage == 5)) || usagePage == 2;
}

bool IsIgnoredHidUsage(unsigned usagePage, unsigned usage)
{
    // Open drops these without a word, while other unsupported devices get a log line.
    return (usagePage == 1 && usage == 0x80) || (usagePage == 12 && usage == 1);
}

// Appends at most one element for a value, or none if its usage has no place on a joystick. The
// element's index orders it within its type; the axis slot itself is given out later, in Open.
void ClassifyHidValue(unsigned usagePage, unsigned usage, uint16_t dataIndex, int32_t logicalMinimum,
                      int32_t logicalMaximum, std::vector<HidElement>& elements)
{
    // Axes and sliders scale against 0 and the low 16 bits of the maximum.
    const int32_t maximum = static_cast<int32_t>(static_cast<uint32_t>(logicalMaximum) & 0xFFFF);
    auto slider = [&] {
        // Sliders are numbered in the order they come, and any beyond kMaxSliders are left out.
        const int sliders = CountOfType(elements, HidElement::kSlider);
        if (sliders < kMaxSliders)
            elements.push_back({HidElement::kSlider, static_cast<uint16_t>(sliders), dataIndex, 0, maximum});
    };
    if (usagePage == 1)
    {
        // Usages 0x30 to 0x35 are X, Y, Z, Rx, Ry and Rz, and become axis indices 0 to 5.
        if (usage >= 0x30 && usage <= 0x35)
            elements.push_back({HidElement::kAxis, static_cast<uint16_t>(usage - 0x30), dataIndex, 0, maximum});
        else if (usage >= 0x36 && usage <= 0x38)
            slider();
        else if (usage == 0x39)
        {
            const int hats = CountOfType(elements, HidElement::kHatSwitch);
            // Only hats with exactly eight positions fit HatDirection, for example 0 to 7 or 1 to
            // 8. The sum is done in 64 bits because extreme limits would overflow 32.
            if (hats < kMaxHats && static_cast<int64_t>(logicalMaximum) - logicalMinimum + 1 == 8)
                elements.push_back({HidElement::kHatSwitch, static_cast<uint16_t>(hats), dataIndex, logicalMinimum,
                                    logicalMaximum});
        }
    }
    else if (usagePage == 2)
    {
        if (usage == 0xBA)
            elements.push_back({HidElement::kAxis, 2, dataIndex, 0, maximum});
        else if (usage == 0xBB)
            slider();
    }
}

HidDevice::HidDevice(int number) : m_Number(number) {}

std::shared_ptr<HidDevice> HidDevice::Create(int number)
{
    return AllocateShared<HidDevice>(number, kJoystickFaultDeviceAllocation);
}

HidDevice::~HidDevice()
{
    Close();
}

// Can be called in any state, even twice, since each resource is tested and then set back to its
// empty value. The pending read is cancelled before its event and file handle go away. Other
// holders of the Joystick keep it alive; only this device's share is dropped.
void HidDevice::Close()
{
    // CancelIo reaches only reads started by the calling thread, so Close belongs on the thread
    // that opens and polls the device.
    if (m_File != INVALID_HANDLE_VALUE)
        CancelIo(m_File);
    m_ReadPending = false;
    m_Overlapped = OVERLAPPED{};
    m_Buttons.clear();
    m_PreviousButtons.clear();
    m_Hats.clear();
    m_PreviousHats.clear();
    m_Joystick.reset();
    if (m_ReadEvent)
        CloseHandle(m_ReadEvent);
    m_ReadEvent = nullptr;
    m_Name.clear();
    m_Handlers.clear();
    m_DataList.clear();
    if (m_Preparsed)
        HidD_FreePreparsedData(m_Preparsed);
    m_Preparsed = nullptr;
    if (m_File != INVALID_HANDLE_VALUE)
        CloseHandle(m_File);
    m_File = INVALID_HANDLE_VALUE;
}

// Works in two stages: a plain synchronous handle serves the questions about the device, then the
// file is opened again for overlapped reads. True means that the tables are built and a first read
// is under way; false leaves the device closed.
bool HidDevice::Open(const std::u16string& path, unsigned usedXInputSlots)
{
    Close();
    m_Path = path;
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    m_File = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_File == INVALID_HANDLE_VALUE)
    {
        // Devices the system keeps for itself (keyboards, mice) are no joysticks of ours.
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED)
            ErrorString(Format("<RI.Hid> Failed to create device file:\r\n %x %s", error, ErrorText(error)));
        return false;
    }
    if (!HidD_GetPreparsedData(m_File, &m_Preparsed))
    {
        ErrorString("<RI.Hid> Failed to get preparsed data.");
        Close();
        return false;
    }
    char16_t product[256] = {};
    // The size is given in bytes. The search stops at the first terminator or after 255 units, and
    // a device without a product string keeps an empty name.
    if (HidD_GetProductString(m_File, product, sizeof(product)))
        m_Name = Utf8(std::u16string(product, std::find(product, product + 255, u'\0')));
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(m_Preparsed, &caps);
    if (status != HIDP_STATUS_SUCCESS)
    {
        ErrorString(Format("<RI.Hid> Failed to get device caps (0x%.8x) for %s.", static_cast<unsigned>(status),
                           m_Name.c_str()));
        Close();
        return false;
    }
    if (IsIgnoredHidUsage(caps.UsagePage, caps.Usage))
    {
        Close();
        return false;
    }
    if (!IsSupportedHidUsage(caps.UsagePage, caps.Usage))
    {
        LogString(Format("<RI.Hid> Device is not supported: %s (%.4d, 0x%.4x).", m_Name.c_str(), caps.UsagePage,
                         caps.Usage));
        Close();
        return false;
    }
    // One buffer of the length the device states; each read fills it anew.
    m_Report.assign(caps.InputReportByteLength, 0);

    // The lists never get shorter than Joystick::kButtonCount, even for a device with fewer
    // buttons.
    int buttonCount = Joystick::kButtonCount;
    if (caps.NumberInputButtonCaps > 0)
    {
        std::vector<HIDP_BUTTON_CAPS> buttons;
        const NTSTATUS got = FetchCaps(HidP_GetButtonCaps, caps.NumberInputButtonCaps, m_Preparsed, buttons);
        if (got != HIDP_STATUS_SUCCESS)
            ErrorString(Format("<RI.Hid> Failed to get button caps (0x%.8x) for %s.", static_cast<unsigned>(got),
                               m_Name.c_str()));
        if (got != HIDP_STATUS_SUCCESS)
        {
            Close();
            return false;
        }
        // Button slots count on across all capabilities: a range of ten buttons takes 0 to 9, and
        // a single button after it takes 10.
        int b = 0;
        for (const HIDP_BUTTON_CAPS& button : buttons)
        {
            if (button.IsRange)
            {
                unsigned dataIndex = button.Range.DataIndexMin;
                for (unsigned usage = button.Range.UsageMin; usage <= button.Range.UsageMax; ++usage)
                {
                    m_Handlers.emplace(static_cast<uint16_t>(dataIndex), Handler{kButton, b++, 0, 0});
                    // The data index stays at DataIndexMax if the range has more usages than
                    // indices.
                    if (dataIndex < button.Range.DataIndexMax)
                        ++dataIndex;
                }
            }
            else
                m_Handlers.emplace(button.NotRange.DataIndex, Handler{kButton, b++, 0, 0});
        }
        buttonCount = std::max(b, Joystick::kButtonCount);
    }
    m_Buttons.assign(static_cast<size_t>(buttonCount), false);
    m_PreviousButtons.assign(static_cast<size_t>(buttonCount), false);

    std::vector<HidElement> elements;
    if (caps.NumberInputValueCaps > 0)
    {
        std::vector<HIDP_VALUE_CAPS> values;
        const NTSTATUS got = FetchCaps(HidP_GetValueCaps, caps.NumberInputValueCaps, m_Preparsed, values);
        if (got != HIDP_STATUS_SUCCESS)
            ErrorString(Format("<RI.Hid> Failed to get value caps (0x%.8x) for %s.", static_cast<unsigned>(got),
                               m_Name.c_str()));
        if (got != HIDP_STATUS_SUCCESS)
        {
            Close();
            return false;
        }
        for (const HIDP_VALUE_CAPS& value : values)
        {
            if (value.IsRange)
            {
                // Here the data indices lead the loop, and the usage stays at UsageMax once it
                // gets there.
                unsigned usage = value.Range.UsageMin;
                for (unsigned dataIndex = value.Range.DataIndexMin; dataIndex <= value.Range.DataIndexMax; ++dataIndex)
                {
                    ClassifyHidValue(caps.UsagePage, usage, static_cast<uint16_t>(dataIndex), value.LogicalMin,
                                     value.LogicalMax, elements);
                    if (usage < value.Range.UsageMax)
                        ++usage;
                }
            }
            else
                ClassifyHidValue(caps.UsagePage, value.NotRange.Usage, value.NotRange.DataIndex, value.LogicalMin,
                                 value.LogicalMax, elements);
        }
    }
    // Slots follow this order and not the order in which the parser lists the values. Stable
    // sorting keeps equal entries as they were found.
    std::stable_sort(elements.begin(), elements.end(), [](const HidElement& a, const HidElement& b) {
        return a.type != b.type ? a.type < b.type : a.index < b.index;
    });
    int slot = 0;
    for (const HidElement& element : elements)
    {
        if (element.type == HidElement::kHatSwitch)
        {
            m_Handlers.emplace(element.dataIndex, Handler{kHatValue, slot, element.minimum, element.maximum});
            // The key is the hat's first axis slot, and -1 means centred.
            m_Hats[static_cast<uint16_t>(slot)] = -1;
            m_PreviousHats[static_cast<uint16_t>(slot)] = -1;
            // A hat fills two axes, x in its slot and y in the next: after two plain axes in slots
            // 0 and 1, a hat gets 2 and 3.
            slot += 2;
        }
        else
        {
            m_Handlers.emplace(element.dataIndex, Handler{kAxisValue, slot, element.minimum, element.maximum});
            slot += 1;
        }
    }

    // The most items one report can yield, so ParseReport can use the same list each time without
    // growing it.
    const ULONG dataLength = HidP_MaxDataListLength(HidP_Input, m_Preparsed);
    if (dataLength == 0)
    {
        ErrorString("<RI.Hid> Failed to get maximum data list length.");
        Close();
        return false;
    }
    m_DataList.resize(dataLength);

    m_Joystick = AllocateShared<Joystick>(m_Number, kJoystickFaultJoystickAllocation);
    if (!m_Joystick)
    {
        ErrorString("<RI.Hid> Out of memory.");
        Close();
        return false;
    }
    int xinputSlot = 0;
    if (IsXInputDevicePath(path) && FindFreeXInputSlot(usedXInputSlots, &xinputSlot))
    {
        // Kind 1 makes ParseReport take the triggers from XInput. Without a free slot the joystick
        // works from its HID reports alone.
        m_Joystick->kind = 1;
        m_Joystick->xinputSlot = xinputSlot;
    }

    // Whether a handle does overlapped reads is fixed when it is opened, so the file has to be
    // opened again. The preparsed data stays in use.
    CloseHandle(m_File);
    m_File = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_File == INVALID_HANDLE_VALUE)
    {
        ErrorString(Format("<RI.Hid> Failed to open asynchronous device handle:\r\n%s", ErrorText(GetLastError())));
        Close();
        return false;
    }
    // The frame's poll never waits on the event; it tells a waiter a read completed.
    if (JoystickFaultSet(kJoystickFaultInputEvent))
    {
        m_ReadEvent = nullptr;
        // Gives the message below an error to report, as a real failure would.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    else
        m_ReadEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_ReadEvent)
    {
        ErrorString(Format("<RI.Hid> Failed to create input event for %s:\r\n%s", m_Name.c_str(),
                           ErrorText(GetLastError())));
        Close();
        return false;
    }
    if (!StartRead(nullptr))
    {
        Close();
        return false;
    }
    return true;
}

// Starts one overlapped read into m_Report. Both m_Report and m_Overlapped belong to the system
// until it completes, so neither may be resized or reset before then. With a null failure text any
// error is logged with the device's name; with a text, a disconnected device stays silent.
bool HidDevice::StartRead(const char* failure)
{
    m_Overlapped = OVERLAPPED{};
    m_Overlapped.hEvent = m_ReadEvent;
    DWORD read = 0;
    if (ReadFile(m_File, m_Report.data(), static_cast<DWORD>(m_Report.size()), &read, &m_Overlapped) ||
        GetLastError() == ERROR_IO_PENDING)
    {
        // A read that finished at once is marked pending as well, because Read fetches its length
        // through GetOverlappedResult either way.
        m_ReadPending = true;
        return true;
    }
    const DWORD error = GetLastError();
    if (!failure)
        ErrorString(Format("<RI.Hid> Failed to start reading input report for %s:\r\n%s", m_Name.c_str(),
                           ErrorText(error)));
    else if (error != ERROR_DEVICE_NOT_CONNECTED)
        ErrorString(Format("%s%s", failure, ErrorText(error)));
    return false;
}

// Takes in all reports that have arrived, without waiting. False means that the device was
// disconnected and closed, or that a new read could not be started; a closed device gives true.
bool HidDevice::Read()
{
    if (!IsOpen())
        return true;
    // The limit keeps a device that always has another report ready from holding up the frame;
    // what is left waits for the next call.
    for (int pass = 0; pass < kMaxReadsPerFrame; ++pass)
    {
        DWORD transferred = 0;
        if (m_ReadPending)
        {
            if (!GetOverlappedResult(m_File, &m_Overlapped, &transferred, FALSE))
            {
                const DWORD error = GetLastError();
                // The usual way out: the read is still running and there is nothing new.
                if (error == ERROR_IO_INCOMPLETE)
                    return true;
                if (error != ERROR_DEVICE_NOT_CONNECTED)
                    ErrorString(Format("<RI.Hid> Failed to read input report:\r\n%s", ErrorText(error)));
                // After a failed read nothing is parsed, but a new read is still tried below; that
                // attempt shows whether the device is gone.
                transferred = 0;
            }
            m_ReadPending = false;
        }
        // A report of another length than the device states is not parsed.
        if (transferred == m_Report.size())
            ParseReport(m_Report.data(), m_Report.size());

        m_Overlapped = OVERLAPPED{};
        m_Overlapped.hEvent = m_ReadEvent;
        DWORD read = 0;
        if (ReadFile(m_File, m_Report.data(), static_cast<DWORD>(m_Report.size()), &read, &m_Overlapped))
        {
            // The next pass collects this finished read and its length.
            m_ReadPending = true;
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING)
        {
            m_ReadPending = true;
            return true;
        }
        if (error == ERROR_DEVICE_NOT_CONNECTED)
        {
            // Close clears m_Name, so the message needs a copy.
            const std::string name = m_Name;
            Close();
            WarningString(Format("Joystick disconnected (\"%s\").", name.c_str()));
            return false;
        }
        ErrorString(Format("<RI.Hid> Failed to start reading input report:\r\n%s", ErrorText(error)));
        // The device stays open with no read pending, so the next call goes straight to starting
        // one.
        return false;
    }
    return true;
}

// Applies one report: the parser lists its items, the handlers store them, and then changes
// against the previous report become button events and hat axes. On a parser error the state stays
// as it was.
bool HidDevice::ParseReport(const uint8_t* report, size_t length)
{
    if (!m_Preparsed || !m_Joystick)
        return false;
    // Goes in as the room in m_DataList and comes back as the number of items found.
    ULONG count = static_cast<ULONG>(m_DataList.size());
    const NTSTATUS status = HidP_GetData(HidP_Input, m_DataList.data(), &count, m_Preparsed,
                                         reinterpret_cast<const char*>(report), static_cast<ULONG>(length));
    if (status != HIDP_STATUS_SUCCESS)
    {
        ErrorString(Format("<RI.Hid> Failed to get report data (0x%.8x).", static_cast<unsigned>(status)));
        return false;
    }
    m_PreviousButtons = m_Buttons;
    // The parser lists only buttons that are down, so a button missing from the list must already
    // read as released.
    std::fill(m_Buttons.begin(), m_Buttons.end(), false);
    for (auto& hat : m_Hats)
    {
        m_PreviousHats[hat.first] = hat.second;
        // Likewise a hat without an item in this report counts as centred.
        hat.second = -1;
    }
    for (ULONG i = 0; i < count; ++i)
    {
        const HIDP_DATA& item = m_DataList[i];
        auto found = m_Handlers.find(item.DataIndex);
        if (found == m_Handlers.end())
            continue;
        switch (found->second.kind)
        {
        case kButton: OnButton(item, found->second); break;
        case kAxisValue: OnAxisValue(item, found->second); break;
        case kHatValue: OnHatValue(item, found->second); break;
        }
    }
    Joystick& joystick = *m_Joystick;
    if (joystick.kind == 1)
    {
        XINPUT_STATE state{};
        // Runs after the handlers, so these values win over anything they put in axes 8 and 9.
        // Triggers go from 0 to 1, for example 51 / 255 = 0.2, and rest at 0 if XInput gives no
        // state.
        if (XInputGetStateSafe(static_cast<DWORD>(joystick.xinputSlot), &state) != ERROR_SUCCESS)
            joystick.axes[8] = joystick.axes[9] = 0;
        else
        {
            joystick.axes[8] = state.Gamepad.bLeftTrigger / 255.0f;
            joystick.axes[9] = state.Gamepad.bRightTrigger / 255.0f;
        }
    }
    for (size_t b = 0; b < m_Buttons.size(); ++b)
    {
        // Each change is queued for all buttons of the device, while held covers only the first
        // Joystick::kButtonCount.
        if (m_Buttons[b] != m_PreviousButtons[b])
            joystick.buttonEvents.push_back({static_cast<int>(b), static_cast<bool>(m_Buttons[b])});
        if (b < static_cast<size_t>(Joystick::kButtonCount))
            joystick.held[b] = m_Buttons[b];
    }
    for (const auto& hat : m_Hats)
    {
        // The axes are written only when the hat moved; otherwise they keep their last values.
        if (hat.second == m_PreviousHats[hat.first])
            continue;
        float x, y;
        HatDirection(hat.second, &x, &y);
        if (hat.first < Joystick::kAxisCount)
            joystick.axes[hat.first] = x;
        if (hat.first + 1 < Joystick::kAxisCount)
            joystick.axes[hat.first + 1] = y;
    }
    return true;
}

void HidDevice::OnButton(const HIDP_DATA& item, const Handler& handler)
{
    if (handler.slot >= 0 && static_cast<size_t>(handler.slot) < m_Buttons.size())
        m_Buttons[static_cast<size_t>(handler.slot)] = item.On != 0;
}

// Scales a raw value so that the minimum gives -1 and the maximum 1. With a range of 0 to 255, d
// is 255: raw 0 gives -255 / 255 = -1, raw 128 gives 1 / 255, about 0.004, and raw 255 gives 1.
void HidDevice::OnAxisValue(const HIDP_DATA& item, const Handler& handler)
{
    if (handler.slot < 0 || handler.slot >= Joystick::kAxisCount)
        return;
    const int64_t d = static_cast<int64_t>(handler.maximum) - handler.minimum;
    // A range of one value has no scale: the axis rests.
    if (d == 0)
    {
        m_Joystick->axes[handler.slot] = 0;
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(item.RawValue) - static_cast<uint32_t>(handler.minimum);
    // Doubling is done in 64 bits, as twice a large offset would not fit in 32.
    m_Joystick->axes[handler.slot] = static_cast<float>(static_cast<double>(2 * static_cast<int64_t>(offset) - d) /
                                                        static_cast<double>(d));
}

void HidDevice::OnHatValue(const HIDP_DATA& item, const Handler& handler)
{
    auto found = m_Hats.find(static_cast<uint16_t>(handler.slot));
    // Counted from the minimum, so a hat with range 1 to 8 and raw value 3 gives position 2,
    // right. A raw 0 there gives -1, the centre.
    if (found != m_Hats.end())
        found->second = static_cast<int32_t>(item.RawValue) - handler.minimum;
}

// Only deactivating does anything. Current and previous state are cleared together, so the
// clearing itself makes no release events, and a button still down in the next report counts as a
// new press.
bool HidDevice::SetActive(bool active)
{
    if (!active && IsOpen())
    {
        std::fill(m_Buttons.begin(), m_Buttons.end(), false);
        std::fill(m_PreviousButtons.begin(), m_PreviousButtons.end(), false);
        for (auto& hat : m_Hats)
            hat.second = -1;
        for (auto& hat : m_PreviousHats)
            hat.second = -1;
    }
    return true;
}
