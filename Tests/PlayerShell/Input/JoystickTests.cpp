// Joysticks and pads from a device source in memory: capabilities, then
// events, plugging and unplugging, through the HID devices to what the input
// manager reports.

#include "Platform/Windows/WinHid.h"
#include "Runtime/PlayerShell/Input/HidDevice.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Input/KeyNames.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Runs joysticks from a device source in memory through to the axes and keys of the input manager.
// A test plugs described devices into the source, Start makes the first scan, Send queues a
// report, and Frame dispatches the waiting window messages and then processes the input. Plugging
// and unplugging after the start reach the input code as messages to the fixture's window, which
// is why this procedure passes them on and returns its own result for WM_DEVICECHANGE. The input
// state, the device source and the XInput switch are global, so the fixture puts them back after
// each test. Two tests at plain level check the read event and the sorting of HID values without
// any device.
LRESULT InputProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    const LRESULT result = ProcessInputMessage(window, message, wParam, lParam, &handled);
    return message == WM_DEVICECHANGE ? result : DefWindowProcW(window, message, wParam, lParam);
}

// Button b gets the code BTN_TRIGGER_HAPPY1 + b, so tests name a button by its offset. Vendor and
// product are the same for each pad, which leaves the name and the physical path to tell two pads
// apart.
HidSourceDevice Pad(const std::string& name, const std::string& place, std::vector<HidSourceAxis> axes,
                    int buttons = 4, bool xpad = false)
{
    HidSourceDevice pad;
    pad.name = name;
    pad.physicalPath = place;
    pad.bus = 3;
    pad.vendor = 0x045e;
    pad.product = 0x028e;
    pad.joystick = true;
    pad.gamePad = true;
    pad.xpad = xpad;
    for (int b = 0; b < buttons; ++b)
        pad.buttons.push_back(BTN_TRIGGER_HAPPY1 + b);
    pad.axes = std::move(axes);
    return pad;
}

class JoystickTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        // Must be in place before Start, whose scan reads the devices from it.
        InstallHidDeviceSource(&source);
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = InputProc;
        windowClass.lpszClassName = u"JoystickTest";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, u"JoystickTest", u"game", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        StartLogCapture();
    }
    void TearDown() override
    {
        // Input goes first, while the source and the window it was started with still exist.
        ShutdownInput();
        InstallHidDeviceSource(nullptr);
        // One test switches the library off; the switch would otherwise carry over to the tests
        // after it.
        SetXInputLibraryAvailable(true);
        DestroyWindow(window);
        DestroyOneObject(input);
    }

    // Kept out of SetUp so that a test can plug devices, or set a fault, before the first scan. A
    // failed assertion here leaves Start only, and the calling test goes on.
    void Start()
    {
        InitializeInput(window);
        ASSERT_TRUE(IsInputInitialized());
        ActivateInput();
    }
    // The messages so far (arrivals, removals), then one frame.
    void Frame()
    {
        // Drops the down and up marks of the frame before, so GetKeyDown holds for one frame only.
        input->ClearFrameState();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        // Comes after the messages, so a pad that arrived in this frame is already known when the
        // reports are read.
        ProcessInput();
    }
    void Send(const std::string& key, std::vector<HidSourceEvent> events)
    {
        // A sync event closes the report, as the kernel does it, so the events of one Send belong
        // together.
        events.push_back({EV_SYN, SYN_REPORT, 0});
        source.Send(key, events);
    }
    float Axis(int joystick, int axis) { return input->GetJoystickAxisValue(joystick, axis); }

    FakeHidDeviceSource source;
    InputManager* input = nullptr;
    HWND window = nullptr;
};

// The order matters to the tests, which find an axis by its slot; the two hat directions come
// last.
const std::vector<HidSourceAxis> kStickAndHat = {
    {ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_RZ, 0, 255}, {ABS_HAT0X, -1, 1}, {ABS_HAT0Y, -1, 1}};
} // namespace

TEST_F(JoystickTest, AxesScaleTheirRangeOntoMinusOneToOneAndHatsFillTwoSlotsAfterThem)
{
    source.Plug("pad", Pad("Pad", "usb-1/input0", kStickAndHat));
    Start();
    struct Case
    {
        int raw;
        float expected;
    };
    // The range 0 to 255 has no whole number at its middle, so 128 rests slightly above zero: 2 *
    // 128 / 255 - 1 = 0.0039216.
    for (const Case& c : {Case{0, -1.0f}, Case{255, 1.0f}, Case{128, 0.003921569f}})
    {
        Send("pad", {{EV_ABS, ABS_X, c.raw}});
        Frame();
        EXPECT_FLOAT_EQ(Axis(1, 0), c.expected) << c.raw;
    }
    // X, Y and Rz take slots 0, 1 and 2; the hat 3 and 4. Up-right is y up (-1 from the kernel).
    Send("pad", {{EV_ABS, ABS_Y, 255}, {EV_ABS, ABS_RZ, 0}, {EV_ABS, ABS_HAT0X, 1}, {EV_ABS, ABS_HAT0Y, -1}});
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(Axis(1, 2), -1.0f);
    // A diagonal has length 1, not 1 on both axes: each part is the square root of one half. The
    // kernel's y of -1 comes out positive.
    EXPECT_FLOAT_EQ(Axis(1, 3), 0.7071068f);
    EXPECT_FLOAT_EQ(Axis(1, 4), 0.7071068f);
    Send("pad", {{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 0}});
    Frame();
    // Centred must be exactly 0, hence no tolerance here.
    EXPECT_EQ(Axis(1, 3), 0.0f);
    EXPECT_EQ(Axis(1, 4), 0.0f);
    input->UpdateAxes();
    EXPECT_FLOAT_EQ(Axis(0, 1), 1.0f) << "row 0 combines the joysticks";
}

TEST_F(JoystickTest, BadDevicesGiveRestingAxesOrAClearMessageAndNothingElse)
{
    // A range of one value, values outside the range, a path too long to be a device's, 500 buttons.
    source.Plug("flat", Pad("Flat", "usb-1/input0", {{ABS_X, 0, 0}, {ABS_Y, 0, 255}}));
    source.Plug("long", Pad("Long", std::string(2000, 'p'), kStickAndHat));
    source.Plug("many", Pad("Many", "usb-3/input0", kStickAndHat, 500));
    Start();
    EXPECT_TRUE(LogContains("<RI> Failed to get device name:"));
    std::vector<std::string> names;
    GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Flat", "Many"}));

    // The first value meets a range with no width, where scaling would divide by zero; the axis
    // must rest at 0. The second lies far below its range.
    Send("flat", {{EV_ABS, ABS_X, 9}, {EV_ABS, ABS_Y, -70000}});
    // The last of the 500 buttons goes down together with the first, which must still arrive.
    Send("many", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 499, 1}, {EV_KEY, BTN_TRIGGER_HAPPY1, 1}});
    Frame();
    EXPECT_EQ(Axis(1, 0), 0.0f);
    const float outside = Axis(1, 1);
    // The value below the range comes out above 1, not below -1; the test holds it only to being
    // finite and unclamped.
    EXPECT_TRUE(std::isfinite(outside) && outside > 1.0f) << "no clamping, as the scale says: " << outside;
    // The device with the long path took no number, so "Many" is joystick 2.
    EXPECT_TRUE(input->GetKey(StringToKeyCode("joystick 2 button 0")));

    // Reports shorter or longer than the device states are not parsed; the longer one is named.
    source.SendRawReport("flat", std::vector<uint8_t>());
    source.SendRawReport("flat", std::vector<uint8_t>(3, 0x11));
    source.SendRawReport("flat", std::vector<uint8_t>(400, 0x11));
    Frame();
    // Reports that are not parsed leave the last values standing.
    EXPECT_EQ(Axis(1, 0), 0.0f);
    EXPECT_EQ(Axis(1, 1), outside);
    EXPECT_TRUE(LogContains("More data is available."));

    // The long path arriving later is refused with a warning, not cut.
    source.Unplug("long");
    source.Plug("long", Pad("Long", std::string(2000, 'p'), kStickAndHat));
    Frame();
    EXPECT_TRUE(LogContains("too long; the device is skipped"));
    GetJoystickNames(names);
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(JoystickTest, ButtonsReachTheirKeysUpToTheTwentiethAndTheTwelfthJoystickHasNoRow)
{
    // Starting at 10 gives the keys the same order as text and as numbers: pad10 is the first
    // joystick, pad20 the eleventh and pad21 the twelfth.
    for (int i = 0; i < 12; ++i)
        source.Plug("pad" + std::to_string(10 + i), Pad("Pad", "usb-" + std::to_string(10 + i), kStickAndHat, 32));
    Start();
    // Offset 25 is the twenty-sixth button, past the twenty that have keys.
    Send("pad10", {{EV_KEY, BTN_TRIGGER_HAPPY1, 1}, {EV_KEY, BTN_TRIGGER_HAPPY1 + 25, 1}, {EV_ABS, ABS_X, 255}});
    Send("pad20", {{EV_ABS, ABS_X, 255}});
    Send("pad21", {{EV_ABS, ABS_X, 255}, {EV_KEY, BTN_TRIGGER_HAPPY1, 1}});
    Frame();
    EXPECT_TRUE(input->GetKeyDown(StringToKeyCode("joystick 1 button 0")));
    EXPECT_TRUE(input->GetKeyDown(StringToKeyCode("joystick button 0")));
    // Goes through the whole key range, so a press that landed on some other key would show up
    // too.
    for (int key = 0; key < kKeyCodeCount; ++key)
    {
        if (key != StringToKeyCode("joystick 1 button 0") && key != StringToKeyCode("joystick button 0"))
        {
            EXPECT_FALSE(input->GetKey(key)) << key << ": buttons 20 and up, and the twelfth's own keys, are none";
        }
    }
    EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(Axis(11, 0), 1.0f) << "the eleventh has the last row";
    EXPECT_EQ(Axis(12, 0), 0.0f);
}

TEST_F(JoystickTest, AReplugGivesThePadItsNumberBackAndAnUnreadableDeviceIsSilent)
{
    source.Plug("other", Pad("Other", "usb-0/input0", kStickAndHat));
    source.Plug("pad", Pad("Pad", "usb-1/input0", kStickAndHat));
    Start();
    // Arrives without read access; the checks below want neither a log line nor an error that
    // names it.
    source.Plug("keyboard", Pad("Keys", "usb-9/input0", {}), /*accessDenied=*/true);
    source.Unplug("pad");
    Frame();
    EXPECT_TRUE(LogContains("Joystick disconnected (\"Pad\")."));
    std::vector<std::string> names;
    GetJoystickNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Other"});

    // Another key but the same name and physical path, which is enough for the pad to be taken as
    // the one that left.
    source.Plug("pad-again", Pad("Pad", "usb-1/input0", kStickAndHat));
    Frame();
    EXPECT_TRUE(LogContains("Joystick reconnected (\"Pad\")."));
    EXPECT_EQ(CountLogEntries(LogType_Log, "Keys"), 0);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Keys"), 0);
    GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Other", "Pad"}));
    Send("pad-again", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 2, 1}});
    Frame();
    EXPECT_TRUE(input->GetKeyDown(StringToKeyCode("joystick 2 button 2"))) << "the same number and key names";

    // Gone and back under the same device node before the player saw either: the new plugging reads.
    source.Unplug("pad-again");
    source.Plug("pad-again", Pad("Pad", "usb-1/input0", kStickAndHat));
    Frame();
    Send("pad-again", {{EV_ABS, ABS_X, 255}});
    Frame();
    EXPECT_FLOAT_EQ(Axis(2, 0), 1.0f);

    // A node that becomes readable (its permissions change) is a pad arriving.
    source.Plug("late", Pad("Late", "usb-5/input0", kStickAndHat), /*accessDenied=*/true);
    Frame();
    EXPECT_FALSE(LogContains("Late"));
    source.Plug("late", Pad("Late", "usb-5/input0", kStickAndHat));
    Frame();
    EXPECT_TRUE(LogContains("Joystick connected (\"Late\")."));

    // While paused the reports are read and dropped.
    Send("pad-again", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 2, 0}, {EV_ABS, ABS_X, 255}});
    input->ClearFrameState();
    // Reads the queued release with the paused flag set, so the Frame after it has no release left
    // to report as a key up.
    GetRawInput()->Process(true);
    Frame();
    EXPECT_FALSE(input->GetKeyUp(StringToKeyCode("joystick 2 button 2")));
}

TEST_F(JoystickTest, AllocationAndEventFailuresLeaveNoDeviceAndTheNextScanConnects)
{
    const struct
    {
        const char* fault;
        LogType type;
        const char* message;
        bool named;  // the message names the device
    } cases[] = {
        {"device-allocation", LogType_Warning, "<RI> Out of memory.", false},
        {"joystick-allocation", LogType_Error, "<RI.Hid> Out of memory.", false},
        {"input-event", LogType_Error, "<RI.Hid> Failed to create input event for ", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        // The fault stays on for the whole scan, so both pads fail, not just the first.
        setenv("ZARVO_JOYSTICK_FAULTS", c.fault, 1);
        source.Plug("a", Pad("Pad A", "usb-1/input0", kStickAndHat));
        source.Plug("b", Pad("Pad B", "usb-2/input0", kStickAndHat));
        // Started again in each case, so the counts are for this case's scan and not for the one
        // before.
        StartLogCapture();
        Start();
        // Both devices were tried: the scan went on after the first failed.
        EXPECT_EQ(CountLogEntries(c.type, c.message), 2);
        if (c.named)
        {
            EXPECT_EQ(CountLogEntries(c.type, std::string(c.message) + "Pad A:"), 1);
            EXPECT_EQ(CountLogEntries(c.type, std::string(c.message) + "Pad B:"), 1);
        }
        std::vector<std::string> names;
        GetJoystickNames(names);
        EXPECT_TRUE(names.empty());

        unsetenv("ZARVO_JOYSTICK_FAULTS");
        // Only this pad is plugged again once the fault is off. The other stays in the source but
        // is not connected, so "Pad A" stands alone and gets number 1.
        source.Unplug("a");
        source.Plug("a", Pad("Pad A", "usb-1/input0", kStickAndHat));
        Frame();
        EXPECT_TRUE(LogContains("Joystick connected (\"Pad A\")."));
        GetJoystickNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"Pad A"});
        Send("a", {{EV_ABS, ABS_X, 255}});
        Frame();
        EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f);

        // Ends the input before the next case, whose Start must scan afresh under its own fault.
        ShutdownInput();
        source.Unplug("a");
        source.Unplug("b");
    }
}

TEST(JoystickReadEvent, AnEventIsSetWhenAReadCompletesAndResetByTheNext)
{
    // The second argument, FALSE, makes a successful wait reset the event; the third leaves it
    // unset at first. A timeout of 0 only asks for the state and does not block.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event));  // set twice is set once
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the wait reset it
    // Manual reset and set from the start: waits leave it set, so both succeed, until ResetEvent
    // clears it.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    // An event with a name is refused with null.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"named"), nullptr);
    CloseHandle(manual);
    CloseHandle(event);
}

TEST_F(JoystickTest, AButtonHeldThroughAResetIsDownAgainOnTheNextFrame)
{
    // A pad reports a change once: a press that a reset flushes (a level load
    // at start, a pause, a script's reset) must not read as up while it is held.
    source.Plug("pad", Pad("Pad", "usb-1/input0", kStickAndHat));
    Start();
    // One press sets two keys, the joystick's own and the one shared by all joysticks; both must
    // follow the held state.
    const int own = StringToKeyCode("joystick 1 button 1");
    const int any = StringToKeyCode("joystick button 1");
    Send("pad", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 1, 1}});
    // The reset itself reads the waiting press, so the next Frame has no event to go by and must
    // take the button's state from what the device remembers.
    ResetInputAxes();
    EXPECT_FALSE(input->GetKey(own)) << "nothing the flush read is delivered";
    Frame();
    EXPECT_TRUE(input->GetKeyDown(own));
    EXPECT_TRUE(input->GetKey(any));
    Frame();
    EXPECT_TRUE(input->GetKey(own)) << "held, and no change sent";
    EXPECT_FALSE(input->GetKeyDown(own));

    ResetInputAxes();
    EXPECT_FALSE(input->GetKey(own)) << "up for the frame of the reset";
    Frame();
    // Down for a second time without a new report: the reset cleared the key, not the memory that
    // the button is held.
    EXPECT_TRUE(input->GetKeyDown(own));

    // Released during a flush: up after the reset, and not reported again.
    Send("pad", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 1, 0}});
    ResetInputAxes();
    Frame();
    EXPECT_FALSE(input->GetKey(own));
    EXPECT_FALSE(input->GetKey(any));

    // The focus going forgets what was held.
    Send("pad", {{EV_KEY, BTN_TRIGGER_HAPPY1 + 1, 1}});
    Frame();
    ASSERT_TRUE(input->GetKey(own));
    // No release is sent, yet the button stays up after the return, unlike after a plain reset.
    DeactivateInput();
    ResetInputAxes();
    ActivateInput();
    Frame();
    EXPECT_FALSE(input->GetKey(own));
}

TEST_F(JoystickTest, XInputPadsTakeSlotsInTurnAndReadTheirTriggers)
{
    const std::vector<HidSourceAxis> axes = {{ABS_X, -32768, 32767}, {ABS_Z, 0, 255}, {ABS_RZ, 0, 255}};
    source.Plug("first", Pad("Pad", "usb-1/input0", axes, 11, true));
    source.Plug("second", Pad("Pad", "usb-2/input0", axes, 11, true));
    Start();
    Send("first", {{EV_ABS, ABS_Z, 128}, {EV_ABS, ABS_RZ, 255}});
    Send("second", {{EV_ABS, ABS_Z, 255}});
    Frame();
    // Triggers run from 0 to 1, not from -1 to 1 like a plain axis: 128 / 255 = 0.5019608. They
    // fill slots 8 and 9.
    EXPECT_FLOAT_EQ(Axis(1, 8), 0.5019608f);
    EXPECT_FLOAT_EQ(Axis(1, 9), 1.0f);
    EXPECT_FLOAT_EQ(Axis(2, 8), 1.0f) << "the second pad reads the second slot";

    // The first pad goes: the second's slot no longer answers.
    source.Unplug("first");
    // This report changes X alone, so the trigger's fall from 1.0 to 0 does not come from an event
    // on Z.
    Send("second", {{EV_ABS, ABS_X, 0}});
    Frame();
    EXPECT_EQ(Axis(2, 8), 0.0f);
    EXPECT_EQ(Axis(2, 9), 0.0f);
}

TEST_F(JoystickTest, WithoutTheXInputLibraryPadsArePlainJoysticks)
{
    // Has to come before Start, because the library is looked for while input starts; the console
    // is captured around that call alone.
    SetXInputLibraryAvailable(false);
    source.Plug("first", Pad("Pad", "usb-1/input0", {{ABS_Z, 0, 255}}, 4, true));
    ConsoleCapture console;
    Start();
    const std::string text = console.Stop();
    EXPECT_NE(text.find("XInput1_3.dll not found. Trying XInput9_1_0.dll instead..."), std::string::npos);
    EXPECT_NE(text.find("XInput9_1_0.dll not found either."), std::string::npos);
    Send("first", {{EV_ABS, ABS_Z, 255}});
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f) << "Z is a plain axis, in the first slot";
    EXPECT_EQ(Axis(1, 8), 0.0f);
}

TEST(HidValueClassification, SlidersAndHatsAreKeptWithinTheirLimits)
{
    // Five calls leave three elements: two from the usages 0x36 to 0x38, then the rudder. The
    // third of those usages and the 4-position hat add nothing.
    std::vector<HidElement> elements;
    for (unsigned usage : {0x36u, 0x37u, 0x38u})
        ClassifyHidValue(1, usage, static_cast<uint16_t>(usage), 0, 255, elements);
    ClassifyHidValue(1, 0x39, 1, 0, 3, elements);         // a 4-position hat
    ClassifyHidValue(2, 0xBA, 2, 0, 0x1FFFF, elements);   // rudder: axis 2, the low 16 bits of the maximum
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].type, HidElement::kSlider);
    EXPECT_EQ(elements[1].index, 1);
    EXPECT_EQ(elements[2].type, HidElement::kAxis);
    EXPECT_EQ(elements[2].index, 2);
    // 0x1FFFF does not fit in 16 bits; its low 16 bits are 0xFFFF.
    EXPECT_EQ(elements[2].maximum, 0xFFFF);
    // On the generic desktop page usage 5 is a game pad and 6 a keyboard; page 12 is the consumer
    // page with its media keys.
    EXPECT_TRUE(IsSupportedHidUsage(1, 5));
    EXPECT_FALSE(IsSupportedHidUsage(1, 6));
    EXPECT_TRUE(IsIgnoredHidUsage(12, 1));
}
