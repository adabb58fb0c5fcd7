// The real player on the forced Direct3D 11 device with a compute shader
// whose kernel is Direct3D 11 bytecode of the engine's shader writer (its
// script fills a buffer, dispatches and reads it back: the model runs no
// kernel, so the values come back as set) and a two-bone strip skinned on
// the graphics processor under the player settings' GPU skinning: the
// model's record shows the stream-output draw into the renderer's buffer.
// At feature level 10.0 the strip is still skinned so, and there is no compute.

#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Tests/PlayerShell/Rendering/D3D11ModelRun.h"

#include <fstream>
#include <vector>

namespace
{
const char* const kComputeSkinProbe = R"(using ZarvoEngine;
public class ComputeSkinProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame != 2)
            return;
        Debug.Log("ComputeSkinProbe compute " + SystemInfo.supportsComputeShaders);
        Object[] found = Object.FindObjectsOfTypeIncludingAssets(typeof(ComputeShader));
        ComputeShader shader = (ComputeShader)found[0];
        int kernel = shader.FindKernel("Touch");
        ComputeBuffer buffer = new ComputeBuffer(256, 4);
        float[] values = new float[256];
        for (int i = 0; i < 256; ++i)
            values[i] = i * 0.5f;
        buffer.SetData(values);
        shader.SetFloat("_Scale", 3f);
        shader.SetBuffer(kernel, "values", buffer);
        shader.Dispatch(kernel, 4, 1, 1);
        float[] back = new float[256];
        buffer.GetData(back);
        float sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += back[i];
        Debug.Log("ComputeSkinProbe sum " + sum);
        buffer.Release();
    }
}
)";

// A kernel of 64 threads that declares the constant buffer at cb0 and the
// structured buffer of floats at u1 that the record binds.
std::vector<uint8_t> TouchKernel()
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(5, 0, kShaderProgramCompute);
    DeclareThreadGroup(writer, 64, 1, 1);
    EmitConstantBufferDeclaration(&writer->emitter, 0, 1);
    DeclareStructuredBuffer(writer, 'u', 1, 4);
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

class D3D11ComputeSkinningRun : public D3D11ModelRun
{
protected:
    std::string Description() override
    {
        const std::string kernelPath = m_Folder / "touch.dxbc";
        const std::vector<uint8_t> kernel = TouchKernel();
        std::ofstream(kernelPath, std::ios::binary).write(reinterpret_cast<const char*>(kernel.data()),
                                                          std::streamsize(kernel.size()));
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ComputeSkinProbe", kComputeSkinProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        for (auto& object : objects)
            if (object.value("name", "") == "player")
                object["fields"]["gpuSkinning"] = true;
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.1, 0.1, 0.2, 1});
        nlohmann::json mesh = TwoBoneStripJson(0);
        mesh["bindPoses"] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                             {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1}};
        objects.push_back({{"name", "stripMesh"}, {"class", "Mesh"}, {"mesh", mesh}});
        objects.push_back(DiffuseMaterialJson("stripMaterial", {1, 0.6, 0.2, 1}));
        objects.push_back(GameObjectJson("strip", {{4, "@stripTransform"}, {137, "@stripRenderer"}}));
        objects.push_back(TransformJson("strip", {0, -1, 0}));
        objects.push_back({{"name", "stripRenderer"},
                           {"class", "SkinnedMeshRenderer"},
                           {"fields",
                            {{"m_GameObject", "@strip"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@stripMaterial"}},
                             {"m_Mesh", "@stripMesh"},
                             {"m_Bones", {"@rootTransform", "@jointTransform"}},
                             {"m_DirtyAABB", true}}}});
        for (const auto& [bone, y] : {std::pair<const char*, int>{"root", -1}, {"joint", 0}})
        {
            objects.push_back(GameObjectJson(bone, {{4, std::string("@") + bone + "Transform"}}));
            objects.push_back(TransformJson(bone, {0, y, 0}));
        }
        objects.push_back({{"name", "touchCompute"},
                           {"class", "ComputeShader"},
                           {"computeShader",
                            {{"kernels",
                              {{{"name", "Touch"},
                                {"source", kernelPath},
                                {"cbs", {{{"name", "Params"}, {"bindPoint", 0}}}},
                                {"outBuffers", {{{"name", "values"}, {"bindPoint", 1}}}}}}},
                             {"constantBuffers",
                              {{{"name", "Params"},
                                {"byteSize", 16},
                                {"params", {{{"name", "_Scale"}, {"offset", 0}}}}}}}}}});
        const std::string path = m_Folder / "compute-skinning.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(D3D11ComputeSkinningRun, AKernelIsDispatchedAndTheStripIsSkinnedByStreamOutput)
{
    const struct
    {
        std::vector<std::string> arguments;
        bool compute;
    } cases[] = {{{"-force-d3d11"}, true}, {{"-force-d3d11", "-force-feature-level-10-0"}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome run = PlayForced(c.arguments, "4");
        ASSERT_EQ(run.exitCode, 0) << run.log;
        EXPECT_TRUE(Contains(run.log, std::string("ComputeSkinProbe compute ") + (c.compute ? "True" : "False")))
            << run.log;
        // 0.5 x (0 + 1 + ... + 255): what the script set, read back (the model runs no kernel).
        EXPECT_TRUE(Contains(run.log, "ComputeSkinProbe sum 16320\n")) << run.log;
        EXPECT_EQ(Occurrences(run.record, " Dispatch(4, 1, 1)"), c.compute ? 1 : 0) << run.record;
        EXPECT_TRUE(Contains(run.record, "CreateGeometryShaderWithStreamOutput(")) << run.record;
        // Stream output into the renderer's vertex buffer, each frame it is drawn.
        EXPECT_GE(Occurrences(run.record, "SOSetTargets(1, \"VertexBuffer-"), 2) << run.record;
        EXPECT_TRUE(Contains(run.record, " 0 errors, 0 objects still referenced\n")) << run.record;
        EXPECT_FALSE(Contains(run.log, "Sanitizer")) << run.log;
    }
}
