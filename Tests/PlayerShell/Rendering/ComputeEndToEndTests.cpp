// A script fills a compute buffer, sets a scale, dispatches a kernel of a
// built compute shader and reads the buffer back, played by the real player
// on headless OpenGL: the sum is the CPU's. (Mesa keeps offering the compute
// extensions under MESA_GL_VERSION_OVERRIDE=2.1, so a context without compute
// is the device tests' business.)

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"


namespace
{
const char* const kScaleKernel = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { float _Scale; };
layout(std430, binding = 1) buffer Values { float values[]; };
void main() { values[gl_GlobalInvocationID.x] *= _Scale; }
)";

const char* const kProbeScript = R"(using ZarvoEngine;
public class ComputeProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame != 2)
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
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1});
        objects.push_back(
            {{"name", "scaleCompute"},
             {"class", "ComputeShader"},
             {"computeShader",
              {{"kernels",
                {{{"name", "Scale"},
                  {"code", kScaleKernel},
                  {"cbs", {{{"name", "Params"}, {"bindPoint", 0}}}},
                  {"outBuffers", {{{"name", "values"}, {"bindPoint", 1}}}}}}},
               {"constantBuffers",
                {{{"name", "Params"}, {"byteSize", 16}, {"params", {{{"name", "_Scale"}, {"offset", 0}}}}}}}}}});
        const std::string path = m_Folder / "compute.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    std::string PlayHeadless()
    {
        m_KeepDisplay = false;
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "4");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        return log;
    }
};
} // namespace

TEST_F(ComputeRun, AKernelScalesABufferThatTheScriptReadsBack)
{
    const std::string log = PlayHeadless();
    EXPECT_TRUE(Contains(log, "ComputeProbe supported True\n")) << log;
    EXPECT_TRUE(Contains(log, "ComputeProbe kernel 0 sum 785664 expected 785664\n")) << log;
    EXPECT_FALSE(Contains(log, "Platform does not support compute shaders")) << log;
}
