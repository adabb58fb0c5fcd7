// A terrain in the real player: a level whose terrain data the data builder
// made (a 129 x 129 hill, 200 x 30 x 200, two tree prototypes whose prefabs
// carry a capsule, 50 scattered trees) under a terrain collider; a C# script
// reads the data, casts rays onto the hill and a tree, lets a ball come to
// rest on the hill top, then raises the hill and casts again.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The script logs its findings as text lines and the test searches the log for them, so floats
// pass through F, which rounds to two decimals. Down casts a ray from y = 200 over 400 units and
// returns -1000 on a miss, far from the differences near 0 or 4 that are expected. Start calls
// Splats last because that replaces the stored layers Start has just reported on. FixedUpdate acts
// once, at step 250, and then quits the player, which is what the test waits for.
const char* const kProbeScript = R"(using System;
using ZarvoEngine;
public class TerrainProbe : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    TerrainData data;
    int steps;
    static float Down(float x, float z, out Collider collider) {
        RaycastHit hit;
        collider = null;
        if (!Physics.Raycast(new Vector3(x, 200, z), Vector3.down, out hit, 400))
            return -1000;
        collider = hit.collider;
        return hit.point.y;
    }
    void Start() {
        data = GameObject.Find("Terrain").GetComponent<TerrainCollider>().terrainData;
        Debug.Log("TERRAIN resolution " + data.heightmapResolution + " size " + V(data.size) +
                  " scale " + V(data.heightmapScale));
        float top = data.GetInterpolatedHeight(0.5f, 0.5f);
        Debug.Log("TERRAIN height " + F(data.GetHeight(64, 64)) + " interpolated " + F(top) +
                  " steep " + (data.GetSteepness(0.7f, 0.5f) > 5) + " flat " + F(data.GetSteepness(0.5f, 0.5f)) +
                  " trees " + data.treeInstances.Length + " prototypes " + data.treePrototypes.Length);
        // Beside the top, where the ball is not.
        Collider collider;
        float hit = Down(90, 110, out collider);
        Debug.Log("TERRAIN ray on the hill " + F(hit - data.GetInterpolatedHeight(0.45f, 0.55f)) + " " +
                  (collider is TerrainCollider));
        TreeInstance tree = data.treeInstances[0];
        float x = tree.position.x * 200, z = tree.position.z * 200;
        float ground = data.GetInterpolatedHeight(tree.position.x, tree.position.z);
        Debug.Log("TERRAIN tree on the ground " + F(tree.position.y * 30 - ground));
        hit = Down(x, z, out collider);
        Debug.Log("TERRAIN ray on a tree " + F(hit - ground) + " " + (collider is TerrainCollider));
        float[,,] rock = data.GetAlphamaps(0, 0, 8, 8), snow = data.GetAlphamaps(32, 32, 1, 1), grass = data.GetAlphamaps(60, 10, 1, 1);
        Debug.Log("TERRAIN stored splats " + data.alphamapLayers + " textures " + data.alphamapTextureCount + " resolution " +
                  data.alphamapResolution + " base " + data.baseMapResolution + " rock " + F(rock[2, 3, 1]) + " " +
                  F(rock[2, 3, 0]) + " snow " + F(snow[0, 0, 2]) + " grass " + F(grass[0, 0, 0]) + " " +
                  data.GetAlphamapTexture(0).name + " " + F(data.GetAlphamapTexture(0).GetPixel(3, 2).g) + " " +
                  data.splatPrototypes[1].texture.name + " offset " + F(data.splatPrototypes[1].tileOffset.x));
        float[,] corner = data.GetHeights(129, 129, 0, 0);
        Debug.Log("TERRAIN corner block " + corner.Length);
        try { data.GetHeights(129, 129, 1, 0); } catch (ArgumentException e) { Debug.Log("TERRAIN beyond " + e.Message); }
        TreePrototype[] prototypes = data.treePrototypes;
        try { data.treePrototypes = new TreePrototype[] { prototypes[0], null }; }
        catch (NullReferenceException e) {
            Debug.Log("TERRAIN null prototype " + e.Message + " " + data.treePrototypes.Length + " " + data.treeInstances.Length +
                      " " + data.treePrototypes[1].prefab.name + " " + F(data.treePrototypes[0].bendFactor));
        }
        try { data.treeInstances = null; }
        catch (NullReferenceException e) { Debug.Log("TERRAIN null trees " + e.Message + " " + data.treeInstances.Length); }
        Splats();
    }
    // Three layers set and painted by the script.
    void Splats() {
        Texture2D texture = new Texture2D(16, 16);
        SplatPrototype[] layers = new SplatPrototype[3];
        for (int i = 0; i < 3; ++i) {
            layers[i] = new SplatPrototype();
            layers[i].texture = texture;
            layers[i].tileSize = new Vector2(10, 10);
        }
        data.splatPrototypes = layers;
        data.alphamapResolution = 32;
        float[,,] map = new float[4, 4, 3];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                map[y, x, 0] = 0.25f;
                map[y, x, 1] = 0.75f;
            }
        data.SetAlphamaps(2, 3, map);
        float[,,] back = data.GetAlphamaps(2, 3, 4, 4);
        Debug.Log("TERRAIN splats " + data.alphamapLayers + " textures " + data.alphamapTextureCount + " resolution " +
                  data.alphamapResolution + " read " + F(back[0, 0, 0]) + " " + F(back[3, 3, 1]) + " " + F(back[1, 2, 2]) +
                  " " + back.GetLength(0) + "x" + back.GetLength(1) + "x" + back.GetLength(2) + " tile " +
                  F(data.splatPrototypes[2].tileSize.x));
        Color painted = data.GetAlphamapTexture(0).GetPixel(3, 4), unpainted = data.GetAlphamapTexture(0).GetPixel(20, 20);
        Debug.Log("TERRAIN alpha pixel " + F(painted.r) + " " + F(painted.g) + " " + F(painted.b) + " " + F(unpainted.r) +
                  " beyond " + (data.GetAlphamapTexture(1) == null));
        try { data.GetAlphamaps(-1, 0, 1, 1); } catch (ArgumentException e) { Debug.Log("TERRAIN alphamaps " + e.Message); }
        try { data.splatPrototypes = new SplatPrototype[] { layers[0], null }; }
        catch (NullReferenceException e) { Debug.Log("TERRAIN null splat " + e.Message + " " + data.alphamapLayers); }
        data.baseMapResolution = 3000;
        Debug.Log("TERRAIN base map " + data.baseMapResolution);
    }
    void FixedUpdate() {
        if (++steps != 250)
            return;
        // At rest on the hill top: its radius above the ground, less the skin.
        GameObject ball = GameObject.Find("Ball");
        float top = data.GetInterpolatedHeight(0.5f, 0.5f);
        float rest = ball.transform.position.y - top - 0.5f;
        Debug.Log("TERRAIN ball rests " + (rest <= 0.001f && rest > -0.06f) + " " + F(ball.transform.position.x) +
                  " " + F(ball.transform.position.z));
        float[,] heights = data.GetHeights(0, 0, 129, 129);
        for (int i = 0; i < 129; ++i)
            for (int j = 0; j < 129; ++j)
                heights[i, j] = Mathf.Min(1, heights[i, j] + 0.1f);
        data.SetHeights(0, 0, heights);
        Collider collider;
        float hit = Down(90, 110, out collider);
        Debug.Log("TERRAIN raised " + F(data.GetInterpolatedHeight(0.5f, 0.5f) - top) + " ray " +
                  F(hit - data.GetInterpolatedHeight(0.45f, 0.55f)) + " tree " +
                  F(data.treeInstances[0].position.y * 30 - data.GetInterpolatedHeight(data.treeInstances[0].position.x,
                                                                                        data.treeInstances[0].position.z)));
        Application.Quit();
    }
}
)";

// Adds only the game's content; starting the player, waiting for it and finding lines in its log
// come from the shared end-to-end support.
class TerrainEndToEnd : public PlayerEndToEnd
{
protected:
    // Starts from the demo game, adds the probe script and the level's objects, and writes the
    // whole as JSON into the test's folder. The result is the path of that file, not the JSON
    // text.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // Registers the C# source under the name that the level's MonoBehaviour refers to as
        // "@TerrainProbeScript"; the two must stay the same. "TerrainProbe" likewise has to match
        // the class declared in the source.
        AddScriptClass(game, m_Folder.Path(), "TerrainProbeScript", "TerrainProbe", kProbeScript);
        // Must stay a reference: the objects appended below have to land inside game, because game
        // is what gets dumped. With a copy the written file would lack the terrain.
        nlohmann::json& objects = OwnFirstLevel(game);
        // Objects refer to one another by name with a leading @, also ahead of their definition,
        // as hills does with @pine. Each m_Component entry pairs a number with a reference, such
        // as 4 with a Transform or 136 with a CapsuleCollider. Both tree prefabs are inactive, so
        // their capsules count only through the trees made from them. The ball starts at y = 30
        // over the centre (100, 100), where the top is 24 high and level, so it drops straight
        // down and has no slope to roll along.
        const nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "hills", "class": "TerrainData",
             "terrain": {"resolution": 129, "size": [200, 30, 200],
                         "heights": {"bumps": [{"center": [0.5, 0.5], "radius": 0.45, "height": 0.8}]},
                         "treePrototypes": [{"prefab": "@pine", "bendFactor": 0.5}, {"prefab": "@fir"}],
                         "trees": {"scatter": {"count": 50, "seed": 11}},
                         "splats": [{"texture": "@grassTexture", "tileSize": [10, 10]},
                                    {"texture": "@rockTexture", "tileSize": [20, 20], "tileOffset": [5, 0]},
                                    {"texture": "@snowTexture"}],
                         "alphamapResolution": 64, "baseMapResolution": 64,
                         "alphamaps": [{"layer": 1, "rect": [0, 0, 8, 8]}, {"layer": 2, "above": 0.7}]}},
            {"name": "grassTexture", "class": "Texture2D", "texture": {"size": [16, 16], "color": [0, 200, 0, 255], "mipMaps": true}},
            {"name": "rockTexture", "class": "Texture2D", "texture": {"size": [16, 16], "color": [128, 128, 128, 255], "mipMaps": true},
             "fields": {"m_Name": "Rock"}},
            {"name": "snowTexture", "class": "Texture2D", "texture": {"size": [16, 16], "color": [255, 255, 255, 255], "mipMaps": true}},
            {"name": "pine", "class": "GameObject",
             "fields": {"m_Name": "Pine", "m_IsActive": false, "m_Component": [[4, "@pineTransform"], [136, "@pineCapsule"]]}},
            {"name": "pineTransform", "class": "Transform", "fields": {"m_GameObject": "@pine"}},
            {"name": "pineCapsule", "class": "CapsuleCollider",
             "fields": {"m_GameObject": "@pine", "m_Enabled": true, "m_Radius": 0.5, "m_Height": 4, "m_Center": [0, 2, 0]}},
            {"name": "fir", "class": "GameObject",
             "fields": {"m_Name": "Fir", "m_IsActive": false, "m_Component": [[4, "@firTransform"], [136, "@firCapsule"]]}},
            {"name": "firTransform", "class": "Transform", "fields": {"m_GameObject": "@fir"}},
            {"name": "firCapsule", "class": "CapsuleCollider",
             "fields": {"m_GameObject": "@fir", "m_Enabled": true, "m_Radius": 0.5, "m_Height": 4, "m_Center": [0, 2, 0]}},
            {"name": "terrain", "class": "GameObject",
             "fields": {"m_Name": "Terrain", "m_IsActive": true, "m_Component": [[4, "@terrainTransform"], [154, "@terrainCollider"]]}},
            {"name": "terrainTransform", "class": "Transform", "fields": {"m_GameObject": "@terrain"}},
            {"name": "terrainCollider", "class": "TerrainCollider",
             "fields": {"m_GameObject": "@terrain", "m_Enabled": true, "m_TerrainData": "@hills"}},
            {"name": "ball", "class": "GameObject",
             "fields": {"m_Name": "Ball", "m_IsActive": true,
                        "m_Component": [[4, "@ballTransform"], [135, "@ballCollider"], [54, "@ballBody"]]}},
            {"name": "ballTransform", "class": "Transform",
             "fields": {"m_GameObject": "@ball", "m_LocalPosition": [100, 30, 100]}},
            {"name": "ballCollider", "class": "SphereCollider", "fields": {"m_GameObject": "@ball", "m_Enabled": true, "m_Radius": 0.5}},
            {"name": "ballBody", "class": "Rigidbody", "fields": {"m_GameObject": "@ball"}},
            {"name": "probe", "class": "GameObject",
             "fields": {"m_Name": "Probe", "m_IsActive": true,
                        "m_Component": [[4, "@probeTransform"], [114, "@probeBehaviour"]]}},
            {"name": "probeTransform", "class": "Transform", "fields": {"m_GameObject": "@probe"}},
            {"name": "probeBehaviour", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@probe", "m_Enabled": true, "m_Script": "@TerrainProbeScript"}}
        ])");
        // Appended one by one, since pushing the whole array would add it as a single nested
        // element. Objects already in the list keep their places in front.
        for (const auto& object : level)
            objects.push_back(object);
        const std::string path = m_Folder / "TerrainGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// One run of the player serves all the checks. After the exit code they are EXPECTs, so one wrong
// line does not hide the others, and a failure prints the matching log line or the whole log.
TEST_F(TerrainEndToEnd, AScriptReadsTheHillRaysMeetItAndItsTreesAndABallRestsOnIt)
{
    Start({"-batchmode"}, "0");
    // Returns after the script has quit the player at its 250th fixed step. The log is read only
    // then, so that it also holds the lines written by FixedUpdate.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // A nonzero exit code ends the test here with stderr and the full log in the message, because
    // the lines of a run cut short are not worth comparing.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // 129 samples span 128 steps, so the x and z scale is 200 / 128 = 1.5625, logged as 1.56. The
    // y scale is the full height of 30.
    EXPECT_TRUE(Contains(log, "TERRAIN resolution 129 size 200.00 30.00 200.00 scale 1.56 30.00 1.56")) << LineWith(log, "TERRAIN resolution");
    // The bump's top: 0.8 of the height at the centre sample.
    EXPECT_TRUE(Contains(log, "TERRAIN height 24.00 interpolated 24.00 steep True flat 0.00 trees 50 prototypes 2"))
        << LineWith(log, "TERRAIN height");
    // World (90, 110) on a terrain 200 wide is (0.45, 0.55) in normalized coordinates, so the hit
    // and the interpolated height describe the same spot, about 14 units from the ball. True means
    // the ray met the TerrainCollider.
    EXPECT_TRUE(Contains(log, "TERRAIN ray on the hill 0.00 True")) << LineWith(log, "TERRAIN ray on the hill");
    // Tree positions are fractions of the terrain's size: y times 30 gives the world height, which
    // has to equal the ground interpolated at the tree's x and z.
    EXPECT_TRUE(Contains(log, "TERRAIN tree on the ground 0.00")) << LineWith(log, "TERRAIN tree");
    // The capsule's top: its centre 2 up, half its height 2 more.
    EXPECT_TRUE(Contains(log, "TERRAIN ray on a tree 4.00 True")) << LineWith(log, "TERRAIN ray on a tree");
    // The block starts at 129, one past the last sample index 128, but it is empty, so the call is
    // accepted and returns an array of length 0.
    EXPECT_TRUE(Contains(log, "TERRAIN corner block 0")) << log;
    // With a width of 1 from the same start the block would end at 130, beyond the 129 samples,
    // and the call throws an ArgumentException.
    EXPECT_TRUE(Contains(log, "TERRAIN beyond Trying to access out-of-bounds terrain height information.")) << log;
    // The alphamap arrays are indexed y, x, layer. Cell y = 2, x = 3 lies in the 8 x 8 rect of
    // layer 1, so rock is 1 and grass 0. Cell (32, 32) lies at the hill top, where 0.8 exceeds the
    // 0.7 limit, so snow is 1. Cell (60, 10) meets neither rule and keeps layer 0. Layer 1 is
    // stored in green, hence pixel (3, 2) with green 1, and three layers fit the four channels of
    // one texture.
    EXPECT_TRUE(Contains(log, "TERRAIN stored splats 3 textures 1 resolution 64 base 64 rock 1.00 0.00 snow 1.00 grass 1.00 "
                              "SplatAlpha 0 1.00 Rock offset 5.00"))
        << LineWith(log, "TERRAIN stored splats");
    // By now the script has set three layers of its own and a resolution of 32. The 4 x 4 block
    // written at x = 2, y = 3 with weights 0.25, 0.75 and 0 reads back unchanged, the layer being
    // the third dimension.
    EXPECT_TRUE(Contains(log, "TERRAIN splats 3 textures 1 resolution 32 read 0.25 0.75 0.00 4x4x3 tile 10.00"))
        << LineWith(log, "TERRAIN splats");
    // Pixel (3, 4) is inside the painted block, x 2 to 5 and y 3 to 6, and shows layers 0, 1 and 2
    // as red, green and blue. Pixel (20, 20) is outside and has red 1, so the first layer covers
    // what was never painted. Texture 1 is null because three layers need only one.
    EXPECT_TRUE(Contains(log, "TERRAIN alpha pixel 0.25 0.75 0.00 1.00 beyond True")) << LineWith(log, "TERRAIN alpha pixel");
    // A start of -1 is refused with an ArgumentException rather than clamped to 0.
    EXPECT_TRUE(Contains(log, "TERRAIN alphamaps Invalid argument for GetAlphaMaps")) << log;
    // The first element of the array is valid and the second is null; the exception names index 1,
    // and the three layers set before are still in place.
    EXPECT_TRUE(Contains(log, "TERRAIN null splat Element 1 is null 3")) << LineWith(log, "TERRAIN null splat");
    // The setter does not refuse 3000 but keeps another value, and the getter reports 2048.
    EXPECT_TRUE(Contains(log, "TERRAIN base map 2048")) << LineWith(log, "TERRAIN base map");
    // Refused whole: nothing changed.
    EXPECT_TRUE(Contains(log, "TERRAIN null prototype Element 1 is null 2 50 Fir 0.50")) << LineWith(log, "TERRAIN null prototype");
    // Null for the whole tree array throws as well, here with "(null)" as the message, and the 50
    // trees stay.
    EXPECT_TRUE(Contains(log, "TERRAIN null trees (null) 50")) << LineWith(log, "TERRAIN null trees");
    // At rest the sphere's centre is its radius of 0.5 above the top; the script accepts from 0.06
    // below that to 0.001 above it. With x and z still at 100.00 the ball has not slid off the
    // top.
    EXPECT_TRUE(Contains(log, "TERRAIN ball rests True 100.00 100.00")) << LineWith(log, "TERRAIN ball");
    // Raising each sample by 0.1 lifts the top by 0.1 * 30 = 3.00, from 24 to 27, and 0.9 stays
    // under the script's limit of 1. The ray's 0.00 shows that the collider follows the new
    // heights within the same step, and the tree's 0.00 that the stored trees move with the
    // ground.
    EXPECT_TRUE(Contains(log, "TERRAIN raised 3.00 ray 0.00 tree 0.00")) << LineWith(log, "TERRAIN raised");
}
