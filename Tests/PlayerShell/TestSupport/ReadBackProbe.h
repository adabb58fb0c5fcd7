#pragma once
// A game for the devices' read-back: at frame 3 its script clears a render
// texture to (1, 0.5, 0.25), reads it into a texture, logs a pixel
// ("ReadBack: 255 128 64") and saves a screenshot of the camera's clear
// colour (0.2, 0.4, 0.6) beside the data folder; it quits at frame 6.
//
//   class MyReadBackRun : public ReadBackProbeRun { const char* ShotName() const override { return "shot.png"; } };

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <string>

class ReadBackProbeRun : public RenderedRun
{
protected:
    // The screenshot's file name, beside the data folder.
    virtual const char* ShotName() const = 0;

    std::string Description() override
    {
        const std::string probe = std::string(R"(using ZarvoEngine;
public class ReadBackProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame == 3) {
            RenderTexture target = new RenderTexture(16, 16, 24);
            RenderTexture.active = target;
            GL.Clear(true, true, new Color(1, 0.5f, 0.25f, 1));
            Texture2D read = new Texture2D(16, 16, TextureFormat.RGB24, false);
            read.ReadPixels(new Rect(0, 0, 16, 16), 0, 0);
            Color32 pixel = read.GetPixel(5, 5);
            Debug.Log("ReadBack: " + pixel.r + " " + pixel.g + " " + pixel.b);
            RenderTexture.active = null;
            target.Release();
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), ")") +
                                  ShotName() + R"("));
        }
        if (frame == 6) Application.Quit();
    }
}
)";
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ReadBackProbe", probe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -6}, {0, 0, 0, 1}, {0.2, 0.4, 0.6, 1});
        const std::string path = m_Folder / "read-back.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
