// A single level load unloads the assets nothing uses any more; an additive
// one keeps them. A two-level game whose script destroys the only renderer
// of a texture's material, then loads level 1 additively and then alone,
// counting the texture among every loaded object each time.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <filesystem>
#include <string>

namespace
{
// The steps run two frames apart, so each destroy or load takes effect before the next count:
// destroy at frame 2, additive load at 4, count and single load at 6, last count at 8.
// DontDestroyOnLoad keeps the probe alive through the single load, without which the last line and
// the Quit would never come. The names "doomedQuad" and "Doomed Texture" must match those the
// description gives its objects.
const char* const kUnloadProbe = R"cs(using ZarvoEngine;
public class UnloadProbe : MonoBehaviour {
    int frame;
    static int Doomed() {
        int count = 0;
        foreach (Object texture in Resources.FindObjectsOfTypeAll(typeof(Texture2D)))
            if (texture.name == "Doomed Texture")
                ++count;
        return count;
    }
    void Start() { DontDestroyOnLoad(gameObject); }
    void Update() {
        ++frame;
        if (frame == 2) {
            Debug.Log("UnloadProbe before " + Doomed());
            Destroy(GameObject.Find("doomedQuad"));
        } else if (frame == 4) {
            Application.LoadLevelAdditive(1);
        } else if (frame == 6) {
            Debug.Log("UnloadProbe after the additive load " + Doomed());
            Application.LoadLevel(1);
        } else if (frame == 8) {
            Debug.Log("UnloadProbe after the single load " + Doomed());
            Application.Quit();
        }
    }
}
)cs";

// The references form one chain: quad, material, texture. Once the script destroys the quad, no
// scene object leads to the texture.
class LevelUnloadEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // With the demo's own two scripts gone from every file, the probe's frame count decides
        // when levels load and when the game quits.
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@gameLoopScript", "@bundleLoaderScript"});
        // This is a reference into game, so what is pushed to it below ends up in the JSON dumped
        // at the end.
        nlohmann::json& level = TestLevelObjects(game);
        AddScriptClass(game, m_Folder.Path(), "unloadProbeScript", "UnloadProbe", kUnloadProbe);
        // The link must be made from both sides: the controller lists the behaviour under class ID
        // 114, and the behaviour names the controller in m_GameObject.
        for (auto& object : level)
            if (object.value("name", "") == "controller")
                object["fields"]["m_Component"].push_back({114, "@unloadProbe"});
        level.push_back({{"name", "unloadProbe"},
                         {"class", "MonoBehaviour"},
                         {"fields", {{"m_GameObject", "@controller"}, {"m_Enabled", 1}, {"m_Script", "@unloadProbeScript"}}}});
        // The texture's only user: a quad's material.
        const std::string decal =
            (std::filesystem::path(ZARVO_DEMO_DESCRIPTION).parent_path() / "Textures/Decal.png").string();
        AddMeshObject(level, "doomedQuad", "@Quad.fbx", "@doomedMaterial", {0, 0, 0});
        nlohmann::json material = DiffuseMaterialJson("doomedMaterial", {1, 1, 1, 1});
        // This replaces the whole texture list, leaving _MainTex as the material's one texture
        // slot.
        material["fields"]["m_SavedProperties"]["m_TexEnvs"] = {
            {{{"name", "_MainTex"}}, {{"m_Texture", "@doomedTexture"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}};
        level.push_back(material);
        level.push_back({{"name", "doomedTexture"},
                         {"class", "Texture2D"},
                         {"texture", {{"image", decal}}},
                         {"fields", {{"m_Name", "Doomed Texture"}}}});
        // Level 1: one empty game object.
        for (auto& file : game["files"])
            if (file.value("path", "") == "level0")
                file["objects"] = nlohmann::json::array(
                    {GameObjectJson("marker", {{4, "@markerTransform"}}), TransformJson("marker", {0, 0, 0})});
        const std::string path = m_Folder / "level-unload.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(LevelUnloadEndToEnd, ATextureNothingUsesStaysThroughAnAdditiveLoadAndGoesWithASingleOne)
{
    Start({"-batchmode"}, "0");
    // The log is read only after the player has quit by itself at frame 8, so it holds all three
    // lines.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The first count of 1 gives the last one its meaning: a texture that never loaded would also
    // end at 0.
    EXPECT_TRUE(Contains(log, "UnloadProbe before 1")) << log;
    EXPECT_TRUE(Contains(log, "UnloadProbe after the additive load 1")) << log;
    EXPECT_TRUE(Contains(log, "UnloadProbe after the single load 0")) << log;
}
