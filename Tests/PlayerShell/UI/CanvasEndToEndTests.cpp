// The UI canvas in the real player, windowed under the test's own X server: a
// built game's script makes an overlay canvas with a panel anchored to each
// corner and lays a text into one of them with TextGenerator. It logs the
// text's lines and first caret positions, on each click which panel contains
// the mouse, and the panels' rectangles whenever the window's size changes.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <memory>
#include <sstream>
#include <string>

namespace
{
// Checks that panels keep to the window's corners and that a click is matched to the right panel,
// by running a C# script inside the player and steering it from outside. The fixture writes the
// game that holds the script; the test then sends X input with xdotool and reads what the script
// logged. Mouse moves and clicks each wait for their log line before the next input goes out. In
// the script, Update stores the mouse position before it handles a click, so the click is tested
// against the current point, and the remembered size starts at 0, so the first frame logs the
// rectangles.
const char* const kCanvasProbeScript = R"(using System.Collections.Generic;
using ZarvoEngine;
public class CanvasProbe : MonoBehaviour
{
    static readonly string[] names = { "lowerLeft", "lowerRight", "upperLeft", "upperRight" };
    readonly RectTransform[] panels = new RectTransform[4];
    int width, height;
    Vector3 mouse;

    void Start()
    {
        GameObject canvasObject = new GameObject("canvas");
        canvasObject.AddComponent<RectTransform>();
        Canvas canvas = canvasObject.AddComponent<Canvas>();
        canvas.renderMode = RenderMode.ScreenSpaceOverlay;
        for (int i = 0; i < 4; i++)
        {
            GameObject panel = new GameObject(names[i]);
            RectTransform rect = panel.AddComponent<RectTransform>();
            rect.SetParent(canvasObject.transform, false);
            Vector2 corner = new Vector2(i % 2, i / 2);
            rect.anchorMin = corner;
            rect.anchorMax = corner;
            rect.pivot = corner;
            rect.anchoredPosition = Vector2.zero;
            rect.sizeDelta = new Vector2(200f, 100f);
            panels[i] = rect;
        }

        TextGenerator generator = new TextGenerator();
        TextGenerationSettings settings = new TextGenerationSettings();
        settings.font = Resources.GetBuiltinResource<Font>("Arial.ttf");
        settings.color = Color.white;
        settings.fontSize = 16;
        settings.lineSpacing = 1f;
        settings.richText = true;
        settings.textAnchor = TextAnchor.UpperLeft;
        settings.generationExtents = panels[2].rect.size;
        settings.pivot = panels[2].pivot;
        bool populated = generator.Populate("Canvas text wraps inside the upper left panel", settings);
        IList<UILineInfo> lines = generator.lines;
        IList<UICharInfo> characters = generator.characters;
        string starts = "";
        foreach (UILineInfo line in lines)
            starts += " " + line.startCharIdx;
        Debug.Log("CanvasProbe text " + populated + " lines " + lines.Count + " starts" + starts + " first " +
                  characters[0].cursorPos.x + "," + characters[0].cursorPos.y + " second " +
                  characters[1].cursorPos.x + "," + characters[1].cursorPos.y + " vertices " + generator.vertexCount);
    }

    void Update()
    {
        if (Screen.width != width || Screen.height != height)
        {
            width = Screen.width;
            height = Screen.height;
            Vector3[] corners = new Vector3[4];
            string rects = "";
            for (int i = 0; i < 4; i++)
            {
                panels[i].GetWorldCorners(corners);
                rects += " " + names[i] + " " + corners[0].x + "," + corners[0].y + "," + corners[2].x + "," + corners[2].y;
            }
            Debug.Log("CanvasProbe screen " + width + "x" + height + rects);
        }
        if (Input.mousePosition != mouse)
        {
            mouse = Input.mousePosition;
            Debug.Log("CanvasProbe mouse " + mouse.x + "," + mouse.y);
        }
        if (Input.GetMouseButtonDown(0))
        {
            string found = "none";
            for (int i = 0; i < 4; i++)
                if (RectTransformUtility.RectangleContainsScreenPoint(panels[i], mouse))
                    found = names[i];
            Debug.Log("CanvasProbe click " + mouse.x + "," + mouse.y + " in " + found);
        }
    }
}
)";

// Turns the demo into a game with a camera and the probe. The canvas and its panels come from the
// script's Start, so none are described here.
class CanvasEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // The demo's game loop script changes levels and quits by itself, which would take away
        // the probe's level while the test is still clicking.
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@gameLoopScript", "@bundleLoaderScript"});
        // The class name must be the one declared in the script text, and "probeScript" is what
        // the behaviour below refers to as "@probeScript".
        AddScriptClass(game, m_Folder.Path(), "probeScript", "CanvasProbe", kCanvasProbeScript);
        nlohmann::json& level = TestLevelObjects(game);
        // Components are listed as a class number and a reference: 4 for the transform, 20 for the
        // camera, 114 for the behaviour. The camera and the behaviour point back to "@eye" through
        // m_GameObject.
        level.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {114, "@eyeProbe"}}));
        level.push_back(TransformJson("eye", {0, 0, -10}));
        level.push_back({{"name", "eyeCamera"},
                         {"class", "Camera"},
                         {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_ClearFlags", 2}}}});
        level.push_back({{"name", "eyeProbe"},
                         {"class", "MonoBehaviour"},
                         {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_Script", "@probeScript"}}}});
        const std::string path = m_Folder / "canvas.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(CanvasEndToEnd, PanelsFollowTheWindowAndClicksFindThePanelUnderTheMouse)
{
    OwnDisplay own;
    // A fatal assertion in a helper leaves only the helper; the macro ends the test as well,
    // before a window that never opened is used.
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    Display* peer = own.peer;
    const unsigned long window = own.window;
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";

    // The text wraps in its 200-wide panel; carets run from the top left, y up, below 0.
    ASSERT_TRUE(WaitForText(log, "CanvasProbe text True lines ")) << ReadFile(log);
    // Each panel is logged as its lower left and upper right corners. The panels are 200 by 100,
    // so the right ones start at 640 - 200 = 440 and the upper ones at 480 - 100 = 380.
    ASSERT_TRUE(WaitForText(log, "CanvasProbe screen 640x480 lowerLeft 0,0,200,100 lowerRight 440,0,640,100 "
                                 "upperLeft 0,380,200,480 upperRight 440,380,640,480"))
        << PlayerLogText("CanvasProbe ");
    // Start logs the text line before the first Update logs the screen line, so after the wait
    // above both are in the log.
    const std::string text = PlayerLogText("CanvasProbe ");
    EXPECT_EQ(text.find("lines 1 "), std::string::npos) << text;
    EXPECT_NE(text.find(" first 0,"), std::string::npos) << text;
    // Window rows count from the top, the canvas's from the bottom.
    const std::string id = std::to_string(window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    // One point in the forms the steps need: as xdotool's arguments, as the script logs it, and
    // the panel expected there.
    struct Click
    {
        const char* window;
        // The row is the window's height - 1 - the window row: row 40 of 480 is 439.
        const char* canvas;
        const char* panel;
    };
    // The points must differ throughout the test, or a line left by an earlier click could satisfy
    // these waits.
    const auto clickAt = [&](const Click& click) {
        ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync " + click.window), 0);
        // The click waits until the game has seen where the mouse is.
        ASSERT_TRUE(WaitForText(log, std::string("CanvasProbe mouse ") + click.canvas + "\n")) << PlayerLogText("CanvasProbe ");
        ASSERT_EQ(Xdotool("click 1"), 0);
        // The click itself carries no position. A wrong panel shows up as a wait that runs out,
        // and the script's own lines in the message tell which panel it found.
        ASSERT_TRUE(WaitForText(log, std::string("CanvasProbe click ") + click.canvas + " in " + click.panel))
            << PlayerLogText("CanvasProbe ");
    };
    // The last point lies between the panels: x 320 is past 200 and short of 440.
    for (const Click& click : {Click{"600 40", "600,439", "upperRight"}, Click{"50 430", "50,49", "lowerLeft"},
                               Click{"320 240", "320,239", "none"}})
        ASSERT_NO_FATAL_FAILURE(clickAt(click));

    // A larger window: the panels keep their corners, and the mouse maps onto
    // the new size, beyond where the old window ended too.
    ASSERT_EQ(Xdotool("windowsize --sync " + id + " 800 600"), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_TRUE(WaitForText(log, "CanvasProbe screen 800x600 lowerLeft 0,0,200,100 lowerRight 600,0,800,100 "
                                 "upperLeft 0,500,200,600 upperRight 600,500,800,600"))
        << PlayerLogText("CanvasProbe ");
    // With the old height, window row 40 would still map to 439, which is below the upper panels'
    // new lower edge at 500, so a stale size fails here.
    for (const Click& click : {Click{"750 40", "750,559", "upperRight"}, Click{"700 560", "700,39", "lowerRight"},
                               Click{"50 40", "50,559", "upperLeft"}})
        ASSERT_NO_FATAL_FAILURE(clickAt(click));
    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
}
