// A skinned arm whose bones an Animator drives (a generic avatar over Rig /
// Shoulder / Elbow and a clip bending the elbow), played by the real player
// headless and under Xvfb, twice: once as stored, once optimized by its script
// at start (exposing "Elbow"). Both captures match; the script logs the
// transform counts, the exposed elbow's position and, after deoptimizing,
// the bones back. The same arm stored optimized by the data builder (no bone
// transforms but the exposed elbow, an animator without transform
// hierarchy) plays alike.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/Concat.h"

#include <filesystem>

namespace
{
// The folder decides which variant runs: an "optimize" file in the data folder makes Start
// optimize the rig. hasTransformHierarchy is read before that call, since afterwards a rig
// optimized here could no longer be told from one stored so. captureFramerate 10 advances game
// time 0.1 s per frame however fast the player runs, so frame 5 samples the clip at the same
// moment in every variant. Each variant saves under its own file name, and deoptimizing waits
// until frame 7, after the capture. Count includes the transform it is given.
const char* const kRigProbe = R"(using ZarvoEngine;
public class RigProbe : MonoBehaviour {
    int frame;
    GameObject rig;
    SkinnedMeshRenderer skin;
    bool optimized;
    bool storedOptimized;
    static int Count(Transform t) { int n = 1; for (int i = 0; i < t.childCount; ++i) n += Count(t.GetChild(i)); return n; }
    void Start() {
        Time.captureFramerate = 10;
        rig = GameObject.Find("Rig");
        skin = GameObject.Find("Skin").GetComponent<SkinnedMeshRenderer>();
        optimized = System.IO.File.Exists(System.IO.Path.Combine(Application.dataPath, "optimize"));
        try { AnimatorUtility.OptimizeTransformHierarchy(null, new string[0]); }
        catch (System.NullReferenceException) { Debug.Log("RigProbe null game object refused"); }
        storedOptimized = !rig.GetComponent<Animator>().hasTransformHierarchy;
        if (storedOptimized)
            Debug.Log("RigProbe stored optimized: transforms " + Count(rig.transform) + " bones " + skin.bones.Length);
        if (optimized) {
            int before = Count(rig.transform);
            AnimatorUtility.OptimizeTransformHierarchy(rig, new string[] { "Shoulder/Elbow" });
            Debug.Log("RigProbe transforms " + before + " -> " + Count(rig.transform) + " bones " + skin.bones.Length);
        }
    }
    void Update() {
        ++frame;
        if (frame == 5) {
            Transform elbow = rig.transform.Find(optimized || storedOptimized ? "Elbow" : "Shoulder/Elbow");
            Debug.Log("RigProbe elbow " + elbow.position.ToString("F3"));
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath),
                storedOptimized ? "rig-stored-optimized.png" : optimized ? "rig-optimized.png" : "rig-stored.png"));
        }
        if (frame == 7 && optimized) {
            AnimatorUtility.DeoptimizeTransformHierarchy(rig);
            Debug.Log("RigProbe deoptimized " + Count(rig.transform) + " bones " + skin.bones.Length);
        }
    }
}
)";

// A strip 0.4 wide from y -1 to 1, skinned to the shoulder (at -1) and the elbow (at 0).
nlohmann::json RigMesh()
{
    nlohmann::json mesh = TwoBoneStripJson(-1);
    // Bind poses take a vertex from mesh space into its bone's space, rows first. The shoulder
    // stands at y -1, so its matrix adds 1: the strip's foot at y -1 becomes 0. The elbow stands
    // at the mesh's origin and needs no shift.
    const nlohmann::json atShoulder = {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    const nlohmann::json identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mesh["bindPoses"] = {atShoulder, identity};
    // Paths from the animator's object, in the order of the bind poses. They spell the bones as
    // the clip's curves and the exposed name do.
    mesh["boneNames"] = {"Shoulder", "Shoulder/Elbow"};
    return mesh;
}

// Describes one scene in two forms, chosen by m_StoredOptimized, so whatever differs between the
// captures comes from how the bones are kept and not from the scene.
class SkinnedCharacterRun : public RenderedRun
{
protected:
    // Reads m_StoredOptimized at the moment of the call and writes the same JSON file each time,
    // so a second call after changing the flag replaces the first description.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "RigProbe", kRigProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.1, 0.1, 0.2, 1});
        AddLight(objects, "sun", {0, 0, -5}, {0, 0, 0, 1}, {{"m_Type", 1}, {"m_Intensity", 1}, {"m_Color", {1, 1, 1, 1}}});
        objects.push_back({{"name", "rigMesh"}, {"class", "Mesh"}, {"mesh", RigMesh()}});
        objects.push_back(DiffuseMaterialJson("rigMaterial", {1, 0.6, 0.2, 1}));
        // In one second the shoulder slides from x 0 to 0.5 while the elbow turns from no rotation
        // to 90° about z (z and w both 0.7071). The slide matters to the tests: at rest the
        // elbow's world position is exactly the origin, so any other logged position proves that
        // the clip played. The constant y curve holds the shoulder at its rest height of -1.
        objects.push_back(nlohmann::json::parse(R"({"name": "Bend", "class": "AnimationClip", "fields": {"m_Name": "Bend"},
            "clip": {"type": "generic", "loop": true, "curves": [
                {"path": "Shoulder", "class": "Transform", "property": "localPosition.x", "keys": [[0, 0, 0.5, 0.5], [1, 0.5, 0.5, 0.5]]},
                {"path": "Shoulder", "class": "Transform", "property": "localPosition.y", "keys": [[0, -1], [1, -1]]},
                {"path": "Shoulder", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0], [1, 0]]},
                {"path": "Shoulder/Elbow", "class": "Transform", "property": "localRotation.x", "keys": [[0, 0], [1, 0]]},
                {"path": "Shoulder/Elbow", "class": "Transform", "property": "localRotation.y", "keys": [[0, 0], [1, 0]]},
                {"path": "Shoulder/Elbow", "class": "Transform", "property": "localRotation.z", "keys": [[0, 0], [1, 0.7071]]},
                {"path": "Shoulder/Elbow", "class": "Transform", "property": "localRotation.w", "keys": [[0, 1], [1, 0.7071]]}]}})"));
        // The clip's state is the layer's default, so it plays from the start without a call from
        // the script.
        objects.push_back(nlohmann::json::parse(R"({"name": "Bender", "class": "AnimatorController", "fields": {"m_Name": "Bender"},
            "controller": {"layers": [{"name": "Base Layer", "defaultState": "Bend",
                "states": [{"name": "Bend", "clip": "@Bend", "loop": true}]}]}})"));
        // The rest positions repeat those of the bone transforms below and must change together
        // with them, as the optimized rig has only the avatar to place its shoulder. Skin is no
        // bone and is not listed.
        objects.push_back(nlohmann::json::parse(R"({"name": "RigAvatar", "class": "Avatar", "fields": {"m_Name": "RigAvatar"},
            "avatar": {"type": "generic", "hierarchy": [{"name": "Rig"},
                {"name": "Shoulder", "parent": "Rig", "position": [0, -1, 0]},
                {"name": "Elbow", "parent": "Shoulder", "position": [0, 1, 0]}]}})"));
        objects.push_back(GameObjectJson("Rig", {{4, "@RigTransform"}, {95, "@rigAnimator"}}));
        // Links go both ways: the children are named here and each child names its father in the
        // loop below. Rig has two children and no father, so it does not fit the loop's rows.
        nlohmann::json rig = TransformJson("Rig", {0, 0, 0});
        rig["fields"]["m_Children"] = {"@ShoulderTransform", "@SkinTransform"};
        objects.push_back(rig);
        nlohmann::json animator = {{"name", "rigAnimator"},
                                   {"class", "Animator"},
                                   {"fields",
                                    {{"m_GameObject", "@Rig"},
                                     {"m_Enabled", 1},
                                     {"m_Controller", "@Bender"},
                                     {"m_Avatar", "@RigAvatar"}}}};
        // Stored optimized by the data builder: the bones are the avatar's alone.
        if (m_StoredOptimized)
            animator["optimize"] = {{"exposed", {"Shoulder/Elbow"}}};
        // push_back copies the object, so the optimize key has to be in place by now.
        objects.push_back(animator);
        // Heights are local to the parent: the elbow's 1 above the shoulder's -1 puts it at 0 in
        // the world. Skin stays at 0, so mesh space and world space coincide. A null child marks a
        // leaf.
        for (const auto& [bone, parent, y, child] :
             {std::tuple<const char*, const char*, int, const char*>{"Shoulder", "Rig", -1, "Elbow"},
              {"Elbow", "Shoulder", 1, nullptr},
              {"Skin", "Rig", 0, nullptr}})
        {
            nlohmann::json components = {{4, Concat("@", bone, "Transform")}};
            if (std::string(bone) == "Skin")
                components.push_back({137, "@skinRenderer"});
            objects.push_back(GameObjectJson(bone, components));
            nlohmann::json transform = TransformJson(bone, {0, y, 0});
            transform["fields"]["m_Father"] = Concat("@", parent, "Transform");
            if (child)
                transform["fields"]["m_Children"] = {Concat("@", child, "Transform")};
            objects.push_back(transform);
        }
        // m_Bones pairs with the mesh's bind poses by index, shoulder first; swapping two entries
        // would bend the strip around the wrong joints. Both bones are named here for the
        // optimized form too, where the script then counts 0 of them.
        objects.push_back({{"name", "skinRenderer"},
                           {"class", "SkinnedMeshRenderer"},
                           {"fields",
                            {{"m_GameObject", "@Skin"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@rigMaterial"}},
                             {"m_Mesh", "@rigMesh"},
                             {"m_Bones", {"@ShoulderTransform", "@ElbowTransform"}},
                             {"m_DirtyAABB", true}}}});
        const std::string path = m_Folder / "skinned-character.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // Takes effect only when the data is built from a new Description; a player started on data
    // already built does not notice a change.
    bool m_StoredOptimized = false;
};

class StoredOptimizedCharacterRun : public SkinnedCharacterRun
{
protected:
    // Set in the constructor, which GoogleTest runs before SetUp and the test body.
    StoredOptimizedCharacterRun() { m_StoredOptimized = true; }
};

// The arm is drawn in the stored capture, and the other differs from it in at most half a percent of its pixels.
void ExpectTheSameArm(const RenderedImage& stored, const RenderedImage& other)
{
    // The background's red is 0.1, about 26 of 255, and the material's is 1, so red above 150
    // picks out the lit arm.
    int arm = 0;
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x)
            arm += stored.At(x, y)[0] > 150;
    // Without this, two frames that both lack the arm would pass as equal.
    EXPECT_GT(arm, 200) << "the arm is drawn";
    // For a 320 × 240 frame the limit is 76800 / 200 = 384 pixels.
    EXPECT_LE(CountPixelsBeyond(stored, other, 8), stored.width * stored.height / 200);
}

// The first line holding the key, from the key itself up to the newline: "a\nRigProbe elbow X\nb"
// gives "RigProbe elbow X". A last line without a newline is taken to its end, because substr
// clamps the length. A missing key gives an empty string, and two of those compare equal, so
// callers first assert that one is not empty.
std::string LineAfter(const std::string& log, const std::string& key)
{
    const size_t at = log.find(key);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}
} // namespace

TEST_F(SkinnedCharacterRun, AnOptimizedRigLooksAsTheStoredOneAndComesBack)
{
    PlayHeadlessAndOnADisplay("10", [&](bool headless, const std::string& log) {
        // The same path the script tests through Application.dataPath.
        const std::filesystem::path marker = m_Folder / "ZarvoPlayer_Data/optimize";
        const bool optimized = std::filesystem::exists(marker);
        // Part of the player's warning "Bone influences do not match bones."
        EXPECT_FALSE(Contains(log, "do not match")) << log;
        EXPECT_TRUE(Contains(log, "RigProbe null game object refused")) << log;
        if (!optimized)
        {
            const std::string storedElbow = LineAfter(log, "RigProbe elbow ");
            ASSERT_FALSE(storedElbow.empty()) << log;
            // At rest the shoulder's -1 and the elbow's 1 cancel out to the origin.
            EXPECT_FALSE(Contains(storedElbow, "(0.000, 0.000, 0.000)")) << "the clip moved the shoulder: " << log;
            // The second run of this display: optimized.
            WriteTextFile(marker, "");
            SCOPED_TRACE("optimized");
            Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "10");
            ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt");
            const std::string second = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
            // Rig, Shoulder, Elbow and Skin make 4; optimizing drops both bones and puts the
            // exposed Elbow directly under Rig, which leaves 3.
            EXPECT_TRUE(Contains(second, "RigProbe transforms 4 -> 3 bones 0")) << second;
            // The two runs find the elbow by different paths but must log the same position to
            // three decimals.
            EXPECT_EQ(LineAfter(second, "RigProbe elbow "), storedElbow) << second;
            EXPECT_TRUE(Contains(second, "RigProbe deoptimized 4 bones 2")) << second;
            RenderedImage stored, optimizedShot;
            ASSERT_TRUE(ReadPng(m_Folder / "rig-stored.png", stored));
            ASSERT_TRUE(ReadPng(m_Folder / "rig-optimized.png", optimizedShot));
            ASSERT_EQ(stored.width, optimizedShot.width);
            SCOPED_TRACE(headless ? "headless" : "under Xvfb");
            ExpectTheSameArm(stored, optimizedShot);
            // The next display's first run has to find the rig as stored again.
            std::filesystem::remove(marker);
        }
    });
}

namespace
{
TEST_F(StoredOptimizedCharacterRun, AStoredOptimizedRigPlaysAsTheStoredOne)
{
    const std::vector<std::string> size = {"-screen-width", std::to_string(kWidth), "-screen-height",
                                           std::to_string(kHeight)};
    Start(size, "10");
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt");
    const std::string optimized = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // No marker file exists here, so the 3 transforms come from the data alone and not from the
    // script's optimizing.
    EXPECT_TRUE(Contains(optimized, "RigProbe stored optimized: transforms 3 bones 0")) << optimized;
    EXPECT_FALSE(Contains(optimized, "do not match")) << optimized;
    const std::string optimizedElbow = LineAfter(optimized, "RigProbe elbow ");
    ASSERT_FALSE(optimizedElbow.empty()) << optimized;

    // The same game with its bones kept.
    m_StoredOptimized = false;
    // Start plays whatever lies in the data folder, so the cleared flag needs a new build. The
    // first capture survives it, being saved beside that folder, and the first log was read into a
    // string before the second run.
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", Description(), m_Folder / "ZarvoPlayer_Data"},
                      m_Folder / "builder.txt"),
              0)
        << ReadFile(m_Folder / "builder.txt");
    Start(size, "10");
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt");
    const std::string stored = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Confirms that the rebuilt data really has its transform hierarchy; otherwise the comparison
    // below would set the optimized rig against itself.
    EXPECT_FALSE(Contains(stored, "RigProbe stored optimized")) << stored;
    EXPECT_EQ(LineAfter(stored, "RigProbe elbow "), optimizedElbow) << "the exposed elbow follows its bone";
    EXPECT_FALSE(Contains(optimizedElbow, "(0.000, 0.000, 0.000)")) << "the clip moved the shoulder";

    RenderedImage storedShot, optimizedShot;
    ASSERT_TRUE(ReadPng(m_Folder / "rig-stored.png", storedShot));
    ASSERT_TRUE(ReadPng(m_Folder / "rig-stored-optimized.png", optimizedShot));
    ASSERT_EQ(storedShot.width, optimizedShot.width);
    ExpectTheSameArm(storedShot, optimizedShot);
}
} // namespace
