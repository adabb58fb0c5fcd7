// Keys and the mouse from the desktop to a game's script: a built game runs
// windowed under the test's own X server, xdotool types and clicks into its
// window, and the game's script logs what Input reports in the frames the
// input arrives.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const kInputProbeScript = R"(using ZarvoEngine;
public class InputProbe : MonoBehaviour {
    int frame;
    float lastAxis;
    void Start() {
        try { Input.GetKey((KeyCode)570); Debug.Log("InputProbe no exception"); }
        catch (ZarvoException e) { Debug.Log("InputProbe invalid key: " + e.Message); }
    }
    void Update() {
        ++frame;
        if (Input.GetKeyDown(KeyCode.Space))
            Debug.Log("InputProbe frame " + frame + " space down, held " + Input.GetKey(KeyCode.Space));
        float axis = Input.GetAxis("Horizontal");
        if (axis != lastAxis) {
            Debug.Log("InputProbe frame " + frame + " horizontal " + axis.ToString("F3") + " dt " +
                      Time.deltaTime.ToString("F6") + " d held " + Input.GetKey("d"));
            lastAxis = axis;
        }
        if (Input.GetMouseButtonDown(0)) {
            Vector3 p = Input.mousePosition;
            Debug.Log("InputProbe frame " + frame + " mouse down at " + p.x + "," + p.y);
        }
    }
}
)";

const char* const kPadProbeScript = R"(using ZarvoEngine;
public class PadProbe : MonoBehaviour {
    int frame;
    void Update() {
        ++frame;
        if (Input.GetKey("joystick 1 button 0")) {
            Debug.Log("PadProbe frame " + frame + " stick " + Input.GetAxis("Horizontal").ToString("F3") +
                      " button " + Input.GetKey("joystick 1 button 0") +
                      " names [" + string.Join(",", Input.GetJoystickNames()) + "]");
            Application.Quit();
        }
    }
}
)";

class InputEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "InputProbe", kInputProbeScript, "controller", true);
    }
};

} // namespace

TEST_F(InputEndToEnd, KeysAndClicksFromTheDesktopReachTheGamesScriptInTheirFrames)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(log, "InputProbe invalid key: Invalid KeyCode enum.")) << ReadFile(log);
    // A level change resets the input: the demo's last level (the Meadow, after the cargo and the
    // plaza) must be running before keys go down, or a key pressed as a level loads is dropped.
    ASSERT_TRUE(WaitForText(log, "loadedLevelName=Meadow")) << ReadFile(log);

    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 100 100"), 0);
    ASSERT_EQ(Xdotool("key space"), 0);
    ASSERT_TRUE(WaitForText(log, "space down")) << ReadFile(log);
    // Held until the axis is full, however many frames that takes.
    ASSERT_EQ(Xdotool("keydown d"), 0);
    ASSERT_TRUE(WaitForText(log, "horizontal 1.000 dt")) << ReadFile(log);
    ASSERT_EQ(Xdotool("keyup d"), 0);
    ASSERT_TRUE(WaitForText(log, "d held False")) << ReadFile(log);
    ASSERT_EQ(Xdotool("click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "mouse down at")) << ReadFile(log);

    const std::vector<std::string> lines = PlayerLogLines("InputProbe ");
    std::string shown;
    for (const std::string& line : lines)
        shown += line + "\n";
    bool spaceSeen = false;
    int rising = 0;
    float previous = 0;
    bool mouseSeen = false;
    for (const std::string& line : lines)
    {
        if (line.find("space down, held True") != std::string::npos)
            spaceSeen = true;
        const float axis = float(NumberAfter(line, "horizontal"));
        if (line.find("d held True") != std::string::npos)
        {
            // While d is held the axis climbs by its sensitivity (3) times the
            // frame's time, up to 1: a slow frame climbs further.
            const float expected = std::min(1.0f, previous + 3.0f * float(NumberAfter(line, "dt")));
            EXPECT_NEAR(axis, expected, 0.002f) << line << "\n" << shown;
            previous = axis;
            ++rising;
        }
        // The game's origin is its bottom-left pixel.
        if (line.find("mouse down at 100,379") != std::string::npos)
            mouseSeen = true;
    }
    EXPECT_TRUE(spaceSeen) << shown;
    EXPECT_GE(rising, 1) << shown;
    EXPECT_FLOAT_EQ(previous, 1.0f) << shown;
    EXPECT_TRUE(mouseSeen) << shown;

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}

namespace
{
class PadEndToEnd : public PlayerEndToEnd
{
protected:
    const char* Executable() override { return ZARVO_PAD_PLAYER_HOST; }
    // Windowed, as the test asks: the demo's player settings default to full
    // screen, which a headless window cannot enter, and the run's preferences
    // start empty (no windowed mode stored by an earlier run).
    std::string Description() override
    {
        const std::string path = DemoWithScript(m_Folder.Path(), "PadProbe", kPadProbeScript, "controller", false);
        nlohmann::json game = nlohmann::json::parse(ReadFile(path));
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("class", "") == "PlayerSettings")
                    object["fields"]["defaultIsFullScreen"] = false;
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(PadEndToEnd, AGameSeesThePluggedPadsStickButtonAndName)
{
    // Windowed (input is the window's), on a headless window: no display.
    Start({"-screen-width", "320", "-screen-height", "240"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_NE(log.find(" stick 1.000 button True names [Pad]"), std::string::npos) << log;
}

namespace
{
// Logs the mouse position each frame it differs from the last one seen.
const char* const kPointerProbeScript = R"(using ZarvoEngine;
public class PointerProbe : MonoBehaviour {
    Vector3 last = new Vector3(-1, -1, 0);
    void Update() {
        Vector3 p = Input.mousePosition;
        if (p == last)
            return;
        last = p;
        Debug.Log("PointerProbe mouse at " + p.x + "," + p.y);
    }
}
)";

class PointerEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "PointerProbe", kPointerProbeScript, "controller", true);
    }
};
} // namespace

// Moving the window under a still pointer sends the window no motion: only
// the frame's own question to the window layer finds the pointer's new place.
TEST_F(PointerEndToEnd, TheWindowMovingUnderAStillPointerMovesTheScriptsMouse)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_EQ(Xdotool("mousemove --window " + std::to_string(own.window) + " --sync 100 100"), 0)
        << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_TRUE(WaitForText(log, "PointerProbe mouse at 100,379")) << PlayerLogText("PointerProbe ");

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(peer, own.window, DefaultRootWindow(peer), 0, 0, &x, &y, &child);
    XMoveWindow(peer, own.window, x + 30, y + 20);
    XSync(peer, False);
    EXPECT_TRUE(WaitForText(log, "PointerProbe mouse at 70,399")) << PlayerLogText("PointerProbe ");

    RequestWindowClose(peer, own.window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}
