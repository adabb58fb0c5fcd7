// The immediate-mode GUI from the desktop to a game's OnGUI: a built game runs
// windowed under the test's own X server, xdotool clicks, drags and types into
// its window, and the game's script logs the events its OnGUI sees, the mouse
// its own control keeps, the keyboard focus Tab moves, and the keys no control
// used that Update takes from the queue.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <memory>
#include <sstream>
#include <string>

namespace
{
const char* const kProbeScript = R"(using ZarvoEngine;
public class GUIProbe : MonoBehaviour {
    int dragControl, firstField, secondField;
    int lastRepaintFrame = -1;
    int shownFocus = -1;
    int focusChanges;
    EventType previous = EventType.Repaint;
    string sequence = "";
    readonly Rect area = new Rect(100, 100, 50, 50);

    void Update() {
        // Keys no control used wait in the queue until the frame ends.
        Event e = new Event();
        while (Event.PopEvent(e))
            if (e.rawType == EventType.KeyDown && e.keyCode == KeyCode.X)
                Debug.Log("GUIProbe Update popped " + e.keyCode);
    }

    void OnGUI() {
        Event e = Event.current;
        EventType raw = e.rawType;
        if (raw != EventType.Layout && previous != EventType.Layout)
            Debug.Log("GUIProbe " + raw + " came without a layout");
        previous = raw;
        sequence += raw + " ";

        dragControl = GUIUtility.GetControlID(FocusType.Passive);
        firstField = GUIUtility.GetControlID(FocusType.Keyboard);
        secondField = GUIUtility.GetControlID(FocusType.Keyboard);
        switch (e.GetTypeForControl(dragControl)) {
        case EventType.MouseDown:
            if (area.Contains(e.mousePosition)) {
                GUIUtility.hotControl = dragControl;
                Debug.Log("GUIProbe MouseDown at " + e.mousePosition.x + "," + e.mousePosition.y + " button " + e.button);
                e.Use();
            }
            break;
        case EventType.MouseDrag:
            if (GUIUtility.hotControl == dragControl) {
                Debug.Log("GUIProbe drag at " + e.mousePosition.x + "," + e.mousePosition.y + " still hot");
                e.Use();
            }
            break;
        case EventType.MouseUp:
            if (GUIUtility.hotControl == dragControl) {
                GUIUtility.hotControl = 0;
                Debug.Log("GUIProbe MouseUp at " + e.mousePosition.x + "," + e.mousePosition.y + " button " + e.button +
                          " released");
                e.Use();
            }
            break;
        }

        if (raw != EventType.Repaint)
            return;
        if (lastRepaintFrame == Time.frameCount)
            Debug.Log("GUIProbe second repaint in frame " + Time.frameCount);
        if (lastRepaintFrame < 0)
            Debug.Log("GUIProbe first repaint");
        lastRepaintFrame = Time.frameCount;
        if (sequence != "Layout Repaint ")
            Debug.Log("GUIProbe frame events: " + sequence);
        sequence = "";
        int focus = GUIUtility.keyboardControl;
        if (focus != shownFocus) {
            shownFocus = focus;
            Debug.Log("GUIProbe focus change " + (++focusChanges) + ": " + (focus == firstField ? "first" : focus == secondField ? "second" : focus == 0 ? "none" : "other"));
        }
    }
}
)";

class GUIEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        nlohmann::json& level = TestLevelObjects(game);
        // The probe's own stage: no level changes, no quitting; the test closes the window.
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@gameLoopScript", "@bundleLoaderScript"});
        AddScriptClass(game, m_Folder.Path(), "guiProbeScript", "GUIProbe", kProbeScript);
        for (auto& object : level)
            if (object.value("name", "") == "controller")
                object["fields"]["m_Component"].push_back({114, "@guiProbe"});
        level.push_back({{"name", "guiProbe"},
                         {"class", "MonoBehaviour"},
                         {"fields", {{"m_GameObject", "@controller"}, {"m_Enabled", 1}, {"m_Script", "@guiProbeScript"}}}});
        const std::string path = m_Folder / "GUIProbe.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    int Xdotool(const std::string& arguments)
    {
        return std::system(("DISPLAY=" + m_Display + " xdotool " + arguments + " >>" + (m_Folder / "xdotool.txt") +
                            " 2>&1").c_str());
    }

    std::string ProbeLines()
    {
        std::string lines;
        std::istringstream stream(ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt"));
        for (std::string line; std::getline(stream, line);)
            if (line.rfind("GUIProbe ", 0) == 0)
                lines += line + "\n";
        return lines;
    }

    std::string m_Display;
};
} // namespace

TEST_F(GUIEndToEnd, OnGUISeesClicksKeepsTheMouseMovesTheFocusAndLeavesUnusedKeys)
{
    XvfbDisplay server("1024x768x24");
    ASSERT_TRUE(server.Running());
    m_Display = server.Name();
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(m_Display.c_str()), XCloseDisplay);
    Display* peer = connection.get();
    ASSERT_NE(peer, nullptr);
    const unsigned long window = StartWindowed(peer);
    ASSERT_NE(window, 0u) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(log, "GUIProbe first repaint")) << ReadFile(log);

    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    // GUI coordinates start at the window's top left.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 120 130"), 0);
    ASSERT_EQ(Xdotool("mousedown 1"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe MouseDown at 120,130 button 0")) << ProbeLines();
    // The control that took the mouse keeps it outside its rect until the release.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 300 250"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe drag at 300,250 still hot")) << ProbeLines();
    ASSERT_EQ(Xdotool("mouseup 1"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe MouseUp at 300,250 button 0 released")) << ProbeLines();

    // Tab moves the keyboard between the two keyboard controls, Shift+Tab back.
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 1: none")) << ProbeLines();
    ASSERT_EQ(Xdotool("key Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 2: first")) << ProbeLines();
    ASSERT_EQ(Xdotool("key Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 3: second")) << ProbeLines();
    ASSERT_EQ(Xdotool("key shift+Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 4: first")) << ProbeLines();
    ASSERT_EQ(Xdotool("key x"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe Update popped X")) << ProbeLines();

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");

    const std::string lines = ProbeLines();
    EXPECT_EQ(lines.find("came without a layout"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("second repaint"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Layout MouseDown Layout"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Layout MouseUp Layout"), std::string::npos) << lines;
}
