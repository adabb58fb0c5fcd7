// What a joystick or game pad sends: the input describes one pad as the
// kernel would (its buttons, then its axes with their ranges) and then what it
// sends, events and whole reports of any length, in frames. The pad is plugged
// into an in-memory device source, input starts as the player starts it, and
// every frame drains the pad through its HID device into the input manager.
//
// Layout: button count (1 byte), axis count (1 byte, at most 24), each axis
// as code (1 byte), minimum and maximum (4 bytes each); then records until
// the end: tag 0 an event (type 1 byte, code 2 bytes, value 4 bytes), tag 1 a
// raw report (length 1 byte, then its bytes), tag 2 the end of a frame, tag 3
// the pad unplugged and plugged in again.

#include "Platform/Windows/WinHid.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Has(size_t count) const { return m_Size - m_At >= count; }
    template <class T>
    T Take()
    {
        T value{};
        if (Has(sizeof(T)))
            std::memcpy(&value, m_Data + m_At, sizeof(T));
        m_At = std::min(m_Size, m_At + sizeof(T));
        return value;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

void Frame(InputManager* input)
{
    ProcessInput();
    std::vector<std::string> names;
    GetJoystickNames(names);
    for (int axis = 0; axis < 20; ++axis)
        (void)input->GetJoystickAxisValue(1, axis);
    input->ClearFrameState();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    Reader reader(data, size);
    HidSourceDevice pad;
    pad.name = "Pad";
    pad.physicalPath = "usb-fuzz";
    pad.joystick = true;
    pad.gamePad = true;
    pad.xpad = true;
    const int buttons = reader.Take<uint8_t>();
    for (int b = 0; b < buttons; ++b)
        pad.buttons.push_back(0x120 + b);
    const int axes = std::min<int>(reader.Take<uint8_t>(), 24);
    for (int a = 0; a < axes && reader.Has(9); ++a)
    {
        const int code = reader.Take<uint8_t>();
        const int32_t minimum = reader.Take<int32_t>();
        const int32_t maximum = reader.Take<int32_t>();
        pad.axes.push_back({code, minimum, maximum});
    }

    FakeHidDeviceSource source;
    source.Plug("pad", pad);
    InstallHidDeviceSource(&source);
    auto* input = static_cast<InputManager*>(
        Object::CreateByClassID(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
    input->Reset();
    input->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(kManagerSlotInputManager, input);
    InitializeInput(nullptr);
    ActivateInput();
    while (reader.Has(1))
    {
        switch (reader.Take<uint8_t>() % 4)
        {
        case 0:
        {
            const uint16_t type = reader.Take<uint8_t>();
            const uint16_t code = reader.Take<uint16_t>();
            const int32_t value = reader.Take<int32_t>();
            source.Send("pad", {{type, code, value}});
            break;
        }
        case 1:
        {
            std::vector<uint8_t> report(reader.Take<uint8_t>());
            for (uint8_t& byte : report)
                byte = reader.Take<uint8_t>();
            source.SendRawReport("pad", report);
            break;
        }
        case 2: Frame(input); break;
        default:
            source.Unplug("pad");
            source.Plug("pad", pad);
            if (RawInput* raw = GetRawInput())
            {
                raw->OnDeviceChange(u"\\\\?\\HID#VID_0000&PID_0000&IG_00#0000&usb-fuzz", false);
                std::vector<std::string> names;
                raw->GetJoystickNames(names);
            }
            break;
        }
    }
    Frame(input);
    ShutdownInput();
    InstallHidDeviceSource(nullptr);
    SetManagerInSlot(kManagerSlotInputManager, nullptr);
    DestroyOneObject(input);
    return 0;
}
