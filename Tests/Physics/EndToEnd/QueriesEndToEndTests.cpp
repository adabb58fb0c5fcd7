// Scene queries from a script in the real player: rays and sphere casts at
// colliders on layers 0, 8 and 9 under several masks, all hits, overlaps, a
// trigger, texture coordinates on a box and on a mesh collider's quad, a
// body's sweep, and a stored terrain collider without its terrain.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// The probe does its work in a single Update, on the second frame, and quits at the end of it; the
// test finds the results as log lines that start with "Query". Numbers are printed with three
// decimals so that they can be compared as text. The quad is made first, but it lies at y = 2, so
// the rays along y = 0.5 pass below it. Those rays are given a direction of length 10, while the
// expected distances are world units: the length of the direction must not scale them.
const char* const kQueryProbe = R"(using ZarvoEngine;
public class QueryProbe : MonoBehaviour {
    int frame;
    static string V(Vector3 v) { return v.x.ToString("F3") + " " + v.y.ToString("F3") + " " + v.z.ToString("F3"); }
    static string H(RaycastHit hit) {
        return hit.collider.name + " " + V(hit.point) + " " + V(hit.normal) + " " + hit.distance.ToString("F3");
    }
    static void Ray(string label, int mask) {
        RaycastHit hit;
        bool found = Physics.Raycast(new Vector3(0, 0.5f, 0), new Vector3(10, 0, 0), out hit, Mathf.Infinity, mask);
        Debug.Log("Query ray " + label + " " + found + (found ? " " + H(hit) : "") + " " + (hit.collider == null ? "none" : "set"));
    }
    // A 2 x 2 quad facing up at x = 20, its texture coordinates x and z mapped to [0, 1].
    static MeshCollider Quad() {
        Mesh mesh = new Mesh();
        mesh.vertices = new Vector3[] { new Vector3(-1, 0, -1), new Vector3(-1, 0, 1), new Vector3(1, 0, 1), new Vector3(1, 0, -1) };
        mesh.uv = new Vector2[] { new Vector2(0, 0), new Vector2(0, 1), new Vector2(1, 1), new Vector2(1, 0) };
        mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
        GameObject quad = new GameObject("Quad");
        quad.transform.position = new Vector3(20, 2, 0);
        MeshCollider collider = (MeshCollider)quad.AddComponent(typeof(MeshCollider));
        collider.sharedMesh = mesh;
        return collider;
    }
    void Update() {
        ++frame;
        if (frame != 2) return;
        MeshCollider quad = Quad();
        RaycastHit onQuad;
        bool quadHit = Physics.Raycast(new Vector3(20.5f, 10, -0.5f), Vector3.down, out onQuad);
        Debug.Log("Query quad " + quadHit + " " + H(onQuad) + " " + onQuad.textureCoord.x.ToString("F3") + " " + onQuad.textureCoord.y.ToString("F3")
            + " " + onQuad.textureCoord2.x.ToString("F3") + " " + (quad.sharedMesh != null) + " " + quad.convex);
        Ray("all", ~0);
        Ray("default", Physics.kDefaultRaycastLayers);
        Ray("eight", 1 << 8);
        Ray("nine", 1 << 9);
        Ray("none", 0);
        RaycastHit[] all = Physics.RaycastAll(new Vector3(0, 0.5f, 0), Vector3.right);
        string names = "";
        foreach (RaycastHit h in all) names += " " + h.collider.name;
        Debug.Log("Query all " + all.Length + names);
        Debug.Log("Query zero " + Physics.RaycastAll(Vector3.zero, Vector3.zero).Length + " " + Physics.Raycast(Vector3.zero, Vector3.zero));
        RaycastHit sphere;
        bool landed = Physics.SphereCast(new Vector3(3, 10, 0), 0.5f, Vector3.down, out sphere);
        Debug.Log("Query sphere " + landed + " " + H(sphere));
        Debug.Log("Query sphere masked " + Physics.SphereCast(new Ray(new Vector3(3, 10, 0), Vector3.down), 0.5f, Mathf.Infinity, 1 << 9));
        Collider[] near = Physics.OverlapSphere(new Vector3(3, 0.5f, 0), 1.2f);
        names = "";
        foreach (Collider c in near) names += " " + c.name;
        Debug.Log("Query overlap " + near.Length + names);
        Debug.Log("Query check " + Physics.CheckSphere(new Vector3(0, 5, 0), 1) + " " + Physics.CheckSphere(new Vector3(3, 1.2f, 0), 0.3f));
        Debug.Log("Query texcoord " + sphere.textureCoord.x.ToString("F3") + " " + sphere.textureCoord2.y.ToString("F3"));
        Rigidbody body = GameObject.Find("Drop").GetComponent<Rigidbody>();
        RaycastHit below;
        bool swept = body.SweepTest(Vector3.down, out below);
        Debug.Log("Query sweep " + swept + " " + H(below) + " " + body.SweepTestAll(Vector3.down, 100).Length);
        // A stored terrain collider whose data this game lacks has no surface.
        TerrainCollider land = GameObject.Find("Land").GetComponent<TerrainCollider>();
        land.terrainData = null;
        RaycastHit onLand;
        Debug.Log("Query terrain " + (land.terrainData == null) + " " + land.enabled + " "
            + Physics.Raycast(new Vector3(-30, 10, -30), Vector3.down, out onLand));
        Application.Quit();
    }
}
)";

// The positions and sizes in this scene fix the numbers the test expects. The unit boxes stand in
// a row on the x axis, so a ray from x = 0 meets the near faces of Plain, Eight and Nine at 3 -
// 0.5 = 2.5, 5.5 and 8.5. Move or resize an object and the expected lines must change with it.
class QueriesEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        // Without this the Ghost trigger, whose near face is at x = 1, would be the first hit of
        // the rays instead of Plain.
        game.Manager("PhysicsManager")["m_RaycastsHitTriggers"] = false;
        // The top of the floor is at y = 0 and it ends at 20 on x and z. The casts at the quad (x
        // = 20.5) and at the terrain (x = -30) go down outside it, so the floor can't stand in for
        // a missing hit there.
        game.Object("Floor", {0, -0.5f, 0}).Box({40, 1, 40});
        game.Object("Plain", {3, 0.5f, 0}).Box({1, 1, 1});
        game.Object("Eight", {6, 0.5f, 0}).Layer(8).Box({1, 1, 1});
        game.Object("Nine", {9, 0.5f, 0}).Layer(9).Box({1, 1, 1});
        game.Object("Ghost", {1.5f, 0.5f, 0}).Box({1, 1, 1}, {{"m_IsTrigger", true}});
        // It lies on the same line as the other boxes, behind Nine, so only its layer keeps it out
        // of the RaycastAll result.
        game.Object("Ignored", {12, 0.5f, 0}).Layer(2).Box({1, 1, 1});
        // Kinematic, so gravity doesn't move it before the second frame and the sweep starts from
        // exactly y = 4.
        game.Object("Drop", {-5, 4, 0}).Sphere(0.5f).Body({{"m_IsKinematic", true}});
        game.Object("Land", {-32, 0, -32}).Component(154, "TerrainCollider", {{"m_CreateTreeColliders", false}});
        game.Script("QueryProbe", kQueryProbe);
        game.Object("Controller", {0, 0, 0}).Behaviour("QueryProbe");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

// The log is read only after the player has ended, so it holds the whole run. The exit code comes
// first, as an assertion: when the player fails, the test stops there with its error output and
// log instead of reporting every missing line.
TEST_F(QueriesEndToEnd, ScriptsCastRaysAndSpheresAndSweepBodies)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The trigger in front is not hit by rays ("m_RaycastsHitTriggers" off).
    EXPECT_TRUE(Contains(log, "Query ray all True Plain 2.500 0.500 0.000 -1.000 0.000 0.000 2.500 set")) << log;
    EXPECT_TRUE(Contains(log, "Query ray default True Plain 2.500")) << log;
    // The mask lets the ray pass through Plain, which is nearer but on layer 0.
    EXPECT_TRUE(Contains(log, "Query ray eight True Eight 5.500 0.500 0.000 -1.000 0.000 0.000 5.500 set")) << log;
    EXPECT_TRUE(Contains(log, "Query ray nine True Nine 8.500")) << log;
    // A miss must also leave the hit without a collider, which is the last word of this line.
    EXPECT_TRUE(Contains(log, "Query ray none False none")) << log;
    // The default mask leaves out "Ignore Raycast" (layer 2).
    EXPECT_TRUE(Contains(log, "Query all 3 Plain Eight Nine")) << log;
    // A direction of zero length is a miss for both calls, not an error that would stop the
    // script.
    EXPECT_TRUE(Contains(log, "Query zero 0 False")) << log;
    // The sphere's centre stops one radius above the box's top, at y = 1.5, so the distance is 10
    // - 1.5 = 8.5 while the contact point is at y = 1.
    EXPECT_TRUE(Contains(log, "Query sphere True Plain 3.000 1.000 0.000 0.000 1.000 0.000 8.500")) << log;
    EXPECT_TRUE(Contains(log, "Query sphere masked False")) << log;
    // Overlaps find the trigger as well as the floor and the box.
    EXPECT_TRUE(Contains(log, "Query overlap 3")) << log;
    // The order of overlaps isn't fixed, so the test checks the count and this one name. Ghost
    // ends at x = 2, which is 1 from the centre at x = 3 and within the radius of 1.2.
    EXPECT_TRUE(Contains(log, " Ghost")) << log;
    // Nothing is within 1 of (0, 5, 0); the second sphere reaches down to y = 0.9, below the top
    // of Plain at y = 1.
    EXPECT_TRUE(Contains(log, "Query check False True")) << log;
    EXPECT_TRUE(Contains(log, "Query texcoord 0.000 0.000")) << log;
    // The ray meets the quad at local (0.5, -0.5), which maps to ((0.5 + 1) / 2, (-0.5 + 1) / 2) =
    // (0.75, 0.25). The mesh has one set of coordinates, and the second set is expected to give
    // the same 0.75.
    EXPECT_TRUE(Contains(log, "Query quad True Quad 20.500 2.000 -0.500 0.000 1.000 0.000 8.000 0.750 0.250 0.750 True False"))
        << log;
    // The ball's bottom is at 4 - 0.5 = 3.5 above the floor, which is the distance swept.
    EXPECT_TRUE(Contains(log, "Query sweep True Floor -5.000 0.000 0.000 0.000 1.000 0.000 3.500 1")) << log;
    // The collider still exists and reads as enabled; only the ray finds nothing.
    EXPECT_TRUE(Contains(log, "Query terrain True True False")) << log;
}
