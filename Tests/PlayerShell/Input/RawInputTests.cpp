// The player window's keyboard and mouse, from window messages to what the
// input manager reports in the frame.

#include "Platform/Windows/WinRawInput.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Feeds made-up window messages to the input layer and compares what comes out with what a script
// would read from the input manager. The fixture puts an InputManager in its slot, then
// initializes and activates input. Send takes the window's own route, while Keys calls OnKey
// directly so that the queued events can be seen. Key events wait in that queue until
// ProcessInput, mouse buttons do not, and ClearFrameState ends a frame. The viewport test at the
// end is plain arithmetic and uses none of this.
constexpr UINT kWmXButtonDown = 0x020B;
// Bits 31 and 30 with a repeat count of 1, as Windows sends for a released key. Keys passes
// WM_KEYDOWN even with this value, so the release has to be read from lParam.
constexpr LPARAM kKeyUp = static_cast<LPARAM>(0xC0000001u);
constexpr LPARAM kExtended = 1 << 24;
constexpr LPARAM kContextAlt = 1 << 29;
// The scan code sits in bits 16 to 23 of lParam: Scan(0x2A) is 0x2A0000.
LPARAM Scan(unsigned code) { return static_cast<LPARAM>(code << 16); }

class RawInputTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        InitializeInput(nullptr);
        ASSERT_TRUE(IsInputInitialized());
        ActivateInput();
    }
    void TearDown() override
    {
        // Input is shut down first, while the manager it reports to still exists.
        ShutdownInput();
        DestroyOneObject(input);
    }

    void Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        bool handled = false;
        ProcessInputMessage(nullptr, message, wParam, lParam, &handled);
    }
    // The queue is copied before ProcessInput delivers it. ClearFrameState then drops the frame's
    // presses but keeps keys held, which the shift test relies on.
    std::vector<RawInput::KeyEvent> Keys(WPARAM virtualKey, LPARAM lParam)
    {
        GetRawInput()->OnKey(WM_KEYDOWN, virtualKey, lParam);
        std::vector<RawInput::KeyEvent> keys = GetRawInput()->GetPendingKeys();
        ProcessInput();
        input->ClearFrameState();
        return keys;
    }

    InputManager* input = nullptr;
};

// Number and order both count, and an empty want means that no event may be queued.
bool SameKeys(const std::vector<RawInput::KeyEvent>& got, const std::vector<std::pair<int, bool>>& want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].key != want[i].first || got[i].down != want[i].second)
            return false;
    return true;
}
} // namespace

TEST_F(RawInputTest, KeyMessagesSplitIntoTheEngineKeys)
{
    struct Case
    {
        const char* name;
        WPARAM virtualKey;
        LPARAM lParam;
        std::vector<std::pair<int, bool>> keys;
    } cases[] = {
        {"extended alt is alt gr and right alt", VK_MENU, kExtended, {{313, true}, {307, true}}},
        {"plain alt", VK_MENU, 0, {{308, true}}},
        {"ctrl with the alt context", VK_CONTROL, kContextAlt, {{313, true}, {306, true}}},
        {"extended ctrl", VK_CONTROL, kExtended, {{305, true}}},
        {"keypad enter", VK_RETURN, kExtended, {{271, true}}},
        {"return released", VK_RETURN, kKeyUp, {{13, false}}},
        {"letter", 0x44, 0, {{100, true}}},
        {"key without an entry", 0x0C, 0, {}},
        {"virtual key beyond the table", 0x1234, 0, {}},
    };
    // The rows share one fixture and keys pressed by earlier rows stay held, so a row's events
    // must not depend on them.
    for (const Case& c : cases)
        EXPECT_TRUE(SameKeys(Keys(c.virtualKey, c.lParam), c.keys)) << c.name;
}

TEST_F(RawInputTest, ReleasingOneShiftKeepsTheOtherHeld)
{
    Keys(VK_SHIFT, Scan(0x2A));
    Keys(VK_SHIFT, Scan(0x36));
    // Both shifts arrive as VK_SHIFT and differ only in the scan code. A shift message queues the
    // state of each, so 303 is reported down again beside the release of 304.
    EXPECT_TRUE(SameKeys(Keys(VK_SHIFT, Scan(0x2A) | kKeyUp), {{304, false}, {303, true}}));
    EXPECT_FALSE(input->GetKey(304));
    EXPECT_TRUE(input->GetKey(303));
}

TEST_F(RawInputTest, KeysArriveInTheFrameAndFocusLossReleasesEverything)
{
    Send(WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_FALSE(input->GetKey(32)) << "keys wait for the frame";
    ProcessInput();
    EXPECT_TRUE(input->GetKeyDown(32));
    Send(WM_LBUTTONDOWN, 0, 0);
    // The high word of wParam names the X button; 2 is the second one, read back as key 327.
    Send(kWmXButtonDown, MAKELPARAM(0, 2), 0);
    EXPECT_TRUE(input->GetMouseButtonDown(0)) << "buttons arrive at once";
    EXPECT_TRUE(input->GetKey(327));
    input->ClearFrameState();

    // No release message is sent for the key or the buttons: deactivating alone must let go of
    // them.
    DeactivateInput();
    EXPECT_FALSE(input->GetKey(32));
    EXPECT_FALSE(input->GetMouseButton(0));
    EXPECT_FALSE(input->GetKey(327));
    Send(WM_KEYDOWN, 0x41, 0);
    ProcessInput();
    EXPECT_FALSE(input->GetKey(97)) << "nothing is delivered while inactive";
}

TEST_F(RawInputTest, RawWheelNotchesCountOneEachAndRelativeMotionIsHalvedAndFlipped)
{
    auto raw = [&](USHORT flags, USHORT buttonFlags, int data, LONG x, LONG y) {
        RAWMOUSE mouse{};
        mouse.usFlags = flags;
        mouse.usButtonFlags = buttonFlags;
        // The field is unsigned, so -120 is stored as 0xFF88 and has to be read back as signed.
        mouse.usButtonData = static_cast<USHORT>(static_cast<short>(data));
        mouse.lLastX = x;
        mouse.lLastY = y;
        Send(WM_INPUT, 1, reinterpret_cast<LPARAM>(QueueRawMouseInput(mouse)));
    };
    raw(MOUSE_MOVE_RELATIVE, RI_MOUSE_WHEEL, 120, 0, 0);
    raw(MOUSE_MOVE_RELATIVE, RI_MOUSE_WHEEL, 480, 0, 0);
    raw(MOUSE_MOVE_RELATIVE, RI_MOUSE_HWHEEL, -120, 6, 0);
    raw(MOUSE_MOVE_RELATIVE, 0, 0, 4, 4);
    raw(MOUSE_MOVE_ABSOLUTE, 0, 0, 30000, 30000);  // a position, not motion
    ProcessInput();
    // The 120 and the 480 record count one step each, which makes y 2; the horizontal -120 makes x
    // -1.
    EXPECT_EQ(input->GetMouseScrollDelta(), Vector2f(-1, 2));
    // Relative motion adds up to (10, 4), including the 6 that came with the horizontal wheel.
    // Halved and with y flipped, that is (5, -2).
    EXPECT_EQ(input->GetMouseDelta(), Vector2f(5, -2));
    ProcessInput();
    EXPECT_EQ(input->GetMouseScrollDelta(), Vector2f(0, 0)) << "a frame's steps are used once";

    // The wheel message carries nothing (the raw mouse does), and the default procedure must not see it.
    bool handled = false;
    ProcessInputMessage(nullptr, WM_MOUSEWHEEL, MAKELPARAM(0, static_cast<WORD>(-120)), 0, &handled);
    EXPECT_TRUE(handled);
    ProcessInput();
    EXPECT_EQ(input->GetMouseScrollDelta(), Vector2f(0, 0));

    // A handle whose record was overwritten long ago is refused, not misread.
    StartLogCapture();
    const HRAWINPUT stale = QueueRawMouseInput(RAWMOUSE{});
    for (int i = 0; i < 300; ++i)
        QueueRawMouseInput(RAWMOUSE{});
    Send(WM_INPUT, 1, reinterpret_cast<LPARAM>(stale));
    EXPECT_TRUE(LogContains("<RI> Failed to get input data:"));
}

TEST_F(RawInputTest, TypedCharactersKeepControlsThatEditAndWholeSurrogatePairs)
{
    // The tab and the lone low surrogate 0xDC00 are dropped. 0xD83D and 0xDE00 come in separate
    // messages and join to U+1F600, four bytes in UTF-8.
    for (unsigned unit : {0x61u, 0x09u, 0x08u, 0x0Au, 0x0Du, 0xE9u, 0xD83Du, 0xDE00u, 0xDC00u})
        Send(WM_CHAR, unit, 0);
    EXPECT_EQ(std::string(input->GetInputString().c_str()), std::string("a\b\n\r\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST(ScreenToGamePosition, ScalesIntoTheImageAndIgnoresTheLetterboxBars)
{
    // A 640 x 480 game shown 2:1 in the middle of a 1600 x 960 window.
    const GameViewport viewport{160, 0, 1280, 960, 0.5f, 0.5f, 480};
    float position[2] = {-1, -1};
    ASSERT_TRUE(ScreenToGamePosition(viewport, 160, 0, position));
    EXPECT_EQ(position[0], 0);
    EXPECT_EQ(position[1], 479);
    // x is (1438 - 160) * 0.5 = 639; y counts from the bottom, 479 - 958 * 0.5 = 0.
    ASSERT_TRUE(ScreenToGamePosition(viewport, 1438, 958, position));
    EXPECT_EQ(position[0], 639);
    EXPECT_EQ(position[1], 0);
    position[0] = position[1] = 7;
    EXPECT_FALSE(ScreenToGamePosition(viewport, 100, 300, position));
    // 1440 is 160 + 1280, the first column right of the image, so the right edge is exclusive.
    EXPECT_FALSE(ScreenToGamePosition(viewport, 1440, 300, position));
    EXPECT_EQ(position[0], 7);
}
