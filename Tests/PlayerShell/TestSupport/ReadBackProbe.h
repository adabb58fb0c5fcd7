#pragma once
// A game for the devices' read-back: at frame 3 its script clears a render
// texture to (1, 0.5, 0.25), reads it into a texture, logs a pixel
// ("ReadBack: 255 128 64") and saves a screenshot of the camera's clear
// colour (0.2, 0.4, 0.6) beside the data folder; it quits at frame 6.
//
//   class MyReadBackRun : public ReadBackProbeRun { const char* ShotName() const override { return "shot.png"; } };

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <string>

class ReadBackProbeRun : public RenderedRun
{
protected:
    // Plays the game on the forced device with the model's record written to
    // the file modelLogVariable names, and checks what every device must show:
    // the read-back pixel, a screenshot of the camera's clear colour (the
    // models rasterise nothing) and the model's clean end. model receives the record.
    void PlayOnModel(const char* forceOption, const char* modelLogVariable, std::string& model)
    {
        setenv(modelLogVariable, (m_Folder / "model.txt").c_str(), 1);
        Start({forceOption, "-screen-width", "320", "-screen-height", "240"}, "0");
        const int exitCode = WaitForExit();
        unsetenv(modelLogVariable);
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, "ReadBack: 255 128 64\n")) << log;
        RenderedImage shot;
        ASSERT_TRUE(ReadPng(m_Folder / ShotName(), shot)) << log;
        EXPECT_EQ(shot.width, 320);
        const unsigned char* centre = shot.At(160, 120);
        EXPECT_EQ(int(centre[0]), 51);
        EXPECT_EQ(int(centre[1]), 102);
        EXPECT_EQ(int(centre[2]), 153);
        model = ReadFile(m_Folder / "model.txt");
        EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
    }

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
