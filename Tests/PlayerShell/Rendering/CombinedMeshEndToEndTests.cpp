// A script that combines fifty cubes into one ring mesh with CombineMeshes and
// statically batches a row of twenty renderers, played by the real player on
// OpenGL, headless and under a virtual X server.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdio>
#include <cstring>

namespace
{
// The meshes and materials are taken from the two templates before these are deactivated, so
// neither template shows up in the picture or the draw counts. The ring's cubes sit 7.2 degrees
// apart at radius 3, each turned by its own angle. The row runs from x -2.85 to 2.85 in steps of
// 0.3, with y alternating between -0.2 and 0.2. Combining the row waits until frame 2, which
// leaves frame 1 drawn without static batching for the comparison; the capture follows on frame 4.
const char* const kBatchedRing = R"(using ZarvoEngine;
public class BatchedRing : MonoBehaviour {
    int frame;
    GameObject row;
    static string Batched(GameObject root) {
        int batched = 0, total = 0;
        foreach (MeshRenderer r in root.GetComponentsInChildren<MeshRenderer>()) {
            ++total;
            if (r.isPartOfStaticBatch) ++batched;
        }
        return total + " renderers, " + batched + " in a static batch";
    }
    void Start() {
        GameObject template = GameObject.Find("template");
        Mesh cube = template.GetComponent<MeshFilter>().sharedMesh;
        Material lit = template.GetComponent<Renderer>().sharedMaterial;
        Material rowMaterial = GameObject.Find("rowTemplate").GetComponent<Renderer>().sharedMaterial;
        template.SetActive(false);
        GameObject.Find("rowTemplate").SetActive(false);

        CombineInstance[] ring = new CombineInstance[50];
        for (int i = 0; i < 50; ++i) {
            float angle = i * Mathf.PI * 2 / 50;
            ring[i].mesh = cube;
            ring[i].transform = Matrix4x4.TRS(new Vector3(Mathf.Cos(angle) * 3, Mathf.Sin(angle) * 3, 0),
                                              Quaternion.Euler(0, 0, angle * Mathf.Rad2Deg), Vector3.one * 0.3f);
        }
        Mesh combined = new Mesh();
        combined.name = "Ring";
        combined.CombineMeshes(ring);
        GameObject holder = new GameObject("ring");
        holder.AddComponent<MeshFilter>().sharedMesh = combined;
        holder.AddComponent<MeshRenderer>().sharedMaterial = lit;
        Debug.Log("BatchedRing combined 50 meshes into " + combined.vertexCount + " vertices");

        row = new GameObject("row");
        for (int i = 0; i < 20; ++i) {
            GameObject piece = new GameObject("piece");
            piece.transform.parent = row.transform;
            piece.transform.position = new Vector3(i * 0.3f - 2.85f, -0.2f + (i % 2) * 0.4f, 1);
            piece.transform.localScale = Vector3.one * 0.25f;
            piece.AddComponent<MeshFilter>().sharedMesh = cube;
            piece.AddComponent<MeshRenderer>().sharedMaterial = rowMaterial;
        }
    }
    void Update() {
        ++frame;
        if (frame == 2) {
            Debug.Log("BatchedRing before batching: " + Batched(row));
            StaticBatchingUtility.Combine(row);
            MeshFilter first = row.GetComponentsInChildren<MeshFilter>()[0];
            Debug.Log("BatchedRing after batching: " + Batched(row) + ", batch mesh '" + first.sharedMesh.name + "' of "
                      + first.sharedMesh.vertexCount + " vertices, readable " + first.sharedMesh.isReadable);
        }
        if (frame == 4)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "combined-ring.png"));
    }
}
)";

class CombinedMeshRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "BatchedRing", kBatchedRing);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -9}, {0, 0, 0, 1}, {0.05, 0.05, 0.1, 1});
        // The rotation is 45 degrees about x: 0.3826834 and 0.9238795 are the sine and cosine of
        // half that angle.
        AddLight(objects, "sun", {0, 3, 0}, {0.3826834, 0, 0, 0.9238795}, {{"m_Type", 1}, {"m_Intensity", 0.7}});
        AddMeshObject(objects, "template", "@Cube.fbx", "@ringMaterial", {0, 0, 0});
        AddMeshObject(objects, "rowTemplate", "@Cube.fbx", "@rowMaterial", {0, 0, 0});
        // The ring's colour has more red than blue and the row's more blue than red. The pixel
        // counts in the test tell the two apart by this, so a change of colour here affects the
        // thresholds there.
        objects.push_back(DiffuseMaterialJson("ringMaterial", {0.8, 0.7, 0.5, 1}));
        objects.push_back(DiffuseMaterialJson("rowMaterial", {0.3, 0.6, 0.9, 1}));
        const std::string path = m_Folder / "combined-ring.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(CombinedMeshRun, ACombinedRingAndAStaticallyBatchedRowMatchTheReference)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        // A cube has 24 vertices, four for each face, so fifty make 1200 and twenty make 480. The
        // newline inside each expected text pins the end of the logged line as well.
        for (const char* line : {"BatchedRing combined 50 meshes into 1200 vertices\n",
                                 "BatchedRing before batching: 20 renderers, 0 in a static batch\n",
                                 "BatchedRing after batching: 20 renderers, 20 in a static batch, batch mesh "
                                 "'Combined Mesh (root: row)' of 480 vertices, readable False\n"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "combined-ring.png", frame)) << log;
        int ring = 0, row = 0;
        // The image holds three bytes per pixel, and testing i + 2 keeps the blue byte within the
        // buffer.
        for (size_t i = 0; i + 2 < frame.rgb.size(); i += 3)
        {
            // Each comparison adds 0 or 1. The background, about 13, 13, 26 in bytes, stays below
            // the limit of 60 for both counts, and no pixel can count for both, since one needs
            // more red than blue and the other the reverse.
            ring += frame.rgb[i] > 60 && frame.rgb[i] > frame.rgb[i + 2] + 20;
            row += frame.rgb[i + 2] > 60 && frame.rgb[i + 2] > frame.rgb[i] + 30;
        }
        EXPECT_GT(ring, 1500) << "the ring";
        EXPECT_GT(row, 300) << "the row";
        ExpectMatchesReference(m_Folder / "combined-ring.png", "combined-ring.png", headless);
        // Both runs use the same file name, so the picture is removed once compared; otherwise a
        // later run that captured nothing could pass on the earlier one's picture.
        std::filesystem::remove(m_Folder / "combined-ring.png");
        // The draws before static batching (frame 1) and after (frame 3), as the
        // device counted them: the ring in one draw and the row of twenty in one
        // batch both times (the row's shared material batches it dynamically
        // before the script combines it), the same triangles drawn.
        for (const char* frameLine : {"Frame 1 drew ", "Frame 3 drew "})
        {
            const size_t at = log.find(frameLine);
            ASSERT_NE(at, std::string::npos) << frameLine << log;
            // If no newline follows, npos minus the start is still at least as long as the rest of
            // the log, and substr stops at its end.
            const std::string line = log.substr(at, log.find('\n', at) - at);
            int calls = 0, batches = 0, batched = 0, triangles = 0;
            // All four numbers must be read before they are compared, so a line in another format
            // fails here with its text instead of as a row of zeros.
            ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(frameLine),
                                  "%d draw calls (%d batches holding %d draw calls), %d triangles", &calls, &batches,
                                  &batched, &triangles),
                      4)
                << line;
            // One call is the ring and the other is the batch holding the row, so the twenty
            // pieces add a single call together.
            EXPECT_EQ(calls, 2) << line;
            EXPECT_EQ(batches, 1) << line;
            EXPECT_EQ(batched, 20) << line;
            // A cube has 12 triangles, two for each face: 600 for the ring and 240 for the row
            // make 840. An active template would add 12 more.
            EXPECT_EQ(triangles, 50 * 12 + 20 * 12) << line;
        }
    }, {"-log-frame-stats"});
}
