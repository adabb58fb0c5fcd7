// The GUI's input events as the window procedure makes them from messages.

#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

namespace
{
constexpr UINT kWmMouseHWheel = 0x020E;
constexpr WPARAM kVkOem1 = 0xBA;

// Conversion carries state from one message to the next, such as the last mouse position, and the
// queue is reached through a global accessor. Both are therefore reset before and after each test,
// so that no test starts from another's leftovers.
class GUIInputEventsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        ResetGUIInputEvents();
        GetGUIEventQueue().EndFrame();
    }
    void TearDown() override
    {
        ResetGUIInputEvents();
        GetGUIEventQueue().EndFrame();
        DestroyOneObject(input);
    }
    // Converts without queueing, but a move still updates the remembered position, so the order of
    // calls within a test matters.
    InputEvent Make(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        InputEvent event;
        MakeInputEventFromMessage(event, message, wParam, lParam);
        return event;
    }

    InputManager* input = nullptr;
};
} // namespace

TEST_F(GUIInputEventsTest, WheelNotchesScrollThreeLinesWithoutMovingTheMouse)
{
    // The signed wheel distance sits in the high word of wParam, 120 to a notch. The vertical sign
    // is flipped, so -120 gives +3, while the horizontal +120 below stays +3.
    const InputEvent down = Make(WM_MOUSEWHEEL, MAKELPARAM(0, static_cast<WORD>(-120)));
    EXPECT_EQ(down.m_Type, 6);
    EXPECT_EQ(down.m_Delta, Vector2f(0, 3));
    EXPECT_EQ(down.m_Pressure, 1.0f);
    EXPECT_EQ(Make(kWmMouseHWheel, MAKELPARAM(0, 120)).m_Delta, Vector2f(3, 0));
    input->SetMousePosition(Vector2f(5, 5));
    EXPECT_EQ(Make(WM_MOUSEMOVE, 0).m_Type, 2) << "the wheel left the last position where it was";
}

TEST_F(GUIInputEventsTest, DragsNameTheirButtonsAndStillMovesAreIgnored)
{
    input->SetMousePosition(Vector2f(10, 20));
    InputEvent event = Make(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON);
    EXPECT_EQ(event.m_Type, 3);
    EXPECT_EQ(event.m_Button, 1);
    input->SetMousePosition(Vector2f(11, 20));
    // The button value depends on the whole set held: left with right gave 1, and adding middle
    // gives 3. The delta runs from the previous move, (10, 20) to (11, 20).
    event = Make(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    EXPECT_EQ(event.m_Button, 3);
    EXPECT_EQ(event.m_Delta, Vector2f(1, 0));
    EXPECT_EQ(Make(WM_MOUSEMOVE, 0).m_Type, 11) << "no motion, no event";
    EXPECT_EQ(Make(WM_RBUTTONUP, 0).m_ClickCount, 1);
}

TEST_F(GUIInputEventsTest, KeysCharactersAndTheFunctionKeyModifier)
{
    InputEvent event = Make(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(event.m_Type, 4);
    EXPECT_EQ(event.m_KeyCode, 13);
    // Return yields two events: the key press has the key code, the character message has only
    // text, with carriage return 13 turned into newline 10.
    event = Make(WM_CHAR, 13);
    EXPECT_EQ(event.m_Type, 4);
    EXPECT_EQ(event.m_Character, 10);
    EXPECT_EQ(event.m_KeyCode, 0);
    EXPECT_EQ(Make(WM_CHAR, 9).m_Character, 9);
    EXPECT_EQ(Make(WM_CHAR, 3).m_Type, 11) << "control characters are no text";
    // Bit 31 of lParam marks a key being released, so even a printable character is ignored.
    EXPECT_EQ(Make(WM_CHAR, 'a', static_cast<LPARAM>(0x80000000u)).m_Type, 11);
    EXPECT_EQ(Make(WM_KEYDOWN, VK_F1 + 4).m_Modifiers, 64);
    EXPECT_EQ(Make(WM_KEYDOWN, kVkOem1).m_Modifiers & 64, 0);
    EXPECT_EQ(Make(WM_KEYDOWN, VK_SHIFT).m_Type, 11) << "shift is only a modifier";
    // Bit 24 is the extended-key flag, which tells right Alt from left, as both arrive as VK_MENU.
    EXPECT_EQ(Make(WM_KEYDOWN, VK_MENU, 1 << 24).m_KeyCode, 307);
}

TEST_F(GUIInputEventsTest, TheQueueKeepsEventsWithTheModifiersHeldAndDropsIgnoredOnes)
{
    // Shift queues nothing itself but changes the modifiers of later events, so four messages
    // leave two events.
    QueueGUIEventFromMessage(nullptr, WM_KEYDOWN, VK_SHIFT, 0);
    QueueGUIEventFromMessage(nullptr, WM_KEYDOWN, 0x41, 0);
    QueueGUIEventFromMessage(nullptr, WM_KEYUP, VK_SHIFT, 0);
    QueueGUIEventFromMessage(nullptr, WM_KEYUP, 0x41, 0);
    GUIEventQueue& queue = GetGUIEventQueue();
    ASSERT_EQ(queue.Count(), 2);
    InputEvent event;
    ASSERT_TRUE(queue.Pop(event));
    // Key code 97 is lowercase 'a' even with shift held; shift shows only in the modifiers.
    EXPECT_EQ(event.m_KeyCode, 97);
    EXPECT_EQ(event.m_Modifiers, 1);
    ASSERT_TRUE(queue.Pop(event));
    EXPECT_EQ(event.m_Type, 5);
    EXPECT_EQ(event.m_Modifiers, 0);
    EXPECT_FALSE(queue.Pop(event));
}
