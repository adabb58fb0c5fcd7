// A game of fixed-function materials played headless on the Direct3D 11
// device, at level 11.0 and at 9.3: lights with colour material and
// separate specular, a sphere-mapped texture, a two-stage combiner with a
// constant colour and an alpha test under exponential fog, and the GUI.
// Every draw reaches the model through a fixed-function pair, linked by the
// shader linker or, with the linker switched off, generated: the same draws
// either way. Each distinct shader is made once, and the record ends with no
// errors and nothing left.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace
{
const char* const kFoggedCombiner =
    "Shader \"Test/D3D11FoggedCombiner\" {\n"
    "  Properties { _Color (\"Main\", Color) = (1, 0.5, 0.25, 1) _MainTex (\"Base\", 2D) = \"white\" {} }\n"
    "  SubShader { Pass {\n"
    "    Lighting On Material { Diffuse [_Color] Ambient [_Color] Emission (0.1, 0.1, 0.1, 1) }\n"
    "    Fog { Mode Exp2 Density 0.05 }\n"
    "    AlphaTest Greater 0.25\n"
    "    SetTexture [_MainTex] { ConstantColor [_Color] Combine texture * constant Double, texture }\n"
    "    SetTexture [_MainTex] { Combine previous lerp (texture) primary }\n"
    "  } }\n"
    "}\n";

const char* const kD3D11FixedFunctionProbe = R"(using ZarvoEngine;
public class D3D11FixedFunctionProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame == 3)
            Debug.Log("D3D11 FF probe: " + Object.FindObjectsOfType(typeof(Light)).Length + " lights, version " +
                      SystemInfo.graphicsDeviceVersion);
    }
    void OnGUI() { GUI.Label(new Rect(8, 8, 200, 40), "fixed function"); }
}
)";

class Direct3D11FixedFunctionRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "D3D11FixedFunctionProbe", kD3D11FixedFunctionProbe);
        AddGameShader(game, "vertexLitShader", "mainData", VertexLitSphereShaderText());
        AddGameShader(game, "combinerShader", "mainData", kFoggedCombiner);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -6}, {0, 0, 0, 1}, {0.1, 0.1, 0.15, 1});
        AddThreeVertexLights(objects);
        AddMeshObject(objects, "litCube", "@Cube.fbx", "@vertexLitMaterial", {-1.5, 0, 0}, {0.2, 0.3, 0, 0.93});
        AddMeshObject(objects, "combinedCube", "@Cube.fbx", "@combinerMaterial", {0, 0, 0});
        AddMeshObject(objects, "diffuseCube", "@Cube.fbx", "@diffuseMaterial", {1.5, 0, 0});
        objects.push_back({{"name", "vertexLitMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "VertexLit"}, {"m_Shader", "@vertexLitShader"}}}});
        objects.push_back({{"name", "combinerMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Combined"}, {"m_Shader", "@combinerShader"}}}});
        objects.push_back(DiffuseMaterialJson("diffuseMaterial", {0.9, 0.5, 0.2, 1}));
        const std::string path = m_Folder / "d3d11-fixed-function.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(Direct3D11FixedFunctionRun, FixedFunctionMaterialsDrawThroughTheirPairs)
{
    const struct
    {
        std::vector<std::string> arguments;
        const char* version;
        bool linker;
    } cases[] = {
        {{"-force-d3d11"}, "[level 11.0]", true},
        {{"-force-d3d11"}, "[level 11.0]", false},
        {{"-force-d3d11", "-force-feature-level-9-3"}, "[level 9.3]", true},
    };
    std::vector<int> draws;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.version) + (c.linker ? " linked" : " generated"));
        const std::string record = m_Folder / "d3d11-model.txt";
        std::remove(record.c_str());
        setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
        if (!c.linker)
            setenv("ZARVO_D3D11_MODEL", "no-compiler", 1);
        std::vector<std::string> arguments = {"-screen-width", "320", "-screen-height", "240"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Start(arguments, "5");
        const int exitCode = WaitForExit();
        unsetenv("ZARVO_D3D11_MODEL_LOG");
        unsetenv("ZARVO_D3D11_MODEL");
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, std::string("D3D11 FF probe: 3 lights, version Direct3D 11.0 ") + c.version)) << log;
        EXPECT_FALSE(Contains(log, "Failed to create fixed function shader pair")) << log;
        EXPECT_FALSE(Contains(log, "DX11: Failed to")) << log;
        EXPECT_FALSE(Contains(log, "Shader error")) << log;
        const std::string model = ReadFile(record);
        EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;

        // Every draw runs a vertex shader; those without programs the generated pair.
        std::map<std::string, int> made;
        std::istringstream lines(model);
        std::string vertexShader;
        int fixedFunctionDraws = 0, unshadedDraws = 0;
        // How many frames a run draws depends on its loading; a frame's draws do not.
        int frameDraws = 0, lastFrameDraws = 0;
        for (std::string line; std::getline(lines, line);)
        {
            const size_t set = line.find(" VSSetShader(");
            if (set != std::string::npos)
                vertexShader = line.substr(set + 13);
            const bool draw = Contains(line, " Draw(") || Contains(line, " DrawIndexed(") || Contains(line, " DrawInstanced(");
            if (Contains(line, " Present("))
            {
                lastFrameDraws = frameDraws ? frameDraws : lastFrameDraws;
                frameDraws = 0;
            }
            if (draw)
            {
                frameDraws += Contains(vertexShader, "\"FixedFunctionVS-");
                fixedFunctionDraws += Contains(vertexShader, "\"FixedFunctionVS-");
                unshadedDraws += Contains(vertexShader, "null");
            }
            for (const char* call : {" CreateVertexShader(", " CreatePixelShader("})
                if (Contains(line, call))
                    ++made[line.substr(line.find(call))];
        }
        EXPECT_GT(fixedFunctionDraws, 6) << "three cubes and the GUI, frame after frame\n" << model;
        EXPECT_EQ(unshadedDraws, 0);
        // Each distinct shader is made once: the pairs of the states share what they have in common.
        for (const auto& [creation, count] : made)
            EXPECT_EQ(count, 1) << creation;
        EXPECT_GE(made.size(), 6u) << "the lit, the combined, the diffuse and the GUI states\n" << model;
        draws.push_back(lastFrameDraws);
    }
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_GT(draws[0], 0);
    EXPECT_EQ(draws[0], draws[1]) << "a frame draws the same through the linked and the generated pairs";
}
