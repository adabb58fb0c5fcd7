// The demo played headless by the real player on the Direct3D 11 device when
// it is forced: the runtime model answers "d3d11.dll" and "dxgi.dll", the
// scripts see the device's version and shader level, and the model's record
// ends with nothing left behind. A forced feature level alone forces nothing.
// A game of blended, depth-tested and stencil-masked materials (a UI mask
// among them) gets one state object per distinct state; a material with
// "d3d11" programs under fog draws its mesh through them.

#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace
{
// Runs the player as a separate process and judges it by the text it leaves: its logs and the
// record that the Direct3D 11 model writes. Each fixture's Description() writes a game file and
// returns its path, and the embedded probe scripts print the values that only the running game
// knows. A test exports the model's environment variables, calls Start, then WaitForExit, and only
// then reads the files, which are complete once the player has ended. Creations() turns a record
// into counts per distinct creation call, which the later tests use to show that equal objects are
// shared.
const char* const kDirect3D11Probe = R"(using ZarvoEngine;
public class Direct3D11Probe : MonoBehaviour {
    void Start() {
        Debug.Log("D3D11 probe: version " + SystemInfo.graphicsDeviceVersion + ", shader level " +
                  SystemInfo.graphicsShaderLevel);
    }
}
)";

// Shared by the tests that only need the demo and a one-line report. Play() does a whole run, so a
// test can call it repeatedly with other switches.
class Direct3D11Run : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "Direct3D11Probe", kDirect3D11Probe, "controller", false);
    }

    // The player's output and the model's record of a run to frame 3.
    struct Outcome
    {
        // Checked first in the tests, with an assertion that ends the test, since the texts of a
        // failed run prove little.
        int exitCode;
        // Standard output followed by the player's log file, so a message is found whichever of
        // the two it went to.
        std::string output;
        // Empty when the run wrote no record, which is how a test sees that the model was not
        // used.
        std::string record;
        // Kept apart from the output because sanitizer reports are looked for here.
        std::string errors;
    };
    // Null switches leave the model at its defaults. The caller's arguments come after the fixed
    // window size.
    Outcome Play(const std::vector<std::string>& arguments, const char* modelSwitches = nullptr)
    {
        const std::string record = m_Folder / "d3d11-model.txt";
        // Runs in one test share this path. Without the removal, a run that writes no record would
        // be judged by the record of the run before it.
        std::remove(record.c_str());
        // Must be set before Start, because the player gets it by inheriting this process's
        // environment.
        setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
        if (modelSwitches)
            setenv("ZARVO_D3D11_MODEL", modelSwitches, 1);
        std::vector<std::string> all = {"-screen-width", "320", "-screen-height", "240"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Start(all, "3");
        const int exitCode = WaitForExit();
        // Both variables live in the test process, so leaving them set would carry one case's
        // switches, such as "off", into later runs.
        unsetenv("ZARVO_D3D11_MODEL_LOG");
        unsetenv("ZARVO_D3D11_MODEL");
        return {exitCode,
                ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt"),
                ReadFile(record), ReadFile(m_Folder / "stderr.txt")};
    }
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(Direct3D11Run, ForcedDirect3D11PlaysAtTheOfferedFeatureLevel)
{
    // Each row pairs what is asked for with the exact line the script must log. The version stays
    // at 11.0 while the level in brackets follows the device: 11.0 gives shader level 50, 10.1
    // gives 41 and 9.3 gives 20.
    const struct
    {
        std::vector<std::string> arguments;
        const char* modelSwitches;
        const char* probe;
    } cases[] = {
        {{"-force-d3d11"}, nullptr, "D3D11 probe: version Direct3D 11.0 [level 11.0], shader level 50"},
        {{"-force-d3d11", "-force-feature-level-9-3"}, nullptr,
         "D3D11 probe: version Direct3D 11.0 [level 9.3], shader level 20"},
        // The model's environment switch lowers the adapter's highest level.
        {{"-force-d3d11"}, "level=10.1,dedicated=64", "D3D11 probe: version Direct3D 11.0 [level 10.1], shader level 41"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome run = Play(c.arguments, c.modelSwitches);
        ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
        // The line holds both the request and the result, so a fallback to another device fails
        // here even if the game played well.
        EXPECT_TRUE(Has(run.output, "asked for Direct3D 11, made Direct3D 11 (kind 2)")) << run.output;
        EXPECT_TRUE(Has(run.output, c.probe)) << run.output;
        EXPECT_TRUE(Has(run.record, "CreateSwapChainForHwnd(")) << run.record;
        // The leading space and the parenthesis limit the match to the whole call name.
        EXPECT_TRUE(Has(run.record, " Present(")) << run.record;
        // Accepts whatever error count comes before it, so this check is about leftover objects.
        // If it passes and the next one fails, the run had errors but released everything.
        EXPECT_TRUE(Has(run.record, " errors, 0 objects still referenced\n")) << run.record;
        // The space before the zero matters: "10 errors" contains "0 errors" but not " 0 errors".
        EXPECT_TRUE(Has(run.record, " 0 errors, 0 objects still referenced\n")) << run.record;
        EXPECT_FALSE(Has(run.errors, "Sanitizer")) << run.errors;
    }
}

TEST_F(Direct3D11Run, AFeatureLevelOptionAloneLeavesOpenGL)
{
    const Outcome run = Play({"-force-feature-level-9-3"});
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    EXPECT_TRUE(Has(run.output, "made OpenGL (kind 0)")) << run.output;
    // The search is case-sensitive, so it looks for the runtime's lower-case name and is not upset
    // by "Direct3D" in other text.
    EXPECT_FALSE(Has(run.output, "d3d11")) << run.output;
    // Play() deleted any earlier record, so an empty string means that this run wrote none.
    EXPECT_TRUE(run.record.empty()) << run.record;
}

// Without the runtime a forced Direct3D 11 says so and the game plays on OpenGL.
TEST_F(Direct3D11Run, AForcedDirect3D11WithoutItsRuntimePlaysOnOpenGL)
{
    const Outcome run = Play({"-force-d3d11"}, "off");
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    // Positions are kept instead of a yes or no, because the order of the two messages is compared
    // as well.
    const size_t missing = run.output.find("d3d11: no D3D11 installed\n");
    const size_t failed = run.output.find("D3D11 initialization failed\n");
    EXPECT_NE(missing, std::string::npos) << run.output;
    EXPECT_LT(missing, failed) << run.output;
    EXPECT_TRUE(Has(run.output, "asked for Direct3D 11, made OpenGL (kind 0)")) << run.output;
}

namespace
{
// The Transparent queue is 3000, the value the probe must report for this material. Its blend
// factors are looked for in the model's record.
const char* const kBlended = "Shader \"Test/D3D11Blended\" { SubShader { Tags { \"Queue\"=\"Transparent\" }\n"
                             "  Pass { Lighting Off ZWrite Off Blend SrcAlpha OneMinusSrcAlpha Color (1, 0, 0, 0.5) } } }\n";
// With no Queue tag the material falls in the default Geometry queue, 2000.
const char* const kDepthTested = "Shader \"Test/D3D11Depth\" { SubShader {\n"
                                 "  Pass { Lighting Off ZTest LEqual ZWrite On Color (0, 1, 0, 1) } } }\n";
// Geometry+1 gives queue 2001. Pass Keep leaves the stencil buffer as it was, so this material
// only tests the value.
const char* const kStencilMasked = "Shader \"Test/D3D11Stencil\" { SubShader { Tags { \"Queue\"=\"Geometry+1\" }\n"
                                   "  Pass { Lighting Off Stencil { Ref 1 Comp Equal Pass Keep } Color (0, 0, 1, 1) } } }\n";

// Start() builds an overlay canvas with a mask and a masked child. The stencil values are set on a
// copy, so the default canvas material that the mask uses stays unchanged. Image() lays out the
// corners in ring order: i = 0 to 3 give (0,0), (0,40), (40,40) and (40,0). The queues are logged
// once, in the third Update.
const char* const kMaterialsProbe = R"(using ZarvoEngine;
public class MaterialsProbe : MonoBehaviour {
    int frame;
    Material inside;
    void Start() {
        GameObject go = new GameObject("ui");
        go.AddComponent<RectTransform>();
        go.AddComponent<Canvas>().renderMode = RenderMode.ScreenSpaceOverlay;
        Material image = Canvas.GetDefaultCanvasMaterial();
        CanvasRenderer mask = Image("mask", go.transform, image);
        mask.isMask = true;
        inside = new Material(image);
        inside.SetFloat("_Stencil", 1);
        inside.SetFloat("_StencilComp", 3);
        inside.SetFloat("_StencilReadMask", 1);
        Image("masked", mask.transform, inside);
    }
    static CanvasRenderer Image(string name, Transform parent, Material material) {
        GameObject go = new GameObject(name);
        RectTransform rect = go.AddComponent<RectTransform>();
        rect.SetParent(parent, false);
        CanvasRenderer renderer = go.AddComponent<CanvasRenderer>();
        UIVertex[] quad = new UIVertex[4];
        for (int i = 0; i < 4; ++i) {
            quad[i] = UIVertex.simpleVert;
            quad[i].position = new Vector3((i == 2 || i == 3) ? 40 : 0, (i == 1 || i == 2) ? 40 : 0, 0);
        }
        renderer.SetVertices(quad, 4);
        renderer.SetMaterial(material, null);
        return renderer;
    }
    void Update() {
        if (++frame != 3)
            return;
        string queues = "";
        foreach (string name in new string[] { "blended", "depth", "stencil" })
            queues += " " + name + "=" + GameObject.Find(name).GetComponent<Renderer>().sharedMaterial.renderQueue;
        Debug.Log("D3D11 materials:" + queues + " ui mask=" + inside.renderQueue);
    }
}
)";

// Adds one cube for each shader under test to the demo. The mask and its child are not in the
// description; the probe script makes them at run time.
class Direct3D11MaterialsRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        // DemoWithScript returns the path of a written file, so the description is read back and
        // parsed before it can be extended.
        nlohmann::json game = nlohmann::json::parse(
            ReadFile(DemoWithScript(m_Folder.Path(), "MaterialsProbe", kMaterialsProbe, "controller", false)));
        // The name is used for the mesh object too, and the probe finds the objects by it. A
        // renamed row must be renamed in the script and in the expected log line.
        const struct
        {
            const char* name;
            const char* text;
        } shaders[] = {{"blended", kBlended}, {"depth", kDepthTested}, {"stencil", kStencilMasked}};
        // Steps by 2 for each shader, so the cubes stand side by side at x = -2, 0 and 2.
        float x = -2;
        for (const auto& shader : shaders)
        {
            const std::string name = shader.name;
            AddGameShader(game, name + "Shader", "mainData", shader.text);
            for (auto& file : game["files"])
            {
                // The objects must go into the same file as the shader they refer to; an entry
                // without a path compares as empty and is skipped.
                if (file.value("path", "") != "mainData")
                    continue;
                AddMeshObject(file["objects"], name, "@Cube.fbx", "@" + name + "Material", {x, 0, 5});
                file["objects"].push_back({{"name", name + "Material"},
                                           {"class", "Material"},
                                           {"fields", {{"m_Name", name}, {"m_Shader", "@" + name + "Shader"}}}});
            }
            x += 2;
        }
        const std::string path = m_Folder / "d3d11-materials.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The record lines of one creation call, each with its whole description.
std::map<std::string, int> Creations(const std::string& record, const std::string& call)
{
    std::map<std::string, int> creations;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
    {
        // The key starts at the call name, so whatever the line holds before it does not count.
        // Two lines that differ only there become one key with the count 2, which is what the
        // tests reject.
        const size_t at = line.find(" " + call + "(");
        // Only calls that succeeded are counted.
        if (at != std::string::npos && line.find("= S_OK") != std::string::npos)
            ++creations[line.substr(at)];
    }
    return creations;
}
} // namespace

TEST_F(Direct3D11MaterialsRun, EachDistinctStateGetsOneObject)
{
    const std::string record = m_Folder / "d3d11-model.txt";
    setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
    // Runs to frame 5, past the third Update in which the probe logs.
    Start({"-force-d3d11", "-screen-width", "320", "-screen-height", "240"}, "5");
    const int exitCode = WaitForExit();
    unsetenv("ZARVO_D3D11_MODEL_LOG");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "D3D11 materials: blended=3000 depth=2000 stencil=2001 ui mask=3000")) << log;
    const std::string model = ReadFile(record);
    for (const char* call : {"CreateBlendState", "CreateDepthStencilState", "CreateRasterizerState"})
    {
        const std::map<std::string, int> creations = Creations(model, call);
        // The loop below passes on an empty map, so the absence of creations has to be caught
        // here.
        EXPECT_FALSE(creations.empty()) << call << "\n" << model;
        for (const auto& creation : creations)
            EXPECT_EQ(creation.second, 1) << creation.first;
    }
    // Blending on and off, the stencil test of the masked materials.
    EXPECT_TRUE(Contains(model, "CreateBlendState(1, 5, 6, 1")) << model;
    // Blending off, with Direct3D's factors one (2) and zero (1) and the add operation (1): the
    // source simply replaces the target.
    EXPECT_TRUE(Contains(model, "CreateBlendState(0, 2, 1, 1")) << model;
    // In Direct3D's numbering 4 is less-or-equal for depth, 3 is equal for the stencil comparison
    // and 1 is keep. With both masks at 255 this is the state of the stencil shader, not of the UI
    // material, whose read mask is 1.
    EXPECT_TRUE(Contains(model, "CreateDepthStencilState(1, 1, 4, 1; masks 255 255, front 3 1 1 1")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}

namespace
{
// Position through the model-view-projection rows, the position as colour.
std::vector<uint8_t> ProgramsVertexShader()
{
    // Shader model 4.0, which has to agree with the "vs_4_0" label in the shader text.
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "COLOR", 0, 1, 0x0F);
    // Four registers of 16 bytes make the 64 bytes that the shader text declares for "PerDraw".
    EmitConstantBufferDeclaration(&writer->emitter, 0, 4);
    for (int row = 0; row < 4; ++row)
    {
        // Each row writes one component, chosen by the mask 1 << row. For row 2 the mask is 4, so
        // z of the position output becomes the dot product of the input position and constant
        // register 2.
        const ShaderOperand dp4[] = {{'o', 0, uint8_t(1u << row)}, {'v', 0, kSwizzleXYZW}, {'c', row, kSwizzleXYZW}};
        EmitShaderInstruction(writer, kOpDp4, false, 0, dp4, 3);
    }
    // Passes on the untransformed position, so the colour does not depend on the matrix.
    const ShaderOperand mov[] = {{'o', 1, 0x0F}, {'v', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    EmitReturn(writer);
    // The writer is destroyed by this call and must not be used after it.
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

std::vector<uint8_t> ProgramsPixelShader()
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    // Reads COLOR from register 1, where the vertex shader writes it; the two declarations have to
    // change together.
    AddInputElement(writer, "COLOR", 0, 1, 0x0F);
    AddOutputElement(writer, "SV_Target", 0, 0, 0x0F);
    const ShaderOperand mov[] = {{'o', 0, 0x0F}, {'v', 1, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// The text around the bytecode tells the player how to feed it. The matrix sits at offset 0 of
// "PerDraw", and that buffer is bound to slot 0, the slot the vertex shader declares.
std::string ProgramsShaderText()
{
    return "Shader \"Test/D3D11Programs\" {\n"
           "  SubShader { Pass { Lighting Off\n"
           "    Program \"vp\" { SubProgram \"d3d11 \" {\n"
           "Bind \"vertex\" Vertex\n"
           "ConstBuffer \"PerDraw\" 64\n"
           "Matrix 0 [glstate_matrix_mvp]\n"
           "BindCB \"PerDraw\" 0\n"
           "\"vs_4_0 " + EncodeD3D11ProgramBody(ProgramsVertexShader()) + "\"\n"
           "    } }\n"
           "    Program \"fp\" { SubProgram \"d3d11 \" {\n"
           "\"ps_4_0 " + EncodeD3D11ProgramBody(ProgramsPixelShader()) + "\"\n"
           "    } }\n"
           "  } }\n"
           "}\n";
}

// Asks for the shader's support in the third Update; the C# bool prints as "True", the spelling
// the test expects.
const char* const kProgramsProbeD3D11 = R"(using ZarvoEngine;
public class ProgramsProbeD3D11 : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame != 3)
            return;
        Renderer programmed = GameObject.Find("programmed").GetComponent<Renderer>();
        Debug.Log("D3D11 programs: " + programmed.sharedMaterial.shader.isSupported);
    }
}
)";

class Direct3D11ProgramsRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = nlohmann::json::parse(
            ReadFile(DemoWithScript(m_Folder.Path(), "ProgramsProbeD3D11", kProgramsProbeD3D11, "controller", false)));
        AddGameShader(game, "programShader", "mainData", ProgramsShaderText());
        for (auto& file : game["files"])
        {
            if (file.value("path", "") != "mainData")
                continue;
            // A reference, so that the additions land in the game description and not in a copy.
            nlohmann::json& objects = file["objects"];
            AddMeshObject(objects, "programmed", "@Cube.fbx", "@programMaterial", {0, 0, 5});
            objects.push_back({{"name", "programMaterial"},
                               {"class", "Material"},
                               {"fields", {{"m_Name", "Programmed"}, {"m_Shader", "@programShader"}}}});
            // The fog settings are what make the player ask for the fog variants that the test
            // looks for. With linear fog from 5 to 60, a point at distance 32.5 is half fogged.
            objects.push_back({{"name", "renderSettings"},
                               {"class", "RenderSettings"},
                               {"fields",
                                {{"m_Fog", true},
                                 {"m_FogMode", 1},
                                 {"m_LinearFogStart", 5},
                                 {"m_LinearFogEnd", 60},
                                 {"m_FogColor", {0.25, 0.5, 0.75, 1}}}}});
        }
        const std::string path = m_Folder / "d3d11-programs.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// A material with "d3d11" programs under linear fog draws its mesh: the
// programs and their fog variants are made once, the per-draw matrix
// reaches the constant buffer, and the model sees indexed draws.
TEST_F(Direct3D11ProgramsRun, ProgramMaterialsDrawMeshesOnTheModel)
{
    // setenv copies the value, so the temporary path string may end with this statement.
    setenv("ZARVO_D3D11_MODEL_LOG", (m_Folder / "model.txt").c_str(), 1);
    Start({"-force-d3d11", "-screen-width", "320", "-screen-height", "240"}, "4");
    const int exitCode = WaitForExit();
    unsetenv("ZARVO_D3D11_MODEL_LOG");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "D3D11 programs: True")) << log;
    const std::string model = ReadFile(m_Folder / "model.txt");
    const std::map<std::string, int> vertexShaders = Creations(model, "CreateVertexShader");
    EXPECT_FALSE(vertexShaders.empty()) << model;
    // A count of 2 would mean that the same shader was created again instead of being reused.
    for (const auto& creation : vertexShaders)
        EXPECT_EQ(creation.second, 1) << creation.first;
    EXPECT_TRUE(Contains(model, "-fog-1")) << model;
    EXPECT_TRUE(Contains(model, " IASetInputLayout(")) << model;
    // A cube has 6 faces of 2 triangles with 3 indices each, which makes 36; the draw starts at
    // index 0 with base vertex 0.
    EXPECT_TRUE(Contains(model, " DrawIndexed(36, 0, 0)")) << model;
    // The spaces keep a count such as "10 draws," from matching, so only a run without draws
    // fails.
    EXPECT_FALSE(Contains(model, " 0 draws,")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}
