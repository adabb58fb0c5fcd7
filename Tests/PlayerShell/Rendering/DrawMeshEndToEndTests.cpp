// A script that draws a hundred cubes with Graphics.DrawMesh (no game object
// each) and outlines them in immediate mode after the camera rendered, played
// by the real player on OpenGL, headless and under a virtual X server.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
// ZTest Always and ZWrite Off keep the outlines visible whatever depth the cubes left behind. With
// lighting, fog and blending out of the way, the constant colour reaches the image as pure 255
// white, which the test counts exactly.
const char* const kLines =
    "Shader \"Test/Lines\" { SubShader { Pass { ZTest Always ZWrite Off Cull Off Lighting Off Fog { Mode Off } "
    "Color (1, 1, 1, 1) } } }\n";

// Place centres a ten by ten grid on the origin: i / 10 is an integer row, so cube 0 lands at
// (-4.05, -4.05) and cube 99 at (4.05, 4.05). Update queues the cubes anew each frame, because a
// DrawMesh call lasts for one frame only. Start takes the template's mesh and material before
// hiding it, so no stray cube appears in the middle. Each outline closes through (k + 1) % 4,
// giving 4 lines a cube and 400 in all.
const char* const kCubeField = R"(using ZarvoEngine;
public class CubeField : MonoBehaviour {
    Mesh cube;
    Material lit;
    Material lines;
    int frame;
    bool outlined;
    static Vector3 Place(int i) { return new Vector3((i % 10) - 4.5f, (i / 10) - 4.5f, 0) * 0.9f; }
    void Start() {
        // Nothing set a pass yet: refused, whatever the mesh.
        Graphics.DrawMeshNow(null, Vector3.zero, Quaternion.identity);
        GameObject template = GameObject.Find("template");
        cube = template.GetComponent<MeshFilter>().sharedMesh;
        lit = template.GetComponent<Renderer>().sharedMaterial;
        template.SetActive(false);
        lines = new Material(Shader.Find("Test/Lines"));
    }
    void Update() {
        ++frame;
        for (int i = 0; i < 100; ++i)
            Graphics.DrawMesh(cube, Matrix4x4.TRS(Place(i), Quaternion.Euler(20, 30, 0), Vector3.one * 0.4f), lit, 0);
        if (frame == 1) Debug.Log("CubeField queued 100 cubes a frame");
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "cube-field.png"));
    }
    void OnPostRender() {
        lines.SetPass(0);
        GL.PushMatrix();
        GL.MultMatrix(Matrix4x4.identity);
        GL.Begin(GL.LINES);
        int count = 0;
        for (int i = 0; i < 100; ++i) {
            Vector3 c = Place(i);
            Vector3[] corners = { c + new Vector3(-0.4f, -0.4f, -0.5f), c + new Vector3(0.4f, -0.4f, -0.5f),
                                  c + new Vector3(0.4f, 0.4f, -0.5f), c + new Vector3(-0.4f, 0.4f, -0.5f) };
            for (int k = 0; k < 4; ++k) {
                GL.Vertex(corners[k]);
                GL.Vertex(corners[(k + 1) % 4]);
                ++count;
            }
        }
        GL.End();
        GL.PopMatrix();
        if (!outlined) Debug.Log("CubeField outlined them with " + count + " lines");
        outlined = true;
    }
}
)";

class DrawMeshRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "CubeField", kCubeField);
        AddGameShader(game, "linesShader", "mainData", kLines);
        nlohmann::json& objects = TestLevelObjects(game);
        // From z = -12 the unrotated camera looks along +z at the grid. The background, about (26,
        // 26, 38) in bytes, counts neither as white nor as lit.
        AddProbedCamera(objects, {0, 0, -12}, {0, 0, 0, 1}, {0.1, 0.1, 0.15, 1});
        AddLight(objects, "sun", {0, 3, 0}, {0.3826834, 0, 0, 0.9238795}, {{"m_Type", 1}, {"m_Intensity", 0.6}});
        // The script looks this object up by its name, so both must change together.
        AddMeshObject(objects, "template", "@Cube.fbx", "@cubeMaterial", {0, 0, 0}, {0, 0, 0, 1});
        objects.push_back(DiffuseMaterialJson("cubeMaterial", {0.9, 0.5, 0.2, 1}));
        const std::string path = m_Folder / "cube-field.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(DrawMeshRun, AScriptsHundredQueuedCubesAndTheirOutlinesMatchTheReference)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        // The last text comes from the DrawMeshNow call in Start, made before any SetPass.
        for (const char* line : {"CubeField queued 100 cubes a frame\n", "CubeField outlined them with 400 lines\n",
                                 "DrawMesh requires material.SetPass before!"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "cube-field.png", frame)) << log;
        int white = 0, lit = 0;
        for (size_t i = 0; i + 2 < frame.rgb.size(); i += 3)
        {
            white += frame.rgb[i] == 255 && frame.rgb[i + 1] == 255 && frame.rgb[i + 2] == 255;
            // Orange keeps red well above blue; white outlines have the two equal and drop out.
            lit += frame.rgb[i] > 60 && frame.rgb[i] > frame.rgb[i + 2] + 30;
        }
        // These floors only prove that both kinds of drawing arrived; the reference comparison
        // judges the exact picture.
        EXPECT_GT(white, 2000) << "the outlines";
        EXPECT_GT(lit, 5000) << "the cubes";
        ExpectMatchesReference(m_Folder / "cube-field.png", "cube-field.png", headless);
        // Without this, a later run that captured nothing could pass on the earlier run's picture.
        std::filesystem::remove(m_Folder / "cube-field.png");
    });
}
