// The immediate-mode GUI from the desktop to a game's OnGUI: a built game runs
// windowed under the test's own X server, xdotool clicks, drags and types into
// its window, and the game's script logs the events its OnGUI sees, the mouse
// its own control keeps, the keyboard focus Tab moves, and the keys no control
// used that Update takes from the queue.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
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
    std::string Description() override { return ProbeDescription("guiProbe", "GUIProbe", kProbeScript); }

    // The demo with one probe behaviour on its controller, as its own stage: no
    // level changes, no quitting; the test closes the window.
    std::string ProbeDescription(const std::string& name, const std::string& className, const char* source,
                                 bool clearingCamera = false)
    {
        nlohmann::json game = DemoDescription();
        nlohmann::json& level = TestLevelObjects(game);
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@gameLoopScript", "@bundleLoaderScript"});
        AddScriptClass(game, m_Folder.Path(), name + "Script", className, source);
        for (auto& object : level)
            if (object.value("name", "") == "controller")
                object["fields"]["m_Component"].push_back({114, "@" + name});
        level.push_back({{"name", name},
                         {"class", "MonoBehaviour"},
                         {"fields", {{"m_GameObject", "@controller"}, {"m_Enabled", 1}, {"m_Script", "@" + name + "Script"}}}});
        // Without a camera nothing clears the screen, and what the GUI drew stays.
        if (clearingCamera)
        {
            level.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}}));
            level.push_back(TransformJson("eye", {0, 0, -10}, {0, 0, 0, 1}));
            level.push_back({{"name", "eyeCamera"},
                             {"class", "Camera"},
                             {"fields",
                              {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_ClearFlags", 2},
                               {"m_BackGroundColor", {0.2, 0.4, 0.6, 1}}}}});
        }
        const std::string path = m_Folder / (className + ".json");
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(GUIEndToEnd, OnGUISeesClicksKeepsTheMouseMovesTheFocusAndLeavesUnusedKeys)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(log, "GUIProbe first repaint")) << ReadFile(log);

    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    // GUI coordinates start at the window's top left.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 120 130"), 0);
    ASSERT_EQ(Xdotool("mousedown 1"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe MouseDown at 120,130 button 0")) << PlayerLogText("GUIProbe ");
    // The control that took the mouse keeps it outside its rect until the release.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 300 250"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe drag at 300,250 still hot")) << PlayerLogText("GUIProbe ");
    ASSERT_EQ(Xdotool("mouseup 1"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe MouseUp at 300,250 button 0 released")) << PlayerLogText("GUIProbe ");

    // Tab moves the keyboard between the two keyboard controls, Shift+Tab back.
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 1: none")) << PlayerLogText("GUIProbe ");
    ASSERT_EQ(Xdotool("key Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 2: first")) << PlayerLogText("GUIProbe ");
    ASSERT_EQ(Xdotool("key Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 3: second")) << PlayerLogText("GUIProbe ");
    ASSERT_EQ(Xdotool("key shift+Tab"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe focus change 4: first")) << PlayerLogText("GUIProbe ");
    ASSERT_EQ(Xdotool("key x"), 0);
    ASSERT_TRUE(WaitForText(log, "GUIProbe Update popped X")) << PlayerLogText("GUIProbe ");

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");

    const std::string lines = PlayerLogText("GUIProbe ");
    EXPECT_EQ(lines.find("came without a layout"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("second repaint"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Layout MouseDown Layout"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Layout MouseUp Layout"), std::string::npos) << lines;
}

namespace
{
// A label with the frame count and a button drawn in the built-in skin. Each
// time the pointer has stayed on one side of the button for three frames the
// probe says so: what is on the screen then shows that side's look.
const char* const kButtonScript = R"(using ZarvoEngine;
public class ButtonProbe : MonoBehaviour {
    readonly Rect buttonRect = new Rect(100, 100, 160, 40);
    readonly Rect labelRect = new Rect(100, 200, 200, 30);
    int stateFrame = -1;
    bool over, told, skinTold;

    void Update() {
        if (stateFrame >= 0 && !told && Time.frameCount >= stateFrame + 3) {
            told = true;
            Debug.Log("ButtonProbe steady " + (over ? "over" : "away"));
        }
    }

    void OnGUI() {
        GUI.Label(labelRect, "Frame " + Time.frameCount);
        if (GUI.Button(buttonRect, "Press"))
            Debug.Log("ButtonProbe clicked");
        Event e = Event.current;
        if (e.type != EventType.Repaint)
            return;
        GUI.skin.textField.DrawWithTextSelection(new Rect(100, 300, 200, 24), new GUIContent("selected text"), 0, 2, 9);
        if (!skinTold) {
            skinTold = true;
            Texture background = GUI.skin.button.normal.background;
            Debug.Log("ButtonProbe button background " + (background == null ? "none" : background.name));
        }
        bool nowOver = buttonRect.Contains(e.mousePosition);
        if (stateFrame < 0 || nowOver != over) {
            over = nowOver;
            stateFrame = Time.frameCount;
            told = false;
        }
    }
}
)";

class GUIControlsEndToEnd : public GUIEndToEnd
{
protected:
    std::string Description() override { return ProbeDescription("buttonProbe", "ButtonProbe", kButtonScript); }

    // The window's pixels as the person at the display sees them, rows from the top.
    static bool CaptureWindow(Display* peer, unsigned long window, RenderedImage& out)
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(peer, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(peer, window, DefaultRootWindow(peer), 0, 0, &x, &y, &child);
        XImage* image = XGetImage(peer, DefaultRootWindow(peer), x, y, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        out.width = attributes.width;
        out.height = attributes.height;
        out.rgb.resize(size_t(out.width * out.height) * 3);
        for (int row = 0; row < out.height; ++row)
            for (int column = 0; column < out.width; ++column)
            {
                const unsigned long pixel = XGetPixel(image, column, row);
                unsigned char* target = &out.rgb[size_t(row * out.width + column) * 3];
                target[0] = pixel >> 16 & 0xFF;
                target[1] = pixel >> 8 & 0xFF;
                target[2] = pixel & 0xFF;
            }
        XDestroyImage(image);
        return true;
    }

    static std::string Pixel(const RenderedImage& image, int x, int y)
    {
        const unsigned char* p = image.At(x, y);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }

    // Grey pixels as light as the skin's label text in the rect.
    static int TextPixels(const RenderedImage& image, int left, int top, int width, int height)
    {
        int count = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
            {
                const unsigned char* p = image.At(x, y);
                const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
                count += low > 150 && high - low < 16;
            }
        return count;
    }

    int Count(const std::string& text)
    {
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
};
} // namespace

TEST_F(GUIControlsEndToEnd, AButtonInTheBuiltinSkinShowsItsHoverAndTakesEachClickOnIt)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 500 400"), 0);
    ASSERT_TRUE(WaitForText(log, "ButtonProbe button background button\n")) << ReadFile(log);
    ASSERT_TRUE(WaitForText(log, "ButtonProbe steady away")) << ReadFile(log);

    // The button's image (a flat grey inside a darker edge) fills its rect, the label's text shows.
    RenderedImage away;
    ASSERT_TRUE(CaptureWindow(peer, window, away));
    const unsigned char* fill = away.At(103, 120);
    EXPECT_NEAR(fill[0], 96, 6) << Pixel(away, 103, 120);
    EXPECT_NEAR(away.At(100, 120)[0], 40, 6) << Pixel(away, 100, 120);
    EXPECT_NEAR(away.At(100 + 80, 103)[0], 96, 6) << Pixel(away, 180, 103);
    EXPECT_GT(TextPixels(away, 100, 200, 200, 30), 20);
    EXPECT_EQ(TextPixels(away, 100, 260, 200, 30), 0);
    // The text field's selection in the skin's selection colour.
    int selected = 0;
    for (int y = 300; y < 324; ++y)
        for (int x = 100; x < 300; ++x)
        {
            const unsigned char* p = away.At(x, y);
            selected += std::abs(p[0] - 61) < 12 && std::abs(p[1] - 122) < 12 && std::abs(p[2] - 230) < 12;
        }
    EXPECT_GT(selected, 20);

    // The pointer over it lightens it.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 180 120"), 0);
    ASSERT_TRUE(WaitForText(log, "ButtonProbe steady over")) << ReadFile(log);
    RenderedImage over;
    ASSERT_TRUE(CaptureWindow(peer, window, over));
    EXPECT_NEAR(over.At(103, 120)[0], 124, 6) << Pixel(over, 103, 120);

    // A click beside it is nothing; each one on it is one click.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 300 120 click 1"), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 180 120 click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "ButtonProbe clicked")) << ReadFile(log);
    ASSERT_EQ(Xdotool("click 1"), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    while (Count("ButtonProbe clicked") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    EXPECT_EQ(Count("ButtonProbe clicked"), 2) << ReadFile(log);
    EXPECT_EQ(Count("GUIContent is null"), 0);
    EXPECT_EQ(Count("built-in GUI skin is missing"), 0);
}

namespace
{
// The demo itself in a window: its overlay's button at the bottom left.
class DemoOverlayEndToEnd : public GUIEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("name", "") == "player")
                    object["fields"]["defaultIsFullScreen"] = false;
        const std::string path = m_Folder / "demo.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(DemoOverlayEndToEnd, AClickOnTheDemosButtonIsLogged)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    // The button lies 40 to 10 above the bottom of the 640 x 480 window, from 10 to 120 across.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 60 455 click 1"), 0);
    EXPECT_TRUE(WaitForText(log, "DemoOverlay button clicked (1)")) << ReadFile(log);
    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}

namespace
{
// Asks for the camera at once and says what the answer was; its own button
// under the dialog says when a click reaches it.
const char* const kAuthorizationScript = R"(using ZarvoEngine;
using System.Collections;
public class AuthorizationProbe : MonoBehaviour {
    IEnumerator Start() {
        Debug.Log("AuthorizationProbe asking");
        yield return Application.RequestUserAuthorization(UserAuthorization.WebCam);
        Debug.Log("AuthorizationProbe answered " + Application.HasUserAuthorization(UserAuthorization.WebCam));
    }

    void OnGUI() {
        if (GUI.Button(new Rect(10, 10, 100, 30), "Game"))
            Debug.Log("AuthorizationProbe game button clicked");
    }
}
)";

class AuthorizationDialogEndToEnd : public GUIControlsEndToEnd
{
protected:
    std::string Description() override
    {
        return ProbeDescription("authorizationProbe", "AuthorizationProbe", kAuthorizationScript);
    }
};
} // namespace

TEST_F(AuthorizationDialogEndToEnd, TheDialogTakesEveryEventUntilItsYesGrantsTheCamera)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    const std::string id = std::to_string(window);
    ASSERT_TRUE(WaitForText(log, "AuthorizationProbe asking")) << ReadFile(log);

    // The 360 x 130 dialog sits in the middle of the 640 x 480 window, its Yes
    // button (80 x 30) at (316, 263): wait until its skin's image shows there.
    RenderedImage shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline)
    {
        drawn = CaptureWindow(peer, window, shown) && std::abs(shown.At(320, 278)[0] - 96) <= 6 &&
                std::abs(shown.At(316, 278)[0] - 40) <= 6;
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(drawn) << ReadFile(log);
    // The game's own button is not drawn while the dialog is open.
    EXPECT_NE(shown.At(13, 25)[0], 96) << Pixel(shown, 13, 25);

    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    // A click on the game's button while the dialog waits reaches nothing; Yes answers.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 50 25 click 1"), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 356 278 click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "AuthorizationProbe answered True")) << ReadFile(log);
    EXPECT_EQ(Count("AuthorizationProbe game button clicked"), 0);

    // Answered, the dialog is gone and the game's GUI has its clicks again.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 50 25 click 1"), 0);
    EXPECT_TRUE(WaitForText(log, "AuthorizationProbe game button clicked")) << ReadFile(log);

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}

namespace
{
// A window with a title bar to drag by; the probe logs where the window is
// each time that changes.
const char* const kWindowScript = R"(using ZarvoEngine;
public class WindowProbe : MonoBehaviour {
    Rect windowRect = new Rect(100, 100, 200, 120);
    Rect logged = new Rect(-1, -1, 0, 0);

    void OnGUI() {
        windowRect = GUI.Window(3, windowRect, Contents, "Probe");
        if (Event.current.type == EventType.Repaint && windowRect != logged) {
            logged = windowRect;
            Debug.Log("WindowProbe at " + windowRect.x + "," + windowRect.y + " " + windowRect.width + "x" + windowRect.height);
        }
    }

    void Contents(int id) {
        GUI.Label(new Rect(10, 40, 180, 30), "Window " + id);
        GUI.DragWindow(new Rect(0, 0, 10000, 20));
    }
}
)";

class WindowEndToEnd : public GUIControlsEndToEnd
{
protected:
    std::string Description() override
    {
        return ProbeDescription("windowProbe", "WindowProbe", kWindowScript, true);
    }
};
} // namespace

TEST_F(WindowEndToEnd, DraggingTheTitleMovesTheWindowByTheMousesWay)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    const std::string id = std::to_string(window);
    ASSERT_TRUE(WaitForText(log, "WindowProbe at 100,100 200x120")) << ReadFile(log);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");

    // Grab the title bar, move by (120, 80) in two steps, let go.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 150 110 mousedown 1"), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 200 150"), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 270 190 mouseup 1"), 0);
    ASSERT_TRUE(WaitForText(log, "WindowProbe at 220,180 200x120")) << ReadFile(log);

    // The window's dark edge is drawn at its new place, not at the old one.
    RenderedImage shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline)
    {
        drawn = CaptureWindow(peer, window, shown) && shown.At(220, 240)[0] <= 20 && shown.At(221, 240)[0] > 40 &&
                shown.At(221, 240)[0] < 70;
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drawn) << Pixel(shown, 220, 240) << " " << Pixel(shown, 221, 240);
    // Where it was, the camera's clear colour shows again, as where no window ever was.
    EXPECT_EQ(Pixel(shown, 101, 150), Pixel(shown, 600, 450));
    EXPECT_NEAR(shown.At(600, 450)[2], 153, 6) << Pixel(shown, 600, 450);

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}

namespace
{
// A camera with a GUI layer over a text showing the frame count and an orange
// texture; a click logs what the layer finds under the mouse.
const char* const kElementScript = R"(using ZarvoEngine;
public class ElementProbe : MonoBehaviour {
    GUIText label;
    GUILayer layer;

    void Start() {
        label = GameObject.Find("label").GetComponent<GUIText>();
        layer = GameObject.Find("eye").GetComponent<GUILayer>();
        Texture2D white = new Texture2D(4, 4);
        Color[] pixels = new Color[16];
        for (int i = 0; i < pixels.Length; ++i)
            pixels[i] = Color.white;
        white.SetPixels(pixels);
        white.Apply();
        GUITexture badge = GameObject.Find("badge").GetComponent<GUITexture>();
        badge.texture = white;
        badge.color = new Color(1f, 0.5f, 0f, 1f);
        badge.pixelInset = new Rect(-32, -32, 64, 64);
        Debug.Log("ElementProbe ready");
    }

    void Update() {
        label.text = "Frame " + Time.frameCount;
        if (Input.GetMouseButtonDown(0)) {
            GUIElement hit = layer.HitTest(Input.mousePosition);
            Debug.Log("ElementProbe hit " + (hit == null ? "nothing" : hit.name) + " at " + Input.mousePosition.x + "," + Input.mousePosition.y);
        }
    }
}
)";

class GUIElementsEndToEnd : public GUIControlsEndToEnd
{
protected:
    std::string Description() override
    {
        const std::string path = ProbeDescription("elementProbe", "ElementProbe", kElementScript, true);
        nlohmann::json game = nlohmann::json::parse(ReadFile(path));
        // The level as ProbeDescription left it (asking TestLevelObjects again would strip its camera).
        nlohmann::json* found = nullptr;
        for (auto& file : game["files"])
            if (file.value("path", "") == "mainData")
                found = &file["objects"];
        nlohmann::json& level = *found;
        for (auto& object : level)
            if (object.value("name", "") == "eye")
                object["fields"]["m_Component"].push_back({92, "@eyeLayer"});
        level.push_back({{"name", "eyeLayer"}, {"class", "GUILayer"}, {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}}}});
        level.push_back(GameObjectJson("label", {{4, "@labelTransform"}, {132, "@labelText"}}));
        level.push_back(TransformJson("label", {0.5, 0.75, 0}));
        level.push_back({{"name", "labelText"},
                         {"class", "GUIText"},
                         {"fields", {{"m_GameObject", "@label"}, {"m_Enabled", 1}, {"m_Text", "Frame"}}}});
        level.push_back(GameObjectJson("badge", {{4, "@badgeTransform"}, {131, "@badgeTexture"}}));
        level.push_back(TransformJson("badge", {0.25, 0.25, 1}, {0, 0, 0, 1}, {0, 0, 0}));
        level.push_back({{"name", "badgeTexture"},
                         {"class", "GUITexture"},
                         {"fields", {{"m_GameObject", "@badge"}, {"m_Enabled", 1}}}});
        WriteTextFile(path, game.dump());
        return path;
    }

    // Pixels of the text's white in the rect (the camera clears to blue-grey).
    static int WhitePixels(const RenderedImage& image, int left, int top, int width, int height)
    {
        int count = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
            {
                const unsigned char* p = image.At(x, y);
                count += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return count;
    }
};
} // namespace

TEST_F(GUIElementsEndToEnd, TheLayerDrawsTheTextAndTextureAndAClickFindsTheTexture)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    const std::string id = std::to_string(window);
    ASSERT_TRUE(WaitForText(log, "ElementProbe ready")) << ReadFile(log);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");

    // The texture covers 64 x 64 pixels around (160, 120) from the bottom left:
    // (160, 360) from the window's top left. The text starts at (320, 120).
    RenderedImage shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline)
    {
        drawn = CaptureWindow(peer, window, shown) && Pixel(shown, 160, 360) == "255,128,0" &&
                Pixel(shown, 129, 329) == "255,128,0" && WhitePixels(shown, 320, 120, 100, 24) > 20;
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(drawn) << Pixel(shown, 160, 360) << " " << Pixel(shown, 129, 329) << " "
                       << WhitePixels(shown, 320, 120, 100, 24) << "\n" << ReadFile(log);
    // Outside the texture and left of the text: the camera's clear colour.
    EXPECT_EQ(Pixel(shown, 126, 360), Pixel(shown, 600, 450));
    EXPECT_EQ(WhitePixels(shown, 200, 120, 100, 24), 0);

    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 150 350 click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "ElementProbe hit badge at 150,129")) << ReadFile(log);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 500 100 click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "ElementProbe hit nothing at 500,379")) << ReadFile(log);

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}

namespace
{
// Automatic layout in a game's OnGUI: two fixed-width buttons side by side, a
// scroll view of ten buttons and a slider in an area, and a window sized to
// its contents (a button, a label and a text field).
// Each control's screen rect is logged whenever it changes, so the test clicks
// where the layout put it; the scroll position is logged the same way.
const char* const kLayoutScript = R"(using ZarvoEngine;
using System.Collections.Generic;
public class LayoutProbe : MonoBehaviour {
    Vector2 scroll;
    float slider;
    string field = "";
    Rect windowRect = new Rect(360, 40, 120, 50);
    readonly Dictionary<string, string> logged = new Dictionary<string, string>();

    void Tell(string name) {
        if (Event.current.type != EventType.Repaint)
            return;
        Rect r = GUILayoutUtility.GetLastRect();
        Vector2 p = GUIUtility.GUIToScreenPoint(new Vector2(r.x, r.y));
        string text = p.x + "," + p.y + " size " + r.width + "," + r.height;
        string before;
        if (logged.TryGetValue(name, out before) && before == text)
            return;
        logged[name] = text;
        Debug.Log("LayoutProbe " + name + " at " + text);
    }

    void OnGUI() {
        GUILayout.BeginArea(new Rect(20, 20, 300, 400));
        GUILayout.BeginHorizontal();
        if (GUILayout.Button("Left", GUILayout.Width(100)))
            Debug.Log("LayoutProbe clicked Left");
        Tell("Left");
        if (GUILayout.Button("Right", GUILayout.Width(100)))
            Debug.Log("LayoutProbe clicked Right");
        Tell("Right");
        GUILayout.EndHorizontal();
        Vector2 now = GUILayout.BeginScrollView(scroll, GUILayout.Height(150));
        for (int i = 0; i < 10; ++i) {
            if (GUILayout.Button("Item " + i, GUILayout.Height(30)))
                Debug.Log("LayoutProbe clicked Item " + i);
            Tell("Item " + i);
        }
        GUILayout.EndScrollView();
        Tell("View");
        float value = GUILayout.HorizontalSlider(slider, 0, 100);
        Tell("Slider");
        if (value != slider) {
            slider = value;
            Debug.Log("LayoutProbe slider " + Mathf.Round(slider));
        }
        GUILayout.EndArea();
        if (now != scroll) {
            scroll = now;
            Debug.Log("LayoutProbe scroll " + scroll.y);
        }
        Rect before = windowRect;
        windowRect = GUILayout.Window(1, windowRect, Contents, "Tools");
        if (windowRect != before)
            Debug.Log("LayoutProbe window " + windowRect.x + "," + windowRect.y + " size " + windowRect.width + "," + windowRect.height);
    }

    void Contents(int id) {
        if (GUILayout.Button("Window button"))
            Debug.Log("LayoutProbe clicked Window button");
        Tell("Window button");
        GUILayout.Label("Inside the window");
        string edited = GUILayout.TextField(field);
        Tell("Field");
        if (edited != field) {
            field = edited;
            Debug.Log("LayoutProbe field [" + field + "]");
        }
        GUI.DragWindow();
    }
}
)";

class GUILayoutEndToEnd : public GUIControlsEndToEnd
{
protected:
    std::string Description() override { return ProbeDescription("layoutProbe", "LayoutProbe", kLayoutScript, true); }

    struct Placed
    {
        float x = 0, y = 0, width = 0, height = 0;
        int CentreX() const { return int(x + width / 2); }
        int CentreY() const { return int(y + height / 2); }
    };

    // The newest rect the probe logged for the name, once there is one.
    bool WaitForRect(const std::string& name, Placed& placed)
    {
        const std::string key = "LayoutProbe " + name + " at ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const std::string lines = PlayerLogText(key);
            const size_t at = lines.rfind(key);
            if (at != std::string::npos &&
                std::sscanf(lines.c_str() + at + key.size(), "%f,%f size %f,%f", &placed.x, &placed.y, &placed.width,
                            &placed.height) == 4)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};
} // namespace

TEST_F(GUILayoutEndToEnd, GroupsAScrollViewAndAFittedWindowLayOutAndTakeClicks)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt", id = std::to_string(own.window);

    // Side by side with the button style's margin of 4 around each, inside the area at (20, 20).
    Placed left, right, view, item0, item1, windowButton;
    ASSERT_TRUE(WaitForRect("Left", left)) << ReadFile(log);
    ASSERT_TRUE(WaitForRect("Right", right));
    EXPECT_EQ(left.x, 24.0f);
    EXPECT_EQ(left.y, 24.0f);
    EXPECT_EQ(left.width, 100.0f);
    EXPECT_EQ(right.x, 128.0f);
    EXPECT_EQ(right.y, left.y);
    EXPECT_GT(left.height, 10.0f);
    // The view spans the area under the row; its buttons stretch across it
    // less the vertical bar (15) and their margins, 34 apart.
    ASSERT_TRUE(WaitForRect("View", view));
    ASSERT_TRUE(WaitForRect("Item 0", item0));
    ASSERT_TRUE(WaitForRect("Item 1", item1));
    EXPECT_EQ(view.x, 20.0f);
    EXPECT_EQ(view.y, left.y + left.height + 4);
    EXPECT_EQ(view.width, 300.0f);
    EXPECT_EQ(view.height, 150.0f);
    EXPECT_EQ(item0.x, 24.0f);
    EXPECT_EQ(item0.y, view.y + 4);
    EXPECT_EQ(item0.width, 300.0f - 15 - 8);
    EXPECT_EQ(item1.y, item0.y + 34);
    // The window grew from 120 x 50 to hold its button and label below its 20-pixel title.
    ASSERT_TRUE(WaitForRect("Window button", windowButton));
    EXPECT_EQ(windowButton.x, 360.0f + 8 + 4);
    EXPECT_EQ(windowButton.y, 40.0f + 20 + 4);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe window 360,40 size ")) << PlayerLogText("LayoutProbe ");

    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 600 450"), 0);
    // Once the camera's clear colour shows the frame is on the screen.
    RenderedImage shown;
    const auto drawnDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    while ((!CaptureWindow(own.peer, own.window, shown) || std::abs(shown.At(600, 450)[2] - 153) > 6) &&
           std::chrono::steady_clock::now() < drawnDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The buttons' flat grey, the bar's track right of the items, the clear colour beside the area.
    EXPECT_NEAR(shown.At(int(left.x) + 3, left.CentreY())[0], 96, 6) << Pixel(shown, int(left.x) + 3, left.CentreY());
    EXPECT_NEAR(shown.At(int(item0.x) + 3, item0.CentreY())[0], 96, 6);
    EXPECT_NE(Pixel(shown, 312, int(view.y) + 20), Pixel(shown, 600, 450));
    EXPECT_NE(Pixel(shown, windowButton.CentreX(), int(windowButton.y + windowButton.height) + 2), Pixel(shown, 600, 450));
    EXPECT_NEAR(shown.At(600, 450)[2], 153, 6) << Pixel(shown, 600, 450);

    const auto click = [&](const Placed& at) {
        return Xdotool("mousemove --window " + id + " --sync " + std::to_string(at.CentreX()) + " " +
                       std::to_string(at.CentreY()) + " click 1");
    };
    ASSERT_EQ(click(right), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe clicked Right")) << PlayerLogText("LayoutProbe ");
    ASSERT_EQ(click(item1), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe clicked Item 1")) << PlayerLogText("LayoutProbe ");
    ASSERT_EQ(click(windowButton), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe clicked Window button")) << PlayerLogText("LayoutProbe ");

    // Typing into the window's field after a click on it; a backspace takes the last character back.
    Placed field;
    ASSERT_TRUE(WaitForRect("Field", field));
    ASSERT_EQ(click(field), 0);
    ASSERT_EQ(Xdotool("type --delay 30 abc"), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe field [abc]")) << PlayerLogText("LayoutProbe ");
    ASSERT_EQ(Xdotool("key BackSpace type d"), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe field [abd]")) << PlayerLogText("LayoutProbe ");

    // The slider spans the area under the view (its style has no margins); its
    // thumb (10 wide) follows a drag past the end, and a click puts its middle there.
    Placed slider;
    ASSERT_TRUE(WaitForRect("Slider", slider));
    EXPECT_EQ(slider.x, 20.0f);
    EXPECT_EQ(slider.y, view.y + view.height);
    EXPECT_EQ(slider.width, 300.0f);
    EXPECT_EQ(slider.height, 12.0f);
    const std::string sliderY = std::to_string(slider.CentreY());
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 25 " + sliderY + " mousedown 1"), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 200 " + sliderY), 0);
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 400 " + sliderY + " mouseup 1"), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe slider 100\n")) << PlayerLogText("LayoutProbe ");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 170 " + sliderY + " click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe slider 50\n")) << PlayerLogText("LayoutProbe ");

    // The wheel over the view scrolls it to the end of its 344 pixels of content; the last item comes into view and takes a click.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync " + std::to_string(item1.CentreX()) + " " +
                      std::to_string(item1.CentreY())),
              0);
    const std::string end = "LayoutProbe scroll " + std::to_string(344 - 150) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    while (PlayerLogText("LayoutProbe scroll ").find(end) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(Xdotool("click 5"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(PlayerLogText("LayoutProbe scroll ").find(end), std::string::npos) << PlayerLogText("LayoutProbe ");
    Placed item9;
    const auto shownDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPlayerRunLimitSeconds);
    while ((!WaitForRect("Item 9", item9) || item9.y + item9.height > view.y + view.height) &&
           std::chrono::steady_clock::now() < shownDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(item9.y, item0.y + 9 * 34 - (344 - 150));
    ASSERT_EQ(click(item9), 0);
    ASSERT_TRUE(WaitForText(log, "LayoutProbe clicked Item 9")) << PlayerLogText("LayoutProbe ");

    RequestWindowClose(own.peer, own.window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    const std::string lines = PlayerLogText("LayoutProbe clicked");
    EXPECT_EQ(lines, "LayoutProbe clicked Right\nLayoutProbe clicked Item 1\nLayoutProbe clicked Window button\n"
                     "LayoutProbe clicked Item 9\n");
    EXPECT_EQ(Count("GUILayout:"), 0) << ReadFile(log);
    EXPECT_EQ(Count("Exception"), 0) << ReadFile(log);
}

namespace
{
// A text field in the built-in skin. The probe logs the field's text as it
// changes, the input method's composition and where the field put its cursor
// for the candidates, and where the field's second word starts.
const char* const kTextScript = R"(using ZarvoEngine;
public class TextProbe : MonoBehaviour {
    readonly Rect fieldRect = new Rect(40, 40, 400, 30);
    readonly Rect areaRect = new Rect(40, 100, 300, 120);
    string field = "";
    string area = "xxxx\nxxxx\nxxxx";
    string toldComposition = "", toldWord = "";
    Vector2 toldCursor = new Vector2(-1, -1);

    void OnGUI() {
        string edited = GUI.TextField(fieldRect, field);
        if (edited != field) {
            field = edited;
            Debug.Log("TextProbe field [" + field + "]");
        }
        string areaEdited = GUI.TextArea(areaRect, area);
        if (areaEdited != area) {
            area = areaEdited;
            Debug.Log("TextProbe area [" + area.Replace("\n", "/") + "]");
        }
        if (Event.current.type != EventType.Repaint)
            return;
        GUIStyle style = GUI.skin.textField;
        int second = field.IndexOf(' ') + 1;
        Vector2 word = GUIUtility.GUIToScreenPoint(style.GetCursorPixelPosition(fieldRect, new GUIContent(field), second));
        string wordText = word.x + "," + (word.y + style.lineHeight / 2) + " for [" + field + "]";
        if (wordText != toldWord) {
            toldWord = wordText;
            Debug.Log("TextProbe second word at " + wordText);
        }
        string composition = Input.compositionString;
        Vector2 cursor = Input.compositionCursorPos;
        if (composition != toldComposition || cursor != toldCursor) {
            toldComposition = composition;
            toldCursor = cursor;
            Debug.Log("TextProbe composing [" + composition + "] cursor " + cursor.x + "," + cursor.y);
        }
    }
}
)";

class TextFieldEndToEnd : public GUIControlsEndToEnd
{
protected:
    const char* Executable() override { return ZARVO_IME_PLAYER_HOST; }
    std::string Description() override { return ProbeDescription("textProbe", "TextProbe", kTextScript, true); }
    void SetUp() override
    {
        GUIControlsEndToEnd::SetUp();
        // The player's input method reads what the test appends here.
        m_Commands = m_Folder / "ime.txt";
        WriteTextFile(m_Commands, "");
        setenv("ZARVO_TEST_IME_COMMANDS", m_Commands.c_str(), 1);
        // A minute to double-click in: the clicks' pace is xdotool's, a safety net only.
        std::filesystem::create_directories(m_Folder / "config/gtk-3.0");
        WriteTextFile(m_Folder / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-double-click-time = 60000\n");
    }
    void InputMethod(const std::string& line)
    {
        std::ofstream(m_Commands, std::ios::app | std::ios::binary) << line << "\n";
    }
    // The cursor position logged with the composition, once it is logged.
    bool WaitForComposition(const std::string& composition, float& x, float& y)
    {
        const std::string key = "TextProbe composing [" + composition + "] cursor ";
        const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
        if (!WaitForText(log, key))
            return false;
        const std::string lines = PlayerLogText(key);
        return std::sscanf(lines.c_str() + lines.rfind(key) + key.size(), "%f,%f", &x, &y) == 2;
    }
    std::string m_Commands;
};
} // namespace

TEST_F(TextFieldEndToEnd, WordKeysDoubleClicksAndAnInputMethodsCompositionEditTheFieldAndLinesMoveInAnArea)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt", id = std::to_string(own.window);
    ASSERT_TRUE(WaitForText(log, "TextProbe second word at ")) << ReadFile(log);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 240 55 click 1"), 0);
    ASSERT_EQ(Xdotool("type --delay 30 'one two three'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one two three]")) << PlayerLogText("TextProbe ");

    // Control+Left goes to the start of the word; the typed bar shows where the cursor is.
    ASSERT_EQ(Xdotool("key ctrl+Left type '|'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one two |three]")) << PlayerLogText("TextProbe ");
    // With Shift the word and its space are selected, and what is typed replaces them.
    ASSERT_EQ(Xdotool("key BackSpace ctrl+shift+Left type X"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one Xthree]")) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("key ctrl+Right ctrl+BackSpace"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one ]")) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("type --delay 30 'again end'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one again end]")) << PlayerLogText("TextProbe ");

    // A double click on the first letters of "again" selects that word.
    const std::string key = "TextProbe second word at ";
    ASSERT_TRUE(WaitForText(log, " for [one again end]"));
    float wordX = 0, wordY = 0;
    {
        const std::string lines = PlayerLogText(key);
        const size_t at = lines.rfind(" for [one again end]");
        const size_t start = lines.rfind(key, at) + key.size();
        ASSERT_EQ(std::sscanf(lines.c_str() + start, "%f,%f", &wordX, &wordY), 2) << lines;
    }
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync " + std::to_string(int(wordX) + 6) + " " +
                      std::to_string(int(wordY)) + " click --repeat 2 --delay 40 1"),
              0);
    ASSERT_EQ(Xdotool("type Z"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one Z end]")) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("key End"), 0);

    // The input method's composition shows at the cursor, which it follows as it grows; the committed text is typed.
    float firstX = 0, firstY = 0, secondX = 0, secondY = 0;
    // (Latin letters, as an input method shows what is typed before converting it: the built-in font has no kana.)
    InputMethod("compose ka");
    ASSERT_TRUE(WaitForComposition("ka", firstX, firstY)) << PlayerLogText("TextProbe ");
    InputMethod("compose kana");
    ASSERT_TRUE(WaitForComposition("kana", secondX, secondY)) << PlayerLogText("TextProbe ");
    EXPECT_GT(firstX, 40.0f);
    EXPECT_GT(secondX, firstX) << PlayerLogText("TextProbe ");
    EXPECT_EQ(secondY, firstY);
    EXPECT_GE(firstY, 40.0f);
    EXPECT_LT(firstY, 70.0f);
    InputMethod("commit \u4EEE\u540D");
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one Z end\u4EEE\u540D]")) << PlayerLogText("TextProbe ");
    ASSERT_TRUE(WaitForText(log, "TextProbe composing [] cursor ")) << PlayerLogText("TextProbe ");

    // What is no text: a lone half of a pair in the composition and in a commit, an empty commit.
    float ignored = 0;
    InputMethod("units D800 0041");
    ASSERT_TRUE(WaitForComposition("A", ignored, ignored)) << PlayerLogText("TextProbe ");
    InputMethod("commitunits DC00");
    InputMethod("commit ");
    // A character outside the basic plane arrives as two halves and lands whole.
    InputMethod("commit \U0001F642ok");
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one Z end\u4EEE\u540D\U0001F642ok]")) << PlayerLogText("TextProbe ");

    // A click while composing commits the composition first.
    InputMethod("compose \u306D");
    ASSERT_TRUE(WaitForComposition("\u306D", ignored, ignored)) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 60 55 click 1"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe field [one Z end\u4EEE\u540D\U0001F642ok\u306D]")) << PlayerLogText("TextProbe ");

    // In an area Up and Down go a line up and down, Home and End keep to the line, Control+End goes to the text's end.
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 190 160 click 1"), 0);
    ASSERT_EQ(Xdotool("key ctrl+End Up type '|'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe area [xxxx/xxxx|/xxxx]")) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("key BackSpace Up Home type '>'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe area [>xxxx/xxxx/xxxx]")) << PlayerLogText("TextProbe ");
    ASSERT_EQ(Xdotool("key Down Down End type '<'"), 0);
    ASSERT_TRUE(WaitForText(log, "TextProbe area [>xxxx/xxxx/xxxx<]")) << PlayerLogText("TextProbe ");

    RequestWindowClose(own.peer, own.window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    const std::string fields = PlayerLogText("TextProbe field [");
    // Nothing but whole characters ever reached the field.
    EXPECT_EQ(fields.find("\xED\xA0"), std::string::npos) << fields;
    EXPECT_EQ(fields.find("\xED\xB0"), std::string::npos) << fields;
    EXPECT_EQ(Count("Exception"), 0) << ReadFile(log);
}
