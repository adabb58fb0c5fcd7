// Render textures and read-back through the Direct3D 11 device in the real
// player: a script clears a render texture, reads it into a texture and
// saves a screenshot; the model keeps the bytes its clears and copies write
// and its record ends with nothing left behind.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/ReadBackProbe.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class D3D11ReadBackRun : public ReadBackProbeRun
{
protected:
    const char* ShotName() const override { return "d3d11-shot.png"; }
};
} // namespace

TEST_F(D3D11ReadBackRun, ARenderTextureReadsBackItsClearColour)
{
    std::string model;
    PlayOnModel("-force-d3d11", "ZARVO_D3D11_MODEL_LOG", model);
    EXPECT_TRUE(Contains(model, "\"Readback-Texture2D-16x16\"")) << model;
    EXPECT_TRUE(Contains(model, "\"CaptureScreenshot-Texture2D-320x240\"")) << model;
}

namespace
{
// The demo through Direct3D 11 to its end (all five levels shot), at level
// 11.0 and at 9.3.
class D3D11DemoRun : public PlayerEndToEnd
{
};
} // namespace

TEST_F(D3D11DemoRun, TheDemoPlaysItsLevelsToTheEndAndSavesTheirScreenshots)
{
    m_DemoScreenshots = true;
    for (const std::vector<std::string>& device :
         {std::vector<std::string>{"-force-d3d11"}, std::vector<std::string>{"-force-d3d11", "-force-feature-level-9-3"}})
    {
        SCOPED_TRACE(device.back());
        const std::string record = m_Folder / "model.txt";
        std::remove(record.c_str());
        setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
        std::vector<std::string> arguments = {"-screen-width", "320", "-screen-height", "240"};
        arguments.insert(arguments.end(), device.begin(), device.end());
        Start(arguments);
        const int exitCode = WaitForExit();
        unsetenv("ZARVO_D3D11_MODEL_LOG");
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, "made Direct3D 11 (kind 2)\n")) << log;
        EXPECT_FALSE(Contains(log, "Failed to create fixed function shader pair")) << log;
        for (const char* level : {"Hangar", "Orbit", "Cargo", "Plaza", "Meadow"})
        {
            const std::string path = m_Folder / (std::string(level) + ".png");
            RenderedImage shot;
            EXPECT_TRUE(ReadPng(path, shot)) << level << "\n" << log;
            EXPECT_EQ(shot.width, 320) << level;
            std::remove(path.c_str());
        }
        const std::string model = ReadFile(record);
        // The levels' meshes, GUI and grabs are drawn, not skipped.
        const std::string summary = LineWith(model, "d3d11 model: ");
        EXPECT_GT(NumberAfter(summary, "calls,"), 100.0) << summary;
        EXPECT_FALSE(Contains(model, "\nerror: ")) << model.substr(0, 20000);
        EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model.substr(model.size() > 4000 ? model.size() - 4000 : 0);
    }
}
