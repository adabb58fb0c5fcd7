// A panel whose procedural material keeps its baked texture (loading
// behaviour 3), built by the data builder, which computes the texture with the
// player's own procedural engine, and played by the real player on OpenGL,
// headless and under a virtual X server: the frame shows the baked checker,
// and the script lists the material's inputs, sets and reads one of each
// kind, round-trips a preset and reads the baked pixels back.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace
{
// Lighting and fog are off and the texture is the only input to the colour, so a pixel of the
// panel shows the texel's own value. The tests rely on this when they compare the frame with the
// checker's bytes.
const char* const kPanelShader =
    "Shader \"Test/Textured\" {\n"
    "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Off } SetTexture [_MainTex] { combine texture } } }\n"
    "}\n";

const char* const kPanelProbeScript = R"(using ZarvoEngine;
public class ProceduralProbe : MonoBehaviour {
    int frame;
    static string Text(Vector4 v) { return v.x + "," + v.y + "," + v.z + "," + v.w; }
    void Update() {
        if (++frame == 4)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "procedural.png"));
        if (frame != 2)
            return;
        ProceduralMaterial m = (ProceduralMaterial)GameObject.Find("panel").GetComponent<Renderer>().sharedMaterial;
        Debug.Log("ProceduralProbe supported " + ProceduralMaterial.isSupported + " behaviour " + m.loadingBehavior);
        foreach (ProceduralPropertyDescription d in m.GetProceduralPropertyDescriptions())
            Debug.Log("ProceduralProbe input " + d.name + " " + d.type + " " + d.hasRange + " " + d.minimum + " " + d.maximum);
        m.SetProceduralFloat("light", 0.75f);
        m.SetProceduralBoolean("glossy", true);
        m.SetProceduralVector("offset", new Vector4(0.25f, 0.5f, 0, 0));
        m.SetProceduralColor("tint", new Color(0.1f, 0.2f, 0.3f, 0.4f));
        m.SetProceduralTexture("overlay", null);
        Debug.Log("ProceduralProbe read " + m.GetProceduralFloat("light") + " " + m.GetProceduralBoolean("glossy") + " " +
                  Text(m.GetProceduralVector("offset")) + " " + Text((Vector4)m.GetProceduralColor("tint")) + " " +
                  (m.GetProceduralTexture("overlay") == null) + " " + m.HasProceduralProperty("none"));
        string preset = m.preset;
        m.SetProceduralFloat("light", 0.125f);
        m.preset = preset;
        Debug.Log("ProceduralProbe preset " + m.GetProceduralFloat("light"));
        ProceduralTexture t = m.GetGeneratedTexture("panel_diffuse");
        Debug.Log("ProceduralProbe texture " + t.name + " " + t.format + " " + t.hasAlpha + " " + t.HasBeenGenerated());
        Color32[] pixels = t.GetPixels32(0, 0, 4, 4);
        string text = "";
        foreach (Color32 p in pixels)
            text += " " + p.r + "," + p.g + "," + p.b + "," + p.a;
        Debug.Log("ProceduralProbe pixels" + text);
        Debug.Log("ProceduralProbe shown " + t.width + "x" + t.height + " " + (m.mainTexture == t));
    }
}
)";

// A 4 x 4 checker of two cells a side: orange and blue, one mip level.
const char* const kPanelArchive = R"({"name": "panelPackage", "class": "SubstanceArchive", "substance": {"graphs": [{
    "prototype": "panel",
    "inputs": [{"uid": 1, "identifier": "$outputsize", "type": 8, "default": [2, 2], "maximum": [12, 12]},
               {"uid": 2, "identifier": "$randomseed", "type": 4, "maximum": [1000]},
               {"uid": 3, "identifier": "light", "type": 0, "default": [0.5]},
               {"uid": 4, "identifier": "glossy", "type": 0},
               {"uid": 5, "identifier": "offset", "type": 1},
               {"uid": 6, "identifier": "tint", "type": 3, "default": [1, 1, 1, 1]},
               {"uid": 7, "identifier": "overlay", "type": 5}],
    "outputs": [{"uid": 10, "identifier": "diffuse", "format": 0, "mipCount": 1, "nodes": [
        {"kind": "checker", "parameters": [2, 1, 0.5, 0, 1, 0, 0.25, 1, 1]}]}]}]}})";

// What the checker's cells are as bytes.
const int kPanelOrange[3] = {255, 128, 0};
// Both colours follow from the checker's parameters in the archives: 0.25 * 255 = 63.75 rounds to
// 64, and in the orange 0.5 * 255 = 127.5 rounds to 128. The texel strings in the tests repeat
// these bytes, so a change of colour has to be made there too.
const int kPanelBlue[3] = {0, 64, 255};

// Describes one panel whose texture passes through a chain of names: the archive "panelPackage"
// has an output "diffuse", the material turns it into the texture "panel_diffuse", and its own
// _MainTex refers back to that texture. The script asks for the same texture name, so a break
// anywhere in the chain shows up in the log or the frame.
class ProceduralRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ProceduralProbe", kPanelProbeScript);
        nlohmann::json& objects = TestLevelObjects(game);
        AddGameShader(game, "texturedShader", "mainData", kPanelShader);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1});
        // The cube is flattened to 3 x 3 x 0.1 and faces the camera unturned, so the whole checker
        // appears upright and centred. The test depends on this when it samples pixels at fixed
        // distances from the middle of the frame.
        AddMeshObject(objects, "panel", "@Cube.fbx", "@panelMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 0.1});
        objects.push_back(nlohmann::json::parse(kPanelArchive));
        // "bake" asks for the texture to be computed while the data is built. Behaviour 3 is the
        // value the script logs as BakeAndDiscard. "output" must equal the identifier in the
        // archive, whereas "name" is free as long as the "@" reference and the script use the same
        // one.
        objects.push_back({{"name", "panelMaterial"},
                           {"class", "ProceduralMaterial"},
                           {"substance",
                            {{"package", "panelPackage"},
                             {"loadingBehavior", 3},
                             {"flags", 0x1000},
                             {"bake", true},
                             {"textures", {{{"name", "panel_diffuse"}, {"output", "diffuse"}, {"type", 1}}}}}},
                           {"fields",
                            {{"m_Shader", "@texturedShader"},
                             {"m_SavedProperties",
                              {{"m_TexEnvs",
                                nlohmann::json::array({{{{"name", "_MainTex"}}, {{"m_Texture", "@panel_diffuse"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}})}}}}}});
        const std::string path = m_Folder / "procedural.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// Compares red, green and blue and ignores alpha. The limit is inclusive: for the orange's green
// of 128, values from 122 to 134 pass and 135 fails. The array parameter is really a pointer, so
// the caller must pass at least three values.
bool NearPanelColour(const unsigned char* pixel, const int color[3])
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - color[c]) > 6)
            return false;
    return true;
}

// Pixels of the frame within 6 per channel of the colour.
int CountNear(const RenderedImage& frame, const int color[3])
{
    // A match adds 1 and a miss adds 0, as bool converts to int. Pixels blended between two cells
    // are near neither colour and count for neither.
    int count = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            count += NearPanelColour(frame.At(x, y), color);
    return count;
}
} // namespace

TEST_F(ProceduralRun, APanelShowsItsBakedTextureAndTheScriptReadsItsInputsPresetAndPixels)
{
    // The flag for headless play is left unnamed because no reference picture is used: the same
    // colour checks apply to both ways of playing.
    PlayHeadlessAndOnADisplay("6", [&](bool, const std::string& log) {
        EXPECT_TRUE(Contains(log, "ProceduralProbe supported True behaviour BakeAndDiscard\n")) << log;
        // The upper bound 12 comes from the archive's "maximum", while the minimum isn't given
        // there and reads as 0. The inputs light and tint give no bounds at all and are expected
        // to report the range 0 to 1.
        EXPECT_TRUE(Contains(log, "ProceduralProbe input $outputsize Vector2 True 0 12\n")) << log;
        EXPECT_TRUE(Contains(log, "ProceduralProbe input light Float True 0 1\n")) << log;
        EXPECT_TRUE(Contains(log, "ProceduralProbe input tint Vector4 True 0 1\n")) << log;
        EXPECT_TRUE(Contains(log, "ProceduralProbe input overlay Texture")) << log;
        // The two last words answer different questions: True says that the overlay set to null
        // reads back as null, False that the material has no input called "none".
        EXPECT_TRUE(Contains(log, "ProceduralProbe read 0.75 True 0.25,0.5,0,0 0.1,0.2,0.3,0.4 True False\n")) << log;
        EXPECT_TRUE(Contains(log, "ProceduralProbe preset 0.75\n")) << log;
        // The first flag is hasAlpha. The second is HasBeenGenerated, which is False here because
        // the pixels came with the data and were not computed during play; the materials generated
        // in the player further down report True.
        EXPECT_TRUE(Contains(log, "ProceduralProbe texture panel_diffuse RGBA32 True False\n")) << log;
        // Rows from the bottom: two orange and two blue texels, then the other way round, twice each.
        const std::string orange = " 255,128,0,255", blue = " 0,64,255,255";
        // The script reads the full 4 x 4 block, 16 texels row by row. A cell is two texels wide
        // and high, so a row such as orange, orange, blue, blue occurs twice before the colours
        // swap. Either colour may come first, so the check holds for both phases of the checker
        // but not for a uniform or a striped texture.
        const std::string flip = orange + orange + blue + blue, flop = blue + blue + orange + orange;
        EXPECT_TRUE(Contains(log, "ProceduralProbe pixels" + flip + flip + flop + flop + "\n") ||
                    Contains(log, "ProceduralProbe pixels" + flop + flop + flip + flip + "\n"))
            << log;
        EXPECT_FALSE(Contains(log, "should be set to")) << log;
        EXPECT_TRUE(Contains(log, "ProceduralProbe shown 4x4 True\n")) << log;

        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "procedural.png", frame)) << log;
        const int orangeSeen = CountNear(frame, kPanelOrange), blueSeen = CountNear(frame, kPanelBlue);
        const int pixels = frame.width * frame.height;
        // Large areas of both colours must be visible, which rules out a blank panel or one
        // showing the white default texture. Where the cells lie is checked separately below.
        EXPECT_GT(orangeSeen, pixels / 40) << "the baked orange cells";
        EXPECT_GT(blueSeen, pixels / 40) << "the baked blue cells";
        // The panel's cells are about 78 pixels wide: their middles lie 39 pixels from the centre.
        const unsigned char* left = frame.At(frame.width / 2 - 39, frame.height / 2 - 39);
        const unsigned char* right = frame.At(frame.width / 2 + 39, frame.height / 2 - 39);
        // Both samples lie on the same row, in cells next to each other. One sum counts orange on
        // the left and blue on the right, the other the reverse, and only a full 2 passes. If both
        // samples were orange, each sum would be 1 and the check would fail.
        const int centre = (NearPanelColour(left, kPanelOrange) ? 1 : 0) + (NearPanelColour(right, kPanelBlue) ? 1 : 0);
        const int crossed = (NearPanelColour(left, kPanelBlue) ? 1 : 0) + (NearPanelColour(right, kPanelOrange) ? 1 : 0);
        EXPECT_TRUE(centre == 2 || crossed == 2) << "cells of the checker side by side";
    });
}

namespace
{
// Generated while playing: "panel" (behaviour 1) at load, "tile" (behaviour
// 4) from the disk cache on a second start. The checker is tinted by "tint".
const char* const kTintedArchive = R"({"name": "tintedPackage", "class": "SubstanceArchive", "substance": {"graphs": [{
    "prototype": "tinted",
    "inputs": [{"uid": 1, "identifier": "$outputsize", "type": 8, "default": [2, 2], "maximum": [12, 12]},
               {"uid": 2, "identifier": "$randomseed", "type": 4, "maximum": [1000]},
               {"uid": 3, "identifier": "tint", "type": 3, "default": [1, 1, 1, 1]}],
    "outputs": [{"uid": 10, "identifier": "diffuse", "format": 0, "mipCount": 1, "nodes": [
        {"kind": "checker", "parameters": [2, 1, 0.5, 0, 1, 0, 0.25, 1, 1]},
        {"kind": "inputValue", "parameters": [2]},
        {"kind": "blend", "sources": [0, 1], "parameters": [1, 1]}]}]}]}})";

// The first Update logs the state before anything is changed, so it shows whether the textures
// were ready by then. The screenshot is asked for in the same Update and the tint is set only in
// the next one, so the picture keeps the plain colours. First returns only the texel at (0, 0),
// enough to tell a tinted checker from an untinted one. Only the panel is tinted; the tile stays
// as loaded.
const char* const kGeneratedProbeScript = R"(using ZarvoEngine;
public class GeneratedProbe : MonoBehaviour {
    int frame;
    static string First(ProceduralTexture t) {
        Color32 p = t.GetPixels32(0, 0, 4, 4)[0];
        return p.r + "," + p.g + "," + p.b + "," + p.a;
    }
    void Update() {
        ProceduralMaterial panel = (ProceduralMaterial)GameObject.Find("panel").GetComponent<Renderer>().sharedMaterial;
        ProceduralMaterial tile = (ProceduralMaterial)GameObject.Find("tile").GetComponent<Renderer>().sharedMaterial;
        ProceduralTexture t = panel.GetGeneratedTexture("panel_diffuse");
        ProceduralTexture c = tile.GetGeneratedTexture("tile_diffuse");
        if (++frame == 1) {
            Debug.Log("GeneratedProbe first frame " + t.HasBeenGenerated() + " " + First(t) + " tile " + c.HasBeenGenerated() +
                      " " + First(c) + " cached " + tile.isCachedDataAvailable + " usage " + ProceduralMaterial.substanceProcessorUsage);
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "generated.png"));
        }
        if (frame != 2)
            return;
        panel.SetProceduralColor("tint", new Color(1, 0.5f, 1, 1));
        panel.RebuildTexturesImmediately();
        Debug.Log("GeneratedProbe rebuilt " + panel.isProcessing + " " + t.HasBeenGenerated() + " " + First(t) +
                  " cached " + tile.isCachedDataAvailable);
    }
}
)";

// Describes two objects fed by one archive, so any difference between them comes from their
// loading behaviour. Unlike ProceduralRun it asks for no baking, which leaves the textures to the
// player.
class GeneratedRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GeneratedProbe", kGeneratedProbeScript);
        nlohmann::json& objects = TestLevelObjects(game);
        AddGameShader(game, "texturedShader", "mainData", kPanelShader);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1});
        objects.push_back(nlohmann::json::parse(kTintedArchive));
        // The tuple type is spelled out because a brace list in a range-based for needs elements
        // of one known type. The objects are two units wide and centred at -1.2 and 1.2, so they
        // span -2.2 to -0.2 and 0.2 to 2.2 and don't cover each other.
        for (const auto& [name, behaviour, x] : {std::tuple<std::string, int, double>{"panel", 1, -1.2},
                                                  std::tuple<std::string, int, double>{"tile", 4, 1.2}})
        {
            AddMeshObject(objects, name, "@Cube.fbx", "@" + name + "Material", {x, 0, 0}, {0, 0, 0, 1}, {2, 2, 0.1});
            // Material and texture names are built from the object's name, giving "tileMaterial"
            // and "tile_diffuse". The script looks the textures up by these names and the test
            // searches the log for the material names.
            const std::string texture = name + "_diffuse";
            objects.push_back(
                {{"name", name + "Material"},
                 {"class", "ProceduralMaterial"},
                 {"substance",
                  {{"package", "tintedPackage"},
                   {"loadingBehavior", behaviour},
                   {"flags", 0x1000},
                   {"textures", {{{"name", texture}, {"output", "diffuse"}, {"type", 1}}}}}},
                 {"fields",
                  {{"m_Shader", "@texturedShader"},
                   {"m_SavedProperties",
                    {{"m_TexEnvs", nlohmann::json::array({{{{"name", "_MainTex"}},
                                                           {{"m_Texture", "@" + texture},
                                                            {"m_Scale", {1, 1}},
                                                            {"m_Offset", {0, 0}}}}})}}}}}});
        }
        const std::string path = m_Folder / "generated.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // Plays the game once and returns its log. The test calls it twice on the same folder, which
    // is what lets the second start find the cache that the first one wrote.
    std::string PlayHeadless()
    {
        m_KeepDisplay = false;
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "4");
        // The log is read only after the player has exited, when it is complete. The exit code is
        // checked with EXPECT because an ASSERT can't be used in a function that returns a value,
        // and so the caller still gets the log of a failed run to examine.
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        return log;
    }
};
} // namespace

// The order of the two plays is the point of the test: the first must compute everything and fill
// the cache, the second must find the tile there. Both expect the same first texel, so a cached
// result has to equal a computed one.
TEST_F(GeneratedRun, MaterialsGenerateBeforeTheFirstFrameRebuildOnRequestAndComeFromTheCacheOnTheSecondStart)
{
    // The first texel is orange (the checker's first cell); the tint halves its green.
    const std::string log = PlayHeadless();
    EXPECT_TRUE(Contains(log, "GeneratedProbe first frame True 255,128,0,255 tile True 255,128,0,255 cached True usage Half\n"))
        << log;
    // A tint of (1, 0.5, 1, 1) multiplies the orange texel, so green goes from 128 to 64 while
    // red, blue and alpha stay. The leading False is isProcessing: the immediate rebuild has
    // finished by the time the call returns.
    EXPECT_TRUE(Contains(log, "GeneratedProbe rebuilt False True 255,64,0,255 cached True\n")) << log;
    EXPECT_FALSE(Contains(log, "Failed to")) << log;
    // Guards the second half of the test: if the first start already read from a cache, the second
    // would prove nothing about what the first one stored.
    EXPECT_FALSE(Contains(log, "from the disk cache")) << log;
    RenderedImage frame;
    ASSERT_TRUE(ReadPng(m_Folder / "generated.png", frame)) << log;
    EXPECT_GT(CountNear(frame, kPanelOrange), frame.width * frame.height / 60) << "generated texels on the first frame";
    EXPECT_GT(CountNear(frame, kPanelBlue), frame.width * frame.height / 60);

    // The second start: the tile's outputs are in the cache before anything computes.
    const std::string second = PlayHeadless();
    EXPECT_TRUE(Contains(second, "GeneratedProbe first frame True 255,128,0,255 tile True 255,128,0,255 cached True")) << second;
    EXPECT_TRUE(Contains(second, "Procedural material tileMaterial: its outputs were read from the disk cache")) << second;
    // Only the tile may come from the cache. The text stops after "its outputs" so that it catches
    // any message of that form about the panel.
    EXPECT_FALSE(Contains(second, "Procedural material panelMaterial: its outputs")) << "behaviour 1 keeps no cache";
    EXPECT_TRUE(std::filesystem::exists(m_Folder / "cache")) << "the cache stays in the test's folder";
}
