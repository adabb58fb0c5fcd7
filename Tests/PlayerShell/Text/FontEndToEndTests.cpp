// A built game's script asks a dynamic font for glyphs in the real player,
// headless on the OpenGL device: a font the data builder made from the
// installed DejaVu Sans, and the built-in "Arial.ttf".

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// Checks dynamic fonts through the player's log alone: the probe script does all its requests in
// Start and logs two lines, which the test compares once the player has exited. Description puts
// both the script and a font record into the demo's JSON. The script looks the font up by the name
// DejaVuSans, not by the record's own name titleFont. Without a match font stays null, and its
// first use throws before either line is logged.
const char* const kFontProbeScript = R"(using ZarvoEngine;
public class FontProbe : MonoBehaviour
{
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
    }
}
)";

class FontEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        const std::string path = DemoWithScript(m_Folder.Path(), "FontProbe", kFontProbeScript, "controller", false);
        nlohmann::json game = nlohmann::json::parse(ReadFile(path));
        // No object added here refers to the font, which is why the script searches assets as well
        // as scene objects.
        for (auto& file : game["files"])
            if (file.value("path", "") == "sharedassets0.assets")
                file["objects"].push_back({{"name", "titleFont"},
                                           {"class", "Font"},
                                           {"font", {{"family", "DejaVu Sans"}, {"size", 24}}}});
        // Overwrites the description DemoWithScript made, so the returned path includes the font.
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(FontEndToEnd, AScriptRequestsGlyphsOfADynamicFontAndReadsThemBack)
{
    // Frame 3 is late enough to quit, as the script has no work after Start.
    Start({}, "3");
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Size 24 is the font record's own size; requesting glyphs at 32 must not change it.
    EXPECT_TRUE(Contains(log, "Font DejaVuSans dynamic True size 24 Z True uv True vert True width True")) << log;
    EXPECT_TRUE(Contains(log, "Builtin Arial dynamic True family DejaVu Sans o True material True")) << log;
    EXPECT_FALSE(Contains(log, "Failed to load font")) << log;
}
