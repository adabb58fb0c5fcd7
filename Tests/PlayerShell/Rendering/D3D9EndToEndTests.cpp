// The demo played headless by the real player on the Direct3D 9 device it is
// asked for: the runtime behind "d3d9.dll" is the in-memory device model, so
// nothing reaches a screen, but every device call the game's frames make
// (their meshes, particles and GUI drawn from vertex and index buffers) is
// checked and recorded. A script reports what the game sees of the device;
// with the device lost at the third present the game plays on after the
// recovery, and both runs leave the model without errors or objects.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/ReadBackProbe.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <map>
#include <sstream>

namespace
{
// Runs the player as a separate process with the Direct3D 9 device forced, then judges the run
// from what it leaves behind: the exit code, the player's output log, the call log of the device
// model and, in the last test, saved PNGs. Fixtures that need their own content override
// Description, which writes a JSON game description and returns its path; C# probe scripts in it
// log the lines the tests look for. The model takes its log path and faults from environment
// variables, so these are set before Start, and the logs are read after WaitForExit. The checks
// match substrings, so a probe's wording and its expectation must change together.
const char* const kD3D9Probe = R"(using ZarvoEngine;
public class D3D9Probe : MonoBehaviour {
    int frame;
    void Start() {
        Debug.Log("D3D9 probe: version " + SystemInfo.graphicsDeviceVersion + ", shader level " +
                  SystemInfo.graphicsShaderLevel + ", vendor " + SystemInfo.graphicsDeviceVendor);
    }
    void Update() {
        if (++frame == 8)
            Debug.Log("D3D9 probe: frame 8 played");
    }
    void OnGUI() {
        GUI.Label(new Rect(8, 8, 200, 40), "Direct3D 9");
    }
    void OnApplicationQuit() {
        Debug.Log("D3D9 probe: quit at frame " + Time.frameCount);
    }
}
)";

// Shared by the plain run and the lost-device run: the game is the same for both, and the faults
// string passed to Play is what sets them apart.
class D3D9Run : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "D3D9Probe", kD3D9Probe, "controller", false);
    }

    // Plays to the demo's quit frame with the model's faults; the player's log.
    std::string Play(const char* faults)
    {
        // The environment has to be in place before Start launches the player. Both variables are
        // removed again after the exit, so that later tests in this process don't inherit this
        // folder's log path or a fault.
        setenv("ZARVO_D3D9_MODEL_LOG", (m_Folder / "model.txt").c_str(), 1);
        // Null means a run without faults. The variable is then removed rather than left alone,
        // since a value already in the environment would otherwise reach the player.
        if (faults)
            setenv("ZARVO_D3D9_MODEL", faults, 1);
        else
            unsetenv("ZARVO_D3D9_MODEL");
        // The quit frame must stay above 8, because both tests wait for the probe's line from its
        // eighth Update.
        Start({"-force-d3d9"}, "12");
        const int exitCode = WaitForExit();
        unsetenv("ZARVO_D3D9_MODEL_LOG");
        unsetenv("ZARVO_D3D9_MODEL");
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in
        // a function that returns a string. The callers therefore go on to check the log even
        // after a bad exit.
        EXPECT_EQ(exitCode, 0) << log << ReadFile(m_Folder / "stderr.txt");
        return log;
    }
};
} // namespace

TEST_F(D3D9Run, TheGamePlaysOnTheModelsDevice)
{
    const std::string log = Play(nullptr);
    EXPECT_TRUE(Contains(log, "Forcing GfxDevice: 1\n")) << log;
    EXPECT_TRUE(Contains(log, "GfxDevice: asked for Direct3D 9, made Direct3D 9 (kind 1)\n")) << log;
    const std::string probe = LineWith(log, "D3D9 probe: version");
    EXPECT_TRUE(Contains(probe, "version Direct3D 9.0c [zarvod3d9model.dll ")) << probe;
    EXPECT_TRUE(Contains(probe, "shader level 30, vendor ")) << probe;
    EXPECT_TRUE(Contains(log, "D3D9 probe: frame 8 played")) << log;
    EXPECT_TRUE(Contains(log, "D3D9 probe: quit at frame ")) << log;
    const std::string model = ReadFile(m_Folder / "model.txt");
    // Every presented frame after the first holds draws: the renderers, particles and GUI of that frame.
    std::vector<int> drawsPerFrame{0};
    // One counter per stretch between presents: a Present line opens a new counter and a draw line
    // raises the last one. Two draws, Present, one draw, Present gives {2, 1, 0}, so N presents
    // leave N + 1 entries.
    std::istringstream lines(model);
    for (std::string line; std::getline(lines, line);)
    {
        if (Contains(line, " Present("))
            drawsPerFrame.push_back(0);
        else if (Contains(line, " DrawIndexedPrimitive(") || Contains(line, " DrawPrimitive("))
            ++drawsPerFrame.back();
    }
    // More than four entries means at least four presents. Stopping here keeps the loop below from
    // passing without having checked a frame.
    ASSERT_GT(drawsPerFrame.size(), 4u) << model;
    // Entry 0 is the first frame, and the last entry holds what came after the final Present, so
    // neither is required to have draws. With five entries the loop checks 1, 2 and 3. Writing
    // frame + 1 < size() also avoids subtracting from an unsigned size.
    for (size_t frame = 1; frame + 1 < drawsPerFrame.size(); ++frame)
        EXPECT_GT(drawsPerFrame[frame], 0) << "frame " << frame;
    EXPECT_TRUE(Contains(model, "IDirect3D9 #1 CreateDevice(")) << model;
    EXPECT_TRUE(Contains(model, "Present(null, null) = D3D_OK")) << model;
    // The meshes, particles and GUI of the frames reach the device as draws.
    EXPECT_TRUE(Contains(model, "DrawIndexedPrimitive(")) << model;
    // The leading space matters: without it a summary of "10 draws, " would match as well.
    EXPECT_FALSE(Contains(model, " 0 draws, ")) << model;
    // The newline ties the match to the start of a line, so "error: " in the middle of a recorded
    // call does not count.
    EXPECT_FALSE(Contains(model, "\nerror: ")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}

TEST_F(D3D9Run, ADeviceLostAtTheThirdPresentIsResetAndTheGamePlaysOn)
{
    // The model fails the third Present as a lost device. The quit frame is still 12, which leaves
    // frames after the recovery for the probe to reach its eighth.
    const std::string log = Play("lost-at-present=3");
    // The offsets found here prove order, not just presence: later searches start from them. This
    // one is an ASSERT since everything after it is measured from this position.
    const size_t lost = log.find("  HandleD3DDeviceLost: needs reset, doing it\n");
    ASSERT_NE(lost, std::string::npos) << log;
    const size_t back = log.find("D3Dwindow device not lost anymore\n", lost);
    EXPECT_NE(back, std::string::npos) << log;
    // Searched from the loss and not from the recovery message, so the test does not fix which of
    // those two lines comes first.
    EXPECT_NE(log.find("FullResetD3DDevice\n", lost), std::string::npos) << log;
    // Starting at the recovery message shows that frame 8 was played after it. If that message was
    // not found, back is npos and this search fails too.
    EXPECT_NE(log.find("D3D9 probe: frame 8 played", back), std::string::npos) << log;
    const std::string model = ReadFile(m_Folder / "model.txt");
    // The model's side of the same story: the present reports the loss, and the cooperative level
    // then reports a device that is ready to be reset.
    EXPECT_TRUE(Contains(model, "Present(null, null) = D3DERR_DEVICELOST")) << model;
    EXPECT_TRUE(Contains(model, "TestCooperativeLevel() = D3DERR_DEVICENOTRESET")) << model;
    EXPECT_FALSE(Contains(model, "\nerror: ")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}

namespace
{
// A shader with Direct3D 9 programs (a 3.0 pair, fogged through its variants,
// and a 2.0 pair for adapters below shader model 3.0), and a combiner shader.
const char* const kD3D9Programs =
    "Shader \"Test/D3D9Programs\" {\n"
    "  Properties { _Color (\"Color\", Color) = (1, 0.5, 0.25, 1) }\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Linear }\n"
    "    Program \"vp\" { SubProgram \"d3d9 \" {\n"
    "Bind \"vertex\" Vertex\n"
    "Matrix 0 [glstate_matrix_mvp]\n"
    "\"vs_3_0\ndcl_position v0\ndcl_position o0\ndp4 r0.x, v0, c0\ndp4 r0.y, v0, c1\ndp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\nmov o0, r0\n\"\n"
    "    } }\n"
    "    Program \"fp\" { SubProgram \"d3d9 \" {\n"
    "Vector 0 [_Color]\n"
    "\"ps_3_0\nmov oC0, c0\n\"\n"
    "    } }\n"
    "  } }\n"
    "  SubShader { Pass { Lighting Off\n"
    "    Program \"vp\" { SubProgram \"d3d9 \" {\n"
    "Bind \"vertex\" Vertex\n"
    "Matrix 0 [glstate_matrix_mvp]\n"
    "\"vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\n"
    "dp4 oPos.w, v0, c3\n\"\n"
    "    } }\n"
    "    Program \"fp\" { SubProgram \"d3d9 \" {\n"
    "Vector 0 [_Color]\n"
    "\"ps_2_0\nmov oC0, c0\n\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";

// Has no Program blocks, just a SetTexture combiner that multiplies the texture by _Color, so the
// device must supply the shading itself.
const char* const kCombiner =
    "Shader \"Test/D3D9Combiner\" {\n"
    "  Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) _MainTex (\"Base\", 2D) = \"white\" { } }\n"
    "  SubShader { Pass { Lighting Off SetTexture [_MainTex] { constantColor [_Color] combine texture * constant } } }\n"
    "}\n";

// Finds the two cubes by name, so the names here must match those given in
// D3D9ProgramsRun::Description. It reports once, on its third Update, well before the run's quit
// frame of 8.
const char* const kProgramsProbe = R"(using ZarvoEngine;
public class ProgramsProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame != 3)
            return;
        Renderer programmed = GameObject.Find("programmed").GetComponent<Renderer>();
        Renderer combined = GameObject.Find("combined").GetComponent<Renderer>();
        Debug.Log("D3D9 programs: " + programmed.sharedMaterial.shader.isSupported + " " +
                  combined.sharedMaterial.shader.isSupported);
    }
}
)";

// Puts a cube with hand-written vertex and pixel programs beside one with a combiner shader, so
// that one run covers both kinds of material.
class D3D9ProgramsRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        // DemoWithScript returns the path of a finished description, so it is read back and parsed
        // in order to add shaders, cubes and materials to it.
        nlohmann::json game = nlohmann::json::parse(
            ReadFile(DemoWithScript(m_Folder.Path(), "ProgramsProbe", kProgramsProbe, "controller", false)));
        AddGameShader(game, "programShader", "mainData", kD3D9Programs);
        AddGameShader(game, "combinerShader", "mainData", kCombiner);
        // The loop variable and objects below are references: with copies, the additions would be
        // lost before game is dumped. Entries without a path give "" and are skipped.
        for (auto& file : game["files"])
        {
            if (file.value("path", "") != "mainData")
                continue;
            nlohmann::json& objects = file["objects"];
            // The cubes name their materials with "@" before those objects are appended; the names
            // after the "@" have to match the "name" entries pushed below.
            AddMeshObject(objects, "programmed", "@Cube.fbx", "@programMaterial", {-1, 0, 5});
            AddMeshObject(objects, "combined", "@Cube.fbx", "@combinerMaterial", {1, 0, 5});
            objects.push_back({{"name", "programMaterial"},
                               {"class", "Material"},
                               {"fields", {{"m_Name", "Programmed"}, {"m_Shader", "@programShader"}}}});
            objects.push_back({{"name", "combinerMaterial"},
                               {"class", "Material"},
                               {"fields", {{"m_Name", "Combined"}, {"m_Shader", "@combinerShader"}}}});
        }
        const std::string path = m_Folder / "d3d9-programs.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(D3D9ProgramsRun, ProgramAndCombinerMaterialsDrawOnTheModel)
{
    setenv("ZARVO_D3D9_MODEL_LOG", (m_Folder / "model.txt").c_str(), 1);
    Start({"-force-d3d9"}, "8");
    const int exitCode = WaitForExit();
    unsetenv("ZARVO_D3D9_MODEL_LOG");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt");
    // The first value is for the programmed cube and the second for the combined one; a False in
    // either place fails the match.
    EXPECT_TRUE(Contains(log, "D3D9 programs: True True")) << log;
    const std::string model = ReadFile(m_Folder / "model.txt");
    EXPECT_TRUE(Contains(model, "CreateVertexShader(")) << model;
    EXPECT_TRUE(Contains(model, "CreatePixelShader(")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}

namespace
{
// Takes position and colour straight from the vertices and has depth testing, culling, lighting
// and fog off, so the quads depend on neither the scene's depth nor its lights.
const char* const kImmediateQuadsShader =
    "Shader \"Test/ImmediateQuads\" { SubShader { Pass { ZTest Always ZWrite Off Cull Off Lighting Off "
    "Fog { Mode Off } BindChannels { Bind \"Vertex\", vertex Bind \"Color\", color } } } }\n";

// Draws four quads in immediate mode after the camera has rendered, at x = 0.1, 0.3, 0.5 and 0.7,
// each 0.1 wide in the 0..1 space of LoadOrtho. The matrix is logged while LoadOrtho is in force,
// and its newlines become " | " so that it stays on one log line, which the test's expected text
// relies on.
const char* const kFixedFunctionProbe = R"(using ZarvoEngine;
public class FixedFunctionProbe : MonoBehaviour {
    Material quads;
    int frame;
    void Start() { quads = new Material(Shader.Find("Test/ImmediateQuads")); }
    void Update() {
        if (++frame == 3)
            Debug.Log("FF probe: " + Object.FindObjectsOfType(typeof(Light)).Length + " lights");
    }
    void OnPostRender() {
        quads.SetPass(0);
        GL.PushMatrix();
        GL.LoadOrtho();
        if (frame == 3)
            Debug.Log("FF probe: modelview " + GL.modelview.ToString().Replace("\n", " | "));
        GL.Begin(GL.QUADS);
        GL.Color(new Color(1, 0, 0, 0.5f));
        for (int i = 0; i < 4; ++i) {
            float x = 0.1f + 0.2f * i;
            GL.Vertex3(x, 0.1f, 0); GL.Vertex3(x + 0.1f, 0.1f, 0); GL.Vertex3(x + 0.1f, 0.2f, 0); GL.Vertex3(x, 0.2f, 0);
        }
        GL.End();
        GL.PopMatrix();
    }
    void OnGUI() { GUI.Label(new Rect(8, 8, 200, 40), "fixed function"); }
}
)";

// Sets lit meshes and immediate quads in the same frames, so the device has to switch between
// vertex shaders and Direct3D's fixed pipeline within a frame.
class D3D9FixedFunctionRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "FixedFunctionProbe", kFixedFunctionProbe);
        AddGameShader(game, "vertexLitShader", "mainData", VertexLitSphereShaderText());
        // The probe looks this shader up by the name inside its text, "Test/ImmediateQuads", not
        // by the object name given here.
        AddGameShader(game, "quadsShader", "mainData", kImmediateQuadsShader);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -6}, {0, 0, 0, 1}, {0.1, 0.1, 0.15, 1});
        // The probe counts the lights in the loaded scene and the test expects exactly 3, so
        // another light added here would break that check.
        AddThreeVertexLights(objects);
        AddMeshObject(objects, "litCube", "@Cube.fbx", "@vertexLitMaterial", {-1, 0, 0}, {0.2, 0.3, 0, 0.93});
        AddMeshObject(objects, "diffuseCube", "@Cube.fbx", "@diffuseMaterial", {1, 0, 0});
        objects.push_back({{"name", "vertexLitMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "VertexLit"}, {"m_Shader", "@vertexLitShader"}}}});
        objects.push_back(DiffuseMaterialJson("diffuseMaterial", {0.9, 0.5, 0.2, 1}));
        const std::string path = m_Folder / "fixed-function.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(D3D9FixedFunctionRun, VertexLitMaterialsAndImmediateQuadsDrawOnTheModel)
{
    setenv("ZARVO_D3D9_MODEL_LOG", (m_Folder / "model.txt").c_str(), 1);
    Start({"-force-d3d9", "-screen-width", "320", "-screen-height", "240"}, "6");
    const int exitCode = WaitForExit();
    unsetenv("ZARVO_D3D9_MODEL_LOG");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "FF probe: 3 lights\n")) << log;
    // Orthographic: x and y from 0..1 to -1..1, z negated.
    EXPECT_TRUE(Contains(log, "FF probe: modelview 1.00000\t0.00000\t0.00000\t0.00000 | ")) << log;
    EXPECT_FALSE(Contains(log, "Shader error")) << log;
    const std::string model = ReadFile(m_Folder / "model.txt");
    EXPECT_FALSE(Contains(model, "\nerror: ")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;

    // Each generated shader is made once: no two creations of the same stream.
    std::map<std::string, int> made;
    std::istringstream lines(model);
    // The counters below add up the results of Contains, where true counts as 1.
    int immediateDraws = 0, hardwareLighting = 0, generated = 0, wrongPath = 0;
    bool sawLights = false, shaderBound = false;
    for (std::string line; std::getline(lines, line);)
    {
        // Carries the vertex shader state from line to line, so a draw is judged by the latest
        // SetVertexShader before it. For example, SetVertexShader(null) followed by
        // DrawIndexedPrimitiveUP is right, while the same null followed by DrawIndexedPrimitive
        // adds one to wrongPath. Until the first such call, no shader counts as bound.
        if (Contains(line, " SetVertexShader("))
            shaderBound = !Contains(line, "SetVertexShader(null)");
        // Immediate draws on Direct3D's own pipeline, every other draw through a vertex shader.
        if (Contains(line, "PrimitiveUP("))
            wrongPath += shaderBound;
        else if (Contains(line, " DrawIndexedPrimitive(") || Contains(line, " DrawPrimitive("))
            wrongPath += !shaderBound;
        // The key is the rest of the line from " tokens, hash " on, which leaves out what differs
        // at the front of the line. Each creation line must contain that text: if it were missing,
        // substr would get npos and throw.
        const size_t hash = line.find("CreateVertexShader(");
        if (hash != std::string::npos)
        {
            ++made[line.substr(line.find(" tokens, hash ", hash))];
            ++generated;
        }
        immediateDraws += Contains(line, " DrawIndexedPrimitiveUP(");
        hardwareLighting += Contains(line, " SetRenderState(137, 1)");
        // Integer constants come four to a register, so the numbers read as (1 0 0 0) (1 0 0 0) (1
        // ...: the first three registers each start with a count of 1, one light of each kind. The
        // fourth register's values are not checked.
        sawLights = sawLights || Contains(line, " SetVertexShaderConstantI(0, 4: 1 0 0 0 1 0 0 0 1 ");
    }
    // Counts creations, repeats included; the loop over made below is what rules out repeats.
    EXPECT_GE(generated, 2) << "the lit and the unlit keys at least";
    EXPECT_EQ(wrongPath, 0);
    for (const auto& [stream, count] : made)
        EXPECT_EQ(count, 1) << stream;
    EXPECT_TRUE(sawLights) << "a spot, a directional and a point light in one draw's loop counts";
    EXPECT_GE(immediateDraws, 3) << "the quads of OnPostRender, every frame";
    // The immediate quads are unlit: Direct3D's own lighting is never turned on.
    EXPECT_EQ(hardwareLighting, 0);
}

namespace
{
// The model keeps the bytes its clears and copies write.
class D3D9ReadBackRun : public ReadBackProbeRun
{
protected:
    const char* ShotName() const override { return "d3d9-shot.png"; }
};

// The demo through Direct3D 9 to its end, saving each level's screenshot.
class D3D9DemoRun : public PlayerEndToEnd
{
};
} // namespace

TEST_F(D3D9ReadBackRun, ARenderTextureReadsBackItsClearColour)
{
    std::string model;
    // PlayOnModel is given the name of the variable for the model's log and fills model with the
    // text that is checked next.
    PlayOnModel("-force-d3d9", "ZARVO_D3D9_MODEL_LOG", model);
    // GetRenderTargetData is Direct3D 9's copy from a render target to system memory, so its
    // presence shows that the pixels came back through the device.
    EXPECT_TRUE(Contains(model, "GetRenderTargetData(")) << model;
}

TEST_F(D3D9DemoRun, TheDemoPlaysItsLevelsToTheEndAndSavesTheirScreenshots)
{
    // Must be set before Start. No quit frame is passed this time, since the demo has to run
    // through its levels and end by itself.
    m_DemoScreenshots = true;
    setenv("ZARVO_D3D9_MODEL_LOG", (m_Folder / "model.txt").c_str(), 1);
    Start({"-force-d3d9", "-screen-width", "320", "-screen-height", "240"});
    const int exitCode = WaitForExit();
    unsetenv("ZARVO_D3D9_MODEL_LOG");
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "GfxDevice: asked for Direct3D 9, made Direct3D 9 (kind 1)\n")) << log;
    // Each level's screenshot is named after the level. The checks are EXPECTs, so one missing
    // picture does not hide the state of the others.
    for (const char* level : {"Hangar", "Orbit", "Cargo", "Plaza"})
    {
        const std::string path = m_Folder / (std::string(level) + ".png");
        RenderedImage shot;
        EXPECT_TRUE(ReadPng(path, shot)) << level << "\n" << log;
        // Matches the -screen-width passed to Start, so the two have to change together.
        EXPECT_EQ(shot.width, 320) << level;
    }
    const std::string model = ReadFile(m_Folder / "model.txt");
    EXPECT_FALSE(Contains(model, "\nerror: ")) << model;
    EXPECT_TRUE(Contains(model, ", 0 errors, 0 objects still referenced\n")) << model;
}
