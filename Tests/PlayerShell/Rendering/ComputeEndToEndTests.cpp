// A script fills a compute buffer, sets a scale, dispatches a kernel of a
// built compute shader and reads the buffer back, played by the real player
// on headless OpenGL: the sum is the CPU's. A second kernel writes a checker
// pattern into a random-write render texture that a box in front of the
// camera shows; the captured frame matches the reference. The same game on a
// context lowered to OpenGL 2.1 (where Mesa still lists the compute extensions)
// runs without compute and says so.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <vector>


namespace
{
// Checks compute shaders from script calls down to pixels. Description builds a game file with the
// script, both kernels, a camera and a box; PlayHeadless plays it in a separate process and
// returns its log. The script does its compute work in its second update and asks for a screenshot
// in its fourth, so the painted texture is already on the box by then. Both tests play the same
// game, differing only in the OpenGL version passed to PlayHeadless, and judge it after the player
// has exited.
const char* const kScaleKernel = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { float _Scale; };
layout(std430, binding = 1) buffer Values { float values[]; };
void main() { values[gl_GlobalInvocationID.x] *= _Scale; }
)";

// Tiles are 16 texels wide: texel (20, 5) gives 1 + 0, odd, so blue, while (20, 20) gives 1 + 1,
// even, so orange. Groups of 8 by 8 threads, dispatched 8 by 8, cover the script's 64 by 64 target
// exactly.
const char* const kPatternKernel = R"(#version 430
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 0) uniform writeonly image2D _Result;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    bool even = ((p.x / 16) + (p.y / 16)) % 2 == 0;
    imageStore(_Result, p, even ? vec4(1.0, 0.5, 0.0, 1.0) : vec4(0.0, 0.25, 1.0, 1.0));
}
)";

// Lighting and fog are off so that the kernel's colours reach the frame unchanged, as the narrow
// colour ranges in the test require.
const char* const kTextured =
    "Shader \"Test/Textured\" {\n"
    "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Off } SetTexture [_MainTex] { combine texture } } }\n"
    "}\n";

// Sixteen groups of 64 threads reach each of the 1024 floats once. Missing compute support is
// logged but does not end the update, so the OpenGL 2.1 run makes the same calls.
const char* const kProbeScript = R"(using ZarvoEngine;
public class ComputeProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame == 4)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "compute-pattern.png"));
        if (frame != 2)
            return;
        Debug.Log("ComputeProbe supported " + SystemInfo.supportsComputeShaders);
        Object[] found = Object.FindObjectsOfTypeIncludingAssets(typeof(ComputeShader));
        ComputeShader shader = (ComputeShader)found[0];
        int kernel = shader.FindKernel("Scale");
        ComputeBuffer buffer = new ComputeBuffer(1024, 4);
        float[] values = new float[1024];
        float expected = 0;
        for (int i = 0; i < 1024; ++i) {
            values[i] = i * 0.5f;
            expected += values[i] * 3f;
        }
        buffer.SetData(values);
        shader.SetFloat("_Scale", 3f);
        shader.SetBuffer(kernel, "values", buffer);
        shader.Dispatch(kernel, 16, 1, 1);
        buffer.GetData(values);
        float sum = 0;
        for (int i = 0; i < 1024; ++i)
            sum += values[i];
        Debug.Log("ComputeProbe kernel " + kernel + " sum " + sum + " expected " + expected);
        buffer.Release();

        RenderTexture target = new RenderTexture(64, 64, 0);
        target.enableRandomWrite = true;
        target.filterMode = FilterMode.Point;
        target.Create();
        int pattern = shader.FindKernel("Pattern");
        shader.SetTexture(pattern, "_Result", target);
        shader.Dispatch(pattern, 8, 8, 1);
        GameObject.Find("screen").GetComponent<Renderer>().material.mainTexture = target;
        Debug.Log("ComputeProbe pattern kernel " + pattern);
    }
}
)";

class ComputeRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ComputeProbe", kProbeScript);
        nlohmann::json& objects = TestLevelObjects(game);
        AddGameShader(game, "texturedShader", "mainData", kTextured);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1});
        AddMeshObject(objects, "screen", "@Cube.fbx", "@screenMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 0.1});
        objects.push_back({{"name", "screenMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Screen"}, {"m_Shader", "@texturedShader"}}}});
        // The script finds kernels, buffers and the scale by these names, and each bindPoint must
        // equal the binding in the GLSL source. Params and _Result can both use 0 because OpenGL
        // numbers uniform blocks and images separately. The list order gives the kernel indices 0
        // and 1 that the log reports.
        objects.push_back(
            {{"name", "scaleCompute"},
             {"class", "ComputeShader"},
             {"computeShader",
              {{"kernels",
                {{{"name", "Scale"},
                  {"code", kScaleKernel},
                  {"cbs", {{{"name", "Params"}, {"bindPoint", 0}}}},
                  {"outBuffers", {{{"name", "values"}, {"bindPoint", 1}}}}},
                 {{"name", "Pattern"},
                  {"code", kPatternKernel},
                  {"outBuffers", {{{"name", "_Result"}, {"bindPoint", 0}}}}}}},
               {"constantBuffers",
                {{{"name", "Params"}, {"byteSize", 16}, {"params", {{{"name", "_Scale"}, {"offset", 0}}}}}}}}}});
        const std::string path = m_Folder / "compute.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    std::string PlayHeadless(const char* glVersionOverride = nullptr)
    {
        m_KeepDisplay = false;
        // The player inherits the test's environment; nothing else runs in this process meanwhile.
        if (glVersionOverride)
            setenv("MESA_GL_VERSION_OVERRIDE", glVersionOverride, 1);
        // The child takes its environment when it starts, so the override has to be set before
        // this call; clearing it afterwards keeps it out of later runs in this process.
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "6");
        unsetenv("MESA_GL_VERSION_OVERRIDE");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        // Not an ASSERT, because a fatal assertion cannot stand in a function that returns a
        // value.
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        return log;
    }
};
} // namespace

TEST_F(ComputeRun, AKernelScalesABufferThatTheScriptReadsBackAndAnotherPaintsARenderTexture)
{
    const std::string log = PlayHeadless();
    EXPECT_TRUE(Contains(log, "ComputeProbe supported True\n")) << log;
    // 0 + 1 + ... + 1023 is 523776, and times 0.5 and 3 that makes 785664. Every partial sum is a
    // multiple of 0.5 small enough for a float to hold exactly, so the text can be compared
    // literally.
    EXPECT_TRUE(Contains(log, "ComputeProbe kernel 0 sum 785664 expected 785664\n")) << log;
    EXPECT_FALSE(Contains(log, "Platform does not support compute shaders")) << log;
    EXPECT_TRUE(Contains(log, "ComputeProbe pattern kernel 1\n")) << log;

    RenderedImage frame;
    ASSERT_TRUE(ReadPng(m_Folder / "compute-pattern.png", frame)) << log;
    // The box's middle shows the pattern's two colours, the corner the background.
    int orange = 0, blue = 0;
    // Four tiles meet at the texture's middle, texel (32, 32), so each colour should fill about
    // half of these 1600 pixels, far more than the 200 required.
    for (int y = frame.height / 2 - 20; y < frame.height / 2 + 20; ++y)
        for (int x = frame.width / 2 - 20; x < frame.width / 2 + 20; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            // The kernel's green values 0.5 and 0.25 come out near 128 and 64 in eight bits; the
            // ranges allow for rounding.
            orange += p[0] > 240 && p[1] > 110 && p[1] < 145 && p[2] < 15;
            blue += p[0] < 15 && p[1] > 50 && p[1] < 80 && p[2] > 240;
        }
    EXPECT_GT(orange, 200);
    EXPECT_GT(blue, 200);
    EXPECT_EQ(std::vector<int>(frame.At(4, 4), frame.At(4, 4) + 3), (std::vector<int>{51, 51, 51}));
    ExpectMatchesReference(m_Folder / "compute-pattern.png", "compute-pattern.png", true);
}

TEST_F(ComputeRun, OnAnOpenGL21ContextTheGameRunsWithoutComputeAndSaysSo)
{
    const std::string log = PlayHeadless("2.1");
    EXPECT_TRUE(Contains(log, "ComputeProbe supported False\n")) << log;
    EXPECT_TRUE(Contains(log, "Platform does not support compute shaders")) << log;
    // The kernel never ran: the buffer kept nothing the script can read back scaled.
    EXPECT_TRUE(Contains(log, "ComputeProbe kernel 0 sum ")) << log;
    // Rules out the scaled sum only, leaving open which value an unsupported read gives.
    EXPECT_FALSE(Contains(log, "sum 785664")) << log;
    EXPECT_TRUE(Contains(log, "ComputeProbe pattern kernel 1\n")) << log;
}
