// The real player on headless OpenGL plays a game whose script lists the
// quality levels, switches between them and logs their settings, tells what
// the device offers render textures and image effects, and downloads a PNG
// with WWW from a file:// URL onto a quad; the captured frame matches its
// reference image.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <string>

namespace
{
// Lighting and fog are off and the texture is the only input, so the quad shows the image's own
// colours. Until the script assigns a texture, the property falls back to white.
const char* const kTextured =
    "Shader \"Test/Downloaded\" {\n"
    "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Off } SetTexture [_MainTex] { combine texture } } }\n"
    "}\n";

// One coroutine runs all steps in order. It logs the level three times: at the start, after
// switching to level 1 and after stepping down again. The texture is taken from the download
// before Dispose, and a frame passes before the capture. The script then polls until the
// screenshot file exists, because quitting earlier could end the player before the image is
// written. The file goes beside the data folder, where the test looks for it.
const char* const kProbeScript = R"(using System.Collections;
using System.IO;
using ZarvoEngine;
public class QualityWebProbe : MonoBehaviour {
    static void LogLevel() {
        int level = QualitySettings.GetQualityLevel();
        Debug.Log("Probe level " + level + " " + QualitySettings.names[level] + ": cascades " + QualitySettings.shadowCascades +
                  ", distance " + QualitySettings.shadowDistance + ", lod bias " + QualitySettings.lodBias + ", pixel lights " +
                  QualitySettings.pixelLightCount + ", sync " + QualitySettings.vSyncCount);
    }
    IEnumerator Start() {
        Debug.Log("Probe names " + string.Join(",", QualitySettings.names));
        LogLevel();
        QualitySettings.SetQualityLevel(1, true);
        LogLevel();
        QualitySettings.DecreaseLevel(true);
        LogLevel();
        Debug.Log("Probe render textures " + SystemInfo.supportsRenderTextures + ", image effects " + SystemInfo.supportsImageEffects);
        WWW download = new WWW("file://" + Application.streamingAssetsPath + "/Checker.png");
        yield return download;
        Texture2D texture = download.texture;
        GameObject.Find("screen").GetComponent<Renderer>().material.mainTexture = texture;
        Debug.Log("Probe downloaded " + texture.width + "x" + texture.height + " " + texture.format);
        download.Dispose();
        yield return null;
        string shot = Path.Combine(Path.GetDirectoryName(Application.dataPath), "web-texture.png");
        Application.CaptureScreenshot(shot);
        while (!File.Exists(shot))
            yield return null;
        Application.Quit();
    }
}
)";

class QualityAndWebTextureRun : public RenderedRun
{
protected:
    // Builds the game in memory from the demo: the probe script, a second quality level, the image
    // as a streaming asset, and a camera facing a quad. Names starting with @ refer to other
    // objects of the description, so they must match the names given where those objects are
    // added.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "QualityWebProbe", kProbeScript);
        // A reference into game, so the camera, quad and material added through it below are part
        // of what is dumped at the end.
        nlohmann::json& objects = TestLevelObjects(game);
        for (auto& file : game["files"])
        {
            // Nothing changes the level or quits under the probe: it ends the game itself.
            RemoveDemoObjects(file, {}, {"@gameLoopScript"});
            for (auto& object : file["objects"])
                if (object.value("class", "") == "QualitySettings")
                {
                    // A copy of the first level, so settings not changed here stay equal. It is
                    // appended and thus gets index 1, the one the script selects. All five logged
                    // settings differ from the first level's, for example cascades 2 against 4, so
                    // a setting that did not switch shows in the log.
                    nlohmann::json sharp = object["fields"]["m_QualitySettings"][0];
                    sharp["name"] = "Sharp";
                    sharp["shadowCascades"] = 2;
                    sharp["shadowDistance"] = 25;
                    sharp["lodBias"] = 2;
                    sharp["pixelLightCount"] = 4;
                    sharp["vSyncCount"] = 0;
                    object["fields"]["m_QualitySettings"].push_back(sharp);
                }
        }
        const int light[3] = {230, 120, 40};
        WriteCheckerPng(m_Folder / "Checker.png", light);
        game["plainFiles"].push_back({{"path", "StreamingAssets/Checker.png"}, {"bytes", {{"file", m_Folder / "Checker.png"}}}});
        AddGameShader(game, "downloadedShader", "mainData", kTextured);
        // The camera stands 4 units before the origin with no rotation and so looks along +z,
        // straight at the quad.
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.1, 0.1, 0.15, 1});
        // The script finds this object by the name screen and replaces its material's main
        // texture.
        AddMeshObject(objects, "screen", "@Quad.fbx", "@screenMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 1});
        objects.push_back({{"name", "screenMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Screen"}, {"m_Shader", "@downloadedShader"}}}});
        const std::string path = m_Folder / "quality-web.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(QualityAndWebTextureRun, TheScriptSwitchesLevelsAndShowsTheDownloadedImage)
{
    // The window has the constants' size because the captured frame is compared with a stored
    // image.
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The line break ends the match, so a third level after Sharp would fail it.
    EXPECT_TRUE(Contains(log, "Probe names Demo,Sharp\n")) << log;
    EXPECT_TRUE(Contains(log, "Probe level 0 Demo: cascades 4, distance 40, lod bias 1, pixel lights 2, sync 1\n")) << log;
    EXPECT_TRUE(Contains(log, "Probe level 1 Sharp: cascades 2, distance 25, lod bias 2, pixel lights 4, sync 0\n")) << log;
    // Back down: the first level again, not below it.
    EXPECT_EQ(PlayerLogLines("Probe level 0 Demo: cascades 4, distance 40, lod bias 1, pixel lights 2, sync 1").size(), 2u)
        << log;
    // llvmpipe renders into textures of any size.
    EXPECT_TRUE(Contains(log, "Probe render textures True, image effects True\n")) << log;
    // The size and format are those of the decoded image, so a placeholder texture of another size
    // would fail here.
    EXPECT_TRUE(Contains(log, "Probe downloaded 64x64 ARGB32\n")) << log;
    // Compared after the player has ended, when the screenshot is complete.
    ExpectMatchesReference(m_Folder / "web-texture.png", "web-texture.png", true);
}
