// The software cursor on a real frame: a built game runs windowed under the
// test's own X server; xdotool puts the pointer over the game and presses
// the keys the script answers by choosing its cursor and taking a screenshot.
// The screenshots show the cursor's texture on the pointer, over a label
// drawn there, only while a software cursor of a live texture is current.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
const char* const kCursorProbe = R"(using ZarvoEngine;
public class CursorProbe : MonoBehaviour {
    Texture2D cursor;
    string pending;
    string written;
    int captureFrame = -1;
    void Start() {
        cursor = new Texture2D(32, 32, TextureFormat.RGBA32, false);
        Color32[] pixels = new Color32[32 * 32];
        for (int i = 0; i < pixels.Length; ++i)
            pixels[i] = new Color32(255, 0, 255, 255);
        cursor.SetPixels32(pixels);
        cursor.Apply();
        Debug.Log("CursorProbe ready");
    }
    void Update() {
        // The screenshot is written at the end of the frame that asked for it.
        if (written != null) {
            Debug.Log("CursorProbe captured " + written);
            written = null;
        }
        string step = null;
        if (Input.GetKeyDown(KeyCode.S)) {
            Cursor.SetCursor(cursor, new Vector2(16, 16), CursorMode.ForceSoftware);
            step = "software";
        } else if (Input.GetKeyDown(KeyCode.D)) {
            Cursor.SetCursor(null, Vector2.zero, CursorMode.Auto);
            step = "default";
        } else if (Input.GetKeyDown(KeyCode.A)) {
            Cursor.SetCursor(cursor, new Vector2(16, 16), CursorMode.Auto);
            step = "automatic";
        } else if (Input.GetKeyDown(KeyCode.X)) {
            Cursor.SetCursor(cursor, new Vector2(16, 16), CursorMode.ForceSoftware);
            Destroy(cursor);
            step = "destroyed";
        }
        if (step != null) {
            pending = step;
            captureFrame = Time.frameCount + 1;
        } else if (pending != null && Time.frameCount == captureFrame) {
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), pending + ".png"));
            written = pending;
            pending = null;
        }
    }
    void OnGUI() {
        GUI.Label(new Rect(84, 84, 120, 32), "Label under the cursor");
    }
}
)";

class SoftwareCursorEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        nlohmann::json& level = TestLevelObjects(game);
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@gameLoopScript", "@bundleLoaderScript", "@demoOverlay"});
        AddScriptClass(game, m_Folder.Path(), "cursorProbeScript", "CursorProbe", kCursorProbe);
        for (auto& object : level)
            if (object.value("name", "") == "controller")
                object["fields"]["m_Component"].push_back({114, "@cursorProbe"});
        level.push_back({{"name", "cursorProbe"},
                         {"class", "MonoBehaviour"},
                         {"fields",
                          {{"m_GameObject", "@controller"}, {"m_Enabled", 1}, {"m_Script", "@cursorProbeScript"}}}});
        // A camera clears each frame, so a frame holds only what it drew itself.
        level.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}}));
        level.push_back(TransformJson("eye", {0, 0, -10}, {0, 0, 0, 1}));
        level.push_back({{"name", "eyeCamera"},
                         {"class", "Camera"},
                         {"fields",
                          {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_ClearFlags", 2},
                           {"m_BackGroundColor", {0.2, 0.4, 0.6, 1}}}}});
        const std::string path = m_Folder / "cursor.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // Presses the key, waits for the script's screenshot and reads it.
    void Capture(const std::string& key, const std::string& step, RenderedImage& frame)
    {
        const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
        ASSERT_EQ(Xdotool("key " + key), 0) << ReadFile(m_Folder / "xdotool.txt");
        ASSERT_TRUE(WaitForText(log, "CursorProbe captured " + step)) << PlayerLogText("CursorProbe ");
        // The player writes screenshots on a thread of its own: read once it is whole.
        frame = RenderedImage();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ReadPng(m_Folder / (step + ".png"), frame) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(frame.width, 0) << step;
    }

    static bool IsCursorPixel(const RenderedImage& frame, int x, int y)
    {
        const unsigned char* p = frame.At(x, y);
        return p[0] > 240 && p[1] < 16 && p[2] > 240;
    }
    static int CursorPixels(const RenderedImage& frame)
    {
        int count = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                count += IsCursorPixel(frame, x, y);
        return count;
    }
};
} // namespace

TEST_F(SoftwareCursorEndToEnd, TheTextureIsDrawnOnThePointerOnlyWhileASoftwareCursorOfALiveTextureIsCurrent)
{
    OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(StartWindowedOnOwnDisplay(own));
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(log, "CursorProbe ready")) << ReadFile(log);
    const std::string id = std::to_string(own.window);
    ASSERT_EQ(Xdotool("windowfocus --sync " + id), 0) << ReadFile(m_Folder / "xdotool.txt");
    ASSERT_EQ(Xdotool("mousemove --window " + id + " --sync 100 100"), 0);

    RenderedImage frame;
    ASSERT_NO_FATAL_FAILURE(Capture("s", "software", frame));
    // 32 x 32 texels with the hot spot (16, 16) on the pointer: x and y 84 to 115, over the label.
    EXPECT_TRUE(IsCursorPixel(frame, 100, 100));
    EXPECT_TRUE(IsCursorPixel(frame, 84, 84));
    EXPECT_TRUE(IsCursorPixel(frame, 115, 115));
    EXPECT_FALSE(IsCursorPixel(frame, 83, 100));
    EXPECT_FALSE(IsCursorPixel(frame, 116, 100));
    EXPECT_EQ(CursorPixels(frame), 32 * 32);

    ASSERT_NO_FATAL_FAILURE(Capture("d", "default", frame));
    EXPECT_EQ(CursorPixels(frame), 0);
    ASSERT_NO_FATAL_FAILURE(Capture("a", "automatic", frame));
    EXPECT_EQ(CursorPixels(frame), 0) << "a desktop cursor is not drawn into the frame";

    ASSERT_NO_FATAL_FAILURE(Capture("x", "destroyed", frame));
    EXPECT_EQ(CursorPixels(frame), 0);

    RequestWindowClose(own.peer, own.window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt");
    const std::string lines = ReadFile(log);
    // Drawing a destroyed cursor texture is no error: nothing is drawn and nothing said.
    const size_t destroyed = lines.find("CursorProbe captured automatic");
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_EQ(lines.find("null texture", destroyed), std::string::npos) << lines.substr(destroyed);
    EXPECT_EQ(lines.find("Error", destroyed), std::string::npos) << lines.substr(destroyed);
}
