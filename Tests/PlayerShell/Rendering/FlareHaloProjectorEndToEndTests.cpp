// A projector, a halo and a lens flare played by the real player on OpenGL,
// headless and under a virtual X server: a projector above a plane and a cube
// casts a soft blob down onto both, a point light glows with its halo, and a
// directional light's flare shows to the camera with a flare layer (the left
// half of the screen) but not to the second camera beside it without one.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
// Frames advance by a fixed 1/60 s and the level's flares fade at 30 a
// second, so the flare has fully faded in after two frames on any machine.
// The demo loads its next level after six frames: the frame is captured before.
const char* const kFlareStage = R"(using ZarvoEngine;
public class FlareStage : MonoBehaviour {
    int frame;
    void Start() {
        Time.captureFramerate = 60;
        Projector projector = GameObject.Find("slide").GetComponent<Projector>();
        Debug.Log("FlareStage projector " + projector.nearClipPlane + " " + projector.farClipPlane + " " +
                  projector.fieldOfView + " " + (projector.material != null));
    }
    void Update() {
        if (++frame == 5)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "flare-halo-projector.png"));
    }
}
)";

// Multiplies what is below by a blob: dark blue at the projector's centre
// line, fading to nothing at its edges and outside its frustum.
const char* const kBlobShader = R"(Shader "Projector/Blob" {
  Properties { _ShadowTex ("Cookie", 2D) = "white" { } }
  SubShader {
    Tags { "Queue" = "Transparent" }
    Pass {
      ZWrite Off Blend DstColor Zero Offset -1, -1
      Program "vp" {
        SubProgram "opengl " {
"!!GLSL
uniform sampler2D _ShadowTex;
uniform mat4 _Projector;
varying vec4 uvp;
#ifdef VERTEX
void main() {
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
  uvp = _Projector * gl_Vertex;
}
#endif
#ifdef FRAGMENT
void main() {
  vec2 uv = uvp.xy / uvp.w;
  float edge = smoothstep(0.5, 1.0, length(uv - vec2(0.5)) * 2.0);
  vec4 blob = mix(vec4(0.15, 0.2, 0.7, 1.0), vec4(1.0), edge);
  gl_FragColor = mix(blob * texture2D(_ShadowTex, uv), vec4(1.0), uvp.w > 0.0 ? 0.0 : 1.0);
}
#endif
"
        }
      }
    }
  }
}
)";

class FlareHaloProjectorRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "FlareStage", kFlareStage);
        AddGameShader(game, "blobShader", "mainData", kBlobShader);
        nlohmann::json& objects = TestLevelObjects(game);

        // The camera with a flare layer on the left half, looking slightly down at the scene.
        AddProbedCamera(objects, {0, 2.5, -9}, {0.1305262, 0, 0, 0.9914449}, {0.05, 0.05, 0.1, 1},
                        {{"m_NormalizedViewPortRect", {{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 1}}}});
        for (auto& object : objects)
            if (object.value("name", "") == "eye")
                object["fields"]["m_Component"].push_back({124, "@eyeFlareLayer"});
        objects.push_back({{"name", "eyeFlareLayer"},
                           {"class", "FlareLayer"},
                           {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}}}});
        // The same view on the right half, without a flare layer.
        objects.push_back(GameObjectJson("side", {{4, "@sideTransform"}, {20, "@sideCamera"}}));
        objects.push_back(TransformJson("side", {0, 2.5, -9}, {0.1305262, 0, 0, 0.9914449}));
        objects.push_back({{"name", "sideCamera"},
                           {"class", "Camera"},
                           {"fields",
                            {{"m_GameObject", "@side"},
                             {"m_Enabled", 1},
                             {"m_ClearFlags", 2},
                             {"m_BackGroundColor", {0.05, 0.05, 0.1, 1}},
                             {"m_NormalizedViewPortRect", {{"x", 0.5}, {"y", 0}, {"width", 0.5}, {"height", 1}}},
                             {"m_Depth", 1}}}});

        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0.3, 0.3, 0.3, 1}}, {"m_FlareFadeSpeed", 30}}}});
        objects.push_back(DiffuseMaterialJson("fxFloorMaterial", {0.8, 0.8, 0.75, 1}));
        objects.push_back(DiffuseMaterialJson("fxBoxMaterial", {0.9, 0.5, 0.3, 1}));
        AddMeshObject(objects, "fxFloor", "@Cube.fbx", "@fxFloorMaterial", {0, -0.5, 0}, {0, 0, 0, 1}, {12, 0.2, 12});
        AddMeshObject(objects, "fxBox", "@Cube.fbx", "@fxBoxMaterial", {0.6, 0.5, 0.4});
        AddLight(objects, "fxKey", {0, 5, 0}, {0.5, 0.2, 0, 0.8430}, {{"m_Type", 1}, {"m_Intensity", 0.6}});

        // The projector hangs above the box looking straight down.
        objects.push_back({{"name", "white"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {4, 4}}, {"color", {255, 255, 255, 255}}}}});
        const nlohmann::json cookie = nlohmann::json::array(
            {{{"name", "_ShadowTex"}}, {{"m_Texture", "@white"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}});
        objects.push_back({{"name", "blobMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "blobMaterial"},
                             {"m_Shader", "@blobShader"},
                             {"m_SavedProperties", {{"m_TexEnvs", nlohmann::json::array({cookie})}}}}}});
        objects.push_back(GameObjectJson("slide", {{4, "@slideTransform"}, {119, "@slideProjector"}}));
        objects.push_back(TransformJson("slide", {0.3, 6, 0.2}, {0.7071068, 0, 0, 0.7071068}));
        objects.push_back({{"name", "slideProjector"},
                           {"class", "Projector"},
                           {"fields",
                            {{"m_GameObject", "@slide"},
                             {"m_Enabled", 1},
                             {"m_FieldOfView", 30},
                             {"m_FarClipPlane", 20},
                             {"m_Material", "@blobMaterial"}}}});

        // A point light with a halo to the left.
        AddLight(objects, "fxLamp", {-2.5, 1.2, -1}, {0, 0, 0, 1},
                 {{"m_Type", 2}, {"m_Range", 3}, {"m_Color", {1, 0.6, 0.2, 1}}, {"m_DrawHalo", true}});

        // The sun, up and to the right, shining back towards the camera, with a flare of three elements.
        objects.push_back({{"name", "flare"},
                           {"class", "Flare"},
                           {"fields",
                            {{"m_Name", "flare"},
                             {"m_FlareTexture", "@white"},
                             {"m_TextureLayout", 2},
                             {"m_Elements",
                              {{{"m_ImageIndex", 0}, {"m_Position", 0}, {"m_Size", 6}, {"m_Color", {1, 1, 0.8, 1}},
                                {"m_UseLightColor", true}, {"m_Rotate", false}, {"m_Zoom", true}, {"m_Fade", true}},
                               {{"m_ImageIndex", 0}, {"m_Position", 0.6}, {"m_Size", 3}, {"m_Color", {0.3, 0.5, 1, 1}},
                                {"m_UseLightColor", false}, {"m_Rotate", true}, {"m_Zoom", false}, {"m_Fade", true}},
                               {{"m_ImageIndex", 0}, {"m_Position", 1.4}, {"m_Size", 4}, {"m_Color", {0.6, 1, 0.4, 1}},
                                {"m_UseLightColor", true}, {"m_Rotate", false}, {"m_Zoom", true}, {"m_Fade", false}}}},
                             {"m_UseFog", false}}}});
        // Its forward axis points down, left and back at the camera: the source sits up, right and ahead.
        AddLight(objects, "fxSun", {0, 0, 0}, {0.4465208, -0.8930415, 0.0, 0.0556418},
                 {{"m_Type", 1}, {"m_Intensity", 0.4}, {"m_Flare", "@flare"}});

        const std::string path = m_Folder / "flare-halo-projector.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(FlareHaloProjectorRun, TheBlobHaloAndFadedInFlareMatchTheReference)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, "FlareStage projector 0.1 20 30 True\n")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "flare-halo-projector.png", frame)) << log;
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        ExpectMatchesReference(m_Folder / "flare-halo-projector.png", "flare-halo-projector.png", headless);
        std::filesystem::remove(m_Folder / "flare-halo-projector.png");
    });
}
