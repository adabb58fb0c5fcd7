// A cube above a floor lit by a directional light with hard shadows, played
// by the real player on OpenGL, headless and under a virtual X server, with
// quality levels of one cascade and of four, each with stable and with close
// fit, and soft shadows with stable fit: the shadow falls where the light
// direction puts it, inside it the floor's light term is scaled by 1 − the
// shadow strength, the blur widens the shadow's edge, and the captures match
// their references. A spot light and a point light above the cube, each
// added beside a dim directional main light, cast the cube's shadow too; the
// spot light does on both OpenGL ES devices as well.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
const char* const kShadowProbe = R"(using ZarvoEngine;
public class ShadowProbe : MonoBehaviour {
    int frame;
    void Start() { Debug.Log("ShadowProbe supportsShadows " + SystemInfo.supportsShadows); }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "shadow.png"));
    }
}
)";

// The camera: at (0, 4, -7), turned 30° down about x; field of view 60.
const double kCameraY = 4.0, kCameraZ = -7.0, kPitch = 30.0 * 3.14159265358979 / 180.0;

// Where the additive lights stand.
const double kLampX = -1.5, kLampY = 3.0;

// Pixel (column, row from the top) of a world point in the 320 × 240 capture.
void ToPixel(double x, double y, double z, int& column, int& row)
{
    const double wy = y - kCameraY, wz = z - kCameraZ;
    const double vy = wy * std::cos(kPitch) + wz * std::sin(kPitch);
    const double vz = -wy * std::sin(kPitch) + wz * std::cos(kPitch);
    const double focal = 120.0 / std::tan(30.0 * 3.14159265358979 / 180.0);
    column = int(160.0 + x / vz * focal);
    row = 239 - int(120.0 + vy / vz * focal);
}

struct ShadowLevel
{
    int cascades;
    bool stableFit;
    const char* reference;
    bool soft = false;
    // The type of an additive light with shadows beside a dim main light
    // without (0 spot, 2 point), or -1: the sun alone casts the shadow.
    int additive = -1;
};

// Hard shadows and one cascade as in a simple level, soft-capable and four as
// in the finest one.
nlohmann::json QualityLevel(const ShadowLevel& level)
{
    const bool four = level.cascades == 4;
    return {{"name", level.reference},         {"pixelLightCount", four || level.additive >= 0 ? 4 : 1},
            {"shadows", four || level.soft ? 2 : 1},         {"shadowResolution", four ? 2 : 0},
            {"shadowProjection", level.stableFit ? 1 : 0}, {"shadowCascades", level.cascades},
            {"shadowDistance", four ? 150 : 20}};
}

class ShadowRun : public RenderedRun, public testing::WithParamInterface<ShadowLevel>
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ShadowProbe", kShadowProbe);
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("class", "") == "QualitySettings")
                    object["fields"] = {{"m_CurrentQuality", 0}, {"m_QualitySettings", {QualityLevel(GetParam())}}};
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, kCameraY, kCameraZ}, {std::sin(kPitch / 2), 0, 0, std::cos(kPitch / 2)},
                        {0.2, 0.3, 0.5, 1}, {{"m_RenderingPath", 1}});
        const nlohmann::json shadows = {{"m_Type", GetParam().soft ? 2 : 1}, {"m_Strength", 0.75}, {"m_Resolution", -1},
                                        {"m_Bias", 0.05}, {"m_Softness", 4.0}, {"m_SoftnessFade", 1.0}};
        if (GetParam().additive < 0)
            // Forward (0.5547, -0.83205, 0): the shadow falls towards +x.
            AddLight(objects, "sun", {0, 5, 0}, {0.58835, 0.39223, 0, 0.70711},
                     {{"m_Type", 1}, {"m_Intensity", 0.5}, {"m_Shadows", shadows}});
        else
        {
            // A dim sun straight down, and the lamp up at the cube's -x side
            // (a spot light also facing straight down).
            AddLight(objects, "sun", {0, 5, 0}, {0.70711, 0, 0, 0.70711},
                     {{"m_Type", 1}, {"m_Intensity", 0.1}, {"m_Shadows", {{"m_Type", 0}}}});
            AddLight(objects, "lamp", {kLampX, kLampY, 0}, {0.70711, 0, 0, 0.70711},
                     {{"m_Type", GetParam().additive},
                      {"m_Intensity", 2.0},
                      {"m_Range", 15.0},
                      {"m_SpotAngle", 100.0},
                      {"m_Shadows", shadows}});
        }
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0, 0, 0, 1}}}}});
        AddMeshObject(objects, "shadowFloor", "@Cube.fbx", "@shadowFloorMaterial", {0, -1, 0}, {0, 0, 0, 1}, {8, 0.2, 8});
        objects.push_back(DiffuseMaterialJson("shadowFloorMaterial", {0.8, 0.8, 0.8, 1}));
        AddMeshObject(objects, "shadowBox", "@Cube.fbx", "@shadowBoxMaterial", {0, 0.5, 0});
        objects.push_back(DiffuseMaterialJson("shadowBoxMaterial", {0.8, 0.4, 0.2, 1}));
        const std::string path = m_Folder / "shadow.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// Two floor points as far from the additive lamp and as steeply lit, the
// first behind the cube; the dim sun lights both alike.
void ExpectTheLampLightsAndShadowsTheFloor(const RenderedImage& frame, const std::string& log)
{
    int shadowColumn, shadowRow, litColumn, litRow;
    ToPixel(kLampX + 3.0, -0.9, 0.0, shadowColumn, shadowRow);
    ToPixel(kLampX, -0.9, 3.0, litColumn, litRow);
    const unsigned char* shadowed = frame.At(shadowColumn, shadowRow);
    const unsigned char* lit = frame.At(litColumn, litRow);
    EXPECT_GT(lit[0], 80) << log;
    EXPECT_LT(double(shadowed[0]) / lit[0], 0.55) << int(shadowed[0]) << " / " << int(lit[0]);
}

TEST_P(ShadowRun, TheCubesShadowFallsOnTheFloorHeadlessAndOnADisplay)
{
    const std::string reference = GetParam().reference;
    PlayHeadlessAndOnADisplay("5", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, "ShadowProbe supportsShadows True\n")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "shadow.png", frame)) << log;
        if (GetParam().additive >= 0)
        {
            ExpectTheLampLightsAndShadowsTheFloor(frame, log);
            ExpectMatchesReference(m_Folder / "shadow.png", reference, headless);
            return;
        }
        // Two floor points alike but for the shadow: the cube's shadow spans x 0.1..1.77.
        int shadowColumn, shadowRow, litColumn, litRow;
        ToPixel(1.2, -0.9, 0.0, shadowColumn, shadowRow);
        ToPixel(-1.2, -0.9, 0.0, litColumn, litRow);
        const unsigned char* shadowed = frame.At(shadowColumn, shadowRow);
        const unsigned char* lit = frame.At(litColumn, litRow);
        ASSERT_GT(lit[0], 60) << log;
        // No ambient light: the shadowed floor keeps 1 − 0.75 of the light.
        EXPECT_NEAR(double(shadowed[0]) / lit[0], 0.25, 0.04) << int(shadowed[0]) << " / " << int(lit[0]);
        // Across the shadow's -z edge (it runs along x at z = -0.5): how many
        // floor pixels lie between shadow and light; the blur widens that band.
        int penumbra = 0;
        int edgeColumn, nearRow, farRow;
        ToPixel(1.0, -0.9, -1.5, edgeColumn, nearRow);
        ToPixel(1.0, -0.9, 0.5, edgeColumn, farRow);
        for (int row = std::min(nearRow, farRow); row <= std::max(nearRow, farRow); ++row)
        {
            const double ratio = double(frame.At(edgeColumn, row)[0]) / lit[0];
            penumbra += ratio > 0.35 && ratio < 0.85;
        }
        // Hard shadows step within 3 pixels here; the blur spreads the step over 6 or 7.
        if (GetParam().soft)
            EXPECT_GE(penumbra, 5);
        else
            EXPECT_LE(penumbra, 3);
        ExpectMatchesReference(m_Folder / "shadow.png", reference, headless);
    });
}

// The shadowing spot light on both OpenGL ES devices, headless: OpenGL ES
// 3.0 compares the map's depths in its samplers, 2.0 (without shadow
// samplers on Mesa) reads the depths as a texture; either way the floor is
// lit and shadowed as on desktop OpenGL, whose reference the frame matches.
class ShadowGLESRun : public ShadowRun
{
};

TEST_P(ShadowGLESRun, TheSpotLightLightsAndShadowsTheFloorOnOpenGLES)
{
    for (const char* device : {"-force-gles20", "-force-gles30"})
    {
        SCOPED_TRACE(device);
        m_KeepDisplay = false;
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight), device}, "5");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, "ShadowProbe supportsShadows True\n")) << log;
        EXPECT_FALSE(Contains(log, "GLSL error")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "shadow.png", frame)) << log;
        ExpectTheLampLightsAndShadowsTheFloor(frame, log);
        if (!UpdatingRenderReferences())
            ExpectMatchesReference(m_Folder / "shadow.png", GetParam().reference, true);
        std::filesystem::remove(m_Folder / "shadow.png");
    }
}

INSTANTIATE_TEST_SUITE_P(OpenGLES, ShadowGLESRun, testing::Values(ShadowLevel{1, true, "shadow-spot-light.png", false, 0}),
                         [](const testing::TestParamInfo<ShadowLevel>&) { return std::string("SpotLight"); });

INSTANTIATE_TEST_SUITE_P(Cascades, ShadowRun,
                         testing::Values(ShadowLevel{1, true, "shadow-one-cascade.png"},
                                         ShadowLevel{4, true, "shadow-four-cascades.png"},
                                         ShadowLevel{1, false, "shadow-one-cascade-close.png"},
                                         ShadowLevel{4, false, "shadow-four-cascades-close.png"},
                                         ShadowLevel{1, true, "shadow-one-cascade-soft.png", true},
                                         ShadowLevel{4, true, "shadow-four-cascades-soft.png", true},
                                         ShadowLevel{1, true, "shadow-spot-light.png", false, 0},
                                         ShadowLevel{1, true, "shadow-point-light.png", false, 2}),
                         [](const testing::TestParamInfo<ShadowLevel>& info) {
                             if (info.param.additive >= 0)
                                 return std::string(info.param.additive == 0 ? "SpotLight" : "PointLight");
                             return std::string(info.param.cascades == 4 ? "Four" : "One") +
                                    (info.param.stableFit ? "StableFit" : "CloseFit") + (info.param.soft ? "Soft" : "");
                         });
} // namespace
