// The first level (in the main data) with a directional, a point and a spot light and linear fog, built
// by the data builder and played on the OpenGL device without a display: the
// lights join the light manager, the spot light projects the built-in soft
// cookie, and the device holds the level's fog and, once a camera's render has
// handed it over, its ambient colour.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
nlohmann::json LightObject(const std::string& name, int type)
{
    return {{"name", name + "Light"},
            {"class", "Light"},
            {"fields",
             {{"m_GameObject", "@" + name}, {"m_Enabled", 1}, {"m_Type", type}, {"m_Range", 12.5}, {"m_SpotAngle", 45}}}};
}

class LightingRun : public PlayerEndToEnd
{
protected:
    const char* Executable() override { return ZARVO_LIGHTS_PLAYER_HOST; }
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
        {
            if (file.value("path", "") != "mainData")
                continue;
            const struct
            {
                const char* name;
                int type;
                nlohmann::json position;
            } lights[] = {{"sun", 1, {0, 10, 0}}, {"lamp", 2, {2, 1, 5}}, {"spot", 0, {-2, 3, 4}}};
            for (const auto& light : lights)
            {
                const std::string name = light.name;
                file["objects"].push_back(
                    {{"name", name},
                     {"class", "GameObject"},
                     {"fields",
                      {{"m_Name", name}, {"m_IsActive", true}, {"m_Component", {{4, "@" + name + "Transform"}, {108, "@" + name + "Light"}}}}}});
                file["objects"].push_back({{"name", name + "Transform"},
                                           {"class", "Transform"},
                                           {"fields", {{"m_GameObject", "@" + name}, {"m_LocalPosition", light.position}}}});
                file["objects"].push_back(LightObject(name, light.type));
            }
            file["objects"].push_back({{"name", "renderSettings"},
                                       {"class", "RenderSettings"},
                                       {"fields",
                                        {{"m_Fog", true},
                                         {"m_FogMode", 1},
                                         {"m_LinearFogStart", 5},
                                         {"m_LinearFogEnd", 60},
                                         {"m_FogColor", {0.25, 0.5, 0.75, 1}},
                                         {"m_AmbientLight", {0.5, 0.25, 1, 1}}}}});
        }
        const std::string path = m_Folder / "lights.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(LightingRun, TheLevelsLightsRegisterAndTheDeviceHoldsItsFogAndAmbient)
{
    // Windowed without a display: the OpenGL device on an off-screen surface.
    Start({}, "6");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    const std::string output = ReadFile(m_Folder / "stdout.txt");
    ASSERT_EQ(exitCode, 0) << output << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "made OpenGL (kind 0)\n")) << log;
    // The demo's own sun is the second directional light.
    EXPECT_TRUE(Contains(output + log, "Lights host: 2 directional, 1 point, 1 spot (cookie Soft); fog mode 1 start 5 end 60 "
                                       "density 0.01 colour 0.25 0.5 0.75 1; device ambient 0.25 0.125 0.5 0.5\n"))
        << output << log;
    EXPECT_FALSE(Contains(log, "Unsupported light type")) << log;
    EXPECT_FALSE(Contains(output + ReadFile(m_Folder / "stderr.txt") + log, "Sanitizer")) << log;
}
