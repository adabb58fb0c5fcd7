// The HID model over a device source. Each plugged device is kept by its
// source key with the path it is known by; reports are assembled from the
// device's events at each SYN_REPORT and queued until a read takes them.

#include "Platform/Windows/WinHid.h"

#include "Platform/Windows/Input/HidDeviceSources.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

// A snapshot that HidD_GetPreparsedData builds from an open device. The HidP_ functions work from
// it alone, without the model's lock or the file handle, so it stays usable after the file is
// closed or the device is unplugged.
struct _HIDP_PREPARSED_DATA
{
    HIDP_CAPS caps{};
    std::vector<HIDP_BUTTON_CAPS> buttons;
    std::vector<HIDP_VALUE_CAPS> values;
    // Kept apart from buttons.size(), because the whole run of buttons is described by a single
    // range entry.
    size_t buttonCount = 0;
};

namespace
{
constexpr size_t kMaxQueuedReports = 1024;
// A posted WM_DEVICECHANGE points into one of these buffers, so its contents last until 64 further
// broadcasts have wrapped around to it.
constexpr size_t kBroadcastRing = 64;
// A device the HID layer offers at most this many buttons of (data indices are 16-bit).
constexpr size_t kMaxButtons = 4096;

// One value of the report: a plain axis, or a hat made of an X and a Y axis.
struct ValueLayout
{
    int code;         // the axis (the hat's X)
    int hatYCode;     // -1 unless a hat
    USAGE usagePage;
    USAGE usage;
    int32_t minimum;
    int32_t maximum;
};

// What is known of one source key. Two flags tell its state: present means the last Refresh still
// listed it, while gone means that reading it failed or that it left. A device that is gone can
// still have queued reports to hand out.
struct DeviceRecord
{
    std::string key;
    HidSourceDevice description;
    std::u16string path;
    // A new number for each plugging. It serves as the raw input device handle and lets a
    // FileRecord notice that its key now belongs to a later plugging.
    uintptr_t listId = 0;
    bool present = true;
    // Open state: the device's current values and the reports waiting to be read.
    int openCount = 0;
    // Made when the device is first opened. Its order fixes both the place of the values in a
    // report and their data indices, so the two must not be built from different lists.
    std::vector<ValueLayout> layout;
    // One entry per button that is offered, indexed by the button's position in
    // description.buttons and not by its event code.
    std::vector<uint8_t> buttonStates;
    std::map<int, int32_t> axisValues;
    // Shared by the files open on the device: a report taken through one handle is not seen by
    // another.
    std::deque<std::vector<uint8_t>> reports;
    bool gone = false;
};

// An open handle is the address of one of these. The device is named by key and listId instead of
// by pointer, because Refresh and Notify replace or erase device records while files stay open.
struct FileRecord
{
    std::string key;
    uintptr_t listId = 0;  // which plugging of the device it opened
    bool overlapped = false;
    // The read in flight: where its report goes.
    OVERLAPPED* pendingOverlapped = nullptr;
    // The caller's memory, which has to stay valid until the read completes or CancelIo clears it.
    void* pendingBuffer = nullptr;
    DWORD pendingLength = 0;
};

struct HidModel
{
    // Recursive, so a source that calls Notify on the same thread during a call made under this
    // lock does not deadlock.
    std::recursive_mutex lock;
    // Not owned. While it is set it takes precedence over the kernel source.
    HidDeviceSource* installed = nullptr;
    std::unique_ptr<HidDeviceSource> kernel;
    std::map<std::string, DeviceRecord> devices;
    // Starts at 1 so that no device gets a null handle, and is not reset when the source changes,
    // so old files cannot match new devices.
    uintptr_t nextListId = 1;
    // The open files. A handle is valid exactly when its address is in here.
    std::set<FileRecord*> files;
    // Pads the xpad driver serves, in the order they arrived: their XInput user indices.
    std::vector<std::string> xinputOrder;
    HWND notifyWindow = nullptr;
    bool watching = false;
    std::vector<std::vector<uint8_t>> broadcasts = std::vector<std::vector<uint8_t>>(kBroadcastRing);
    size_t nextBroadcast = 0;
    bool xinputAvailable = true;
};

// The model is allocated once and not deleted, so calls made while static objects are being
// destroyed still find it intact.
HidModel& Model()
{
    static HidModel* model = new HidModel();
    return *model;
}

// The caller must hold the model's lock, since the kernel source is created here on first use.
HidDeviceSource& Source(HidModel& model)
{
    if (model.installed)
        return *model.installed;
    if (!model.kernel)
        model.kernel = CreateEvdevHidDeviceSource();
    return *model.kernel;
}

// Each byte becomes one UTF-16 unit, with no UTF-8 decoding. Going through unsigned char keeps
// bytes above 0x7F from being sign-extended: 0xE9 gives U+00E9 and not U+FFE9.
std::u16string Widen(const std::string& text)
{
    std::u16string out;
    for (unsigned char c : text)
        out += static_cast<char16_t>(c);
    return out;
}

// Folds ASCII letters only, so other characters in a path have to match exactly.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Bus, vendor, product and where it is plugged in name the device, so a
// replugged pad has its old path.
std::u16string DevicePath(const HidSourceDevice& device)
{
    char head[96];
    // Vendor 0x1234, product 0x00AB and bus 3 give VID_1234&PID_00AB#0003&, with &IG_00 before the
    // second # for an xpad device. Programs commonly look for IG_ in the path to tell XInput pads
    // from other HID devices.
    std::snprintf(head, sizeof(head), "\\\\?\\HID#VID_%04X&PID_%04X%s#%04x&", device.vendor, device.product,
                  device.xpad ? "&IG_00" : "", device.bus);
    return Widen(head) + Widen(device.physicalPath) + u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// Relies on the hat codes being consecutive, each X directly followed by its Y.
bool IsHatCode(int code)
{
    return code >= ABS_HAT0X && code <= ABS_HAT3Y;
}

std::vector<ValueLayout> MakeLayout(const HidSourceDevice& device)
{
    std::vector<ValueLayout> layout;
    // Sorts the axes by code, so the layout does not depend on the order in which the source lists
    // them. When a code is listed twice, emplace keeps the first.
    std::map<int, const HidSourceAxis*> byCode;
    for (const HidSourceAxis& axis : device.axes)
        byCode.emplace(axis.code, &axis);
    for (const auto& entry : byCode)
    {
        const HidSourceAxis& axis = *entry.second;
        if (IsHatCode(axis.code))
        {
            // A hat is its X axis and the Y beside it, as one 8-position switch.
            if ((axis.code - ABS_HAT0X) % 2 == 0 && byCode.count(axis.code + 1))
                layout.push_back({axis.code, axis.code + 1, 1, 0x39, 0, 7});
            // Y codes end here as they were taken along with their X; an X without a Y beside it
            // adds no value at all.
            continue;
        }
        USAGE page = 1, usage = 0;
        // ABS_X to ABS_RZ are 0 to 5 and line up with the usages X to Rz, 0x30 to 0x35: ABS_RZ (5)
        // becomes 0x35.
        if (axis.code >= ABS_X && axis.code <= ABS_RZ)
            usage = static_cast<USAGE>(0x30 + axis.code);
        else if (axis.code == ABS_WHEEL)
            usage = 0x38;
        else if (axis.code == ABS_THROTTLE)
            page = 2, usage = 0xBB;
        else if (axis.code == ABS_RUDDER)
            page = 2, usage = 0xBA;
        else if (axis.code == ABS_GAS)
            page = 2, usage = 0xC4;
        else if (axis.code == ABS_BRAKE)
            page = 2, usage = 0xC5;
        else
            continue;
        // Axes with no usage above do not get here. Their events are still stored in axisValues
        // but do not appear in a report.
        layout.push_back({axis.code, -1, page, usage, axis.minimum, axis.maximum});
    }
    return layout;
}

// The state array, the report size and the capabilities must agree on this number, so take it from
// here and not from buttons.size().
size_t ButtonCount(const DeviceRecord& record)
{
    return std::min(record.description.buttons.size(), kMaxButtons);
}

// One leading report ID byte, the button bits rounded up to whole bytes, then four bytes per
// value. With 12 buttons, four axes and a hat that is 1 + 2 + 20 = 23.
ULONG ReportLength(const DeviceRecord& record)
{
    return static_cast<ULONG>(1 + (ButtonCount(record) + 7) / 8 + 4 * record.layout.size());
}

// Turns a hat's two axes into positions that run clockwise from 0 at the top. Y is negative
// upwards, so x = 1, y = -1 reads row 0, column 2 and gives 1, up and to the right.
int32_t HatPosition(int32_t x, int32_t y)
{
    static const int kPositions[3][3] = {{7, 0, 1}, {6, 8, 2}, {5, 4, 3}};  // [y + 1][x + 1]; 8: centred
    x = std::clamp(x, -1, 1);
    y = std::clamp(y, -1, 1);
    return kPositions[y + 1][x + 1];
}

// Packs the current state in the form HidP_GetData takes apart, so a change to the format has to
// be made in both and in ReportLength. Byte 0, the report ID, stays 0. Button 10 lands in byte 1 +
// 10 / 8 = 2 as bit 2.
std::vector<uint8_t> AssembleReport(const DeviceRecord& record)
{
    std::vector<uint8_t> report(ReportLength(record), 0);
    const size_t buttons = ButtonCount(record);
    for (size_t b = 0; b < buttons; ++b)
        if (record.buttonStates[b])
            report[1 + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    size_t at = 1 + (buttons + 7) / 8;
    for (const ValueLayout& value : record.layout)
    {
        auto read = [&](int code) {
            auto found = record.axisValues.find(code);
            // An axis that has sent no event since the device was opened counts as 0.
            return found == record.axisValues.end() ? 0 : found->second;
        };
        const int32_t raw = value.hatYCode >= 0 ? HatPosition(read(value.code), read(value.hatYCode)) : read(value.code);
        // Copied bytewise because the offset need not be a multiple of four: with 12 buttons the
        // first value starts at 3.
        std::memcpy(&report[at], &raw, 4);
        at += 4;
    }
    return report;
}

void QueueReport(DeviceRecord& record, std::vector<uint8_t> report)
{
    // A reader that stopped reading loses the oldest reports, never memory.
    if (record.reports.size() >= kMaxQueuedReports)
        record.reports.pop_front();
    record.reports.push_back(std::move(report));
}

// Takes what the device sent since the last call into its reports.
void Pump(HidModel& model, DeviceRecord& record)
{
    if (record.gone)
        return;
    std::vector<HidSourceEvent> events;
    HidDeviceSource& source = Source(model);
    // A failed read marks the device gone, but events it still delivered are applied below, so the
    // last reports are not lost.
    if (!source.Read(record.key, &events))
        record.gone = true;
    for (const HidSourceEvent& event : events)
    {
        if (event.type == EV_KEY)
        {
            const auto& buttons = record.description.buttons;
            // The position in the list is the button's bit number. Codes that are not listed, or
            // that lie past the kMaxButtons limit, are ignored by the check below.
            const auto found = std::find(buttons.begin(), buttons.end(), event.code);
            const size_t index = static_cast<size_t>(found - buttons.begin());
            // Any value but 0 counts as pressed, which includes the 2 that evdev sends for
            // autorepeat.
            if (found != buttons.end() && index < record.buttonStates.size())
                record.buttonStates[index] = event.value != 0;
        }
        else if (event.type == EV_ABS)
            record.axisValues[event.code] = event.value;
        else if (event.type == EV_SYN && event.code == SYN_REPORT)
            QueueReport(record, AssembleReport(record));
    }
    // Raw reports are queued as they come, behind those assembled in this call. They need not have
    // the length ReportLength gives.
    std::vector<uint8_t> raw;
    while (source.ReadRawReport(record.key, &raw))
        QueueReport(record, raw);
}

// Records of unplugged devices stay in the map with their paths, so the present check keeps an
// open from finding one of them.
DeviceRecord* FindByPath(HidModel& model, LPCWSTR path)
{
    if (!path)
        return nullptr;
    const std::u16string wanted(path);
    for (auto& entry : model.devices)
        if (entry.second.present && SameNoCase(entry.second.path, wanted))
            return &entry.second;
    return nullptr;
}

// The source's devices now; records of devices that left are marked gone.
void Refresh(HidModel& model)
{
    HidDeviceSource& source = Source(model);
    std::set<std::string> present;
    for (const std::string& key : source.List())
    {
        present.insert(key);
        auto found = model.devices.find(key);
        // A record that is present is left alone, including its description. One that is no longer
        // present falls through and is replaced, since its key has been plugged in again.
        if (found != model.devices.end() && found->second.present)
            continue;
        HidSourceDevice description;
        // The key is already in the present set, and a device that cannot be described yet is
        // tried again at the next Refresh.
        if (!source.Describe(key, &description))
            continue;
        DeviceRecord record;
        record.key = key;
        record.description = description;
        record.path = DevicePath(description);
        record.listId = model.nextListId++;
        if (description.xpad)
            model.xinputOrder.push_back(key);
        // Overwrites what an earlier plugging left under this key, queued reports included. Files
        // opened on that plugging keep the old listId and no longer find a device.
        model.devices[key] = std::move(record);
    }
    for (auto& entry : model.devices)
        if (entry.second.present && !present.count(entry.first))
        {
            // The source's session died with the device; a key plugged again opens a new one.
            if (entry.second.openCount > 0)
                source.Close(entry.first);
            // With the count at 0, closing a leftover file later does not close the source's
            // session a second time.
            entry.second.openCount = 0;
            entry.second.present = false;
            entry.second.gone = true;
            // The pads behind the one that left move up: once index 0 is gone, the former index 1
            // answers as 0.
            model.xinputOrder.erase(std::remove(model.xinputOrder.begin(), model.xinputOrder.end(), entry.first),
                                    model.xinputOrder.end());
        }
}

// The handle is a listId cast to a pointer type, so it must not be dereferenced.
DeviceRecord* FindByListId(HidModel& model, HANDLE handle)
{
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    for (auto& entry : model.devices)
        if (entry.second.present && entry.second.listId == id)
            return &entry.second;
    return nullptr;
}

// The open device file behind a handle; null with ERROR_INVALID_HANDLE.
FileRecord* LookupFile(HidModel& model, HANDLE handle)
{
    // The cast pointer is only compared with the known files before it is used, so a handle of
    // another kind can be passed in and is simply not found.
    auto* file = static_cast<FileRecord*>(handle);
    if (model.files.count(file))
        return file;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// LookupFile for a call whose argument must be given (ERROR_INVALID_PARAMETER without it).
FileRecord* LookupFileFor(HidModel& model, HANDLE handle, const void* argument)
{
    FileRecord* file = LookupFile(model, handle);
    // The handle is checked first, so a bad handle with a null argument reports
    // ERROR_INVALID_HANDLE.
    if (file && !argument)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return file;
}

// On entry *length is the room in entries, on return the number copied. With five entries and room
// for three, three are copied, *length stays 3 and the result is HIDP_STATUS_BUFFER_TOO_SMALL.
template <class Caps>
NTSTATUS CopyCaps(const std::vector<Caps>& all, HIDP_REPORT_TYPE type, Caps* caps, USHORT* length)
{
    if (type != HidP_Input)
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (!caps || !length)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const USHORT count = static_cast<USHORT>(std::min<size_t>(*length, all.size()));
    std::copy(all.begin(), all.begin() + count, caps);
    *length = count;
    return count < all.size() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// The device a file opened; null once that plugging of it is gone and another took its key.
DeviceRecord* DeviceOf(HidModel& model, FileRecord* file)
{
    // A device that left but whose key was not taken again still matches, so its remaining reports
    // can be read.
    auto found = model.devices.find(file->key);
    return found == model.devices.end() || found->second.listId != file->listId ? nullptr : &found->second;
}

enum class Completion
{
    kNone,     // no report waiting
    kDone,
    kTooLong,  // the report did not fit the reader's buffer (ERROR_MORE_DATA)
};

// Hands the oldest report to the read in flight.
Completion CompletePending(DeviceRecord& device, FileRecord& file, DWORD* transferred)
{
    // With nothing queued the pending fields stay as they are, and a later call can finish the
    // read.
    if (device.reports.empty())
        return Completion::kNone;
    const std::vector<uint8_t>& report = device.reports.front();
    // A 23-byte report read into 16 bytes gives the first 16 and kTooLong. The report is removed
    // all the same, so the rest cannot be fetched by another read.
    const bool fits = report.size() <= file.pendingLength;
    const DWORD copied = std::min<DWORD>(file.pendingLength, static_cast<DWORD>(report.size()));
    if (copied > 0)  // an empty report has no bytes to point at
        std::memcpy(file.pendingBuffer, report.data(), copied);
    if (file.pendingOverlapped)
    {
        file.pendingOverlapped->Internal = 0;
        file.pendingOverlapped->InternalHigh = copied;
        // The read's event tells a waiter it completed.
        if (file.pendingOverlapped->hEvent)
            SetEvent(file.pendingOverlapped->hEvent);
    }
    if (transferred)
        *transferred = copied;
    device.reports.pop_front();
    // An emptied slot is how GetOverlappedResult knows that the read has finished.
    file.pendingOverlapped = nullptr;
    file.pendingBuffer = nullptr;
    file.pendingLength = 0;
    return fits ? Completion::kDone : Completion::kTooLong;
}

// The callback given to the source's Watch. It brings the records up to date and then posts the
// change to the registered window, if there is one.
void Notify(const std::string& key, bool arrived)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    // A node that became readable is described again: unreadable, it could not say what it is.
    auto known = model.devices.find(key);
    // An open device whose node only changed its attributes did not arrive.
    if (arrived && known != model.devices.end() && known->second.present && known->second.openCount > 0 &&
        !known->second.gone)
        return;
    if (arrived && known != model.devices.end() && known->second.present && known->second.openCount == 0)
    {
        // Refresh appends the key again when it describes the device anew, so leaving it here
        // would give one pad two user indices. The pad moves to the end of the order.
        model.xinputOrder.erase(std::remove(model.xinputOrder.begin(), model.xinputOrder.end(), key),
                                model.xinputOrder.end());
        // With the record erased, Refresh sees the key as new, describes it again and gives it a
        // new listId.
        model.devices.erase(known);
    }
    Refresh(model);
    // After a removal the record is still in the map, only no longer present, which is where the
    // path for the message comes from.
    auto found = model.devices.find(key);
    if (!model.notifyWindow || found == model.devices.end())
        return;
    const std::u16string& path = found->second.path;
    std::vector<uint8_t>& record = model.broadcasts[model.nextBroadcast++ % kBroadcastRing];
    // Sized up to dbcc_name plus the path and its terminator, as the structure ends in a name of
    // variable length.
    record.assign(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(WCHAR), 0);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    broadcast->dbcc_size = static_cast<DWORD>(record.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(broadcast->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    // Posting returns before the window handles the message, so the data must live in the ring and
    // not on this function's stack.
    PostMessageW(model.notifyWindow, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(broadcast));
}

// Maps the axis range onto 0 to 255. For a range of 0 to 1023 a value of 512 gives 512 * 255 /
// 1023 = 127. An axis the device does not have gives 0.
int32_t ScaledTrigger(const DeviceRecord& device, int code)
{
    for (const HidSourceAxis& axis : device.description.axes)
        if (axis.code == code)
        {
            auto found = device.axisValues.find(code);
            // Without an event yet the trigger counts as released, at its minimum, which need not
            // be 0.
            const int64_t value = found == device.axisValues.end() ? axis.minimum : found->second;
            // 64-bit arithmetic, since a wide axis range times 255 would overflow 32 bits.
            const int64_t range = static_cast<int64_t>(axis.maximum) - axis.minimum;
            if (range <= 0)
                return 0;
            return static_cast<int32_t>(std::clamp<int64_t>((value - axis.minimum) * 255 / range, 0, 255));
        }
    return 0;
}
} // namespace

// Null goes back to the kernel source. The model does not own the source, so it has to outlive its
// use here. Files that are still open lose their device, because the records are cleared and
// listIds are not reused.
void InstallHidDeviceSource(HidDeviceSource* source)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    // Must come before the assignment: Source picks by model.installed, and the old source is the
    // one to stop.
    if (model.watching)
        Source(model).Watch(nullptr);
    model.installed = source;
    model.devices.clear();
    model.xinputOrder.clear();
    if (model.watching)
        Source(model).Watch(Notify);
}

UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT size)
{
    if (!count || size != sizeof(RAWINPUTDEVICELIST))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<UINT>(-1);
    }
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    Refresh(model);
    std::vector<RAWINPUTDEVICELIST> entries;
    // Listing follows the map and so is sorted by key, not by arrival.
    for (const auto& entry : model.devices)
        if (entry.second.present)
            entries.push_back({reinterpret_cast<HANDLE>(entry.second.listId),
                               entry.second.description.joystick ? RIM_TYPEHID : RIM_TYPEKEYBOARD});
    if (!list)
    {
        *count = static_cast<UINT>(entries.size());
        return 0;
    }
    // *count is the room in entries. If it is too small nothing is copied, and the caller gets the
    // number it needs.
    if (*count < entries.size())
    {
        *count = static_cast<UINT>(entries.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<UINT>(-1);
    }
    std::copy(entries.begin(), entries.end(), list);
    return static_cast<UINT>(entries.size());
}

// Finds the device by the handle from GetRawInputDeviceList, which stops matching once the device
// is unplugged. Null data asks for the size, which is in bytes for RIDI_DEVICEINFO but in UTF-16
// units for RIDI_DEVICENAME.
UINT GetRawInputDeviceInfoW(HANDLE device, UINT command, void* data, UINT* size)
{
    constexpr UINT kFailed = static_cast<UINT>(-1);
    if (!size)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    const DeviceRecord* record = FindByListId(model, device);
    if (!record)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return kFailed;
    }
    if (command == RIDI_DEVICEINFO)
    {
        if (!data)
        {
            *size = sizeof(RID_DEVICE_INFO);
            return 0;
        }
        if (*size < sizeof(RID_DEVICE_INFO))
        {
            *size = sizeof(RID_DEVICE_INFO);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return kFailed;
        }
        RID_DEVICE_INFO info{};
        info.cbSize = sizeof(info);
        info.dwType = record->description.joystick ? RIM_TYPEHID : RIM_TYPEKEYBOARD;
        info.hid.dwVendorId = record->description.vendor;
        info.hid.dwProductId = record->description.product;
        info.hid.dwVersionNumber = record->description.version;
        info.hid.usUsagePage = 1;
        // On usage page 1, 5 is a game pad, 4 a joystick and 6 a keyboard.
        info.hid.usUsage = record->description.joystick ? (record->description.gamePad ? 5 : 4) : 6;
        std::memcpy(data, &info, sizeof(info));
        return sizeof(info);
    }
    if (command == RIDI_DEVICENAME)
    {
        // The size includes the terminator, while the count returned after copying leaves it out.
        const UINT units = static_cast<UINT>(record->path.size() + 1);
        if (!data)
        {
            *size = units;
            return 0;
        }
        if (*size < units)
        {
            *size = units;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return kFailed;
        }
        std::memcpy(data, record->path.c_str(), units * sizeof(WCHAR));
        return units - 1;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
}

bool IsHidDevicePath(LPCWSTR path)
{
    static const char16_t prefix[] = u"\\\\?\\HID#";
    if (!path)
        return false;
    // A path shorter than the prefix differs at its terminator, so the loop stops there and does
    // not read past the end.
    for (size_t i = 0; prefix[i]; ++i)
        if (Lower(path[i]) != Lower(prefix[i]))
            return false;
    return true;
}

bool IsHidDeviceHandle(HANDLE handle)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    return LookupFile(model, handle) != nullptr;
}

HANDLE OpenHidDeviceFile(LPCWSTR path, DWORD flags)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    Refresh(model);
    DeviceRecord* device = FindByPath(model, path);
    if (!device)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The first open starts the source's session and clears the old state. Later opens share that
    // session, its current values and its queue, so none of this may run again for them.
    if (device->openCount == 0)
    {
        const DWORD error = Source(model).Open(device->key);
        if (error != ERROR_SUCCESS)
        {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        device->layout = MakeLayout(device->description);
        // AssembleReport indexes this up to ButtonCount without a check, so it needs its full size
        // before the first Pump.
        device->buttonStates.assign(ButtonCount(*device), 0);
        device->axisValues.clear();
        device->reports.clear();
        device->gone = false;
    }
    ++device->openCount;
    auto* file = new FileRecord();
    file->key = device->key;
    file->listId = device->listId;
    file->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    model.files.insert(file);
    return file;
}

BOOL CloseHidDeviceFile(HANDLE handle)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFile(model, handle);
    if (!file)
        return FALSE;
    // If the device left or was replaced, there is no session of this file's to end and only the
    // file itself goes.
    if (DeviceRecord* device = DeviceOf(model, file))
        if (device->openCount > 0 && --device->openCount == 0)
        {
            Source(model).Close(device->key);
            device->reports.clear();
        }
    model.files.erase(file);
    delete file;
    return TRUE;
}

// Does not block: it takes what the device has sent, then either completes from the queue or
// leaves the read in flight with ERROR_IO_PENDING for GetOverlappedResult to finish.
BOOL ReadHidDeviceFile(HANDLE handle, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped)
{
    if (read)
        *read = 0;
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFileFor(model, handle, buffer);
    if (!file)
        return FALSE;
    if (!file->overlapped || !overlapped)
    {
        // A blocking read would wait for the user to touch the pad.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DeviceRecord* device = DeviceOf(model, file);
    // Pumping before the check below lets reports that arrived just before the device was lost
    // still be read.
    if (device)
        Pump(model, *device);
    if (!device || (device->gone && device->reports.empty()))
    {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    // A new read starts unfinished: its event is reset.
    if (overlapped->hEvent)
        ResetEvent(overlapped->hEvent);
    // CompletePending works from these fields, so they are filled before it runs. If no report is
    // waiting they stay set and mark the read as in flight.
    file->pendingOverlapped = overlapped;
    file->pendingBuffer = buffer;
    file->pendingLength = length;
    overlapped->Internal = ERROR_IO_PENDING;
    overlapped->InternalHigh = 0;
    switch (CompletePending(*device, *file, read))
    {
    case Completion::kDone: return TRUE;
    case Completion::kTooLong: SetLastError(ERROR_MORE_DATA); return FALSE;
    case Completion::kNone: break;
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Nothing completes a pending read in the background. Each call here pumps the device and tries
// again, so a caller has to keep asking.
BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait)
{
    if (transferred)
        *transferred = 0;
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFileFor(model, handle, overlapped);
    if (!file)
        return FALSE;
    // CompletePending clears the slot and leaves the byte count in InternalHigh, which is where
    // the result is taken from.
    if (file->pendingOverlapped != overlapped)
    {
        // Finished already (at once, in ReadFile).
        if (transferred)
            *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        return TRUE;
    }
    DeviceRecord* device = DeviceOf(model, file);
    if (device)
        Pump(model, *device);
    if (device)
    {
        // Tried before the device is reported lost, so queued reports are delivered first.
        const Completion completion = CompletePending(*device, *file, transferred);
        if (completion == Completion::kDone)
            return TRUE;
        if (completion == Completion::kTooLong)
        {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
    }
    if (!device || device->gone)
    {
        file->pendingOverlapped = nullptr;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    (void)wait;  // reports come from the device's own events: waiting cannot make one
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
}

BOOL CancelIo(HANDLE handle)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFile(model, handle);
    if (!file)
        return FALSE;
    // Forgetting the buffer keeps later reports from being written into memory the caller may have
    // released. Reports already queued stay for the next read.
    file->pendingOverlapped = nullptr;
    file->pendingBuffer = nullptr;
    file->pendingLength = 0;
    return TRUE;
}

// Needs an open file, because the layout it describes is made by the first open. The caller owns
// the result and gives it back through HidD_FreePreparsedData.
BOOLEAN HidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFile(model, handle);
    DeviceRecord* device = file ? DeviceOf(model, file) : nullptr;
    if (!device || !data)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* parsed = new _HIDP_PREPARSED_DATA();
    const size_t buttons = ButtonCount(*device);
    parsed->buttonCount = buttons;
    if (buttons > 0)
    {
        // One range covers the buttons: 12 of them get usages 1 to 12 and data indices 0 to 11.
        HIDP_BUTTON_CAPS caps{};
        caps.UsagePage = 9;
        caps.IsRange = TRUE;
        caps.IsAbsolute = TRUE;
        caps.Range.UsageMin = 1;
        caps.Range.UsageMax = static_cast<USAGE>(buttons);
        caps.Range.DataIndexMin = 0;
        caps.Range.DataIndexMax = static_cast<USHORT>(buttons - 1);
        parsed->buttons.push_back(caps);
    }
    // Values are numbered on from the buttons, in layout order: after 12 buttons the first value
    // has index 12. HidP_GetData walks them in this same order to find their bytes.
    USHORT index = static_cast<USHORT>(buttons);
    for (const ValueLayout& value : device->layout)
    {
        HIDP_VALUE_CAPS caps{};
        caps.UsagePage = value.usagePage;
        caps.IsAbsolute = TRUE;
        caps.BitSize = 32;
        caps.ReportCount = 1;
        caps.HasNull = value.hatYCode >= 0;
        caps.LogicalMin = value.minimum;
        caps.LogicalMax = value.maximum;
        caps.NotRange.Usage = value.usage;
        caps.NotRange.DataIndex = index++;
        parsed->values.push_back(caps);
    }
    HIDP_CAPS& caps = parsed->caps;
    caps.UsagePage = 1;
    caps.Usage = device->description.gamePad ? 5 : 4;
    caps.InputReportByteLength = static_cast<USHORT>(std::min<ULONG>(ReportLength(*device), 0xFFFF));
    caps.NumberInputButtonCaps = static_cast<USHORT>(parsed->buttons.size());
    caps.NumberInputValueCaps = static_cast<USHORT>(parsed->values.size());
    // By now index has been counted past the last value, so it equals buttons plus values.
    caps.NumberInputDataIndices = index;
    *data = parsed;
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data)
{
    delete data;
    return TRUE;
}

BOOLEAN HidD_GetProductString(HANDLE handle, void* buffer, ULONG length)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    FileRecord* file = LookupFile(model, handle);
    DeviceRecord* device = file ? DeviceOf(model, file) : nullptr;
    if (!device || !buffer)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The kernel's names are UTF-8; bytes that are not become U+FFFD.
    const std::string& bytes = device->description.name;
    // One unit per byte is enough room, since UTF-8 text never needs more UTF-16 units than it has
    // bytes.
    std::u16string name(bytes.size(), u'\0');
    // An empty name is handled apart because MultiByteToWideChar fails when given a length of 0.
    const int units = bytes.empty() ? 0
                                     : MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                           name.data(), static_cast<int>(name.size()));
    name.resize(static_cast<size_t>(std::max(0, units)));
    // The length is in bytes and includes the terminator, so "Pad" needs 8.
    const size_t needed = (name.size() + 1) * sizeof(WCHAR);
    if (needed > length)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps)
{
    if (!data || !caps)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = data->caps;
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE type, HIDP_BUTTON_CAPS* caps, USHORT* length, PHIDP_PREPARSED_DATA data)
{
    return data ? CopyCaps(data->buttons, type, caps, length) : HIDP_STATUS_INVALID_PREPARSED_DATA;
}

NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, HIDP_VALUE_CAPS* caps, USHORT* length, PHIDP_PREPARSED_DATA data)
{
    return data ? CopyCaps(data->values, type, caps, length) : HIDP_STATUS_INVALID_PREPARSED_DATA;
}

// The most items HidP_GetData can return: each button pressed, plus one per value.
ULONG HidP_MaxDataListLength(HIDP_REPORT_TYPE type, PHIDP_PREPARSED_DATA data)
{
    if (type != HidP_Input || !data)
        return 0;
    return static_cast<ULONG>(data->buttonCount + data->values.size());
}

// Takes a report apart into data items. Pressed buttons are listed and released ones left out, so
// a missing index means the button is up; values are listed in each report, changed or not.
NTSTATUS HidP_GetData(HIDP_REPORT_TYPE type, HIDP_DATA* list, ULONG* length, PHIDP_PREPARSED_DATA data,
                      const char* report, ULONG reportLength)
{
    if (type != HidP_Input)
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (!data || !list || !length || !report)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // The offsets below come from the capabilities and are not checked again, so a report of
    // another length has to be refused here.
    if (reportLength != data->caps.InputReportByteLength)
        return HIDP_STATUS_INVALID_REPORT_LENGTH;
    const auto* bytes = reinterpret_cast<const uint8_t*>(report);
    ULONG count = 0;
    for (size_t b = 0; b < data->buttonCount; ++b)
        if (bytes[1 + b / 8] & (1u << (b % 8)))
        {
            // On this return *length is unchanged, although the entries before it have been filled
            // in.
            if (count >= *length)
                return HIDP_STATUS_BUFFER_TOO_SMALL;
            list[count] = HIDP_DATA{};
            list[count].DataIndex = static_cast<USHORT>(b);
            list[count].On = TRUE;
            ++count;
        }
    size_t at = 1 + (data->buttonCount + 7) / 8;
    for (const HIDP_VALUE_CAPS& value : data->values)
    {
        if (count >= *length)
            return HIDP_STATUS_BUFFER_TOO_SMALL;
        int32_t raw;
        std::memcpy(&raw, bytes + at, 4);
        at += 4;
        list[count] = HIDP_DATA{};
        list[count].DataIndex = value.NotRange.DataIndex;
        // The cast keeps the bits, so a signed axis at -1 arrives as 0xFFFFFFFF and the caller has
        // to convert it back.
        list[count].RawValue = static_cast<ULONG>(raw);
        ++count;
    }
    *length = count;
    return HIDP_STATUS_SUCCESS;
}

HDEVNOTIFY RegisterDeviceNotificationW(HWND window, const void* filter, DWORD flags)
{
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (!window || !header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        flags != DEVICE_NOTIFY_WINDOW_HANDLE)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    // There is one window for the whole model, so a new registration takes the place of the
    // previous one.
    model.notifyWindow = window;
    // Records the devices already plugged in. Without that, the removal of one that was never
    // listed would have no path to broadcast.
    Refresh(model);
    if (!model.watching)
    {
        model.watching = true;
        Source(model).Watch(Notify);
    }
    // The window itself is the notification handle, and UnregisterDeviceNotification compares it
    // with the current one.
    return reinterpret_cast<HDEVNOTIFY>(window);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    if (!notification || reinterpret_cast<HWND>(notification) != model.notifyWindow)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    model.notifyWindow = nullptr;
    if (model.watching)
    {
        model.watching = false;
        Source(model).Watch(nullptr);
    }
    return TRUE;
}

// Just stores the flag for IsXInputLibraryAvailable; XInputGetState does not look at it.
void SetXInputLibraryAvailable(bool available)
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    model.xinputAvailable = available;
}

bool IsXInputLibraryAvailable()
{
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    return model.xinputAvailable;
}

// The user index is a position in xinputOrder, limited to 0 to 3. Errors are the return value and
// are not set through SetLastError.
DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state)
{
    if (!state || userIndex > 3)
        return ERROR_INVALID_PARAMETER;
    HidModel& model = Model();
    std::lock_guard<std::recursive_mutex> guard(model.lock);
    if (userIndex >= model.xinputOrder.size())
        return ERROR_DEVICE_NOT_CONNECTED;
    const DeviceRecord& device = model.devices[model.xinputOrder[userIndex]];
    if (!device.present || device.gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    *state = XINPUT_STATE{};
    state->Gamepad.bLeftTrigger = static_cast<BYTE>(ScaledTrigger(device, ABS_Z));
    state->Gamepad.bRightTrigger = static_cast<BYTE>(ScaledTrigger(device, ABS_RZ));
    return ERROR_SUCCESS;
}
