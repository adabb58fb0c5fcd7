// The screen selector run headless on a built game, its user scripted: what
// it offers, what "Play!" and "Quit" store, the input page and key capture.

#include "Runtime/PlayerShell/Dialogs/InputConfiguration.h"
#include "Runtime/PlayerShell/Dialogs/ScreenSelector.h"

#include "Platform/Windows/WinDisplay.h"
#include "Platform/Windows/WinHid.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Tests/PlayerShell/Dialogs/BitmapFile.h"
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The script for the dialog now showing. It is a global because the headless hook is a plain
// function and cannot carry captured variables; Show replaces it on each run, and SetUp and
// TearDown clear it.
std::function<void(HWND)> s_User;

// The hook that SetUp installs. It passes each dialog to the current script and does nothing when
// there is none.
void ScriptedUser(HWND dialog)
{
    if (s_User)
        s_User(dialog);
}

std::u16string Caption(HWND dialog)
{
    char16_t buffer[256] = {};
    GetWindowTextW(dialog, buffer, 256);
    return buffer;
}

// Asks for the count, then for each item's length and text. A negative or zero count gives an
// empty list.
std::vector<std::u16string> ComboItems(HWND page, int id)
{
    std::vector<std::u16string> items;
    const int count = static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
    {
        std::u16string text(static_cast<size_t>(SendDlgItemMessageW(page, id, CB_GETLBTEXTLEN, i, 0)), u'\0');
        // The reported length leaves out the terminator, so the buffer is one character longer.
        std::vector<char16_t> buffer(text.size() + 1);
        SendDlgItemMessageW(page, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
        items.push_back(buffer.data());
    }
    return items;
}

// The row travels in the message's first parameter and the column in iSubItem. Column 0 is the
// control's name, 1 its primary binding and 2 its secondary one; an unbound cell reads as an empty
// string.
std::u16string Cell(HWND page, int row, int column)
{
    char16_t buffer[128] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 128;
    SendDlgItemMessageW(page, kInputListControl, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// The displays stand side by side, starting at x 0, 1920 and 3200 (1920 + 1280), which is what the
// "(Left)" and "(Right)" labels are tested against. The first one also has a mode taller than it
// is wide, 1050 x 1680, for the "(rotated)" entry.
DisplayFixture ThreeDisplays()
{
    DisplayFixture fixture;
    fixture.outputs.push_back(MakeDisplayFixtureOutput(
        0, 0, 1920, 1080, true, {{1920, 1080, 60, 32}, {1280, 720, 60, 32}, {1050, 1680, 60, 32}}));
    fixture.outputs.push_back(MakeDisplayFixtureOutput(1920, 0, 1280, 1024, false));
    fixture.outputs.push_back(MakeDisplayFixtureOutput(3200, 0, 1280, 1024, false));
    return fixture;
}

// A pad in memory whose axes jump on the second read after it is armed: the
// capture's first pass takes its snapshot before anything moves.
class ScriptedPad : public FakeHidDeviceSource
{
public:
    // Counts down while armed: with armedReads at 2 the first read only lowers it to 1, and the
    // second reaches 0 and queues the moves just before the base class hands them out. After that
    // nothing more is sent until it is armed again.
    bool Read(const std::string& key, std::vector<HidSourceEvent>* events) override
    {
        if (armedReads > 0 && --armedReads == 0)
            Send(key, moves);
        return FakeHidDeviceSource::Read(key, events);
    }
    // Zero means not armed, so reads pass straight through.
    int armedReads = 0;
    std::vector<HidSourceEvent> moves;
};

// Runs the selector inside a started test game. A test calls Start, then UseAxes if it needs known
// bindings, then Show with its script; preferences are set before Show because the selector reads
// them as it opens.
class ScreenSelectorTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The dialog templates are looked up in this instance; one test swaps it to make a box
        // fail to open.
        SetAppInstance(GetModuleHandleW(nullptr));
        SetHeadlessDialogUser(ScriptedUser);
        s_User = nullptr;
    }
    void TearDown() override
    {
        // Input goes first, while the pad it may still be reading is alive; only then is the
        // device source taken away.
        ShutdownInput();
        InstallHidDeviceSource(nullptr);
        SetHeadlessDialogUser(nullptr);
        s_User = nullptr;
        // The installed fixture is a member of this object, so it must be withdrawn before the
        // object is destroyed.
        InstallDisplayFixture(nullptr);
        EngineTest::TearDown();
    }
    // The game started with the selector's setting, on three displays.
    void Start(int displayResolutionDialog)
    {
        // Installed before the game starts, so that the game finds these three displays and not
        // the machine's own.
        InstallDisplayFixture(&m_Displays);
        databuilder::DataBuilder builder;
        AddMainData(builder);
        ASSERT_TRUE(WriteAndStart(builder));
        // Set after the start, because the settings object belongs to the running game.
        GetPlayerSettings()->SetDisplayResolutionDialog(displayResolutionDialog);
        // The player has a graphics device by now, which lets the modes be read.
        GetScreenManager().GetSetup().EnumerateDisplayModes(true);
    }
    // Runs the selector; the user's script runs once it shows, boxUser once a capture box shows.
    bool Show(std::function<void(HWND)> user, std::function<void(HWND)> boxUser = nullptr)
    {
        // The selector and the capture box arrive through the same hook and are told apart by
        // caption. A capture box in a test that gave no script for one is a failure.
        s_User = [user, boxUser](HWND dialog) {
            if (Caption(dialog) != u"Input Configuration")
                user(dialog);
            else if (boxUser)
                boxUser(dialog);
            else
                ADD_FAILURE() << "unexpected capture";
        };
        // A headless dialog writes its description to standard error, so an empty m_Shown
        // afterwards means that no dialog opened.
        testing::internal::CaptureStderr();
        const bool play = ShowScreenSelector();
        m_Shown = testing::internal::GetCapturedStderr();
        return play;
    }
    // Key axes Horizontal (both keys) and Fire1, a mouse axis (no row) and the joystick axis Steer.
    void UseAxes()
    {
        // Replaces the axes of the started game, so it must follow Start. Axis positions are 0
        // Horizontal, 1 Fire1, 2 Mouse X and 3 Steer, but list rows differ: Horizontal takes rows
        // 0 and 1, Fire1 row 2, the mouse axis none and Steer row 3.
        InputManager::InputAxes& axes = GetInputManager()->GetAxes();
        axes.clear();
        InputAxis horizontal("Horizontal");
        horizontal.negativeButton = StringToKeyCode("left");
        horizontal.positiveButton = StringToKeyCode("right");
        InputAxis fire("Fire1");
        fire.positiveButton = StringToKeyCode("left ctrl");
        fire.altPositiveButton = MouseButtonKeyCode(0);
        InputAxis mouse("Mouse X");
        mouse.type = InputAxis::kMouseMovement;
        InputAxis steer("Steer");
        steer.type = InputAxis::kJoystickAxis;
        for (const InputAxis& axis : {horizontal, fire, mouse, steer})
            axes.push_back(axis);
    }
    // Takes a position in the axes, not a row of the list: Fire1 is Axis(1) but row 2.
    InputAxis& Axis(int index) { return GetInputManager()->GetAxes()[static_cast<size_t>(index)]; }
    // Valid only while the selector is open; the page is null once the dialog has closed.
    HWND Graphics() { return GetScreenSelectorPage(0); }
    HWND Input() { return GetScreenSelectorPage(1); }

    DisplayFixture m_Displays = ThreeDisplays();
    ScriptedPad m_Pad;  // outlives the input, which TearDown ends
    std::string m_Shown;
};
} // namespace

TEST_F(ScreenSelectorTest, ShowsOnlyWhenTheSettingsAskAndQuitStoresNoChoice)
{
    Start(2);
    // No modifier held, no option: nothing shows and nothing is stored.
    EXPECT_TRUE(Show([](HWND) { ADD_FAILURE() << "shown"; }));
    EXPECT_EQ(m_Shown, "");
    for (const char* name : {kScreenWidthPreference, kScreenHeightPreference, kScreenFullscreenPreference,
                             kGraphicsQualityPreference, kSelectMonitorPreference})
        EXPECT_FALSE(PlayerPrefs::HasKey(name)) << name;

    // The option shows it; "Quit" answers false and leaves only the defaults.
    const char* argv[] = {"player", "-show-screen-selector"};
    SetupArgv(2, argv);
    // Set by the script, since the checks inside it would pass unnoticed if the dialog never
    // opened.
    bool shown = false;
    EXPECT_FALSE(Show([&](HWND dialog) {
        shown = true;
        EXPECT_EQ(Caption(dialog), u"Rocket Configuration");
        // Cleared first so that the click surely turns "Windowed" on; that choice must not reach
        // the preferences when the user quits.
        SendDlgItemMessageW(Graphics(), kWindowedControl, BM_SETCHECK, BST_UNCHECKED, 0);
        ClickDialogButton(Graphics(), kWindowedControl);
        ClickDialogButton(dialog, IDCANCEL);
    }));
    EXPECT_TRUE(shown);
    PlayerSettings& settings = *GetPlayerSettings();
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenWidthPreference, -1), settings.GetDefaultScreenWidth());
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenFullscreenPreference, -1), settings.GetDefaultIsFullScreen() ? 1 : 0);
    EXPECT_EQ(GetScreenSelectorPage(0), nullptr);  // the pages went with the dialog
    // Takes the option back, so later tests in the same process start without it.
    SetupArgv(0, nullptr);
}

TEST_F(ScreenSelectorTest, OffersResolutionsDisplaysAndLevelsAndPlayStoresThePicks)
{
    Start(1);
    // The stored display and the command line disagree here, 0 against 1, and the command line has
    // to win.
    PlayerPrefs::SetInt(kSelectMonitorPreference, 0);
    PlayerPrefs::SetInt(kGraphicsQualityPreference, 99);  // past the levels: nothing selected
    GetPlayerCommandLineSettings().monitorIndex = 1;      // "-monitor 2"
    // Read before the dialog: with nothing selected in the quality box, "Play!" should store this
    // level and not the invalid 99.
    const int current = GetQualitySettings()->GetQualityLevel();
    std::vector<std::u16string> resolutions, displays;
    LRESULT quality = 0, monitor = 0;
    // The script copies out what it sees, because the controls are gone by the time Show returns.
    EXPECT_TRUE(Show([&](HWND dialog) {
        resolutions = ComboItems(Graphics(), kResolutionControl);
        displays = ComboItems(Graphics(), kDisplayControl);
        quality = SendDlgItemMessageW(Graphics(), kQualityControl, CB_GETCURSEL, 0, 0);
        monitor = SendDlgItemMessageW(Graphics(), kDisplayControl, CB_GETCURSEL, 0, 0);
        PickDialogComboItem(Graphics(), kResolutionControl, 1);
        ClickDialogButton(Graphics(), kWindowedControl);
        ClickDialogButton(dialog, IDOK);
    }));
    EXPECT_EQ(displays, (std::vector<std::u16string>{u"Display 1 (Left)", u"Display 2", u"Display 3 (Right)"}));
    EXPECT_NE(std::find(resolutions.begin(), resolutions.end(), u"1050 x 1680 (rotated)"), resolutions.end());
    EXPECT_NE(std::find(resolutions.begin(), resolutions.end(), u"1280 x 720"), resolutions.end());
    EXPECT_EQ(quality, CB_ERR);
    EXPECT_EQ(monitor, 1);
    EXPECT_EQ(GetPlayerCommandLineSettings().monitorIndex, -1);  // used up
    EXPECT_EQ(PlayerPrefs::GetInt(kGraphicsQualityPreference, -1), current);
    EXPECT_EQ(PlayerPrefs::GetInt(kSelectMonitorPreference, -1), 1);
    // The offered list outlives the dialog and runs parallel to the combo box, so item 1, picked
    // above, is offered[1].
    const auto& offered = GetScreenSelectorResolutions();
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenWidthPreference, -1), offered[1].width);
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenHeightPreference, -1), offered[1].height);
    // Full screen by default; the user checked "Windowed".
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenFullscreenPreference, -1), 0);
}

TEST_F(ScreenSelectorTest, TheInputPageListsAxisHalvesAndCapturesKeysIntoThePreferences)
{
    Start(1);
    UseAxes();
    // Stored bindings apply as the selector shows; names that are no key and non-numbers are ignored.
    PlayerPrefs::SetString("Fire1__Input Key Alt Pos", "no such key");
    PlayerPrefs::SetString("Horizontal__Input Key Pos", "d");
    // The blank at the end of the joystick keys is part of their names; without it the value would
    // not be found.
    PlayerPrefs::SetString("Steer__Input Joystick Number ", "2");
    PlayerPrefs::SetString("Steer__Input Joystick Axis ", "two");

    std::vector<std::vector<std::u16string>> rows, after;
    auto readRows = [this](std::vector<std::vector<std::u16string>>& out) {
        const int count = static_cast<int>(SendDlgItemMessageW(Input(), kInputListControl, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row)
            out.push_back({Cell(Input(), row, 0), Cell(Input(), row, 1), Cell(Input(), row, 2)});
    };
    // One key for each capture box, in the order the boxes open. The same Escape binds itself in a
    // key capture but cancels an axis capture.
    std::vector<WPARAM> keys = {'Z', VK_ESCAPE, VK_ESCAPE};
    size_t nextKey = 0;
    EXPECT_TRUE(Show(
        [&](HWND dialog) {
            readRows(rows);
            // Fire1's primary key, Horizontal (-)'s secondary key (Escape binds
            // Escape), then Steer's axis (Escape cancels).
            EXPECT_TRUE(DoubleClickDialogListCell(Input(), kInputListControl, 2, 1));
            EXPECT_TRUE(DoubleClickDialogListCell(Input(), kInputListControl, 1, 2));
            EXPECT_TRUE(DoubleClickDialogListCell(Input(), kInputListControl, 3, 1));
            // The control's own name and the joystick's secondary column capture nothing.
            EXPECT_TRUE(DoubleClickDialogListCell(Input(), kInputListControl, 2, 0));
            // A box opened by either of these two clicks would be a fourth one and would fail the
            // bounds check in the box script.
            EXPECT_TRUE(DoubleClickDialogListCell(Input(), kInputListControl, 3, 2));
            readRows(after);
            ClickDialogButton(dialog, IDOK);
        },
        [&](HWND box) {
            char16_t prompt[128] = {};
            GetDlgItemTextW(box, kInputCapturePromptControl, prompt, 128);
            // The third box belongs to Steer, and its prompt differs from the one for keys.
            if (nextKey == 2)
            {
                EXPECT_EQ(std::u16string(prompt), u"Move the joystick axis for:\r\nSteer or press escape");
            }
            ASSERT_LT(nextKey, keys.size());
            EXPECT_TRUE(PressDialogKey(box, keys[nextKey++]));
        }));
    EXPECT_EQ(nextKey, 3u);
    // The list as it stood before any capture. The stored "d" has replaced the right arrow, the
    // unknown key name has left Fire1's mouse button in place, and Steer has taken joystick 2 but
    // kept axis 0, because "two" is no number.
    const std::vector<std::vector<std::u16string>> expected = {
        {u"Horizontal (+)", u"d", u""},
        {u"Horizontal (-)", u"left", u""},
        {u"Fire1", u"left ctrl", u"Left Mouse"},
        {u"Steer", u"Joystick 2 axis 0", u""},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(after[2][1], u"z");
    EXPECT_EQ(after[1][2], u"escape");
    EXPECT_EQ(after[3][1], u"Joystick 2 axis 0");

    EXPECT_EQ(Axis(1).positiveButton, StringToKeyCode("z"));
    // 27 is the key code of Escape, stored below under the name "escape".
    EXPECT_EQ(Axis(0).altNegativeButton, 27);
    EXPECT_EQ(Axis(3).joyNum, 2);
    EXPECT_EQ(Axis(3).axis, 0);
    EXPECT_EQ(PlayerPrefs::GetString("Fire1__Input Key Pos", "?"), "z");
    // A half with no binding is stored as an empty string, not left out.
    EXPECT_EQ(PlayerPrefs::GetString("Fire1__Input Key Neg", "?"), "");
    EXPECT_EQ(PlayerPrefs::GetString("Fire1__Input Key Alt Pos", "?"), "mouse 0");
    EXPECT_EQ(PlayerPrefs::GetString("Fire1__Input Key Alt Neg", "?"), "");
    EXPECT_EQ(PlayerPrefs::GetString("Horizontal__Input Key Alt Neg", "?"), "escape");
    // The cancelled capture writes nothing for Steer, so even the unusable text stays as it was.
    EXPECT_EQ(PlayerPrefs::GetString("Steer__Input Joystick Axis ", "?"), "two");
}

TEST_F(ScreenSelectorTest, TheJoystickAxisThatMovedMostIsCaptured)
{
    ScriptedPad& pad = m_Pad;
    HidSourceDevice device;
    device.name = "Pad";
    device.physicalPath = "usb-1/input0";
    device.bus = 3;
    device.joystick = device.gamePad = true;
    device.buttons = {BTN_TRIGGER_HAPPY1};
    device.axes = {{ABS_X, 0, 255}, {ABS_Y, 0, 255}};
    pad.Plug("pad", device);
    // Plugged in and installed before Start, so the game's input finds the pad.
    InstallHidDeviceSource(&pad);
    Start(1);
    UseAxes();
    // Both axes run from 0 to 255. Y goes to its end while X stops at 200, so Y, axis 1, has moved
    // further; the SYN_REPORT event closes the group.
    pad.moves = {{EV_ABS, ABS_X, 200}, {EV_ABS, ABS_Y, 255}, {EV_SYN, SYN_REPORT, 0}};
    // The box script presses no key. It only arms the pad, and the movement on the second read
    // ends the capture.
    EXPECT_TRUE(Show([&](HWND dialog) {
        DoubleClickDialogListCell(Input(), kInputListControl, 3, 1);
        EXPECT_EQ(Cell(Input(), 3, 1), u"Joystick 1 axis 1");
        ClickDialogButton(dialog, IDOK);
    }, [&](HWND) { pad.armedReads = 2; }));
    // Joysticks are counted from 1 and axes from 0, in the list and in the preferences alike.
    EXPECT_EQ(Axis(3).joyNum, 1);
    EXPECT_EQ(Axis(3).axis, 1);
    EXPECT_EQ(PlayerPrefs::GetString("Steer__Input Joystick Number ", "?"), "1");
    EXPECT_EQ(PlayerPrefs::GetString("Steer__Input Joystick Axis ", "?"), "1");
}

TEST_F(ScreenSelectorTest, ACaptureWhoseBoxCannotShowKeepsTheBinding)
{
    Start(1);
    UseAxes();
    PlayerPrefs::SetString("Fire1__Input Key Pos", "left ctrl");
    EXPECT_TRUE(Show([&](HWND dialog) {
        // The box's template is in no module of that instance.
        static char s_OtherModule;
        // Only the address of the static is used, as an instance that owns no templates. The real
        // one is put back before the script goes on.
        SetAppInstance(&s_OtherModule);
        // No box script is given, so a capture box that did open would fail the test.
        DoubleClickDialogListCell(Input(), kInputListControl, 2, 1);
        SetAppInstance(GetModuleHandleW(nullptr));
        EXPECT_EQ(Cell(Input(), 2, 1), u"left ctrl");
        ClickDialogButton(dialog, IDOK);
    }));
    EXPECT_EQ(Axis(1).positiveButton, StringToKeyCode("left ctrl"));
    EXPECT_EQ(PlayerPrefs::GetString("Fire1__Input Key Pos", "?"), "left ctrl");
}

TEST_F(ScreenSelectorTest, TabsSwitchPagesAndThePictureIsFramedExactly)
{
    Start(1);
    // Rows of 4 pixels take 12 bytes, so the file has 54 bytes of header and 24 of pixels, 78 in
    // all. Cut to 60 bytes it still has a whole header but only 6 bytes of pixels, and must be
    // refused.
    const std::string bmp = MakeBitmapFile(4, 2, '\x7f');
    const std::string picturePath = folder + "/Game_Data/ScreenSelector.bmp";
    SetDataFolder((folder + "/Game_Data").c_str());

    struct Case
    {
        std::string file;
        bool picture;
    };
    for (const Case& c : {Case{bmp, true}, Case{bmp.substr(0, 60), false}, Case{"not a bitmap", false}})
    {
        WriteTextFile(picturePath, c.file);
        // Started again for each case, so the error count at the end belongs to that case alone.
        StartLogCapture();
        RECT framed{};
        HBITMAP shown = nullptr;
        bool switched = false;
        EXPECT_TRUE(Show([&](HWND dialog) {
            HWND picture = GetDlgItem(dialog, kScreenSelectorPictureControl);
            // Setting a null image returns the previous one, which tells whether the control had a
            // picture.
            shown = reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, 0));
            GetWindowRect(picture, &framed);
            EXPECT_TRUE(IsWindowVisible(Graphics()));
            EXPECT_FALSE(IsWindowVisible(Input()));
            // True only if the tab could be picked and the two pages then changed places.
            switched = PickDialogTab(dialog, kScreenSelectorTabControl, 1) && IsWindowVisible(Input()) &&
                       !IsWindowVisible(Graphics());
            ClickDialogButton(dialog, IDOK);
        }));
        EXPECT_TRUE(switched);
        EXPECT_EQ(shown != nullptr, c.picture);
        if (c.picture)
        {
            // The frame takes the picture's own size, 4 by 2, whatever size the template gave it.
            EXPECT_EQ(framed.right - framed.left, 4);
            EXPECT_EQ(framed.bottom - framed.top, 2);
        }
        // A damaged picture is no error of the game's.
        EXPECT_EQ(CountLogEntries(LogType_Error, ""), 0);
    }
}

TEST(InputCapture, FindsTheAxisThatMovedMostAboveTheThreshold)
{
    // Builds three joystick rows of four axes, all at rest except the given slots: slot 10,
    // written 8 + 2, is row 2, axis 2.
    auto snapshot = [](std::vector<std::pair<int, float>> moved) {
        JoystickAxisSnapshot values(3, std::vector<float>(4, 0.0f));
        for (const auto& [slot, value] : moved)
            values[static_cast<size_t>(slot / 4)][static_cast<size_t>(slot % 4)] = value;
        return values;
    };
    struct Case
    {
        std::vector<std::pair<int, float>> moved;  // row * 4 + axis, value
        bool found;
        int joystick, axis;
    };
    // Size counts and not direction, so -0.9 beats 0.5. The threshold is 0.3, and row 0 is left
    // out because a movement there is also present in the joystick's own row.
    const Case cases[] = {
        {{{4 + 0, 0.5f}, {8 + 2, -0.9f}}, true, 2, 2},  // the larger change wins
        {{{4 + 1, 0.29f}}, false, -1, -1},              // below 0.3: none
        {{{0 + 1, 1.0f}}, false, -1, -1},               // row 0 is every joystick together
        {{{4 + 3, 0.6f}, {8 + 0, 0.6f}}, true, 1, 3},   // a tie: the first in row order
    };
    for (const Case& c : cases)
    {
        // Start at -1 so that the cases with no match show the outputs left untouched.
        int joystick = -1, axis = -1;
        EXPECT_EQ(FindMovedJoystickAxis(snapshot({}), snapshot(c.moved), &joystick, &axis), c.found);
        EXPECT_EQ(joystick, c.joystick);
        EXPECT_EQ(axis, c.axis);
    }
}

TEST(InputCapture, StoredJoystickNumbersMustBeNumbers)
{
    struct Case
    {
        const char* text;
        bool number;
        int value;
    };
    // A fraction is cut off and a comma is accepted as the decimal mark, so "2.5" gives 2 and
    // "1,0" gives 1. Text with a second point, a lone sign or nothing at all is refused, and the
    // value stays 0.
    for (const Case& c : {Case{"2", true, 2}, Case{"-3", true, -3}, Case{"2.5", true, 2}, Case{"1,0", true, 1},
                          Case{"two", false, 0}, Case{"", false, 0}, Case{"1.2.3", false, 0}, Case{"+", false, 0}})
    {
        int value = 0;
        EXPECT_EQ(ParseInputPrefNumber(c.text, &value), c.number) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}
