// Text in the real player, headless on the OpenGL device, in one run: a level
// with a camera over black and a white TextMesh "H" of the built-in font,
// whose script logs the text's screen rectangle and captures the frame; and a
// script asking dynamic fonts for glyphs (a font the data builder made from
// the installed DejaVu Sans, and the built-in "Arial.ttf").

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <sstream>

namespace
{
// Draws one white letter over black in the player and checks it both by log and by pixels.
// Description builds a level of a camera and a text object and adds a font asset; the script logs
// the font results in Start, then at frame 3 logs the text's screen rectangle and captures the
// frame. The test reads that rectangle back and derives its sampling points from it, so it needs
// no fixed glyph position. The capture path reaches the script through the environment variable
// TEXT_CAPTURE.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The script has to sit on the camera's object, because Update takes the camera with GetComponent.
// The rectangle and the capture come from the same frame, so the logged numbers describe the saved
// picture. The casts to int drop fractions, leaving the edges up to a pixel off.
const char* const kTextProbeScript = R"(using ZarvoEngine;
public class TextProbe : MonoBehaviour
{
    int frame;

    void Start()
    {
        Font font = null;
        foreach (Object each in Object.FindObjectsOfTypeIncludingAssets(typeof(Font)))
            if (each.name == "DejaVuSans")
                font = (Font)each;
        font.RequestCharactersInTexture("Zarvo", 32);
        CharacterInfo info;
        bool found = font.GetCharacterInfo('Z', out info, 32);
        Debug.Log("Font " + font.name + " dynamic " + font.dynamic + " size " + font.fontSize + " Z " + found +
                  " uv " + (info.uv.width > 0) + " vert " + (info.vert.width > 0) + " width " + (info.width > 0));
        Font builtin = Resources.GetBuiltinResource<Font>("Arial.ttf");
        builtin.RequestCharactersInTexture("Zarvo");
        Debug.Log("Builtin " + builtin.name + " dynamic " + builtin.dynamic + " family " + builtin.fontNames[0] +
                  " o " + builtin.GetCharacterInfo('o', out info) + " material " + (builtin.material != null));
        TextMesh text = GameObject.Find("sign").GetComponent<TextMesh>();
        Debug.Log("TextMesh font " + text.font.name + " text " + text.text);
    }

    void Update()
    {
        if (++frame != 3)
            return;
        Bounds bounds = GameObject.Find("sign").GetComponent<Renderer>().bounds;
        Camera view = GetComponent<Camera>();
        Vector3 low = view.WorldToScreenPoint(bounds.min);
        Vector3 high = view.WorldToScreenPoint(bounds.max);
        Debug.Log("Text rect " + (int)low.x + " " + (int)low.y + " " + (int)high.x + " " + (int)high.y);
        Application.CaptureScreenshot(System.Environment.GetEnvironmentVariable("TEXT_CAPTURE"));
    }
}
)";

class TextEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "TextProbe", kTextProbeScript);
        // Has to come before the camera and the sign are added: it strips Camera and MeshRenderer
        // objects from the files and would take the test's own with them. The result refers into
        // game, so what is pushed to level ends up in the dumped JSON.
        nlohmann::json& level = TestLevelObjects(game);
        level.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {114, "@eyeProbe"}}));
        level.push_back(TransformJson("eye", {0, 0, -10}));
        level.push_back({{"name", "eyeCamera"},
                         {"class", "Camera"},
                         {"fields",
                          {{"m_GameObject", "@eye"},
                           {"m_Enabled", 1},
                           {"m_ClearFlags", 2},
                           {"m_BackGroundColor", {0, 0, 0, 1}}}}});
        level.push_back({{"name", "eyeProbe"},
                         {"class", "MonoBehaviour"},
                         {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_Script", "@probeScript"}}}});
        // The object's component list and each component's m_GameObject name each other, so a
        // renamed record must be changed on both sides.
        level.push_back(GameObjectJson("sign", {{4, "@signTransform"}, {102, "@signText"}, {23, "@signRenderer"}}));
        level.push_back(TransformJson("sign", {0, 0, 0}));
        level.push_back({{"name", "signText"},
                         {"class", "TextMesh"},
                         {"fields", {{"m_GameObject", "@sign"}, {"m_Text", "H"}, {"m_FontSize", 64}, {"m_Anchor", 4}}}});
        // The text record names no font, and the test expects the log to report Arial, so the
        // material here is that same font's.
        level.push_back({{"name", "signRenderer"},
                         {"class", "MeshRenderer"},
                         {"fields",
                          {{"m_GameObject", "@sign"},
                           {"m_Enabled", true},
                           {"m_Materials", {"@builtin:Arial.ttf:material"}}}}});
        // This font serves only the glyph requests in Start; the sign does not use it.
        for (auto& file : game["files"])
            if (file.value("path", "") == "sharedassets0.assets")
                file["objects"].push_back({{"name", "titleFont"},
                                           {"class", "Font"},
                                           {"font", {{"family", "DejaVu Sans"}, {"size", 24}}}});
        const std::string path = m_Folder / "text.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(TextEndToEnd, AWhiteHIsDrawnOverBlackAndDynamicFontsGiveTheirGlyphs)
{
    const std::string capture = m_Folder / "text.png";
    // Set before Start so that the player's environment holds the path when the script asks for
    // it.
    setenv("TEXT_CAPTURE", capture.c_str(), 1);
    // Quitting at frame 5 leaves the capture requested at frame 3 time to be written.
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "5");
    ASSERT_EQ(WaitForExit(kPlayerRunLimitSeconds), 0) << ReadFile(m_Folder / "stderr.txt");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    EXPECT_TRUE(Contains(log, "Font DejaVuSans dynamic True size 24 Z True uv True vert True width True")) << log;
    EXPECT_TRUE(Contains(log, "Builtin Arial dynamic True family DejaVu Sans o True material True")) << log;
    EXPECT_TRUE(Contains(log, "TextMesh font Arial text H")) << log;
    EXPECT_FALSE(Contains(log, "Failed to load font")) << log;

    const size_t at = log.find("Text rect ");
    ASSERT_NE(at, std::string::npos) << log;
    // Skips the 10 characters of the label, leaving the four numbers in the order the script logs
    // them: low x, low y, high x, high y.
    std::istringstream numbers(log.substr(at + 10));
    int left = 0, bottom = 0, right = 0, top = 0;
    numbers >> left >> bottom >> right >> top;
    const int width = right - left, height = top - bottom;
    // These limits keep the samples below apart and inside the image, since Brightness does not
    // check its coordinates. With left at least 21, the sample 12 pixels further left, reaching 2
    // more, starts at column 7; with top at most 219, the one above starts at row 7.
    ASSERT_GT(width, 20) << log;
    ASSERT_GT(height, 30) << log;
    ASSERT_GT(left, 20) << log;
    ASSERT_LT(top, kHeight - 20) << log;
    RenderedImage frame;
    ASSERT_TRUE(ReadPng(capture, frame)) << log;
    ASSERT_EQ(frame.width, kWidth);
    // Screen rows count from the bottom, the image's from the top.
    const int upper = kHeight - (top - height / 4);
    // For a rectangle from (140, 90) to (180, 150), upper is 240 - (150 - 15) = 105, a quarter of
    // the height below the top and clear of the bar in the middle. The stems are sampled at
    // columns 148 and 172 and the gap at 160.
    EXPECT_GT(Brightness(frame, left + width / 5, upper), 150.0f);   // the left stem
    EXPECT_GT(Brightness(frame, right - width / 5, upper), 150.0f);  // the right stem
    EXPECT_LT(Brightness(frame, left + width / 2, upper), 40.0f);    // between them, above the bar
    // In the same example this is column 128 at row 120, halfway up the letter.
    EXPECT_LT(Brightness(frame, left - 12, kHeight - (bottom + top) / 2), 10.0f);  // outside, to the left
    EXPECT_LT(Brightness(frame, left + width / 2, kHeight - top - 12), 10.0f);     // outside, above
}
