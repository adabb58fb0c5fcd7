// Two hundred tinted sprite renderers cut as tight meshes from a star the test
// draws itself, written by the data builder, and three sprites a script cuts
// from an atlas it packs, played by the real player headless and under Xvfb
// through the direct and the threaded device; the player's frame statistics
// show the sprites drawn in batches.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/ImageFileWriters.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace
{
const char* const kAtlasStage = R"(using ZarvoEngine;
public class AtlasStage : MonoBehaviour {
    int frame;
    void Start() {
        Color[] colors = { new Color(1, 0.2f, 0.2f, 1), new Color(0.2f, 1, 0.3f, 1), new Color(0.3f, 0.4f, 1, 1) };
        Texture2D[] tiles = new Texture2D[3];
        for (int t = 0; t < 3; ++t) {
            tiles[t] = new Texture2D(32, 32);
            Color[] pixels = new Color[32 * 32];
            for (int p = 0; p < pixels.Length; ++p)
                pixels[p] = colors[t];
            tiles[t].SetPixels(pixels);
            tiles[t].Apply();
        }
        Texture2D atlas = new Texture2D(1, 1);
        Rect[] rects = atlas.PackTextures(tiles, 0, 256);
        Debug.Log("AtlasStage packed " + rects.Length + " tiles into " + atlas.width + "x" + atlas.height);
        for (int t = 0; t < 3; ++t) {
            Rect r = rects[t];
            Sprite tile = Sprite.Create(atlas, new Rect(r.x * atlas.width, r.y * atlas.height, r.width * atlas.width,
                                                        r.height * atlas.height), new Vector2(0.5f, 0.5f), 32);
            GameObject holder = new GameObject("tile" + t);
            holder.transform.position = new Vector3(-1.5f + 1.5f * t, 3.4f, 0);
            holder.transform.localScale = new Vector3(0.8f, 0.8f, 1);
            holder.AddComponent<SpriteRenderer>().sprite = tile;
        }
        SpriteRenderer star = GameObject.Find("star0").GetComponent<SpriteRenderer>();
        Debug.Log("AtlasStage star sprite " + star.sprite.name + " of " + star.sprite.rect.width + "x" +
                  star.sprite.rect.height + " pixels, tint " + star.color);
    }
    void Update() {
        ++frame;
        if (frame == 4)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "sprites.png"));
    }
}
)";

constexpr int kStarSize = 128;

// A white five-pointed star on a transparent square, lighter towards its centre.
void WriteStarPng(const std::string& path)
{
    std::vector<std::uint8_t> rgba(size_t(kStarSize) * kStarSize * 4, 0);
    const double pi = 3.14159265358979;
    for (int y = 0; y < kStarSize; ++y)
        for (int x = 0; x < kStarSize; ++x)
        {
            const double dx = x + 0.5 - kStarSize / 2.0, dy = kStarSize / 2.0 - (y + 0.5);
            const double radius = std::sqrt(dx * dx + dy * dy);
            // The outline's radius at this angle: 60 at the five points, 25 between them.
            const double angle = std::atan2(dx, dy);
            const double sector = std::fmod(angle + 2 * pi, 2 * pi / 5) / (2 * pi / 5);
            const double edge = 25 + 35 * std::fabs(1 - 2 * sector);
            if (radius >= edge)
                continue;
            std::uint8_t* p = &rgba[(size_t(y) * kStarSize + size_t(x)) * 4];
            const std::uint8_t shade = std::uint8_t(255 - 90 * radius / 60);
            p[0] = p[1] = p[2] = shade;
            p[3] = 255;
        }
    const std::vector<std::uint8_t> png = WritePNGFile(kStarSize, kStarSize, PNG_COLOR_TYPE_RGBA, rgba);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

class SpriteRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        WriteStarPng(m_Folder / "star.png");
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "AtlasStage", kAtlasStage);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -10}, {0, 0, 0, 1}, {0.05, 0.05, 0.12, 1});
        objects.push_back({{"name", "starTexture"}, {"class", "Texture2D"}, {"texture", {{"image", "star.png"}}}});
        objects.push_back({{"name", "star"},
                           {"class", "Sprite"},
                           {"sprite", {{"texture", "@starTexture"}, {"pixelsPerUnit", kStarSize}, {"extrude", 1}}},
                           {"fields", {{"m_Name", "star"}}}});
        // Twenty columns of ten stars, each tinted by its place.
        for (int i = 0; i < 200; ++i)
        {
            const int column = i % 20, row = i / 20;
            const std::string name = "star" + std::to_string(i);
            objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {212, "@" + name + "Renderer"}}));
            objects.push_back(TransformJson(name, {-5.7 + 0.6 * column, 2.4 - 0.6 * row, 0}, {0, 0, 0, 1},
                                            {0.55, 0.55, 1}));
            objects.push_back({{"name", name + "Renderer"},
                               {"class", "SpriteRenderer"},
                               {"fields",
                                {{"m_GameObject", "@" + name},
                                 {"m_Enabled", true},
                                 {"m_Materials", {"@Sprites-Default.mat"}},
                                 {"m_Sprite", "@star"},
                                 {"m_Color", {0.4 + 0.03 * column, 0.3 + 0.07 * row, 1.0 - 0.04 * column, 1}}}}});
        }
        const std::string path = m_Folder / "sprites.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(SpriteRun, TightStarsAndAnAtlasDrawInBatchesOnTheDirectAndThreadedDevice)
{
    for (const char* threading : {"-force-gfx-direct", "-force-gfx-mt"})
    {
        SCOPED_TRACE(threading);
        PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
            for (const char* line :
                 {"AtlasStage packed 3 tiles into 64x64\n",
                  "AtlasStage star sprite star of 128x128 pixels, tint RGBA(0.400, 0.300, 1.000, 1.000)\n"})
                EXPECT_TRUE(Contains(log, line)) << line << log;
            // Frame 4's line: the 203 sprites went into a few batches, never one draw each
            // (a batch split at a state change may leave a sprite drawn on its own).
            const size_t at = log.find("Frame 4 drew ");
            ASSERT_NE(at, std::string::npos) << log;
            int calls = 0, batches = 0, batched = 0;
            ASSERT_EQ(std::sscanf(log.c_str() + at, "Frame 4 drew %d draw calls (%d batches holding %d draw calls)",
                                  &calls, &batches, &batched),
                      3)
                << log.substr(at, 200);
            EXPECT_GE(batched, 200) << log.substr(at, 200);
            EXPECT_EQ(batched + calls - batches, 203) << log.substr(at, 200);
            EXPECT_LT(calls, 20) << log.substr(at, 200);
            EXPECT_FALSE(Contains(log, "DynamicBatchSprite")) << log;
            // The sprites' own textures reach the draws on both devices: red,
            // green and blue tiles, and stars lighter at their centres than
            // at their points (a texture the draws never got samples flat).
            ExpectMatchesReference(m_Folder / "sprites.png", "sprites.png", headless);
            // The next run must capture its own frame, not find this one.
            std::filesystem::remove(m_Folder / "sprites.png");
        }, {threading, "-log-frame-stats"});
        if (HasFatalFailure())
            return;
    }
}
