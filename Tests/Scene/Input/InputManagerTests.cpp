/*
 * Feeds key, joystick and mouse states to the input manager and checks the axis and button values
 * that come out. The Set calls store the state, UpdateAxes turns it into axis values, and
 * ClearFrameState ends the presses and motion of the frame. Key axes move with time, so their
 * tests fix the length of a frame first and then step with Frame(); joystick and mouse axes follow
 * their input directly and need only UpdateAxes. Button and key queries read the stored state and
 * work without an update.
 */
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>
#include <limits>

class InputManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The clock is created before the input manager and destroyed after it, so it exists for
        // as long as the axes can ask for the frame time.
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        // Starts with an empty list, so that a test's first axis has index 0 and no default axis
        // of the same name adds to the result.
        input->GetAxes().clear();
    }
    void TearDown() override
    {
        DestroyOneObject(input);
        DestroyOneObject(time);
    }

    // Advances the game clock to frames of the given length (past the start frames).
    void SetFrameLength(double seconds)
    {
        // The first frames of the clock are passed before the rate is set, so that they do not
        // count as measured frames.
        while (time->GetFrameCount() < 2)
            time->Update();
        // The clock takes whole frames per second: 0.1 s becomes 10. Rounding matters because 1.0
        // / seconds may lie just below the whole number and a plain cast would cut it down. Only
        // lengths of the form 1/n can be met exactly.
        time->SetCaptureFramerate(static_cast<int>(std::lround(1.0 / seconds)));
        time->Update();
    }

    // One frame: the game clock advances, the axes update, the frame's presses end.
    void Frame()
    {
        // The clock goes first because the axes use the length of the current frame. The presses
        // are cleared last, so a press made before Frame() still counts in it.
        time->Update();
        input->UpdateAxes();
        input->ClearFrameState();
    }

    // With sensitivity and gravity at 3 per second, a key axis moves by 0.3 in a frame of 0.1 s,
    // both away from rest and back. The returned reference points into the axis list: set further
    // fields before the next axis is added, as adding may move the elements.
    InputAxis& AddKeyAxis(const char* name, const char* positive, const char* negative)
    {
        InputAxis axis(name);
        axis.positiveButton = StringToKeyCode(positive);
        axis.negativeButton = StringToKeyCode(negative);
        axis.sensitivity = 3;
        axis.gravity = 3;
        input->GetAxes().push_back(axis);
        return input->GetAxes().back();
    }

    // Joystick 0, the default, is the row that combines all joysticks. Sensitivity 1 leaves the
    // value as the dead zone calculation gives it.
    InputAxis& AddJoystickAxis(const char* name, float dead, int joystick = 0)
    {
        InputAxis axis(name);
        axis.type = InputAxis::kJoystickAxis;
        axis.dead = dead;
        axis.sensitivity = 1;
        axis.joyNum = joystick;
        input->GetAxes().push_back(axis);
        return input->GetAxes().back();
    }

    ManualClock clock;
    TimeManager* time = nullptr;
    InputManager* input = nullptr;
};

TEST_F(InputManagerTest, JoystickDeadZoneIsCutOutAndTheRestRescaled)
{
    AddJoystickAxis("Stick", 0.19f, 1);
    // Outside the dead zone the rest is stretched to the full range: (0.595 - 0.19) / (1 - 0.19) =
    // 0.405 / 0.81 = 0.5. The sign is kept, and 1.7 is limited to 1.
    const struct
    {
        float position;
        float value;
    } cases[] = {{0.1f, 0}, {0.19f, 0}, {0.595f, 0.5f}, {-0.595f, -0.5f}, {1.7f, 1}, {-1.0f, -1}, {0, 0}};
    for (const auto& c : cases)
    {
        input->SetJoystickAxisValue(1, 0, c.position);
        input->UpdateAxes();
        EXPECT_NEAR(input->GetAxis("Stick"), c.value, 1e-6f) << c.position;
        // The raw value is the position as it was set, with neither dead zone nor limit: 1.7 stays
        // 1.7.
        EXPECT_EQ(input->GetAxes()[0].GetValueRaw(), c.position);
    }
}

TEST_F(InputManagerTest, ADeadZoneOfOneOrMoreLeavesOnlyFullDeflection)
{
    // At a dead zone of 1 the usual scaling would divide by 1 - 1 = 0, and full deflection would
    // give 0 / 0. Such settings must give -1, 0 or 1 and never NaN.
    for (float dead : {1.0f, 2.0f})
    {
        input->GetAxes().clear();
        AddJoystickAxis("Stick", dead, 2);
        const struct
        {
            float position;
            float value;
        } cases[] = {{0.5f, 0}, {0.9999f, 0}, {1, 1}, {-3, -1}};
        for (const auto& c : cases)
        {
            input->SetJoystickAxisValue(2, 0, c.position);
            input->UpdateAxes();
            const float value = input->GetAxis("Stick");
            EXPECT_FALSE(std::isnan(value)) << dead << " " << c.position;
            EXPECT_EQ(value, c.value) << dead << " " << c.position;
        }
        EXPECT_EQ(input->GetAxes()[0].dead, dead);  // the setting itself is kept as stored
    }
}

TEST_F(InputManagerTest, KeyAxisRisesFallsAndStops)
{
    AddKeyAxis("Walk", "w", "s");
    SetFrameLength(0.1);
    const int w = StringToKeyCode("w");
    const int s = StringToKeyCode("s");

    input->SetKeyState(w, true);
    Frame();
    // One frame gives 3 * 0.1 = 0.3, while the raw value jumps to 1 at once.
    EXPECT_NEAR(input->GetAxis("Walk"), 0.3f, 1e-6f);
    EXPECT_EQ(input->GetAxisRaw("Walk"), 1.0f);
    // Six frames would add up to 1.8, so the value has to be held at 1.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(input->GetAxis("Walk"), 1.0f);  // reaches exactly 1 and stays

    // Both directions: the value freezes, the raw value is 0.
    input->SetKeyState(s, true);
    Frame();
    EXPECT_EQ(input->GetAxis("Walk"), 1.0f);
    EXPECT_EQ(input->GetAxisRaw("Walk"), 0.0f);

    // Released: back by 0.3 per frame, to exactly 0 and never below.
    input->SetKeyState(w, false);
    input->SetKeyState(s, false);
    float previous = 1;
    // Runs 1, 0.7, 0.4, 0.1. The next step would reach -0.2 and has to stop at 0. The tolerance is
    // wider than above since each value builds on the rounded one before.
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        EXPECT_NEAR(input->GetAxis("Walk"), previous - 0.3f, 1e-5f);
        previous = input->GetAxis("Walk");
    }
    Frame();
    EXPECT_EQ(input->GetAxis("Walk"), 0.0f);
    Frame();
    EXPECT_EQ(input->GetAxis("Walk"), 0.0f);
}

TEST_F(InputManagerTest, SnapAndInvert)
{
    InputAxis& snapping = AddKeyAxis("Snap", "d", "a");
    snapping.snap = true;
    InputAxis& inverted = AddKeyAxis("Inverted", "d", "a");
    inverted.invert = true;
    SetFrameLength(0.1);
    const int d = StringToKeyCode("d");
    const int a = StringToKeyCode("a");

    // The negative key moves both axes to -0.6 in two frames; inversion flips the sign on the way
    // out, for the raw value as well.
    input->SetKeyState(a, true);
    Frame();
    Frame();
    EXPECT_NEAR(input->GetAxis("Snap"), -0.6f, 1e-6f);
    EXPECT_NEAR(input->GetAxis("Inverted"), 0.6f, 1e-6f);
    EXPECT_EQ(input->GetAxisRaw("Inverted"), 1.0f);

    // Snap: the opposite key sets 0 in this frame and rises from the next.
    input->SetKeyState(a, false);
    input->SetKeyState(d, true);
    Frame();
    EXPECT_EQ(input->GetAxis("Snap"), 0.0f);
    Frame();
    EXPECT_NEAR(input->GetAxis("Snap"), 0.3f, 1e-6f);
    // Without snap the way back is helped by gravity: -(0.6 - 0.3 - 0.3) then up.
    EXPECT_NEAR(input->GetAxis("Inverted"), -0.3f, 1e-6f);

    // Five more frames would pass the limit, so the inverted axis ends at exactly -1.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(input->GetAxis("Inverted"), -1.0f);
}

TEST_F(InputManagerTest, JoysticksCombineIntoTheAnyJoystickRow)
{
    const struct
    {
        float first;
        float second;
        // The joystick with the larger deflection wins and keeps its sign, so 0.5 and -0.7 give
        // -0.7. When both are equally far out, the lower joystick number decides: 0.5 and -0.5
        // give 0.5.
        float combined;
    } cases[] = {{0.5f, -0.7f, -0.7f}, {0.5f, -0.5f, 0.5f}, {0, 0.25f, 0.25f}};
    for (const auto& c : cases)
    {
        input->SetJoystickAxisValue(1, 3, c.first);
        input->SetJoystickAxisValue(4, 3, c.second);
        input->UpdateAxes();
        EXPECT_EQ(input->GetJoystickAxisValue(0, 3), c.combined);
    }
    // Positions outside the table read 0 and are not written.
    input->SetJoystickAxisValue(12, 0, 1);
    input->SetJoystickAxisValue(1, 20, 1);
    input->SetJoystickAxisValue(-1, 0, 1);
    EXPECT_EQ(input->GetJoystickAxisValue(12, 0), 0.0f);
    EXPECT_EQ(input->GetJoystickAxisValue(1, -1), 0.0f);
}

TEST_F(InputManagerTest, AxesOfOneNameGiveTheStrongestValue)
{
    input->GetAxes().clear();
    // The default list has two axes called "Horizontal", one for keys and one for the joystick.
    // The lookup by name has to weigh both.
    input->MakeDefaultAxes();
    SetFrameLength(0.1);
    // Keys: "d" held for 0.1 s moves the key axis to 0.3.
    input->SetKeyState(StringToKeyCode("d"), true);
    input->SetJoystickAxisValue(1, 0, -0.6f);
    Frame();
    // The dead zone of 0.19 leaves 0.41 / 0.81, about 0.506. That is further from zero than the
    // key axis's 0.3, so the negative joystick value wins.
    const float joystickValue = -((0.6f - 0.19f) / (1 - 0.19f));
    EXPECT_NEAR(input->GetAxis("Horizontal"), joystickValue, 1e-6f);
    // Raw: the key axis's raw 1 against the joystick's value.
    EXPECT_EQ(input->GetAxisRaw("Horizontal"), 1.0f);
    // An unknown name reads as 0 and is no error. Names are compared with case, so "horizontal" is
    // unknown too.
    EXPECT_EQ(input->GetAxis("No such axis"), 0.0f);
    EXPECT_EQ(input->GetAxis("horizontal"), 0.0f);

    // The vertical joystick axis is inverted.
    input->SetJoystickAxisValue(1, 1, 0.595f);
    // No frame has to pass, since a joystick axis does not depend on time. 0.595 scales to 0.5 and
    // the inversion makes it -0.5.
    input->UpdateAxes();
    EXPECT_NEAR(input->GetAxis("Vertical"), -0.5f, 1e-6f);
}

TEST_F(InputManagerTest, ButtonsPressesAndReleases)
{
    InputAxis joystickOnly("Aim");
    joystickOnly.type = InputAxis::kJoystickAxis;
    joystickOnly.positiveButton = JoystickButtonKeyCode(0, 5);
    input->GetAxes().push_back(joystickOnly);
    AddKeyAxis("Jump", "space", "");

    const int space = StringToKeyCode("space");
    input->SetKeyState(space, true);
    input->SetKeyState(space, true);  // a repeated report is no second press
    EXPECT_TRUE(input->GetButtonDown("Jump"));
    EXPECT_TRUE(input->GetButton("Jump"));
    EXPECT_TRUE(input->GetKeyDown(space));
    EXPECT_TRUE(input->GetAnyKeyDown());
    // Ends the press but not the hold: from here the key counts as held and no longer as just
    // pressed.
    input->ClearFrameState();
    EXPECT_FALSE(input->GetButtonDown("Jump"));
    EXPECT_TRUE(input->GetButton("Jump"));
    EXPECT_TRUE(input->GetAnyKey());
    EXPECT_FALSE(input->GetAnyKeyDown());
    // The key is still held from the earlier frame, so reporting it again must not start a new
    // press.
    input->SetKeyState(space, true);
    EXPECT_FALSE(input->GetButtonDown("Jump"));
    input->SetKeyState(space, false);
    EXPECT_TRUE(input->GetButtonUp("Jump"));
    EXPECT_FALSE(input->GetButton("Jump"));

    // Only key axes have button presses; any axis has buttons held.
    input->SetKeyState(JoystickButtonKeyCode(0, 5), true);
    EXPECT_FALSE(input->GetButtonDown("Aim"));
    EXPECT_TRUE(input->GetButton("Aim"));

    // Mouse button n is key 323 + n.
    input->SetKeyState(StringToKeyCode("mouse 2"), true);
    EXPECT_TRUE(input->GetMouseButtonDown(2));
    EXPECT_TRUE(input->GetMouseButton(2));
    EXPECT_FALSE(input->GetMouseButton(7));

    // Codes outside the key table are ignored and read as up.
    input->SetKeyState(kKeyCodeCount, true);
    // kKeyCodeCount is the first code past the table and -5 lies before it, so both ends are
    // tried.
    input->SetKeyState(-5, true);
    EXPECT_FALSE(input->GetKey(kKeyCodeCount));
    EXPECT_FALSE(input->GetKeyDown(-5));
}

TEST_F(InputManagerTest, FirstPressedKeyPrefersTheJoystickReallyPressed)
{
    int key = -1;
    EXPECT_FALSE(input->GetFirstPressedKey(&key));
    // Button 0 is down both for "any joystick" and for joystick 1. The answer is 350, the code of
    // the numbered joystick, although the other one comes first.
    input->SetKeyState(JoystickButtonKeyCode(0, 0), true);
    input->SetKeyState(JoystickButtonKeyCode(1, 0), true);
    ASSERT_TRUE(input->GetFirstPressedKey(&key));
    EXPECT_EQ(key, 350);
    // A keyboard key goes before the joystick buttons: 122 is "z".
    input->SetKeyState(StringToKeyCode("z"), true);
    ASSERT_TRUE(input->GetFirstPressedKey(&key));
    EXPECT_EQ(key, 122);
}

TEST_F(InputManagerTest, MouseAxesFollowThisFramesMotion)
{
    input->GetAxes().clear();
    input->MakeDefaultAxes();
    input->SetMouseDelta(Vector2f(10, -4));
    input->SetMouseScrollDelta(Vector2f(2, 3));
    input->UpdateAxes();
    // The default mouse axes scale motion by 0.1: 10 gives 1, -4 gives -0.4, and a scroll of 3
    // gives 0.3. The wheel axis takes the y part of the scroll; the x part of 2 does not show up.
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse X"), 1.0f);
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse Y"), -0.4f);
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse ScrollWheel"), 0.3f);
    EXPECT_FLOAT_EQ(input->GetAxisRaw("Mouse X"), 1.0f);  // mouse axes answer their value

    input->AppendInputString("hi");
    input->SetMousePosition(Vector2f(5, 6));
    // Ends the frame's motion and typed text but leaves the mouse position, which is a state and
    // not a change.
    input->ClearFrameState();
    // Axis values are worked out only here, so the cleared motion reaches "Mouse X" with this
    // call.
    input->UpdateAxes();
    EXPECT_EQ(input->GetAxis("Mouse X"), 0.0f);
    EXPECT_EQ(input->GetInputString(), "");
    EXPECT_EQ(input->GetMousePosition().x, 5.0f);
}

TEST_F(InputManagerTest, ResetInputAxesPutsEverythingAtRest)
{
    AddKeyAxis("Walk", "w", "s");
    SetFrameLength(0.1);
    input->SetKeyState(StringToKeyCode("w"), true);
    input->SetJoystickAxisValue(3, 3, 0.9f);
    Frame();
    ASSERT_GT(input->GetAxis("Walk"), 0.0f);
    input->SetMouseDelta(Vector2f(1, 1));
    input->AppendInputString("w");

    input->ResetInputAxes();
    // The axes are at rest immediately, without waiting for the next update.
    EXPECT_EQ(input->GetAxis("Walk"), 0.0f);
    EXPECT_FALSE(input->GetAnyKey());
    EXPECT_EQ(input->GetJoystickAxisValue(3, 3), 0.0f);
    EXPECT_EQ(input->GetMouseDelta().x, 0.0f);
    EXPECT_EQ(input->GetInputString(), "w");  // typed text stays
    // The key state was reset too. If "w" still counted as held, this frame would lift the axis to
    // 0.3 again.
    Frame();
    EXPECT_EQ(input->GetAxis("Walk"), 0.0f);
}

TEST_F(InputManagerTest, DefaultAxesAndDescriptiveNames)
{
    input->Reset();
    const InputManager::InputAxes& axes = input->GetAxes();
    ASSERT_EQ(axes.size(), 18u);
    // The order matters, as the checks below address axes by index. Names repeat because one
    // action can have several axes, for example a key axis and a joystick axis.
    const char* names[] = {"Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump",
                           "Mouse X", "Mouse Y", "Mouse ScrollWheel", "Horizontal", "Vertical", "Fire1",
                           "Fire2", "Fire3", "Jump", "Submit", "Submit", "Cancel"};
    for (size_t i = 0; i < axes.size(); ++i)
        EXPECT_EQ(axes[i].GetName(), names[i]) << i;
    EXPECT_EQ(axes[0].positiveButton, 275);
    EXPECT_EQ(axes[0].altNegativeButton, 97);
    EXPECT_TRUE(axes[1].snap);
    EXPECT_EQ(axes[2].altPositiveButton, 323);
    EXPECT_EQ(axes[10].type, InputAxis::kJoystickAxis);
    EXPECT_TRUE(axes[10].invert);
    EXPECT_EQ(axes[16].positiveButton, 271);
    EXPECT_EQ(axes[17].altPositiveButton, 331);

    // A descriptive name for a direction is used as it is, except that the positive label gets
    // "(+)" when there is a negative key without a name of its own. A missing negative name is
    // made from the positive label's base plus "(-)", even without a negative key. The base is the
    // axis name if no positive name is given.
    const struct
    {
        const char* name;
        const char* positive;
        const char* negative;
        bool hasNegativeKey;
        const char* positiveLabel;
        const char* negativeLabel;
    } cases[] = {
        {"Move", "", "", true, "Move (+)", "Move (-)"},
        {"Move", "", "", false, "Move", "Move (-)"},
        {"Move", "Right", "", true, "Right (+)", "Right (-)"},
        {"Move", "Right", "Left", true, "Right", "Left"},
        {"Move", "Right", "", false, "Right", "Right (-)"},
    };
    for (const auto& c : cases)
    {
        InputAxis axis(c.name);
        axis.descriptiveName = c.positive;
        axis.descriptiveNegativeName = c.negative;
        // 0 stands for no key, which is what removes the "(+)" from the positive label.
        axis.negativeButton = c.hasNegativeKey ? StringToKeyCode("a") : 0;
        EXPECT_EQ(axis.GetDescriptiveName(false), c.positiveLabel);
        EXPECT_EQ(axis.GetDescriptiveName(true), c.negativeLabel);
    }
}

TEST_F(InputManagerTest, ImeAndTextFieldFlags)
{
    EXPECT_FALSE(input->IsIMEEnabled());
    // In the initial mode the IME follows the text field. The explicit modes override that in both
    // directions: off wins over an active text field, and on works without one.
    input->SetTextFieldInput(true);
    EXPECT_TRUE(input->IsIMEEnabled());
    input->SetIMECompositionMode(InputManager::kIMECompositionOff);
    EXPECT_FALSE(input->IsIMEEnabled());
    input->SetIMECompositionMode(InputManager::kIMECompositionOn);
    input->SetTextFieldInput(false);
    EXPECT_TRUE(input->IsIMEEnabled());

    input->SetEatKeyPressOnTextFieldFocus(false);
    EXPECT_FALSE(input->GetEatKeyPressOnTextFieldFocus());
    // Installs itself as the focus service for as long as it lives. The destructor takes it out
    // again, so no pointer to this local object is left behind after the test.
    struct FocusedControl : GUIKeyboardFocusService
    {
        FocusedControl() { Install(this); }
        ~FocusedControl() override { Install(nullptr); }
        bool HasKeyboardFocus() override { return true; }
    } focused;
    // The stored setting is still false; keyboard focus in a GUI control is enough to make the
    // answer true.
    EXPECT_TRUE(input->GetEatKeyPressOnTextFieldFocus());
}
