// The immediate-mode GUI's core: the event queue, dispatch through recording
// behaviours, control IDs and focus, and the clip stack.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Sets just the type and the mouse position; a test that needs a character, modifiers or a wheel
// delta fills those in on the returned event.
InputEvent MakeEvent(int type, Vector2f mouse = Vector2f(0, 0))
{
    InputEvent event;
    event.m_Type = type;
    event.m_MousePosition = mouse;
    return event;
}

// Logs "name:type" for every call, with "L" for the layout pass; the body
// runs the behaviour's controls between the GUI's begin and end.
class RecordingBehaviour : public GUIBehaviour
{
public:
    // The log is held by reference, so behaviours sharing one list show their calls in the order
    // they happened. It must outlive the behaviour; the fixture's m_Log does.
    RecordingBehaviour(std::string name, std::vector<std::string>& log, int depth = 0, bool useLayout = true)
        : m_Name(std::move(name)), m_Log(log), m_Depth(depth), m_UseLayout(useLayout)
    {
    }
    // Hands back the per-object state kept in m_State, the same slot that GetObjectGUIStateSlot
    // exposes. A behaviour local to a test does this before TearDown cleans up the manager.
    ~RecordingBehaviour() override { ScriptGUIStateService::Get().DestroyObjectGUIState(m_State); }

    bool DoGUI(int /*layoutType*/, int /*skinMode*/) override
    {
        ScriptGUIStateService& gui = ScriptGUIStateService::Get();
        // A refused begin logs nothing and skips the end call, so begin and end stay paired.
        if (!gui.BeginBehaviourGUI(m_State))
            return false;
        GUIState& state = GetGUIState();
        // Copied before the body runs, so the log and the useOn check go by the type the behaviour
        // was called with, even if a control in the body changes the event.
        const int type = state.GetCurrentEvent().m_Type;
        m_Log.push_back(m_Name + ":" + (type == kEventLayout ? std::string("L") : std::to_string(type)));
        // The depth is set from inside the call, as GUI code does it, so the manager can sort by
        // it only after a first call, which is the layout pass.
        state.m_Depth = m_Depth;
        if (body)
            body(state);
        // Using an event means overwriting its type with kEventUsed. The return value is then read
        // back through CurrentEventWasUsed, after the GUI has ended. The default useOn of -1
        // leaves the events sent here unused.
        if (type == useOn)
            state.GetCurrentEvent().m_Type = kEventUsed;
        gui.EndBehaviourGUI();
        return gui.CurrentEventWasUsed();
    }
    bool GetUseGUILayout() const override { return m_UseLayout; }
    // Returned by reference so that whoever takes the slot can store the object's state in
    // m_State, and so keep it from one DoGUI call to the next.
    void*& GetObjectGUIStateSlot() override { return m_State; }

    std::function<void(GUIState&)> body;
    int useOn = -1;  // the event type this behaviour uses

private:
    std::string m_Name;
    std::vector<std::string>& m_Log;
    int m_Depth;
    bool m_UseLayout;
    void* m_State = nullptr;
};

// A 640 x 480 screen whose cursor lock a test can switch on. The clip test turns projected points
// back into pixels with this same size.
class LockedScreen : public ScreenManagerInterface
{
public:
    bool GetLockCursor() const override { return locked; }
    int GetWidth() const override { return 640; }
    int GetHeight() const override { return 480; }
    bool locked = false;
};

// Keeps a copy of the last projection matrix that was set, so a test can work out where a local
// point lands on the screen.
class ProjectionRecorder : public GfxDeviceNull
{
public:
    void SetProjectionMatrix(const float* matrix) override { projection = Matrix4x4f(matrix); }
    Matrix4x4f projection;
};

// Gives every test a new event queue and GUI manager, a known screen and a log capture. Window
// state that a test creates directly on GetGUIState() is deleted by that test.
class GUICoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitGUIEventQueue();
        InitGUIManager();
        ScreenManagerInterface::Install(&m_Screen);
        StartLogCapture();
    }
    void TearDown() override
    {
        // The installed pointer refers to a fixture member, so it is withdrawn before the fixture
        // is destroyed.
        ScreenManagerInterface::Install(nullptr);
        CleanupGUIManager();
        CleanupGUIEventQueue();
    }
    LockedScreen m_Screen;
    std::vector<std::string> m_Log;
};

TEST_F(GUICoreTest, TheQueueDropsIgnoredEventsAndRemovesByPosition)
{
    GUIEventQueue& queue = GetGUIEventQueue();
    // Starts as a key-up so that a failed Pop writing to its argument would show: the empty queue
    // must return false and leave the event as it was.
    InputEvent out = MakeEvent(kEventKeyUp);
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(out.m_Type, kEventKeyUp);
    queue.Push(MakeEvent(kEventIgnore));
    EXPECT_EQ(queue.Count(), 0);
    for (int type : {kEventMouseDown, kEventMouseUp, kEventKeyDown})
        queue.Push(MakeEvent(type));
    // Removing position 0 drops the mouse-down and moves the later events down by one, their order
    // unchanged.
    queue.Remove(0);
    ASSERT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.Get(0).m_Type, kEventMouseUp);
    EXPECT_EQ(queue.Get(1).m_Type, kEventKeyDown);
}

TEST_F(GUICoreTest, EventsGoByDepthAfterALayoutPassAndRepaintsTheOtherWay)
{
    GUIManager& manager = GetGUIManager();
    InputEvent down = MakeEvent(kEventMouseDown);
    // With no behaviour registered the event reaches nobody, so the log stays empty and the mouse
    // does not count as used.
    manager.DoGUI(down, true);
    EXPECT_TRUE(m_Log.empty());
    EXPECT_FALSE(manager.GetMouseUsed());

    RecordingBehaviour a("a", m_Log, 1), b("b", m_Log, 1), c("c", m_Log, 0);
    for (RecordingBehaviour* behaviour : {&a, &b, &c})
        manager.AddGUIBehaviour(*behaviour);
    manager.DoGUI(down, true);
    // Layout runs in the order of registration. The event then goes by rising depth: c at 0 first,
    // then a and b, which tie at 1 and keep their registration order.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"a:L", "b:L", "c:L", "c:0", "a:0", "b:0"}));
    m_Log.clear();
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);
    // Type 7 is the repaint. It runs through the sorted list backwards, b, a, c, so the lowest
    // depth is drawn last and ends up on top, matching its first claim on input.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"a:L", "b:L", "c:L", "b:7", "a:7", "c:7"}));

    // A used event goes no further, and its user is told.
    m_Log.clear();
    c.useOn = kEventMouseDown;
    // A new event for this dispatch, because DoGUI works on the caller's event: a behaviour that
    // uses it leaves kEventUsed in this very variable, as checked below.
    down = MakeEvent(kEventMouseDown);
    manager.DoGUI(down, true);
    EXPECT_EQ(m_Log, (std::vector<std::string>{"a:L", "b:L", "c:L", "c:0"}));
    EXPECT_EQ(down.m_Type, kEventUsed);
    EXPECT_TRUE(manager.GetMouseUsed());
}

TEST_F(GUICoreTest, BehavioursWithoutLayoutAreCalledOnceUntilOneUsesTheEvent)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour d("d", m_Log, 0, false), e("e", m_Log, 0, false);
    manager.AddGUIBehaviour(d);
    manager.AddGUIBehaviour(e);
    InputEvent down = MakeEvent(kEventMouseDown);
    manager.DoGUI(down, true);
    // No "L" entries: with GetUseGUILayout false the layout call is left out, and an unused event
    // visits both behaviours once.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"d:0", "e:0"}));
    m_Log.clear();
    d.useOn = kEventMouseDown;
    down = MakeEvent(kEventMouseDown);
    manager.DoGUI(down, true);
    // Now d uses the click, so e is not called at all.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"d:0"}));
}

namespace
{
// Stands in for the service that tells the GUI which dialog is open; a null behaviour means none
// is.
class OpenDialog : public GUIDialogService
{
public:
    GUIBehaviour* GetDialogBehaviour() override { return dialog; }
    GUIBehaviour* dialog = nullptr;
};
} // namespace

TEST_F(GUICoreTest, AnOpenPlayerDialogIsTheOnlyBehaviourAnEventReaches)
{
    OpenDialog dialogs;
    GUIDialogService::Install(&dialogs);
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour dialog("dialog", m_Log, 0), game("game", m_Log, 0);
    // The dialog alone, even with no game GUI at all.
    dialogs.dialog = &dialog;
    InputEvent down = MakeEvent(kEventMouseDown);
    manager.DoGUI(down, true);
    EXPECT_EQ(m_Log, (std::vector<std::string>{"dialog:L", "dialog:0"}));

    m_Log.clear();
    manager.AddGUIBehaviour(game);
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);
    // The game's behaviour is registered by now but gets neither the layout nor the repaint while
    // the dialog is open.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"dialog:L", "dialog:7"}));

    // Answered: the game's GUI has the events again.
    m_Log.clear();
    dialogs.dialog = nullptr;
    manager.DoGUI(repaint, false);
    EXPECT_EQ(m_Log, (std::vector<std::string>{"game:L", "game:7"}));
    // The service is a local of this test, so the installed pointer has to go before it does.
    GUIDialogService::Install(nullptr);
}

TEST_F(GUICoreTest, TabCyclesTheKeyboardFocusAndAnUnusedClickClearsIt)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour first("first", m_Log), second("second", m_Log);
    std::vector<int> ids;
    // Asks for two keyboard controls with the same hint, told apart by their order. The list is
    // cleared on each call, so it holds the IDs of the latest pass and not those of layout and
    // event together.
    auto two = [&ids](GUIState& state) {
        ids.clear();
        ids.push_back(state.GetControlID(5, kFocusKeyboard));
        ids.push_back(state.GetControlID(5, kFocusKeyboard));
    };
    first.body = two;
    manager.AddGUIBehaviour(first);
    manager.AddGUIBehaviour(second);
    // A repaint comes first so that the two control IDs are known before a key is pressed. They
    // are copied below because later passes refill the list.
    InputEvent layout = MakeEvent(kEventRepaint);
    manager.DoGUI(layout, false);
    const std::vector<int> controls = ids;

    // Sends one key-down through the whole dispatch and returns the focus it leaves behind, so the
    // calls below build on each other and their order matters.
    auto press = [&manager](int character, int modifiers) {
        InputEvent key = MakeEvent(kEventKeyDown);
        key.m_Character = uint16_t(character);
        key.m_Modifiers = modifiers;
        manager.DoGUI(key, true);
        return manager.GetKeyboardControl();
    };
    EXPECT_EQ(press(9, 0), controls[0]);   // nothing focused: the first control
    EXPECT_EQ(press(9, 0), controls[1]);
    EXPECT_EQ(press(9, 0), controls[0]);   // wraps past the behaviour without controls
    EXPECT_EQ(press(9, 1), controls[1]);   // Shift+Tab goes back, wrapping
    // Character 25 moves the focus as well, here from the second control to the first.
    EXPECT_EQ(press(25, 1), controls[0]);

    InputEvent click = MakeEvent(kEventMouseDown);
    manager.DoGUI(click, true);
    // Neither behaviour used the click, so the focus falls back to 0, which stands for no control.
    EXPECT_EQ(manager.GetKeyboardControl(), 0);

    // Without a body the first behaviour offers no controls either, so Tab finds nothing to focus
    // and the result stays 0.
    first.body = nullptr;
    EXPECT_EQ(press(9, 0), 0);
}

TEST_F(GUICoreTest, ALockedCursorMovesTheMouseAway)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour probe("probe", m_Log);
    Vector2f seen;
    // Runs in the layout and the event pass; the later one overwrites the earlier, so the check
    // below sees the position given with the mouse-down. It is far outside the screen instead of
    // at (30, 40).
    probe.body = [&seen](GUIState& state) { seen = state.GetCurrentEvent().m_MousePosition; };
    manager.AddGUIBehaviour(probe);
    m_Screen.locked = true;
    InputEvent down = MakeEvent(kEventMouseDown, Vector2f(30, 40));
    manager.DoGUI(down, true);
    EXPECT_EQ(seen, Vector2f(-10000, -10000));
}

TEST_F(GUICoreTest, OnlyUnusedEventsStayQueued)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour user("user", m_Log);
    user.useOn = kEventMouseUp;
    manager.AddGUIBehaviour(user);
    GUIEventQueue& queue = GetGUIEventQueue();
    for (int type : {kEventMouseDown, kEventMouseUp, kEventKeyDown})
        queue.Push(MakeEvent(type));
    // The three queued events are dispatched in turn. The mouse-up is used and leaves the queue;
    // the other two stay in their old order.
    manager.ProcessInputEvents();
    ASSERT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.Get(0).m_Type, kEventMouseDown);
    EXPECT_EQ(queue.Get(1).m_Type, kEventKeyDown);
}

TEST_F(GUICoreTest, ControlIDsFollowTheOrderOfRequests)
{
    GUIManager& manager = GetGUIManager();
    EXPECT_EQ(GetGUIState().GetControlID(1, kFocusNative), 1);  // outside OnGUI: the permanent counter

    RecordingBehaviour buttons("buttons", m_Log);
    bool insert = false;
    std::vector<int> ids;
    buttons.body = [&](GUIState& state) {
        ids.clear();
        ids.push_back(state.GetControlID(7, kFocusNative));
        // The extra control sits between two that share a hint, so the first keeps its place in
        // the order of requests and the second does not.
        if (insert)
            state.GetControlID(8, kFocusNative);
        ids.push_back(state.GetControlID(7, kFocusNative));
    };
    manager.AddGUIBehaviour(buttons);
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);
    const std::vector<int> before = ids;
    manager.DoGUI(repaint, false);
    EXPECT_EQ(ids, before);
    insert = true;
    manager.DoGUI(repaint, false);
    EXPECT_EQ(ids[0], before[0]);
    // The second control's ID changes because a request now comes before it. Focus is stored as an
    // ID, so inserting a control can detach it from the one that had it. The next pass repeats the
    // same requests and the IDs hold still again.
    EXPECT_NE(ids[1], before[1]);
    const std::vector<int> after = ids;
    manager.DoGUI(repaint, false);
    EXPECT_EQ(ids, after);
}

TEST_F(GUICoreTest, DisabledControlsSeeOnlyRepaintAndLayoutAndNamesWaitForAFocusableControl)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour probe("probe", m_Log);
    std::vector<int> seen;
    int named = 0;
    probe.body = [&](GUIState& state) {
        // Applies to the type query below and is switched back on at once, so the focus part of
        // the body runs enabled.
        state.m_Enabled = false;
        const int id = state.GetControlID(3, kFocusNative);
        seen.push_back(state.GetTypeForControl(id));
        state.m_Enabled = true;
        // The name is kept for a control that can take the keyboard: the passive request passes it
        // by and the keyboard one receives it, so FocusControl finds the ID stored in named.
        state.SetNextControlName("field");
        state.GetControlID(4, kFocusPassive);
        named = state.GetControlID(4, kFocusKeyboard);
        state.FocusControl("field");
    };
    manager.AddGUIBehaviour(probe);
    for (int type : {kEventMouseDown, kEventRepaint})
    {
        InputEvent event = MakeEvent(type);
        manager.DoGUI(event, type != kEventRepaint);
    }
    // Two events, each with a layout before it. The disabled control sees the mouse-down as
    // ignored, while layout and repaint come through unchanged.
    EXPECT_EQ(seen, (std::vector<int>{kEventLayout, kEventIgnore, kEventLayout, kEventRepaint}));
    EXPECT_EQ(manager.GetKeyboardControl(), named);

    GUIState& state = GetGUIState();
    state.FocusControl("nothing by this name");
    // An unknown name clears the focus instead of leaving it on the control focused before.
    EXPECT_EQ(state.m_KeyboardControl, 0);
}

TEST_F(GUICoreTest, ClipsMapBetweenLocalAndScreenCoordinates)
{
    ProjectionRecorder device;
    SetGfxDevice(&device);
    GUIClipState& clip = GetGUIState().m_Clip;
    InputEvent repaint = MakeEvent(kEventRepaint);
    clip.BeginOnGUI(repaint);
    clip.Push(repaint, Rectf(100, 50, 200, 100), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(clip.GetTopmostRect(), Rectf(100, 50, 200, 100));
    EXPECT_EQ(clip.Unclip(Vector2f(0, 0)), Vector2f(100, 50));
    // Local (0, 0) lands on pixel (100, 50) of the 640 x 480 screen, y down.
    Vector3f ndc;
    device.projection.PerspectiveMultiplyPoint3(Vector3f(0, 0, 0), ndc);
    // Normalized device coordinates run from -1 to 1, so x = -0.6875 gives 0.3125 / 2 * 640 = 100.
    // The next line flips y, since it points up there and down in the GUI.
    EXPECT_NEAR((ndc.x + 1) / 2 * 640, 100, 1e-3);
    EXPECT_NEAR((1 - ndc.y) / 2 * 480, 50, 1e-3);

    // Starting 20 left of the parent: the visible part starts at its edge and the content does not move.
    clip.Push(repaint, Rectf(-20, 0, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    // On screen the child spans x 80 to 130 and its parent starts at 100, leaving 30 visible. Its
    // local origin still unclips to 80, so content keeps its place while the edge is cut.
    EXPECT_EQ(clip.GetTopmostRect(), Rectf(100, 50, 30, 50));
    EXPECT_EQ(clip.Unclip(Vector2f(0, 0)), Vector2f(80, 50));
    clip.Pop(repaint);
    // Entirely right of the parent: width 0, never enabled.
    clip.Push(repaint, Rectf(300, 0, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(clip.GetTopmostRect().width, 0.0f);
    EXPECT_FALSE(clip.GetEnabled());
    clip.Pop(repaint);
    clip.Pop(repaint);
    EXPECT_FALSE(LogContains("Invalid GUIClip stack popping"));
    clip.Pop(repaint);  // the root stays
    EXPECT_TRUE(LogContains("Invalid GUIClip stack popping"));

    Matrix4x4f twice;
    twice.SetScale(Vector3f(2, 2, 2));
    clip.SetMatrix(repaint, twice);
    // The matrix takes part in unclipping: local (10, 10) at scale 2 is (20, 20) on screen.
    EXPECT_EQ(clip.Unclip(Vector2f(10, 10)), Vector2f(20, 20));
    Matrix4x4f flat;
    flat.SetScale(Vector3f(1, 1, 0));
    clip.SetMatrix(repaint, flat);
    EXPECT_TRUE(LogContains("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did "
                            "you scale by 0 on Z-axis?"));
    // The matrix with Z scale 0 has no inverse, so it is refused and the doubling one stays in
    // force.
    EXPECT_EQ(clip.Unclip(Vector2f(10, 10)), Vector2f(20, 20));

    InputEvent wheel = MakeEvent(kEventScrollWheel);
    wheel.m_Delta = Vector2f(0, 3);
    clip.Reapply(wheel);
    // A wheel delta is an amount of scrolling and not a position, so the scale of 2 must not turn
    // 3 into 1.5.
    EXPECT_EQ(wheel.m_Delta, Vector2f(0, 3));

    clip.Push(repaint, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    // Ends with one clip still pushed, which is reported. The further ends below have no matching
    // begin and report the opposite imbalance, and a push onto the emptied stack is refused.
    clip.EndOnGUI(repaint);
    EXPECT_TRUE(LogContains("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)"));
    clip.EndOnGUI(repaint);
    clip.EndOnGUI(repaint);
    EXPECT_TRUE(LogContains("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)"));
    clip.Push(repaint, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_TRUE(LogContains("GUIClip pushing empty stack not allowed."));
    SetGfxDevice(nullptr);
}
} // namespace

namespace
{
// Registers windows (no function: the engine has nothing to call) from its GUI code.
struct WindowSpec
{
    int id;
    Rectf rect;
    bool modal = false;
};

// Calls DoWindow as a script's GUI code would, which also creates the window state if there is
// none. The rects it returns are dropped, so a moved window does not feed back into the list.
void RegisterWindows(GUIState& state, const std::vector<WindowSpec>& windows)
{
    for (const WindowSpec& window : windows)
        IMGUI::DoWindow(state, window.id, window.rect, nullptr, GUIContent(), nullptr, nullptr, true, window.modal);
}

// Lists the IDs from front to back, and gives an empty list when there is no window state. A modal
// window is kept apart in m_ModalWindow and does not appear.
std::vector<int> WindowOrder(GUIWindowState* windows)
{
    std::vector<int> ids;
    if (windows)
        for (const auto& window : windows->m_Windows)
            ids.push_back(window->id);
    return ids;
}
} // namespace

TEST_F(GUICoreTest, AClickBringsTheWindowUnderItToTheFrontAndEmptySpaceClearsTheFocus)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour game("game", m_Log);
    std::vector<WindowSpec> shown = {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(50, 50, 100, 100)}};
    game.body = [&shown](GUIState& state) { RegisterWindows(state, shown); };
    manager.AddGUIBehaviour(game);
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);
    ASSERT_EQ(WindowOrder(manager.GetWindowState()), (std::vector<int>{1, 2}));

    // (60, 60) lies in both: the front one takes it.
    InputEvent down = MakeEvent(kEventMouseDown, Vector2f(60, 60));
    manager.DoGUI(down, true);
    EXPECT_EQ(manager.GetWindowState()->m_FocusedWindow, 1);
    // Only window 2 is at (140, 140): it comes to the front with the focus.
    down = MakeEvent(kEventMouseDown, Vector2f(140, 140));
    manager.DoGUI(down, true);
    EXPECT_EQ(WindowOrder(manager.GetWindowState()), (std::vector<int>{2, 1}));
    EXPECT_EQ(manager.GetWindowState()->m_FocusedWindow, 2);

    // Empty space: no window focus, no keyboard control.
    game.body = [&shown](GUIState& state) {
        RegisterWindows(state, shown);
        // Set again on every call, so a 0 after the click proves that the focus was cleared after
        // this body last ran.
        state.m_KeyboardControl = 7;
    };
    down = MakeEvent(kEventMouseDown, Vector2f(300, 300));
    manager.DoGUI(down, true);
    EXPECT_EQ(manager.GetWindowState()->m_FocusedWindow, -1);
    EXPECT_EQ(manager.GetKeyboardControl(), 0);
}

TEST_F(GUICoreTest, AModalWindowKeepsTheMouseFromEverythingBelowIt)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour game("game", m_Log);
    // Starts true, so the false checked at the end must have come from a GUI pass.
    bool hoverAllowed = true;
    game.body = [&hoverAllowed](GUIState& state) {
        RegisterWindows(state, {{1, Rectf(0, 0, 50, 50)}, {9, Rectf(100, 100, 50, 50), true}});
        hoverAllowed = state.m_HotControls->hoverAllowed;
    };
    manager.AddGUIBehaviour(game);
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);

    m_Log.clear();
    InputEvent down = MakeEvent(kEventMouseDown, Vector2f(10, 10));
    manager.DoGUI(down, true);
    // The behaviour below sees the click as ignored, and no window took the focus.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"game:L", "game:11"}));
    // The modal window holds the focus although the click at (10, 10) lies over window 1 and
    // outside window 9.
    EXPECT_EQ(manager.GetWindowState()->m_FocusedWindow, 9);

    // While it exists nothing is hovered, even with the mouse over a window below it.
    repaint = MakeEvent(kEventRepaint, Vector2f(10, 10));
    manager.DoGUI(repaint, false);
    EXPECT_FALSE(hoverAllowed);
}

TEST_F(GUICoreTest, AWindowLeftOutOfALayoutIsDeletedAndComesBackInFront)
{
    GUIManager& manager = GetGUIManager();
    RecordingBehaviour game("game", m_Log);
    std::vector<WindowSpec> shown = {{1, Rectf(0, 0, 10, 10)}, {2, Rectf(20, 0, 10, 10)}};
    game.body = [&shown](GUIState& state) { RegisterWindows(state, shown); };
    manager.AddGUIBehaviour(game);
    InputEvent repaint = MakeEvent(kEventRepaint);
    manager.DoGUI(repaint, false);
    InputEvent down = MakeEvent(kEventMouseDown, Vector2f(25, 5));
    manager.DoGUI(down, true);
    EXPECT_EQ(WindowOrder(manager.GetWindowState()), (std::vector<int>{2, 1}));

    shown = {{1, Rectf(0, 0, 10, 10)}};
    // The layout pass of this repaint no longer registers window 2, so the window is removed and
    // its focus goes back to -1, no window.
    manager.DoGUI(repaint, false);
    EXPECT_EQ(WindowOrder(manager.GetWindowState()), (std::vector<int>{1}));
    EXPECT_EQ(manager.GetWindowState()->m_FocusedWindow, -1);

    // Back again it is new: made at depth -1, so the next sort puts it in front.
    int returnedDepth = 0;
    bool seen = false;
    shown = {{1, Rectf(0, 0, 10, 10)}, {2, Rectf(20, 0, 10, 10)}};
    game.body = [&](GUIState& state) {
        RegisterWindows(state, shown);
        // Reads the depth on the first call alone, the layout pass, before sorting renumbers the
        // windows from 0.
        if (!seen)
        {
            seen = true;
            returnedDepth = state.m_WindowState->FindWindow(2)->depth;
        }
    };
    manager.DoGUI(repaint, false);
    EXPECT_EQ(returnedDepth, -1);
    EXPECT_EQ(WindowOrder(manager.GetWindowState()), (std::vector<int>{2, 1}));
}

TEST_F(GUICoreTest, TheWindowsBoundsStartAtTheOriginsCorner)
{
    GUIState& state = GetGUIState();
    EXPECT_EQ(IMGUI::GetWindowsBounds(state), Rectf(0, 0, 0, 0));  // no window state at all
    // With no windows the near corner stays at this value while the far corner starts at 0, so the
    // width is 0 - big. That same 0 stretches a window at -200 with width 50 to a bounds width of
    // 200. The last case shows a modal window counting too: x 10 to 110, y 0 to 70.
    const float big = std::numeric_limits<float>::max();
    const struct
    {
        std::vector<WindowSpec> windows;
        Rectf bounds;
    } cases[] = {
        {{}, Rectf(big, big, -big, -big)},
        {{{1, Rectf(100, 100, 50, 50)}}, Rectf(100, 100, 50, 50)},
        {{{1, Rectf(-200, -200, 50, 50)}}, Rectf(-200, -200, 200, 200)},
        {{{1, Rectf(10, 20, 50, 50)}, {2, Rectf(100, 0, 10, 10), true}}, Rectf(10, 0, 100, 70)},
    };
    for (const auto& c : cases)
    {
        // Made by hand because the empty case never calls DoWindow, and a null state would give
        // the zero rect checked above.
        state.m_WindowState = new GUIWindowState();
        RegisterWindows(state, c.windows);
        EXPECT_EQ(IMGUI::GetWindowsBounds(state), c.bounds) << c.windows.size();
        delete state.m_WindowState;
        state.m_WindowState = nullptr;
    }
}

TEST_F(GUICoreTest, WindowsRefuseASecondModalAndDraggingOutsideAWindow)
{
    GUIState& state = GetGUIState();
    IMGUI::DragWindow(state, Rectf(0, 0, 10, 10));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Dragwindow can only be called within a window callback"), 1);

    RegisterWindows(state, {{1, Rectf(0, 0, 10, 10), true}, {2, Rectf(0, 0, 10, 10)}});
    // A new second modal window is not made; its rect comes back as given.
    EXPECT_EQ(IMGUI::DoWindow(state, 3, Rectf(5, 6, 7, 8), nullptr, GUIContent(), nullptr, nullptr, true, true),
              Rectf(5, 6, 7, 8));
    EXPECT_EQ(CountLogEntries(LogType_Error, "You cannot show two modal windows at once"), 1);
    EXPECT_EQ(state.m_WindowState->FindWindow(3), nullptr);
    // A known window asked to be modal stays a normal one.
    RegisterWindows(state, {{2, Rectf(0, 0, 10, 10), true}});
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "Attempting to show modal windows at once; the newer windows will not be modal"),
              1);
    EXPECT_EQ(state.m_WindowState->m_ModalWindow->id, 1);
    // Window 2 is still in the ordinary list, while window 1 is held only as the modal one.
    EXPECT_EQ(WindowOrder(state.m_WindowState), (std::vector<int>{2}));

    // Focus goes only to the modal window while there is one.
    IMGUI::FocusWindow(state, 2);
    // Window 2 exists but is refused while window 1 is modal, so the focus stays at -1.
    EXPECT_EQ(state.m_WindowState->m_FocusedWindow, -1);
    IMGUI::FocusWindow(state, 1);
    EXPECT_EQ(state.m_WindowState->m_FocusedWindow, 1);
    delete state.m_WindowState;
    state.m_WindowState = nullptr;
}

TEST_F(GUICoreTest, FrontAndBackReorderTheWindowsAtTheNextPass)
{
    GUIState& state = GetGUIState();
    RegisterWindows(state, {{1, Rectf()}, {2, Rectf()}, {3, Rectf()}});
    GUIWindowState& windows = *state.m_WindowState;
    // Settles the order as 1, 2, 3 first, so the moves below start from known depths.
    windows.SortIfNeeded();
    IMGUI::BringWindowToFront(state, 3);
    IMGUI::BringWindowToBack(state, 1);
    IMGUI::BringWindowToFront(state, 42);  // unknown: nothing
    windows.SortIfNeeded();
    // Window 3 went ahead of the others and window 1 behind them, which leaves 2 in the middle.
    EXPECT_EQ(WindowOrder(&windows), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(windows.m_Windows.back()->depth, 2);  // renumbered from 0
    delete state.m_WindowState;
    state.m_WindowState = nullptr;
}

TEST_F(GUICoreTest, DraggingThroughAScalingMatrixKeepsTheGrabPointUnderTheMouse)
{
    GUIState& state = GetGUIState();
    // A reference to the state's own current event: assigning to it in the lambda below is what
    // DragWindow gets to see.
    InputEvent& event = state.GetCurrentEvent();
    event = MakeEvent(kEventMouseDown, Vector2f(30, 30));
    state.m_Clip.BeginOnGUI(event);
    Matrix4x4f twice;
    twice.SetScale(Vector3f(2, 2, 1));
    state.m_Clip.SetMatrix(event, twice);
    RegisterWindows(state, {{1, Rectf(10, 10, 100, 50)}});  // on screen from (20, 20)
    GUIWindowState& windows = *state.m_WindowState;
    GUIWindow& window = *windows.m_Windows.front();
    // Shared by the down, drag and up calls so that DragWindow's control gets the same ID each
    // time and recognises the drag it began.
    ObjectGUIState controls;

    // As the window's own function would, with the window current.
    auto drag = [&](int type, Vector2f absolute) {
        // Each event opens a new clip stack, so the matrix is set again before DragWindow reads
        // the mouse in local coordinates. A current window is required, or DragWindow only logs an
        // error. The state and the clips are then closed in reverse order.
        event = MakeEvent(type, absolute);
        state.m_Clip.BeginOnGUI(event);
        state.m_Clip.SetMatrix(event, twice);
        windows.m_CurrentWindow = &window;
        state.BeginOnGUI(controls);
        IMGUI::DragWindow(state, Rectf(-10000, -10000, 20000, 20000));
        state.EndOnGUI();
        windows.m_CurrentWindow = nullptr;
        state.m_Clip.EndOnGUI(event);
        return event.m_Type;
    };
    EXPECT_EQ(drag(kEventMouseDown, Vector2f(30, 30)), kEventUsed);
    // The mouse moves by (40, 20) on screen, which is (20, 10) at scale 2, taking the window from
    // (10, 10) to (30, 20). That is (60, 40) on screen, 10 pixels from the mouse.
    EXPECT_EQ(drag(kEventMouseDrag, Vector2f(70, 50)), kEventUsed);
    // The grab point was 10 screen pixels into the window: it still is.
    EXPECT_EQ(window.rect, Rectf(30, 20, 100, 50));
    EXPECT_TRUE(window.moved);
    EXPECT_EQ(drag(kEventMouseUp, Vector2f(70, 50)), kEventUsed);
    // The mouse-up gives up the hot control, so later mouse events no longer belong to this drag.
    EXPECT_EQ(state.GetHotControl(), 0);
    // The next registration keeps the dragged rect once.
    EXPECT_EQ(IMGUI::DoWindow(state, 1, Rectf(10, 10, 100, 50), nullptr, GUIContent(), nullptr, nullptr, true, false),
              Rectf(30, 20, 100, 50));
    // Cleared by the registration above, which returned the dragged rect although the caller
    // passed the old one. Read before the window state is deleted, as window refers into it.
    EXPECT_FALSE(window.moved);
    delete state.m_WindowState;
    state.m_WindowState = nullptr;
}
