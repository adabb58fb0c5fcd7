// The GUI's state, events and clips from scripts compiled against the engine assembly.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/ScriptBindings/GUIBindingHelpers.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
class GUIBindings : public BindingRuntimeTest
{
protected:
    void SetUp() override
    {
        BindingRuntimeTest::SetUp();
        InitGUIEventQueue();
        InitGUIManager();
    }
    void TearDown() override
    {
        CleanupGUIManager();
        CleanupGUIEventQueue();
    }
    std::string Call(const char* method) { return CallString("GUICalls", method); }
};
} // namespace

TEST_F(GUIBindings, ControlIDsTooltipsNamesAndTheClipboard)
{
    // Outside OnGUI a control ID is a permanent one; those only count up.
    EXPECT_EQ(Call("ControlIDsOutsideOnGUI"), "1 2 3");
    EXPECT_EQ(Call("Tooltips"), "null [] not null Grüße");
    EXPECT_EQ(Call("StateRoundTrips"), "0.5 0.25 0.75 True -3 7 9 True 0 []");
    EXPECT_EQ(Call("Clipboard"), "Grüße ✓ 日本");
}

TEST_F(GUIBindings, TheSkinOfAProgramWithoutEngineObjectsIsNullWithAnError)
{
    EXPECT_EQ(Call("SkinWithoutEngineObjects"), "null");
    EXPECT_TRUE(LogContains("Instance of ZarvoEngine.GUISkin couldn't be created: this program has no engine objects "
                            "for scripts."));
}

TEST_F(GUIBindings, TheCursorFlashesAtTheDesktopsCaretRate)
{
    // The desktop counts a whole on-and-off cycle: 1000 ms is a caret time of 500 ms.
    TempFolder config;
    std::filesystem::create_directories(config / "gtk-3.0");
    WriteTextFile(config / "gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name = Adwaita\ngtk-cursor-blink-time = 1000\n");
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    EXPECT_EQ(Call("FlashSpeed"), "2.000");
}

TEST_F(GUIBindings, TheCursorsBlinkingRestartsAtTheLastClickOrKey)
{
    EXPECT_EQ(Call("FlashOffset"), "0.000");
    StartGameObjectEngine();
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    // Spend real time first, so that the click's time is not the start's.
    const double start = time->GetRealtime();
    while (time->GetRealtime() < start + 0.01)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    InputEvent down;
    down.m_Type = kEventMouseDown;
    GetGUIEventQueue().Push(down);
    GetGUIManager().ProcessInputEvents();
    const float clicked = GetGUIManager().GetLastInputTime();
    EXPECT_GT(clicked, 0.0f);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3f", clicked);
    EXPECT_EQ(Call("FlashOffset"), expected);
    SetManagerInSlot(kManagerSlotTimeManager, nullptr);
    DestroyOneObject(time);
}

TEST_F(GUIBindings, ScriptsRegisterMoveAndMeasureWindows)
{
    GUIState& state = GetGUIState();
    InputEvent layout;
    layout.m_Type = kEventLayout;
    state.SetEvent(layout);
    state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
    ObjectGUIState controls;
    state.BeginOnGUI(controls);
    EXPECT_EQ(CallString("GUIControlCalls", "Windows"), "10,10,50,50 0,5,50,50 0,0,0,0 -5,0,125,55 True");
    state.EndOnGUI();
    state.m_Clip.EndOnGUI(state.GetCurrentEvent());
    EXPECT_EQ(state.m_WindowState->m_FocusedWindow, -1);
    EXPECT_EQ(state.m_WindowState->m_Windows.back()->id, 2);
    EXPECT_TRUE(LogContains("Dragwindow can only be called within a window callback"));
    delete state.m_WindowState;
    state.m_WindowState = nullptr;
}

TEST_F(GUIBindings, EventsOwnTheirRecordsAndAMissingRecordIsANullReference)
{
    EXPECT_EQ(Call("NewEvents"), "Ignore 11 12 [] [] Copy 3,4 A Shift True");
    EXPECT_EQ(Call("EventsWithoutRecord"), "GetRef GetRef GetRef Event to copy from is null.");
}

TEST_F(GUIBindings, ScriptsTakeTheQueuedEventsAndSeeTheCurrentOne)
{
    InputEvent key;
    key.m_Type = 4;
    key.m_KeyCode = 97;
    key.m_Character = 'a';
    GetGUIEventQueue().Push(key);
    key.m_Type = 5;
    GetGUIEventQueue().Push(key);
    EXPECT_EQ(Call("PopEvents"), "2 KeyDown:A:97 KeyUp:A:97 False KeyUp 0");

    // The engine copies each event into the master event, which scripts see as current.
    Call("MakeMasterEventCurrent");
    InputEvent down;
    down.m_Type = 0;
    down.m_MousePosition = Vector2f(12, 34);
    down.m_Button = 1;
    GUIState& state = GetGUIState();
    state.GetCurrentEvent() = down;
    // Outside every clip a click is not the GUI's; a disabled GUI turns input into Ignore; the stored type stays.
    EXPECT_EQ(Call("CurrentEvent"), "Ignore 12,34 1 Ignore MouseDown");
    state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
    EXPECT_EQ(Call("CurrentEvent"), "MouseDown 12,34 1 Ignore MouseDown");
    state.m_Clip.EndOnGUI(state.GetCurrentEvent());
}

TEST_F(GUIBindings, GroupsAndTheMatrixMapPoints)
{
    GUIState& state = GetGUIState();
    state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
    EXPECT_EQ(Call("ClipsAndMatrix"), "100,50 10,10 20,20 2");
    EXPECT_TRUE(LogContains("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible."));
    state.m_Clip.EndOnGUI(state.GetCurrentEvent());
}

TEST_F(GUIBindings, ScriptButtonsAndTogglesRunTheNativeControls)
{
    GUIState& state = GetGUIState();
    ObjectGUIState controls;
    auto run = [&](int type, const char* method) {
        InputEvent event;
        event.m_Type = type;
        event.m_MousePosition = Vector2f(20, 20);
        state.SetEvent(event);
        state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
        state.BeginOnGUI(controls);
        const std::string result = CallString("GUIControlCalls", method);
        state.EndOnGUI();
        state.m_Clip.EndOnGUI(state.GetCurrentEvent());
        return result;
    };
    EXPECT_EQ(run(kEventMouseDown, "Button"), "False False True");
    EXPECT_EQ(run(kEventMouseUp, "Button"), "True True False");
    run(kEventMouseDown, "Toggle");
    EXPECT_EQ(run(kEventMouseUp, "Toggle"), "False");
    EXPECT_EQ(run(kEventMouseUp, "Toggle"), "True");

    // A null content is drawn as an empty one, with a warning.
    EXPECT_EQ(run(kEventLayout, "NullContent"), "8,20");
    EXPECT_TRUE(LogContains("GUIContent is null. Use GUIContent.none."));
}

TEST_F(GUIBindings, APrefixLabelDrawsLikeDrawFromAContentOfItsOwn)
{
    GfxDeviceNull device;
    SetGfxDevice(&device);
    GUIState& state = GetGUIState();
    ObjectGUIState controls;
    InputEvent event;
    event.m_Type = kEventMouseMove;
    event.m_MousePosition = Vector2f(20, 20);
    state.SetEvent(event);
    state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
    state.BeginOnGUI(controls);
    auto text = [](const GUIContent& content) { return std::u16string(content.text.text, content.text.text + content.text.length); };
    bool asPrefix = true;
    void* arguments[] = {&asPrefix};

    // A control's content is in the shared one while the prefix label draws.
    const GUIContent& first = TempGUIContent(InvokeStatic(m_Image, "GUIControlCalls", "FirstContent"));
    EXPECT_EQ(CallString("GUIControlCalls", "DrawLabel", arguments, 1), "prefix tip");
    EXPECT_EQ(text(first), u"first");
    // Draw with the control's ID does the same through the shared content, which the label then holds.
    state.m_MouseTooltip.reset();
    asPrefix = false;
    EXPECT_EQ(CallString("GUIControlCalls", "DrawLabel", arguments, 1), "prefix tip");
    EXPECT_EQ(text(first), u"");

    state.EndOnGUI();
    state.m_Clip.EndOnGUI(state.GetCurrentEvent());
    SetGfxDevice(nullptr);
}

namespace
{
// Automatic layout as a behaviour's OnGUI sees it: the layout event, then a repaint.
class GUILayoutBindings : public GUIBindings
{
protected:
    std::string Run(const char* method)
    {
        // The repaint draws (scroll bars).
        GfxDeviceNull device;
        SetGfxDevice(&device);
        GUIState& state = GetGUIState();
        state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
        state.BeginOnGUI(m_Controls);
        const std::string result = CallString("GUILayoutCalls", method);
        state.EndOnGUI();
        state.m_Clip.EndOnGUI(state.GetCurrentEvent());
        SetGfxDevice(nullptr);
        return result;
    }
    ObjectGUIState m_Controls;
};
} // namespace

TEST_F(GUILayoutBindings, RowsColumnsAndScrollViewsHandOutTheirRects)
{
    // Inside the area's own coordinates; the row spans the area.
    EXPECT_EQ(Run("FlexibleSpacePushesToTheEnd"), "0,0,50,20 270,0,30,20 0,0,300,20");
    // 150 less 12 of margins: 69 each. 300 less 16 of margins: the cap of 60 holds, the other
    // stretching one takes the rest; the plain one keeps its 20.
    EXPECT_EQ(Run("RoomIsSharedTowardsPreferredThenByStretch"),
              "4,4,69,10 77,4,69,10 4,4,204,20 212,4,60,20 276,4,20,20");
    // Margins collapse with the space's none: 4 + 10 + 4 + 6 + 4.
    EXPECT_EQ(Run("AColumnStacksAndTakesItsWidth"), "4,4,192,10 4,28,70,25");
    EXPECT_EQ(Run("AScrollViewKeepsItsContentAndShowsABar"), "0,0,200,100 0,0,185,20");
}

TEST_F(GUILayoutBindings, MistakesRaiseWhatTheyAre)
{
    const std::string result = Run("MistakesSaySo");
    EXPECT_NE(result.find("ArgumentException: GUILayout: control 2 was asked for during Repaint, but the layout "
                          "event saw only 1 in its group."),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("InvalidOperationException: GUILayout: more groups were ended than begun"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("ArgumentException: GUILayout: a group was begun where the layout event had a control."),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("ArgumentException: GUILayout can only be used inside OnGUI of a behaviour whose "
                          "useGUILayout is true"),
              std::string::npos)
        << result;
    // Sizes that are no numbers count as none instead of spreading through the group.
    EXPECT_NE(result.find("sizes 0,0,0,10"), std::string::npos) << result;
    // A group left open in two frames: said once.
    EXPECT_EQ(CountLogEntries(LogType_Error, "GUILayout: a BeginHorizontal, BeginVertical, BeginScrollView or BeginArea "
                                         "in OnGUI was not ended."),
              1);
}

TEST_F(GUILayoutBindings, ATextFieldTakesTheKeyboardOnAClickAndEditsWhatIsTyped)
{
    GUIState& state = GetGUIState();
    int password = 0;
    auto step = [&](int type, int keyCode, int character, int modifiers = 0) {
        state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
        state.BeginOnGUI(m_Controls);
        void* arguments[] = {&type, &keyCode, &character, &modifiers, &password};
        const std::string result = CallString("GUILayoutCalls", "TextFieldStep", arguments, 5);
        state.EndOnGUI();
        state.m_Clip.EndOnGUI(state.GetCurrentEvent());
        return result;
    };
    constexpr int kBackspace = 8, kDelete = 127, kRight = 275, kLeft = 276, kHome = 278, kEnd = 279, kShift = 1;
    // Keys before the click go nowhere.
    EXPECT_EQ(step(kEventKeyDown, 0, 'q'), "");
    step(kEventMouseDown, 0, 0);
    step(kEventMouseUp, 0, 0);
    for (char c : std::string("abc"))
        step(kEventKeyDown, 0, c);
    EXPECT_EQ(step(kEventKeyDown, kBackspace, 0), "ab changed");
    step(kEventKeyDown, kLeft, 0);
    EXPECT_EQ(step(kEventKeyDown, 0, 'x'), "axb changed");
    step(kEventKeyDown, kEnd, 0);
    for (char c : std::string("de"))
        step(kEventKeyDown, 0, c);
    EXPECT_EQ(step(kEventKeyDown, 0, 'f'), "axbde") << "at most 5 characters";
    EXPECT_EQ(step(kEventKeyDown, 0, '\n'), "axbde") << "a field has one line";
    step(kEventKeyDown, kHome, 0);
    EXPECT_EQ(step(kEventKeyDown, kDelete, 0), "xbde changed");
    // Shift extends the selection; what is typed replaces it.
    step(kEventKeyDown, kRight, 0, kShift);
    step(kEventKeyDown, kRight, 0, kShift);
    EXPECT_EQ(step(kEventKeyDown, 0, 'Q'), "Qde changed");
    EXPECT_EQ(step(kEventKeyDown, 0, 1), "Qde") << "control characters are no text";

    // Control+A selects all, C copies, V pastes what fits.
    constexpr int kA = 97, kC = 99, kV = 118, kControl = 2;
    step(kEventKeyDown, kA, 0, kControl);
    step(kEventKeyDown, kC, 0, kControl);
    step(kEventKeyDown, kEnd, 0);
    EXPECT_EQ(step(kEventKeyDown, kV, 0, kControl), "QdeQd changed");

    // A password field keeps what is typed and copies none of it.
    password = 1;
    step(kEventMouseDown, 0, 0);
    step(kEventMouseUp, 0, 0);
    for (char c : std::string("pw"))
        step(kEventKeyDown, 0, c);
    step(kEventKeyDown, kA, 0, kControl);
    EXPECT_EQ(step(kEventKeyDown, kC, 0, kControl), "pw clipboard [Qde]");
}

TEST_F(GUILayoutBindings, WordsWholeCharactersAndClicksMoveAndSelectWhatTheyShould)
{
    GUIState& state = GetGUIState();
    // Each case starts a field of its own; "t:|" shows where the cursor ended.
    struct Case
    {
        const char* text;
        int area, password;
        std::vector<const char*> steps;
        const char* expected;
    };
    const Case cases[] = {
        {"one two three", 0, 0, {"End", "C-Left", "t:|"}, "one two |three"},
        {"one two three", 0, 0, {"End", "C-Left", "C-Left", "t:|"}, "one |two three"},
        {"one two three", 0, 0, {"Home", "C-Right", "C-Right", "t:|"}, "one two| three"},
        // Punctuation is a run of its own; the space before a word is passed over.
        {"foo.bar, baz", 0, 0, {"Home", "C-Right", "C-Right", "C-Right", "t:|"}, "foo.bar|, baz"},
        {"foo.bar, baz", 0, 0, {"End", "C-Left", "C-Left", "t:|"}, "foo.bar|, baz"},
        // Letters of other scripts, a combining accent and letters outside the basic plane are word letters.
        {"h\u00e9llo w\u00f6rld", 0, 0, {"End", "C-Left", "t:|"}, "h\u00e9llo |w\u00f6rld"},
        {"cafe\u0301 au", 0, 0, {"Home", "C-Right", "t:|"}, "cafe\u0301| au"},
        {"x \U0001D4B3\U0001D4B4 y", 0, 0, {"End", "C-Left", "C-Left", "t:|"}, "x |\U0001D4B3\U0001D4B4 y"},
        {"hi \U0001F642\U0001F642", 0, 0, {"End", "C-Left", "t:|"}, "hi |\U0001F642\U0001F642"},
        // A character outside the basic plane is one step and one deletion, never half of it.
        {"a\U0001F642", 0, 0, {"End", "Left", "t:|"}, "a|\U0001F642"},
        {"a\U0001F642b", 0, 0, {"End", "Left", "Backspace"}, "ab"},
        {"\U0001F642b", 0, 0, {"Home", "Delete"}, "b"},
        // Control+Backspace and +Delete take a word; with Shift the moves select.
        {"one two", 0, 0, {"End", "C-Backspace"}, "one "},
        {"one two", 0, 0, {"Home", "C-Delete"}, " two"},
        {"one two", 0, 0, {"End", "S-C-Left", "t:X"}, "one X"},
        {"one two", 0, 0, {"Home", "S-C-Right", "S-C-Right", "t:X"}, "X"},
        // A password is one word: its mask tells nothing of its spaces.
        {"pass word", 0, 1, {"End", "C-Left", "t:|"}, "|pass word"},
        {"pass word", 0, 1, {"End", "C-Backspace"}, ""},
        // Two halves typed apart make one character; a half alone is no text.
        {"", 0, 0, {"u:D83D", "u:DE42"}, "\U0001F642"},
        {"", 0, 0, {"u:D83D", "t:a", "u:DE42"}, "a"},
        // An area's Home and End keep to the line; with Control they go to the text's ends.
        {"ab\ncd", 1, 0, {"End", "t:|"}, "ab|\ncd"},
        {"ab\ncd", 1, 0, {"C-End", "Home", "t:|"}, "ab\n|cd"},
        {"ab\ncd", 1, 0, {"C-End", "S-C-Home", "t:X"}, "X"},
        // A double click selects the word under the mouse, a third click its line.
        {"hello world", 0, 0, {"double", "t:X"}, "X world"},
        {"ab cd\nef", 1, 0, {"double", "triple", "t:X"}, "X\nef"},
        {"ab cd", 0, 1, {"double", "t:X"}, "X"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        int area = c.area, password = c.password;
        ScriptingStringPtr text = Scripting::StringFromUTF8(c.text);
        void* start[] = {text, &area, &password};
        CallString("GUILayoutCalls", "EditStart", start, 3);
        std::string result;
        std::vector<const char*> steps = {"click"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const char* step : steps)
        {
            state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
            state.BeginOnGUI(m_Controls);
            ScriptingStringPtr argument = Scripting::StringFromUTF8(step);
            void* arguments[] = {argument};
            result = CallString("GUILayoutCalls", "EditStep", arguments, 1);
            state.EndOnGUI();
            state.m_Clip.EndOnGUI(state.GetCurrentEvent());
        }
        EXPECT_EQ(result, c.expected);
    }
}
