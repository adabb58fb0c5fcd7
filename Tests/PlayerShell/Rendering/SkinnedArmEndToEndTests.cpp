// A two-bone arm (a strip skinned to a shoulder and an elbow, with one blend
// shape) under a SkinnedMeshRenderer, played by the real player on headless
// OpenGL through the direct and the threaded device: its script bends the
// elbow and sets the blend-shape weight each frame, captures a frame, and
// bakes the pose into a new mesh.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/Concat.h"

namespace
{
const char* const kArmProbe = R"(using ZarvoEngine;
public class ArmProbe : MonoBehaviour {
    int frame;
    SkinnedMeshRenderer arm;
    Transform elbow;
    void Start() {
        arm = GameObject.Find("arm").GetComponent<SkinnedMeshRenderer>();
        elbow = GameObject.Find("elbow").transform;
        Debug.Log("ArmProbe bones " + arm.bones.Length + " " + arm.bones[1].name + " blend shapes " +
                  arm.sharedMesh.blendShapeCount + " " + arm.sharedMesh.GetBlendShapeName(0));
    }
    void Update() {
        ++frame;
        if (frame <= 3) {
            elbow.localRotation = Quaternion.Euler(0, 0, 30 * frame);
            arm.SetBlendShapeWeight(0, 50 * frame);
        }
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "skinned-arm.png"));
        if (frame == 4) {
            Mesh baked = new Mesh();
            arm.BakeMesh(baked);
            Vector3 tip = baked.vertices[5];
            Debug.Log("ArmProbe baked " + baked.vertexCount + " vertices, weight " + arm.GetBlendShapeWeight(0) +
                      ", bounds " + baked.bounds.center.ToString("F2") + " " + baked.bounds.size.ToString("F2") +
                      ", tip " + tip.ToString("F2"));
        }
    }
}
)";

// The arm in the mesh's space: a strip 0.4 wide from y 0 to 2, the shoulder
// at 0 and the elbow at 1. The blend shape widens the upper arm's foot.
nlohmann::json ArmMesh()
{
    const nlohmann::json identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const nlohmann::json belowElbow = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
    nlohmann::json mesh = TwoBoneStripJson(0);
    mesh["bindPoses"] = {identity, belowElbow};
    mesh["blendShapes"] = {{{"name", "Bulge"},
                            {"frames",
                             {{{"weight", 100},
                               {"vertices",
                                {{{"index", 0}, {"position", {-0.3, 0, 0}}},
                                 {{"index", 1}, {"position", {0.3, 0, 0}}}}}}}}}};
    return mesh;
}

class SkinnedArmRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ArmProbe", kArmProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.1, 0.1, 0.2, 1});
        AddLight(objects, "sun", {0, 0, -5}, {0, 0, 0, 1}, {{"m_Type", 1}, {"m_Intensity", 1}, {"m_Color", {1, 1, 1, 1}}});
        objects.push_back({{"name", "armMesh"}, {"class", "Mesh"}, {"mesh", ArmMesh()}});
        objects.push_back(DiffuseMaterialJson("armMaterial", {1, 0.6, 0.2, 1}));
        objects.push_back(GameObjectJson("arm", {{4, "@armTransform"}, {137, "@armRenderer"}}));
        objects.push_back(TransformJson("arm", {0, -1, 0}));
        objects.push_back({{"name", "armRenderer"},
                           {"class", "SkinnedMeshRenderer"},
                           {"fields",
                            {{"m_GameObject", "@arm"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@armMaterial"}},
                             {"m_Mesh", "@armMesh"},
                             {"m_Bones", {"@shoulderTransform", "@elbowTransform"}},
                             {"m_DirtyAABB", true}}}});
        for (const auto& [bone, y] : {std::pair<const char*, int>{"shoulder", -1}, {"elbow", 0}})
        {
            objects.push_back(GameObjectJson(bone, {{4, Concat("@", bone, "Transform")}}));
            objects.push_back(TransformJson(bone, {0, y, 0}));
        }
        const std::string path = m_Folder / "skinned-arm.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(SkinnedArmRun, TheScriptBendsTheElbowAndWidensTheArmOnTheDirectAndThreadedDevice)
{
    for (const char* threading : {"-force-gfx-direct", "-force-gfx-mt"})
    {
        SCOPED_TRACE(threading);
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight), threading}, "6");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        // The elbow bent 90 degrees: the forearm points along -x from the elbow
        // at the renderer's origin + (0, 1), so the tip is at (-1, 1) in its space.
        for (const char* line : {"ArmProbe bones 2 elbow blend shapes 1 Bulge\n",
                                 "ArmProbe baked 6 vertices, weight 150, ",
                                 ", tip (-1.00, 1.20, 0.00)"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        EXPECT_FALSE(Contains(log, "Bone influences do not match bones.")) << log;
        ExpectMatchesReference(m_Folder / "skinned-arm.png", "skinned-arm.png", true);
    }
}
