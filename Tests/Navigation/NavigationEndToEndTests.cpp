// The navigation mesh in the real player: a game whose first level bakes a
// floor with a wall across part of it, a ramp up to a platform and an island
// nothing joins; a C# script asks the level's mesh through the NavMesh calls,
// makes an off-mesh link, then loads a level without a mesh and asks again.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// The probe works in two stages. Start queries the baked level and then loads level 1, and
// OnLevelWasLoaded repeats the queries there and quits. DontDestroyOnLoad has to come before
// LoadLevel: without it the probe would be destroyed with the first level, the second stage would
// not run and nothing would call Application.Quit. Each result goes out as one line that starts
// with NAV, with floats cut to two decimals by F, and the test below matches this text word for
// word, so a changed log line needs the same change there.
const char* const kProbeScript = R"(using System;
using ZarvoEngine;
public class NavigationProbe : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    void Start() {
        DontDestroyOnLoad(gameObject);
        NavMeshPath path = new NavMeshPath();
        Debug.Log("NAV new path " + (int)path.status + " corners " + path.corners.Length);
        bool found = NavMesh.CalculatePath(new Vector3(2, 0, 2), new Vector3(20, 1, 2), NavMesh.AllAreas, path);
        Vector3[] corners = path.corners;
        Debug.Log("NAV platform " + found + " status " + (int)path.status + " corners " + corners.Length);
        Debug.Log("NAV platform from " + V(corners[0]) + " to " + V(corners[corners.Length - 1]));
        bool aroundTheWall = false;
        foreach (Vector3 corner in corners)
            aroundTheWall = aroundTheWall || (corner.x > 5 && corner.x < 8 && corner.z > 7);
        Debug.Log("NAV platform around the wall " + aroundTheWall);
        found = NavMesh.CalculatePath(new Vector3(2, 0, 2), new Vector3(32, 0, 2), NavMesh.AllAreas, path);
        Debug.Log("NAV island " + found + " status " + (int)path.status + " ends short " +
                  (path.corners[path.corners.Length - 1].x < 25));
        NavMeshHit hit;
        found = NavMesh.SamplePosition(new Vector3(3, 1, 3), out hit, 2, NavMesh.AllAreas);
        Debug.Log("NAV sample " + found + " " + V(hit.position) + " distance " + F(hit.distance) + " mask " + hit.mask);
        found = NavMesh.Raycast(new Vector3(2, 0, 2), new Vector3(10, 0, 2), out hit, NavMesh.AllAreas);
        Debug.Log("NAV raycast " + found + " hit " + hit.hit + " before the wall " + (hit.position.x > 5 && hit.position.x < 6) +
                  " normal " + F(hit.normal.x));
        found = NavMesh.FindClosestEdge(new Vector3(2, 0, 1), out hit, NavMesh.AllAreas);
        Debug.Log("NAV edge " + found + " distance " + F(hit.distance) + " normal " + V(hit.normal));
        NavMeshTriangulation triangulation = NavMesh.CalculateTriangulation();
        Debug.Log("NAV triangulation " + (triangulation.vertices.Length >= 3) + " " +
                  (triangulation.indices.Length == 3 * triangulation.layers.Length) + " " + (triangulation.layers.Length > 0));
        Debug.Log("NAV layer Jump " + NavMesh.GetNavMeshLayerFromName("Jump") + " jump " + NavMesh.GetNavMeshLayerFromName("jump"));
        NavMesh.SetLayerCost(3, 4.5f);
        NavMesh.SetLayerCost(-1, 9);
        Debug.Log("NAV cost " + F(NavMesh.GetLayerCost(3)) + " " + F(NavMesh.GetLayerCost(2)));
        // A run-time link from the floor up onto the platform, made by the script.
        GameObject ledge = new GameObject("Ledge");
        ledge.transform.position = new Vector3(12, 0, 2);
        GameObject top = new GameObject("Top");
        top.transform.position = new Vector3(19, 1, 2);
        OffMeshLink link = new GameObject("Jump").AddComponent<OffMeshLink>();
        link.startTransform = ledge.transform;
        link.endTransform = top.transform;
        link.startTransform = ledge.transform;
        link.navMeshLayer = 2;
        link.costOverride = 0.5f;
        link.UpdatePositions();
        Debug.Log("NAV link " + link.activated + " " + link.occupied + " " + link.navMeshLayer + " " + F(link.costOverride) +
                  " " + link.biDirectional + " " + link.autoUpdatePositions + " " + link.startTransform.name + " " +
                  link.endTransform.name);
        link.endTransform = null;
        link.activated = false;
        Debug.Log("NAV link end " + (link.endTransform == null) + " " + link.activated + " " +
                  (new OffMeshLinkData().offMeshLink == null));
        Destroy(link.gameObject);
        Application.LoadLevel(1);
    }
    void OnLevelWasLoaded(int level) {
        NavMeshPath path = new NavMeshPath();
        NavMeshHit hit = new NavMeshHit();
        bool any = NavMesh.CalculatePath(new Vector3(2, 0, 2), new Vector3(20, 1, 2), NavMesh.AllAreas, path) ||
                   NavMesh.SamplePosition(new Vector3(3, 0, 3), out hit, 2, NavMesh.AllAreas) ||
                   NavMesh.Raycast(new Vector3(2, 0, 2), new Vector3(10, 0, 2), out hit, NavMesh.AllAreas) ||
                   NavMesh.FindClosestEdge(new Vector3(2, 0, 2), out hit, NavMesh.AllAreas);
        Vector3[] vertices = new Vector3[1];
        int[] indices = new int[2];
        NavMesh.Triangulate(out vertices, out indices);
        NavMeshTriangulation triangulation = NavMesh.CalculateTriangulation();
        Debug.Log("NAV level " + level + " without a mesh " + !any + " hit " + hit.hit + " " + F(hit.distance) +
                  " path " + (int)path.status + " corners " + path.corners.Length + " triangulation " +
                  triangulation.vertices.Length + " " + triangulation.indices.Length + " " + triangulation.layers.Length);
        Application.Quit();
    }
}
)";

// A game object whose behaviour runs the test's script.
void AddProbe(nlohmann::json& objects, const std::string& script)
{
    // Objects refer to one another by "@" and a name, and an m_Component entry is a pair of a
    // class ID and such a reference, here 4 for the Transform and 114 for the MonoBehaviour. The
    // json library turns a braced list of pairs into an object when each pair starts with a
    // string. These pairs start with a number, so m_Component stays an array of arrays, while
    // fields becomes an object.
    objects.push_back({{"name", "probe"},
                       {"class", "GameObject"},
                       {"fields", {{"m_Name", "Probe"}, {"m_IsActive", true}, {"m_Component", {{4, "@probeTransform"}, {114, "@probeBehaviour"}}}}}});
    objects.push_back({{"name", "probeTransform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@probe"}}}});
    // The script parameter comes without the "@", which is added here, and must be the same name
    // that was given to AddScriptClass, such as "NavigationProbeScript". A second probe in the
    // same list would repeat the three names used here.
    objects.push_back({{"name", "probeBehaviour"},
                       {"class", "MonoBehaviour"},
                       {"fields", {{"m_GameObject", "@probe"}, {"m_Enabled", 1}, {"m_Script", "@" + script}}}});
}

// The fixture's own part is the game it describes: Description writes a JSON file into the test's
// folder and returns its path. The test body then runs the player and judges it by its exit code
// and its log.
class NavigationEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // The script is added before the reference to the first level's objects is taken. That
        // reference points into game, so later changes to game around it could move or replace
        // what it refers to, and from there on the level grows through objects alone.
        AddScriptClass(game, m_Folder.Path(), "NavigationProbeScript", "NavigationProbe", kProbeScript);
        // The global managers of the demo's main data with a first level of our own; the rest stays.
        nlohmann::json& objects = OwnFirstLevel(game);
        // Floor x 0..14, z 0..10; a wall (not walkable) at x 6..6.4 from z 0 to 7; a ramp from
        // x 14 up to the platform at x 18..22, height 1; the island at x 30..34.
        const nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "levelNavMesh", "class": "NavMesh",
             "navMesh": {"boxes": [{"min": [0, -0.2, 0], "max": [14, 0, 10]},
                                   {"min": [6, 0, 0], "max": [6.4, 2, 7], "area": 1},
                                   {"min": [18, 0, 0], "max": [22, 1, 4]},
                                   {"min": [30, -0.2, 0], "max": [34, 0, 4]}],
                         "meshes": [{"vertices": [[14, 0, 0], [14, 0, 4], [18, 1, 4], [18, 1, 0]],
                                     "triangles": [0, 1, 2, 0, 2, 3]}],
                         "settings": {"agentRadius": 0.4, "cellSize": 0.1, "cellHeight": 0.05, "tileSize": 64}}},
            {"name": "navSettings", "class": "NavMeshSettings", "fields": {"m_NavMesh": "@levelNavMesh"}}
        ])");
        // The parsed level is an array, so its elements are appended one by one. Pushing level
        // itself would put a single nested array among the objects.
        for (const auto& object : level)
            objects.push_back(object);
        AddProbe(objects, "NavigationProbeScript");
        const std::string path = m_Folder / "NavigationGame.json";
        // The dump comes after the last push: objects refers into game, so everything appended
        // through it is in the text written here, and anything pushed later would not reach the
        // file.
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// The player runs to its end before anything is compared, and each check then looks for its text
// anywhere in the finished log. The order of the NAV lines is therefore not tested, only that each
// one was written with the expected values.
TEST_F(NavigationEndToEnd, AScriptAsksTheLevelsBakedMeshAndALevelWithoutOne)
{
    Start({"-batchmode"}, "0");
    // The player ends by itself only if the script gets as far as Application.Quit. An exception
    // in Start, such as reading corners[0] of an empty path, would skip LoadLevel and with it the
    // second stage that quits.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // An assertion rather than an expectation: after a failed run each later check would fail too
    // and print the whole log again. The error output and the log are attached here once to show
    // the cause.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The script logs the path status as a number: 0 is complete, 1 is partial and 2 is invalid. A
    // new path is invalid and has no corners until a query fills it.
    EXPECT_TRUE(Contains(log, "NAV new path 2 corners 0")) << log;
    // Around the wall and up the ramp: complete, from the start to the platform.
    // The baked surface lies one voxel height (0.05) above the geometry.
    EXPECT_TRUE(Contains(log, "NAV platform True status 0 corners ")) << log;
    EXPECT_TRUE(Contains(log, "NAV platform from 2.00 0.05 2.00 to 20.00 1.05 2.00")) << LineWith(log, "NAV platform from");
    // The wall covers z 0 to 7 of a floor that is 10 deep, so the way past it leads through z 7 to
    // 10. The script looks for a corner with x between 5 and 8 and z above 7, which a straight
    // path along z 2 would not have.
    EXPECT_TRUE(Contains(log, "NAV platform around the wall True")) << log;
    // The island: partial, ending on the mainland's polygon nearest to it.
    EXPECT_TRUE(Contains(log, "NAV island True status 1 ends short True")) << log;
    // The sample starts at height 1 and the surface lies at 0.05, which gives the distance 0.95.
    // The mask holds one bit for the area that was hit: the floor has area 0, and 1 << 0 is 1.
    EXPECT_TRUE(Contains(log, "NAV sample True 3.00 0.05 3.00 distance 0.95 mask 1")) << LineWith(log, "NAV sample");
    // The ray runs along x at z 2 towards the wall face at x 6. The mesh ends one agent radius
    // before it, at about 6 - 0.4 = 5.6, so the script accepts a hit between 5 and 6 instead of an
    // exact place. The normal points back at the start of the ray, hence -1 in x.
    EXPECT_TRUE(Contains(log, "NAV raycast True hit True before the wall True normal -1.00")) << LineWith(log, "NAV raycast");
    // The floor's edge at z 0 moved in by the agent radius, in whole cells.
    EXPECT_TRUE(Contains(log, "NAV edge True distance 0.50 normal 0.00 0.00 1.00")) << LineWith(log, "NAV edge");
    // Three relations are checked and no exact counts: at least three vertices, three indices for
    // each entry in layers, and at least one triangle. The bake may thus split the floor into
    // triangles differently without breaking the test.
    EXPECT_TRUE(Contains(log, "NAV triangulation True True True")) << log;
    // Layer names are compared with their case. "Jump" is layer 2, while "jump" matches no layer
    // and gives -1.
    EXPECT_TRUE(Contains(log, "NAV layer Jump 2 jump -1")) << log;
    // This is the answer to SetLayerCost(-1, 9). The bad index is logged as an error and does not
    // throw, since the script goes on to log the costs after it.
    EXPECT_TRUE(Contains(log, "Index out of bounds")) << log;
    // Layer 3 returns the 4.5 set by the script. The script sets no cost for layer 2, so its 2.00
    // is the value the game started with, which also shows that the two other calls left it alone.
    EXPECT_TRUE(Contains(log, "NAV cost 4.50 2.00")) << log;
    // In order: activated, occupied, layer, cost override, biDirectional, autoUpdatePositions and
    // the names of both ends. The script sets the layer, the cost and the ends; the other four are
    // the values a freshly added link has, and nothing is crossing it, so occupied is False.
    EXPECT_TRUE(Contains(log, "NAV link True False 2 0.50 True False Ledge Top")) << LineWith(log, "NAV link");
    // The script clears the link's end and switches it off before logging, so True and False show
    // that both setters took hold. The last True is for a default OffMeshLinkData, whose
    // offMeshLink must read as null.
    EXPECT_TRUE(Contains(log, "NAV link end True False True")) << LineWith(log, "NAV link end");
    // The script joins its four queries with ||, so all of them run only as long as each returns
    // false, and "True" here means that all four did. The logged hit is then the one written last,
    // by FindClosestEdge, with an infinite distance. The path keeps the state of a new one: status
    // 2 and no corners.
    EXPECT_TRUE(Contains(log, "NAV level 1 without a mesh True hit False Infinity path 2 corners 0 triangulation 0 0 0"))
        << LineWith(log, "NAV level");
    EXPECT_FALSE(Contains(log, "Creating NavMesh failed")) << log;
}

namespace
{
// Three agents cross a floor split by a gap that a baked one-way link bridges.
const char* const kAgentScript = R"(using System;
using ZarvoEngine;
public class AgentDriver : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    NavMeshAgent[] agents = new NavMeshAgent[3];
    Vector3[] goals = { new Vector3(16, 0, 1.5f), new Vector3(16, 0, 3), new Vector3(16, 0, 4.5f) };
    bool[] hadPath = new bool[3];
    bool[] jumped = new bool[3];
    bool[] arrived = new bool[3];
    float[] lastRemaining = { -1, -1, -1 };
    bool[] remainingRose = new bool[3];
    int frame;
    void Start() {
        Time.captureFramerate = 30;
        for (int i = 0; i < 3; ++i) {
            agents[i] = GameObject.Find("Agent" + i).GetComponent<NavMeshAgent>();
            bool set = agents[i].SetDestination(goals[i]);
            Debug.Log("AGENT " + i + " destination " + set + " pending " + agents[i].pathPending + " hasPath " + agents[i].hasPath);
        }
        agents[0].SetLayerCost(3, 2.5f);
        Debug.Log("AGENT cost " + F(agents[0].GetLayerCost(3)) + " " + F(agents[1].GetLayerCost(3)) + " " + F(agents[0].GetLayerCost(32)));

        // Added at run time, far from the mesh: fitted to its cube, off the mesh.
        GameObject far = GameObject.CreatePrimitive(PrimitiveType.Cube);
        far.transform.position = new Vector3(40, 0, 3);
        NavMeshAgent lost = far.AddComponent<NavMeshAgent>();
        Debug.Log("AGENT fitted " + F(lost.radius) + " " + F(lost.height) + " " + F(lost.baseOffset));
        Debug.Log("AGENT lost remaining " + lost.remainingDistance + " path " + (int)lost.path.status + " " +
                  lost.path.corners.Length + " velocity " + V(lost.velocity) + " end " + V(lost.pathEndPosition));
        try { agents[0].SetPath(null); } catch (NullReferenceException e) { Debug.Log("AGENT SetPath null " + e.Message); }
        try {
            typeof(NavMeshAgent).GetMethod("CopyPathTo", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance)
                .Invoke(agents[0], new object[] { null });
        } catch (System.Reflection.TargetInvocationException e) {
            Debug.Log("AGENT CopyPathTo null " + e.InnerException.GetType().Name + " " + e.InnerException.Message);
        }
        Destroy(far);
    }
    OffMeshLinkData crossed;
    int quitFrame = -1;
    void Update() {
        ++frame;
        int done = 0;
        for (int i = 0; i < 3; ++i) {
            NavMeshAgent a = agents[i];
            if (!hadPath[i] && a.hasPath) {
                hadPath[i] = true;
                Debug.Log("AGENT " + i + " hasPath pending " + a.pathPending);
            }
            if (!jumped[i] && a.isOnOffMeshLink) {
                jumped[i] = true;
                OffMeshLinkData link = a.currentOffMeshLinkData;
                crossed = link;
                Debug.Log("AGENT " + i + " jump " + link.valid + " from " + V(link.startPos) + " to " + V(link.endPos) +
                          " link " + (link.offMeshLink != null ? link.offMeshLink.name : "none") + " occupied " +
                          (link.offMeshLink != null && link.offMeshLink.occupied));
            }
            float remaining = a.remainingDistance;
            if (jumped[i] && !a.isOnOffMeshLink && !float.IsInfinity(remaining)) {
                if (lastRemaining[i] >= 0 && remaining > lastRemaining[i] + 0.01f)
                    remainingRose[i] = true;
                lastRemaining[i] = remaining;
            }
            if (!arrived[i] && jumped[i] && !a.pathPending && !a.isOnOffMeshLink && remaining <= a.stoppingDistance) {
                arrived[i] = true;
                Vector3 p = a.transform.position;
                float off = new Vector2(p.x - goals[i].x, p.z - goals[i].z).magnitude;
                Debug.Log("AGENT " + i + " arrived within " + (off <= a.stoppingDistance + 0.05f) + " falling " + !remainingRose[i]);
            }
            if (arrived[i])
                ++done;
        }
        if (frame % 30 == 0)
            Debug.Log("AGENT POS " + frame + " " + V(agents[0].transform.position) + " | " + V(agents[1].transform.position) +
                      " | " + V(agents[2].transform.position));
        if (frame == quitFrame) {
            Debug.Log("AGENT destroyed link " + (crossed.offMeshLink == null));
            Application.Quit();
        }
        if (quitFrame < 0 && (done == 3 || frame == 1200)) {
            Debug.Log("AGENT done " + done + " of 3 link " + (crossed.offMeshLink != null));
            Destroy(crossed.offMeshLink);
            quitFrame = frame + 1;
        }
    }
}
)";

// Unlike the other fixtures here, this one wraps the start, the wait and the reading of the log in
// Run, because its test plays the same game twice and compares the two logs.
class NavMeshAgentEndToEnd : public PlayerEndToEnd
{
protected:
    // The two floors end at x 8 and start again at x 10, and the bake draws the mesh back from
    // each edge by the agent radius of 0.4, to about 7.6 and 10.4. The link's ends at 7.3 and 10.7
    // lie inside those limits. Moved closer to the gap they would stand on no mesh, and the agents
    // would have no way across.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "AgentDriverScript", "AgentDriver", kAgentScript);
        nlohmann::json& objects = OwnFirstLevel(game);
        // Floors x 0..8 and x 10..18, z 0..6; the link from the first's edge to the second's, one way.
        nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "agentNavMesh", "class": "NavMesh",
             "navMesh": {"boxes": [{"min": [0, -0.2, 0], "max": [8, 0, 6]}, {"min": [10, -0.2, 0], "max": [18, 0, 6]}],
                         "settings": {"agentRadius": 0.4, "cellSize": 0.1, "cellHeight": 0.05, "tileSize": 64}}},
            {"name": "navSettings", "class": "NavMeshSettings", "fields": {"m_NavMesh": "@agentNavMesh"}},
            {"name": "ledge", "class": "GameObject", "fields": {"m_Name": "Ledge", "m_IsActive": true, "m_Component": [[4, "@ledgeTransform"]]}},
            {"name": "ledgeTransform", "class": "Transform", "fields": {"m_GameObject": "@ledge", "m_LocalPosition": [7.3, 0, 3]}},
            {"name": "landing", "class": "GameObject", "fields": {"m_Name": "Landing", "m_IsActive": true, "m_Component": [[4, "@landingTransform"]]}},
            {"name": "landingTransform", "class": "Transform", "fields": {"m_GameObject": "@landing", "m_LocalPosition": [10.7, 0, 3]}},
            {"name": "jump", "class": "GameObject",
             "fields": {"m_Name": "Jump", "m_IsActive": true, "m_Component": [[4, "@jumpTransform"], [191, "@jumpLink"]]}},
            {"name": "jumpTransform", "class": "Transform", "fields": {"m_GameObject": "@jump"}},
            {"name": "jumpLink", "class": "OffMeshLink",
             "fields": {"m_GameObject": "@jump", "m_Enabled": 1, "m_Start": "@ledgeTransform", "m_End": "@landingTransform",
                        "m_BiDirectional": false, "m_NavMeshLayer": 2}},
            {"name": "driver", "class": "GameObject",
             "fields": {"m_Name": "Driver", "m_IsActive": true, "m_Component": [[4, "@driverTransform"], [114, "@driverBehaviour"]]}},
            {"name": "driverTransform", "class": "Transform", "fields": {"m_GameObject": "@driver"}},
            {"name": "driverBehaviour", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@driver", "m_Enabled": 1, "m_Script": "@AgentDriverScript"}}
        ])");
        // The script finds the agents by the names Agent0 to Agent2, so the count and the names
        // must match its arrays of three. They start at z 1.5, 3 and 4.5, the same z as their
        // goals, and all have to converge on the single link at z 3.
        for (int i = 0; i < 3; ++i)
        {
            const std::string n = std::to_string(i);
            level.push_back({{"name", "agent" + n}, {"class", "GameObject"},
                             {"fields", {{"m_Name", "Agent" + n}, {"m_IsActive", true},
                                         {"m_Component", {{4, "@agentTransform" + n}, {195, "@agentComponent" + n}}}}}});
            level.push_back({{"name", "agentTransform" + n}, {"class", "Transform"},
                             {"fields", {{"m_GameObject", "@agent" + n}, {"m_LocalPosition", {1.0, 0.0, 1.5 + 1.5 * i}}}}});
            // The agent's radius is the one the mesh was baked for. The stopping distance of 0.3
            // is also the script's measure of arrival: it accepts an agent whose middle lies
            // within 0.3 + 0.05 of its goal. The priorities 40, 41 and 42 rank the agents against
            // each other for avoidance, the lower number being the more important.
            level.push_back({{"name", "agentComponent" + n}, {"class", "NavMeshAgent"},
                             {"fields", {{"m_GameObject", "@agent" + n}, {"m_Enabled", 1}, {"m_Radius", 0.4},
                                         {"m_StoppingDistance", 0.3}, {"avoidancePriority", 40 + i}}}});
        }
        for (const auto& object : level)
            objects.push_back(object);
        const std::string path = m_Folder / "AgentGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // The positions the run logged, in order.
    static std::string Positions(const std::string& log)
    {
        // Each entry is copied from its tag up to the end of its line, and the search goes on one
        // character after the last match. If the final line has no line break, find returns npos;
        // npos - at is then still larger than the rest of the text, and substr stops at the end. A
        // log without any entry gives an empty string.
        std::string positions;
        for (size_t at = log.find("AGENT POS"); at != std::string::npos; at = log.find("AGENT POS", at + 1))
            positions += log.substr(at, log.find('\n', at) - at) + "\n";
        return positions;
    }

    std::string Run()
    {
        Start({"-batchmode"}, "0");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        // The ASSERT macros return from the function without a value, so they cannot be used in
        // one that returns a string. A failed run is therefore noted here and its log still goes
        // back to the caller, whose own checks follow.
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        return log;
    }
};
} // namespace

TEST_F(NavMeshAgentEndToEnd, AScriptSendsThreeAgentsAcrossABakedLink)
{
    const std::string log = Run();
    for (int i = 0; i < 3; ++i)
    {
        const std::string agent = "AGENT " + std::to_string(i);
        // SetDestination accepts the goal at once but the path is worked out later: right after
        // the call the request is pending and there is no path yet. The next check covers the
        // first frame in which Update sees a path, when the request must no longer be pending.
        EXPECT_TRUE(Contains(log, agent + " destination True pending True hasPath False")) << log;
        EXPECT_TRUE(Contains(log, agent + " hasPath pending False")) << log;
        // The baked connection's ends (on the surface, 0.05 above the boxes), and its component.
        EXPECT_TRUE(Contains(log, agent + " jump True from 7.30 0.05 3.00 to 10.70 0.05 3.00 link Jump occupied True"))
            << LineWith(log, agent + " jump");
        // "Falling" says that the remaining distance did not grow by more than 0.01 from one frame
        // to the next. The script compares it only after the agent has left the link and while the
        // value is finite, so the crossing itself does not count.
        EXPECT_TRUE(Contains(log, agent + " arrived within True falling True")) << LineWith(log, agent + " arrived");
    }
    // Layer costs belong to each agent: agent 0 has the 2.5 it was given for layer 3, while agent
    // 1 still has 1. Layer 32 lies outside 0 to 31, so reading it gives 0 and logs the index error
    // checked next.
    EXPECT_TRUE(Contains(log, "AGENT cost 2.50 1.00 0.00")) << LineWith(log, "AGENT cost");
    EXPECT_TRUE(Contains(log, "Index out of bounds")) << log;
    // The script also stops at frame 1200, which is 40 seconds of game time at 30 frames a second,
    // and still quits normally. The exit code is then 0 even if an agent got stuck, and the count
    // in this line is what shows it.
    EXPECT_TRUE(Contains(log, "AGENT done 3 of 3 link True")) << log;
    // Destroy takes effect at the end of the frame. The script therefore sets quitFrame to the
    // next frame and tests the link there; tested in the same Update, it would still be alive.
    EXPECT_TRUE(Contains(log, "AGENT destroyed link True")) << log;
    // The agent takes its size from the unit cube it is added to: half its width as radius 0.5,
    // its height of 1, and an offset of 0.5 because the cube's origin is in its middle, half a
    // unit above its underside.
    EXPECT_TRUE(Contains(log, "AGENT fitted 0.50 1.00 0.50")) << LineWith(log, "AGENT fitted");
    EXPECT_TRUE(Contains(log, "Failed to create agent because it is not close enough to the NavMesh")) << log;
    // Reading remainingDistance of an agent that is off the mesh logs this error and returns
    // infinity without throwing, so the script can go on to log the other values of the lost
    // agent.
    EXPECT_TRUE(Contains(log, "\"GetRemainingDistance\" can only be called on an active agent that has been placed on a NavMesh."))
        << log;
    EXPECT_TRUE(Contains(log, "AGENT lost remaining Infinity path 2 0 velocity 0.00 0.00 0.00 end 0.00 0.00 0.00"))
        << LineWith(log, "AGENT lost");
    EXPECT_TRUE(Contains(log, "AGENT SetPath null (null)")) << LineWith(log, "AGENT SetPath");
    // CopyPathTo is not public, so the script calls it through reflection, which wraps the
    // exception in a TargetInvocationException. The type and message logged are those of the inner
    // exception.
    EXPECT_TRUE(Contains(log, "AGENT CopyPathTo null NullReferenceException (null)")) << LineWith(log, "AGENT CopyPathTo");

    // A second run walks the same way.
    const std::string positions = Positions(log);
    // Two empty strings would compare equal, so without this check the comparison below would pass
    // even if no position had been logged.
    ASSERT_FALSE(positions.empty());
    // The script sets captureFramerate to 30, which makes each frame 1/30 of a second of game time
    // however fast the machine is. The positions logged every 30 frames can therefore be compared
    // as text. Run reads the same log path again, so the first run's positions must be taken
    // before this call.
    EXPECT_EQ(Positions(Run()), positions);
}

namespace
{
// An agent crosses a hall; a carving crate slides into its way and out again.
const char* const kCrateScript = R"(using System;
using ZarvoEngine;
public class CrateDriver : MonoBehaviour {
    NavMeshAgent agent;
    Transform crate;
    int frame;
    bool drumReplanned;
    static float Length(Vector3[] corners) {
        float length = 0;
        for (int i = 1; i < corners.Length; ++i)
            length += (corners[i] - corners[i - 1]).magnitude;
        return length;
    }
    void Start() {
        Time.captureFramerate = 30;
        agent = GameObject.Find("Walker").GetComponent<NavMeshAgent>();
        crate = GameObject.Find("Crate").transform;
        NavMeshObstacle obstacle = crate.GetComponent<NavMeshObstacle>();
        Debug.Log("CRATE obstacle " + obstacle.carving + " " + obstacle.carvingMoveThreshold.ToString("F2") + " " +
                  obstacle.radius.ToString("F2") + " " + obstacle.height.ToString("F2"));
        agent.SetDestination(new Vector3(18, 0, 3));
    }
    void Update() {
        ++frame;
        if (frame == 3)
            Debug.Log("CRATE straight " + agent.path.corners.Length + " " + Length(agent.path.corners).ToString("F1"));
        if (frame == 4)
            crate.position = new Vector3(10, 0, 2.5f);
        if (frame == 8) {
            NavMeshHit hit;
            bool found = NavMesh.SamplePosition(new Vector3(10, 0, 2.5f), out hit, 0.2f, NavMesh.AllAreas);
            Debug.Log("CRATE carved " + !found + " around " + agent.path.corners.Length + " " + Length(agent.path.corners).ToString("F1"));
        }
        if (frame == 40)
            crate.position = new Vector3(10, 0, -20);
        if (frame == 44) {
            Debug.Log("CRATE back " + agent.path.corners.Length);
            // A rolling drum in the way: avoided, no new path.
            GameObject.Find("Drum").transform.position = new Vector3(agent.transform.position.x + 3, 0, 3);
        }
        if (frame > 44 && agent.path.corners.Length != 2)
            drumReplanned = true;
        if (!agent.pathPending && agent.hasPath && agent.remainingDistance <= agent.stoppingDistance + 0.01f && frame > 44) {
            Vector3 p = agent.transform.position;
            Debug.Log("CRATE arrived " + (new Vector2(p.x - 18, p.z - 3).magnitude < 0.5f) + " drum replanned " + drumReplanned);
            Application.Quit();
        }
        if (frame == 900) {
            Debug.Log("CRATE timed out at " + agent.transform.position);
            Application.Quit();
        }
    }
}
)";

class NavMeshCarvingEndToEnd : public PlayerEndToEnd
{
protected:
    // The hall is 20 by 6, and the walker goes from x 2 to x 18 along z 3. The crate and the drum
    // wait outside it at z -20 and -30 until the script moves them. At speed 2 the walker covers
    // at most 2 * 40 / 30 = 2.7 by frame 40, when the crate leaves again. It is then still before
    // x 4.7, well short of the crate's side at 10 - 1.5 = 8.5, so only its path changes and it
    // does not run into the crate.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "CrateDriverScript", "CrateDriver", kCrateScript);
        nlohmann::json& objects = OwnFirstLevel(game);
        // The crate has m_Carve set and cuts a hole into the mesh, while the drum does not and is
        // only steered around. The move threshold of 0.5 is far below the 22.5 units the crate
        // jumps, so each of its moves must lead to a new carving.
        const nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "hallNavMesh", "class": "NavMesh",
             "navMesh": {"boxes": [{"min": [0, -0.2, 0], "max": [20, 0, 6]}],
                         "settings": {"agentRadius": 0.4, "cellSize": 0.1, "cellHeight": 0.05, "tileSize": 64}}},
            {"name": "navSettings", "class": "NavMeshSettings", "fields": {"m_NavMesh": "@hallNavMesh"}},
            {"name": "walker", "class": "GameObject",
             "fields": {"m_Name": "Walker", "m_IsActive": true, "m_Component": [[4, "@walkerTransform"], [195, "@walkerAgent"]]}},
            {"name": "walkerTransform", "class": "Transform", "fields": {"m_GameObject": "@walker", "m_LocalPosition": [2, 0, 3]}},
            {"name": "walkerAgent", "class": "NavMeshAgent",
             "fields": {"m_GameObject": "@walker", "m_Enabled": 1, "m_Radius": 0.4, "m_Speed": 2, "m_StoppingDistance": 0.2}},
            {"name": "crate", "class": "GameObject",
             "fields": {"m_Name": "Crate", "m_IsActive": true, "m_Component": [[4, "@crateTransform"], [208, "@crateObstacle"]]}},
            {"name": "crateTransform", "class": "Transform", "fields": {"m_GameObject": "@crate", "m_LocalPosition": [10, 0, -20]}},
            {"name": "crateObstacle", "class": "NavMeshObstacle",
             "fields": {"m_GameObject": "@crate", "m_Enabled": 1, "m_Radius": 1.5, "m_Height": 1, "m_MoveThreshold": 0.5, "m_Carve": true}},
            {"name": "drum", "class": "GameObject",
             "fields": {"m_Name": "Drum", "m_IsActive": true, "m_Component": [[4, "@drumTransform"], [208, "@drumObstacle"]]}},
            {"name": "drumTransform", "class": "Transform", "fields": {"m_GameObject": "@drum", "m_LocalPosition": [10, 0, -30]}},
            {"name": "drumObstacle", "class": "NavMeshObstacle",
             "fields": {"m_GameObject": "@drum", "m_Enabled": 1, "m_Radius": 0.5, "m_Height": 1}},
            {"name": "driver", "class": "GameObject",
             "fields": {"m_Name": "Driver", "m_IsActive": true, "m_Component": [[4, "@driverTransform"], [114, "@driverBehaviour"]]}},
            {"name": "driverTransform", "class": "Transform", "fields": {"m_GameObject": "@driver"}},
            {"name": "driverBehaviour", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@driver", "m_Enabled": 1, "m_Script": "@CrateDriverScript"}}
        ])");
        for (const auto& object : level)
            objects.push_back(object);
        const std::string path = m_Folder / "CrateGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(NavMeshCarvingEndToEnd, ACarvingCrateSendsTheAgentRoundAndADrumIsOnlyAvoided)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // These four values come from the level's data and not from the script, so the line shows that
    // the obstacle's fields reached the component: carving, move threshold, radius and height.
    EXPECT_TRUE(Contains(log, "CRATE obstacle True 0.50 1.50 1.00")) << LineWith(log, "CRATE obstacle");
    const std::string straight = LineWith(log, "CRATE straight");
    const std::string around = LineWith(log, "CRATE carved");
    // A free way has two corners, its start and its end. The space after the 2 keeps a count such
    // as 20 from matching.
    EXPECT_TRUE(Contains(straight, "CRATE straight 2 ")) << straight;
    // "carved True" means that no mesh was found within 0.2 of the crate's middle. The script
    // looks in frame 8, four frames after moving the crate, which leaves time for the carving and
    // for the agent's new path.
    EXPECT_TRUE(Contains(around, "CRATE carved True around ")) << around;
    // Round the crate: more corners, a longer way.
    EXPECT_GT(NumberAfter(around, "around"), 2.0) << around;
    // Four frames after the crate has left, the path must be straight again, so the hole has to be
    // closed and the agent has to have planned anew without being given a new destination.
    EXPECT_TRUE(Contains(log, "CRATE back 2")) << LineWith(log, "CRATE back");
    // From frame 45 on the script notes any path that does not have exactly two corners, so False
    // means the drum 3 units ahead did not change the plan. If the agent does not arrive by frame
    // 900 the script logs a timeout and quits normally; the exit code is then still 0 and this
    // check is the one that fails.
    EXPECT_TRUE(Contains(log, "CRATE arrived True drum replanned False")) << LineWith(log, "CRATE arrived") << log;
    EXPECT_FALSE(Contains(log, "NavMesh carving failed")) << log;
}

namespace
{
// A level baked from its own objects: the floor and the pads are mesh
// renderers, the wall is of the not-walkable area by its settings, a
// crate taken out of the bake, a hidden box and a disabled renderer stand
// where nothing may cut the mesh, and a sloping terrain lies off to the side.
const char* const kLevelBakeScript = R"(using System;
using ZarvoEngine;
public class LevelBakeProbe : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    void Start() {
        NavMeshPath path = new NavMeshPath();
        bool found = NavMesh.CalculatePath(new Vector3(2, 0, 2), new Vector3(12, 0, 2), NavMesh.AllAreas, path);
        bool around = false;
        foreach (Vector3 corner in path.corners)
            around = around || corner.z > 7;
        Debug.Log("BAKE across the wall " + found + " status " + (int)path.status + " around " + around);
        NavMeshHit hit;
        found = NavMesh.SamplePosition(new Vector3(3, 0.5f, 8.5f), out hit, 1, NavMesh.AllAreas);
        Debug.Log("BAKE pad " + found + " mask " + hit.mask);
        found = NavMesh.SamplePosition(new Vector3(11, 0.5f, 8.5f), out hit, 1, NavMesh.AllAreas);
        Debug.Log("BAKE floor " + found + " mask " + hit.mask);
        found = NavMesh.SamplePosition(new Vector3(7, 0.65f, 3.5f), out hit, 0.3f, NavMesh.AllAreas);
        Debug.Log("BAKE on the wall " + found);
        Debug.Log("BAKE crate blocks " + NavMesh.Raycast(new Vector3(3, 0, 3), new Vector3(3, 0, 6.5f), out hit, NavMesh.AllAreas));
        Debug.Log("BAKE hidden blocks " + NavMesh.Raycast(new Vector3(9, 0, 5), new Vector3(13, 0, 5), out hit, NavMesh.AllAreas));
        // The terrain rises along x: 0.25 up at x 22, 0.75 at x 26.
        found = NavMesh.SamplePosition(new Vector3(22, 1.5f, 4), out hit, 2, NavMesh.AllAreas);
        float low = hit.position.y;
        found = found && NavMesh.SamplePosition(new Vector3(26, 1.5f, 4), out hit, 2, NavMesh.AllAreas);
        Debug.Log("BAKE terrain " + found + " on its slope " + (Mathf.Abs(low - 0.25f) < 0.12f && Mathf.Abs(hit.position.y - 0.75f) < 0.12f) +
                  " heights " + F(low) + " " + F(hit.position.y));
        found = NavMesh.CalculatePath(new Vector3(2, 0, 2), new Vector3(24, 1, 4), NavMesh.AllAreas, path);
        Debug.Log("BAKE to the terrain status " + (int)path.status);
        Application.Quit();
    }
}
)";

// Returns four objects in one array: the game object, its Transform, MeshFilter and MeshRenderer.
// The cube mesh is one unit wide around its middle, so position is the middle of the box and scale
// its edge lengths: a floor at y -0.5 with height 1 has its top at 0. With active false the whole
// object is off, with rendered false only its renderer is.
nlohmann::json BoxObject(const std::string& name, const nlohmann::json& position, const nlohmann::json& scale,
                         bool active = true, bool rendered = true)
{
    return nlohmann::json::array(
        {{{"name", name},
          {"class", "GameObject"},
          {"fields",
           {{"m_Name", name},
            {"m_IsActive", active},
            {"m_Component", {{4, "@" + name + "Transform"}, {33, "@" + name + "Filter"}, {23, "@" + name + "Renderer"}}}}}},
         {{"name", name + "Transform"},
          {"class", "Transform"},
          {"fields", {{"m_GameObject", "@" + name}, {"m_LocalPosition", position}, {"m_LocalScale", scale}}}},
         {{"name", name + "Filter"},
          {"class", "MeshFilter"},
          {"fields", {{"m_GameObject", "@" + name}, {"m_Mesh", "@Cube.fbx"}}}},
         {{"name", name + "Renderer"},
          {"class", "MeshRenderer"},
          {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", rendered}}}}});
}

// Builds a description of one level: it must fail with the message, or build when there is none.
void ExpectLevelBuild(TempFolder& folder, const nlohmann::json& game, const char* message)
{
    const std::string description = folder / "level.json";
    WriteTextFile(description, game.dump());
    const int built = RunTool({ZARVO_DATA_BUILDER, "build", description, folder / "out"}, folder / "builder.txt");
    const std::string output = ReadFile(folder / "builder.txt");
    // A null message asks for success, and the function must return here, since the checks below
    // would look for a null text. Otherwise both are required: a failed build and the message, so
    // that a build which fails for another reason does not pass.
    if (message == nullptr)
    {
        EXPECT_EQ(built, 0) << output;
        return;
    }
    EXPECT_NE(built, 0) << output;
    EXPECT_TRUE(Contains(output, message)) << output;
}

class NavMeshLevelBakeEndToEnd : public PlayerEndToEnd
{
protected:
    // The mesh gets no geometry of its own here. Its "level" entry makes the builder collect the
    // level's renderers and its terrain, so the boxes must be described in the same list of
    // objects as the mesh.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "LevelBakeProbeScript", "LevelBakeProbe", kLevelBakeScript);
        nlohmann::json& objects = OwnFirstLevel(game);
        // Floor x 0..14, z 0..10, its top at 0; the wall x 6..8 from z 0 to 7, 0.6 high, whose top
        // would be walkable but for its area; the pad x 2..4, z 7.5..9.5 of area 3.
        for (const nlohmann::json& part : {BoxObject("Floor", {7, -0.5, 5}, {14, 1, 10}),
                                           BoxObject("Wall", {7, 0.3, 3.5}, {2, 0.6, 7}),
                                           BoxObject("Pad", {3, 0.025, 8.5}, {2, 0.05, 2}),
                                           BoxObject("Crate", {3, 1, 5}, {1, 2, 1}),
                                           BoxObject("Hidden", {10, 1, 5}, {1, 2, 1}, false),
                                           BoxObject("Unrendered", {12, 1, 5}, {1, 2, 1}, true, false)})
            for (const nlohmann::json& object : part)
                objects.push_back(object);
        // A terrain 8 x 8 at x 20 that rises along x to 1 up (the rows run along x, one per sample along z).
        nlohmann::json rows = nlohmann::json::array();
        for (int z = 0; z < 33; ++z)
        {
            std::vector<double> row;
            // Heights are fractions of the terrain's height of 10, so the last sample, 0.1, is 1
            // unit up. The 33 samples span 8 units, one every 0.25. World x 22 is 2 units in, at
            // sample 8: 0.1 * 8 / 32 * 10 = 0.25, the height the script expects there. At x 26 it
            // is sample 24 and 0.75.
            for (int x = 0; x < 33; ++x)
                row.push_back(0.1 * x / 32.0);
            rows.push_back(row);
        }
        objects.push_back(
            {{"name", "hillData"}, {"class", "TerrainData"}, {"terrain", {{"resolution", 33}, {"size", {8, 10, 8}}, {"heights", rows}}}});
        objects.push_back({{"name", "hill"},
                           {"class", "GameObject"},
                           {"fields", {{"m_Name", "Hill"}, {"m_IsActive", true}, {"m_Component", {{4, "@hillTransform"}, {114, "@hillTerrain"}}}}}});
        // The floor ends at x 14 and the terrain starts at x 20. Nothing bridges the 6 units
        // between them, which is why the path to the terrain is expected to be partial.
        objects.push_back({{"name", "hillTransform"},
                           {"class", "Transform"},
                           {"fields", {{"m_GameObject", "@hill"}, {"m_LocalPosition", {20, 0, 0}}}}});
        objects.push_back({{"name", "hillTerrain"},
                           {"class", "MonoBehaviour"},
                           {"fields",
                            {{"m_GameObject", "@hill"}, {"m_Enabled", 1}, {"m_Script", "@builtin:Terrain"}, {"m_TerrainData", "@hillData"}}}});
        // Entries under "objects" change how single game objects are baked: the wall gets area 1,
        // the pad area 3, and the crate is taken out. Hidden and Unrendered have no entry, since
        // an inactive object and a disabled renderer must stay out of the bake by themselves.
        const nlohmann::json level = nlohmann::json::parse(R"([
            {"name": "levelNavMesh", "class": "NavMesh",
             "navMesh": {"level": {"objects": {"@Wall": {"area": 1}, "@Pad": {"area": 3}, "@Crate": {"static": false}}},
                         "settings": {"agentRadius": 0.4}}},
            {"name": "navSettings", "class": "NavMeshSettings", "fields": {"m_NavMesh": "@levelNavMesh"}}
        ])");
        for (const auto& object : level)
            objects.push_back(object);
        AddProbe(objects, "LevelBakeProbeScript");
        const std::string path = m_Folder / "LevelBakeGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(NavMeshLevelBakeEndToEnd, TheLevelsRenderersAndTerrainBakeWithTheirAreas)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "BAKE across the wall True status 0 around True")) << LineWith(log, "BAKE across");
    // The mask is one bit per area: the pad's area 3 gives 1 << 3 = 8, and the floor's area 0
    // gives 1 in the next check.
    EXPECT_TRUE(Contains(log, "BAKE pad True mask 8")) << LineWith(log, "BAKE pad");
    EXPECT_TRUE(Contains(log, "BAKE floor True mask 1")) << LineWith(log, "BAKE floor");
    // The sample is taken at height 0.65 with a reach of 0.3. The wall's top at 0.6 is within
    // reach and would be found if it were walkable, while the floor, about 0.6 further down, is
    // too far away to answer in its place.
    EXPECT_TRUE(Contains(log, "BAKE on the wall False")) << LineWith(log, "BAKE on the wall");
    // The ray runs along x 3 from z 3 to 6.5, straight through the crate's place at z 4.5 to 5.5.
    // False means nothing stopped it. The next check does the same along z 5 for the hidden box at
    // x 10 and the unrendered one at x 12.
    EXPECT_TRUE(Contains(log, "BAKE crate blocks False")) << LineWith(log, "BAKE crate");
    EXPECT_TRUE(Contains(log, "BAKE hidden blocks False")) << LineWith(log, "BAKE hidden");
    // The slope is accepted within 0.12 of the true height, at both ends. Two different heights
    // are needed, because a terrain baked flat could match one of them by chance but not both.
    EXPECT_TRUE(Contains(log, "BAKE terrain True on its slope True")) << LineWith(log, "BAKE terrain");
    EXPECT_TRUE(Contains(log, "BAKE to the terrain status 1")) << LineWith(log, "BAKE to the terrain");
    EXPECT_FALSE(Contains(log, "Creating NavMesh failed")) << log;
}

// A level bake that names what is not there, or settings out of range, stops the build and says why.
TEST(NavMeshLevelBakeDescription, RefusesSettingsThatCannotBeMeant)
{
    // Each case has one thing wrong in its "level" entry, and message is a part of what the
    // builder must print. The fourth lacks the "@" before the name. The last is well formed, but
    // takes out the Floor, the only box in the file, so that no geometry is left.
    const struct
    {
        const char* level;
        const char* message;
    } cases[] = {
        {R"({"objects": {"@Nobody": {"area": 3}}})", "names 'Nobody', which is no game object of the level's file"},
        {R"({"objects": {"@Floor": {"area": 32}}})", "\"area\" of @Floor is 0 to 31"},
        {R"({"objects": {"@Floor": {"static": 1}}})", "\"static\" of @Floor is true or false"},
        {R"({"objects": {"Floor": {}}})", "names game objects as \"@name\""},
        {R"({"terrain": false})", "no key 'terrain'"},
        {R"({"objects": {"@Floor": {"static": false}}})", "has nothing to bake"},
    };
    TempFolder folder("navbake");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        nlohmann::json objects = BoxObject("Floor", {0, -0.5, 0}, {10, 1, 10});
        // The case's text is pasted into the JSON before parsing, so it has to be valid JSON
        // itself. A mistake in it would throw here instead of testing the builder.
        objects.push_back(nlohmann::json::parse(R"({"name": "levelNavMesh", "class": "NavMesh", "navMesh": {"level": )" +
                                                std::string(c.level) + "}}"));
        ExpectLevelBuild(folder, {{"files", {{{"path", "level0"}, {"objects", objects}}}}}, c.message);
    }
}

namespace
{
// A grove and its statues: a flat terrain with one tree of a box-shaped
// prefab at (6, 6), an oak with a capsule collider at (9, 3) and one three
// times as wide at (15, 3); a skinned box whose bone stands at (18, 6) while
// its own game object stands at (12, 2), where its mesh would be in its bind
// pose; a box at (3, 1) that its blend shape moves to (3, 9); a box at
// (12, 10) whose bones only an animator's skeleton would move, and one at
// (16, 10) with no bones at all. An agent then walks from west of the tree
// to east of the statue.
const char* const kTreeAndSkinBakeScript = R"(using System;
using ZarvoEngine;
public class GroveBakeProbe : MonoBehaviour {
    // Whether the way stays farther than clearance from the obstacle's middle.
    static string Around(Vector3 from, Vector3 to, Vector3 obstacle, float clearance) {
        NavMeshPath path = new NavMeshPath();
        bool found = NavMesh.CalculatePath(from, to, NavMesh.AllAreas, path);
        float nearest = 100;
        for (int i = 1; i < path.corners.Length; ++i) {
            // The closest the path's legs come to the obstacle's middle.
            Vector3 a = path.corners[i - 1], b = path.corners[i];
            Vector3 ab = new Vector3(b.x - a.x, 0, b.z - a.z), ap = new Vector3(obstacle.x - a.x, 0, obstacle.z - a.z);
            float t = Mathf.Clamp01(Vector3.Dot(ap, ab) / Mathf.Max(ab.sqrMagnitude, 1e-6f));
            Vector3 c = new Vector3(a.x + ab.x * t - obstacle.x, 0, a.z + ab.z * t - obstacle.z);
            nearest = Mathf.Min(nearest, c.magnitude);
        }
        return found + " status " + (int)path.status + " corners " + path.corners.Length + " clear " + (nearest > clearance);
    }
    static bool Open(Vector3 at) {
        NavMeshHit hit;
        return NavMesh.SamplePosition(at, out hit, 0.3f, NavMesh.AllAreas) && new Vector2(hit.position.x - at.x, hit.position.z - at.z).magnitude < 0.05f;
    }
    void Start() {
        Debug.Log("GROVE past the tree " + Around(new Vector3(2, 0, 6), new Vector3(10, 0, 6), new Vector3(6, 0, 6), 1.0f));
        Debug.Log("GROVE tree open " + Open(new Vector3(6, 0, 6)) + " beside " + Open(new Vector3(6, 0, 9)));
        Debug.Log("GROVE oak open " + Open(new Vector3(9, 0, 3)) + " under its crown " + Open(new Vector3(10.2f, 0, 3)) +
                  " beside the wide oak " + Open(new Vector3(16, 0, 3)));
        Debug.Log("GROVE past the statue " + Around(new Vector3(14, 0, 6), new Vector3(22, 0, 6), new Vector3(18, 0, 6), 0.7f));
        Debug.Log("GROVE statue open " + Open(new Vector3(18, 0, 6)) + " bind pose open " + Open(new Vector3(12, 0, 2)));
        Debug.Log("GROVE blended open " + Open(new Vector3(3, 0, 9)) + " unblended open " + Open(new Vector3(3, 0, 1)));
        Debug.Log("GROVE idol open " + Open(new Vector3(12, 0, 10)) + " ghost open " + Open(new Vector3(16, 0, 10)));
        Time.captureFramerate = 30;
        walker = GameObject.Find("Walker").GetComponent<NavMeshAgent>();
        walker.SetDestination(new Vector3(22, 0, 6));
    }
    NavMeshAgent walker;
    float nearTree = 100, nearStatue = 100;
    int frame;
    void Update() {
        ++frame;
        Vector3 p = walker.transform.position;
        nearTree = Mathf.Min(nearTree, new Vector2(p.x - 6, p.z - 6).magnitude);
        nearStatue = Mathf.Min(nearStatue, new Vector2(p.x - 18, p.z - 6).magnitude);
        bool arrived = !walker.pathPending && walker.hasPath && walker.remainingDistance <= walker.stoppingDistance + 0.01f;
        if (arrived || frame == 1200) {
            Debug.Log("GROVE walked " + arrived + " at " + new Vector2(p.x - 22, p.z - 6).magnitude.ToString("F2") +
                      " nearest the tree " + nearTree.ToString("F2") + " the statue " + nearStatue.ToString("F2"));
            Application.Quit();
        }
    }
}
)";

// A box of half-width w and height h standing on y = base, as a described mesh.
nlohmann::json StandingBox(double w, double h, double base = 0)
{
    // The bits of the corner number choose the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner
    // 5, binary 101, is at +w, base, +w. The triangle list relies on this numbering, two triangles
    // for each side, wound so that each faces outwards; the top, corners 2, 3, 6 and 7, thus faces
    // up.
    nlohmann::json vertices = nlohmann::json::array();
    for (int corner = 0; corner < 8; ++corner)
        vertices.push_back({corner & 1 ? w : -w, base + (corner & 2 ? h : 0.0), corner & 4 ? w : -w});
    const nlohmann::json triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                      2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return {{"vertices", vertices}, {"subMeshes", {triangles}}};
}

// Every vertex on one bone whose bind pose is the identity: the bone's transform places the box.
nlohmann::json SkinnedStandingBox(double w, double h, int bindPoses = 1)
{
    // All weight lies on the last bone, number bindPoses - 1. With one bind pose that is bone 0.
    // With two it is bone 1, which a renderer that lists a single bone does not have; one of the
    // refusal cases below uses this.
    nlohmann::json mesh = StandingBox(w, h);
    mesh["skin"] = nlohmann::json::array();
    for (int v = 0; v < 8; ++v)
        mesh["skin"].push_back({{"weights", {1, 0, 0, 0}}, {"bones", {bindPoses - 1, 0, 0, 0}}});
    mesh["bindPoses"] = nlohmann::json::array();
    for (int b = 0; b < bindPoses; ++b)
        mesh["bindPoses"].push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    return mesh;
}

// A game object with a transform at position and the components given as [classID, name, fields].
void AddGameObject(nlohmann::json& objects, const std::string& name, bool active, const nlohmann::json& position,
                   const std::vector<std::tuple<int, std::string, nlohmann::json>>& components)
{
    // Each component becomes an object named after its game object and class, such as
    // "StatueSkinnedMeshRenderer" or "StatueBoneTransform". Other descriptions and the refusal
    // cases refer to these names, so the pattern must stay. It also means a game object can have
    // one component of each class here. An empty components list gives an object with just its
    // Transform.
    nlohmann::json list = {{4, "@" + name + "Transform"}};
    for (const auto& [classID, className, fields] : components)
        list.push_back({classID, "@" + name + className});
    objects.push_back({{"name", name},
                       {"class", "GameObject"},
                       {"fields", {{"m_Name", name}, {"m_IsActive", active}, {"m_Component", list}}}});
    objects.push_back({{"name", name + "Transform"},
                       {"class", "Transform"},
                       {"fields", {{"m_GameObject", "@" + name}, {"m_LocalPosition", position}}}});
    for (const auto& [classID, className, fields] : components)
    {
        // The fields are copied so that the owner can be added. Callers leave m_GameObject out,
        // and it is set here to the same object that lists the component, so the two references
        // agree.
        nlohmann::json all = fields;
        all["m_GameObject"] = "@" + name;
        objects.push_back({{"name", name + className}, {"class", className}, {"fields", all}});
    }
}

// The grove's terrain (24 x 12, flat) with its trees, a prefab to draw them, and a skinned statue.
void AddGroveAndStatue(nlohmann::json& objects, const nlohmann::json& trees, const std::string& prefab = "trunk")
{
    objects.push_back({{"name", "trunkMesh"}, {"class", "Mesh"}, {"mesh", StandingBox(0.5, 2)}});
    // The prefab is no object of the scene: inactive, it bakes only through the trees.
    AddGameObject(objects, "trunk", false, {0, 0, 0},
                  {{33, "MeshFilter", {{"m_Mesh", "@trunkMesh"}}}, {23, "MeshRenderer", {{"m_Enabled", true}}}});
    // An oak whose crown, 1 to 3 up, spans 4: its capsule collider is what stops characters, and agents walk under the crown.
    objects.push_back({{"name", "crownMesh"}, {"class", "Mesh"}, {"mesh", StandingBox(2, 2, 1)}});
    // The capsule stands upright along y, is 3 high and has its middle at 1.5, so it reaches from
    // the ground to the top of the crown. With a radius of 0.3 it is much thinner than the crown,
    // whose half-width is 2. A point 1.2 from the trunk is thus under the crown but outside 0.3
    // plus the agent's 0.4.
    AddGameObject(objects, "oak", false, {0, 0, 0},
                  {{33, "MeshFilter", {{"m_Mesh", "@crownMesh"}}},
                   {23, "MeshRenderer", {{"m_Enabled", true}}},
                   {136, "CapsuleCollider", {{"m_Enabled", true}, {"m_Radius", 0.3}, {"m_Height", 3}, {"m_Direction", 1}, {"m_Center", {0, 1.5, 0}}}}});
    // Tree positions are fractions of the terrain's size. On 24 by 12, (0.375, 0.25) is (9, 3) and
    // (0.625, 0.25) is (15, 3). Both oaks use prototype 1, so the order of treePrototypes matters:
    // 0 is the given prefab and 1 the oak.
    nlohmann::json planted = trees;
    planted.push_back({{"position", {0.375, 0, 0.25}}, {"prototypeIndex", 1}});
    planted.push_back({{"position", {0.625, 0, 0.25}}, {"widthScale", 3}, {"prototypeIndex", 1}});
    objects.push_back({{"name", "groveData"},
                       {"class", "TerrainData"},
                       {"terrain",
                        {{"resolution", 33},
                         {"size", {24, 10, 12}},
                         {"treePrototypes", {{{"prefab", "@" + prefab}}, {{"prefab", "@oak"}}}},
                         {"trees", planted}}}});
    AddGameObject(objects, "Grove", true, {0, 0, 0},
                  {{114, "MonoBehaviour", {{"m_Enabled", 1}, {"m_Script", "@builtin:Terrain"}, {"m_TerrainData", "@groveData"}}}});
    // Statue, Idol and Ghost share this mesh. The Statue alone names a bone, which stands at (18,
    // 6), and because the bind pose is the identity the box appears there and not at the Statue's
    // own (12, 2).
    objects.push_back({{"name", "statueMesh"}, {"class", "Mesh"}, {"mesh", SkinnedStandingBox(0.5, 2)}});
    AddGameObject(objects, "StatueBone", true, {18, 0, 6}, {});
    AddGameObject(objects, "Statue", true, {12, 0, 2},
                  {{137, "SkinnedMeshRenderer", {{"m_Enabled", true}, {"m_Mesh", "@statueMesh"}, {"m_Bones", {"@StatueBoneTransform"}}}}});
    nlohmann::json blended = StandingBox(0.5, 2);
    // The shape moves all eight corners by 8 along z, and the renderer's weight of 100 equals that
    // of the frame, so it applies in full: the box at z 1 ends up at z 9. Moving only some corners
    // would stretch the box over both places the script probes.
    nlohmann::json offsets = nlohmann::json::array();
    for (int v = 0; v < 8; ++v)
        offsets.push_back({{"index", v}, {"position", {0, 0, 8}}});
    blended["blendShapes"] = {{{"name", "slide"}, {"frames", {{{"weight", 100}, {"vertices", offsets}}}}}};
    objects.push_back({{"name", "plinthMesh"}, {"class", "Mesh"}, {"mesh", blended}});
    AddGameObject(objects, "Plinth", true, {3, 0, 1},
                  {{137, "SkinnedMeshRenderer", {{"m_Enabled", true}, {"m_Mesh", "@plinthMesh"}, {"m_BlendShapeWeights", {100}}}}});
    AddGameObject(objects, "Idol", true, {12, 0, 10},
                  {{95, "Animator", {{"m_Enabled", true}}},
                   {137, "SkinnedMeshRenderer", {{"m_Enabled", true}, {"m_Mesh", "@statueMesh"}}}});
    // Bones neither in the level nor in an animator's skeleton: the player draws nothing there.
    AddGameObject(objects, "Ghost", true, {16, 0, 10},
                  {{137, "SkinnedMeshRenderer", {{"m_Enabled", true}, {"m_Mesh", "@statueMesh"}}}});
}

class NavMeshTreeAndSkinBakeEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "GroveBakeProbeScript", "GroveBakeProbe", kTreeAndSkinBakeScript);
        nlohmann::json& objects = OwnFirstLevel(game);
        // Width scale 1.5: the trunk is 1.5 across.
        AddGroveAndStatue(objects, {{{"position", {0.25, 0, 0.5}}, {"widthScale", 1.5}, {"heightScale", 1}, {"prototypeIndex", 0}}});
        objects.push_back({{"name", "groveNavMesh"},
                           {"class", "NavMesh"},
                           {"navMesh", {{"level", nlohmann::json::object()}, {"settings", {{"agentRadius", 0.4}}}}}});
        objects.push_back({{"name", "navSettings"}, {"class", "NavMeshSettings"}, {"fields", {{"m_NavMesh", "@groveNavMesh"}}}});
        // The walker's straight line along z 6 runs through the middle of both the tree at (6, 6)
        // and the statue at (18, 6), so it can reach x 22 only by going round each of them. At
        // speed 4 the 20 units take about 150 frames, far below the script's limit of 1200.
        AddGameObject(objects, "Walker", true, {2, 0, 6},
                      {{195, "NavMeshAgent", {{"m_Enabled", 1}, {"m_Radius", 0.4}, {"m_Speed", 4}, {"m_StoppingDistance", 0.2}}}});
        AddProbe(objects, "GroveBakeProbeScript");
        const std::string path = m_Folder / "GroveGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(NavMeshTreeAndSkinBakeEndToEnd, PathsGoRoundTheTreesAndTheStatueInItsPose)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    const std::string tree = LineWith(log, "GROVE past the tree");
    EXPECT_TRUE(Contains(tree, "GROVE past the tree True status 0 corners ")) << tree;
    // More than two corners means that the path bends. The script's "clear" then measures the
    // closest approach of the path's legs, not just of its corners, so a leg cutting through the
    // trunk between two distant corners would be noticed.
    EXPECT_GT(NumberAfter(tree, "corners"), 2.0) << tree;
    EXPECT_TRUE(Contains(tree, "clear True")) << tree;
    // The script calls a place open if the mesh is found within 0.3 and no more than 0.05 to the
    // side. A sample that slid to the rim of a hole therefore counts as closed. The trunk, 0.75 to
    // each side plus the agent's 0.4, leaves z 9 well in the open.
    EXPECT_TRUE(Contains(log, "GROVE tree open False beside True")) << LineWith(log, "GROVE tree open");
    // The wide oak's capsule is 3 times as thick: 0.9 plus the agent's radius.
    EXPECT_TRUE(Contains(log, "GROVE oak open False under its crown True beside the wide oak False")) << LineWith(log, "GROVE oak");
    const std::string statue = LineWith(log, "GROVE past the statue");
    EXPECT_TRUE(Contains(statue, "GROVE past the statue True status 0 corners ")) << statue;
    EXPECT_GT(NumberAfter(statue, "corners"), 2.0) << statue;
    EXPECT_TRUE(Contains(statue, "clear True")) << statue;
    // The statue must block the place of its bone and leave the place of its own game object free.
    // Baking the mesh by its own transform would turn both answers round.
    EXPECT_TRUE(Contains(log, "GROVE statue open False bind pose open True")) << LineWith(log, "GROVE statue open");
    EXPECT_TRUE(Contains(log, "GROVE blended open False unblended open True")) << LineWith(log, "GROVE blended");
    // Neither of the two lists any bones. The idol has an animator and is baked where it stands,
    // while the ghost has none and must leave the mesh open.
    EXPECT_TRUE(Contains(log, "GROVE idol open False ghost open True")) << LineWith(log, "GROVE idol");
    // An agent sent past both walks round them: its middle keeps its radius off the trunk and the statue.
    const std::string walk = LineWith(log, "GROVE walked");
    EXPECT_TRUE(Contains(walk, "GROVE walked True at ")) << walk;
    // The walker stops within 0.2 of its goal, so 0.5 leaves some room. If it had not arrived by
    // frame 1200 the line would say "walked False", which the check before this one catches.
    EXPECT_LT(NumberAfter(walk, "at"), 0.5) << walk;
    // The trunk's half-width of 0.75 plus the agent's radius of 0.4 is 1.15, and the limit of 1.0
    // leaves a little for corners being cut. For the statue in the next check it is 0.5 + 0.4 =
    // 0.9 against 0.75.
    EXPECT_GT(NumberAfter(walk, "nearest the tree"), 1.0) << walk;
    EXPECT_GT(NumberAfter(walk, "the statue"), 0.75) << walk;
    EXPECT_FALSE(Contains(log, "Creating NavMesh failed")) << log;
}

// Trees and skins the player could not draw as the level says stop the build,
// naming what is wrong; a bake that leaves the trees out never reads them.
TEST(NavMeshLevelBakeDescription, RefusesTreesAndSkinsItCannotPlace)
{
    const nlohmann::json oneTree = {{{"position", {0.25, 0, 0.5}}, {"prototypeIndex", 0}}};
    // Each change breaks one thing in a freshly built description that is otherwise sound. A null
    // message marks the case that must still build, which also shows that the grove without its
    // trees is a valid level.
    const struct
    {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        const char* message;
    } cases[] = {
        {"trees of the wrong type", [](nlohmann::json& o) { o.back()["navMesh"]["level"]["trees"] = 1; },
         "\"trees\" is true or false"},
        {"a prototype that is a mesh, left out",
         [](nlohmann::json& o) {
             // The same wrong prototype as in the later case "a prototype that is a mesh", but
             // with trees switched off. The two differ in that flag alone, so together they show
             // that the prototypes are looked at only when trees are baked.
             o.back()["navMesh"]["level"]["trees"] = false;
             for (auto& object : o)
                 if (object["name"] == "groveData")
                     object["terrain"]["treePrototypes"][0]["prefab"] = "@trunkMesh";
         },
         nullptr},
        {"a prefab without a mesh renderer",
         [](nlohmann::json& o) {
             // The renderer's object stays in the file, so the tie is cut on both sides: the
             // trunk's component list no longer names it, and it names Grove as its game object.
             // The prefab is then left with a mesh filter, which is not enough to bake.
             for (auto& object : o)
                 if (object["name"] == "trunk")
                     object["fields"]["m_Component"] = {{4, "@trunkTransform"}, {33, "@trunkMeshFilter"}};
                 else if (object["name"] == "trunkMeshRenderer")
                     object["fields"]["m_GameObject"] = "@Grove";
         },
         "tree prototype 0 of the terrain data 'groveData': its prefab 'trunk' has neither a capsule collider nor a mesh "
         "renderer with a mesh"},
        {"a prototype that is a mesh",
         [](nlohmann::json& o) {
             for (auto& object : o)
                 if (object["name"] == "groveData")
                     object["terrain"]["treePrototypes"][0]["prefab"] = "@trunkMesh";
         },
         "tree prototype 0 of the terrain data 'groveData' names 'trunkMesh', which is no game object"},
        {"a tree of a prototype the data lacks",
         [](nlohmann::json& o) {
             // The tree is given through the serialized fields instead of the "trees" list. The
             // terrain has the prototypes 0 and 1, so index 3 points past them.
             for (auto& object : o)
                 if (object["name"] == "groveData")
                     object["fields"] = {{"m_DetailDatabase", {{"m_TreeInstances", {{{"index", 3}}}}}}};
         },
         "tree 0 of the terrain data 'groveData' names tree prototype 3, but it has 2"},
        {"fewer bones than bind poses",
         [](nlohmann::json& o) {
             // The mesh now has two bind poses while the Statue still lists one bone, so the
             // counts no longer agree.
             for (auto& object : o)
                 if (object["name"] == "statueMesh")
                     object["mesh"] = SkinnedStandingBox(0.5, 2, 2);
         },
         "skins the mesh 'statueMesh' with 1 bones, but it has 2 bind poses"},
        {"a bone that is no transform",
         [](nlohmann::json& o) {
             for (auto& object : o)
                 if (object["name"] == "StatueSkinnedMeshRenderer")
                     object["fields"]["m_Bones"] = {"@trunkMesh"};
         },
         "bone 'trunkMesh' of the skinned mesh renderer of game object 'Statue' is no Transform with a pose"},
        {"weights of a bone past the bind poses",
         [](nlohmann::json& o) {
             // One vertex out of eight is enough: its first bone becomes 2, although with a single
             // bind pose 0 is the only valid number. The bone list of the renderer is untouched,
             // so the fault lies in the mesh alone.
             for (auto& object : o)
                 if (object["name"] == "statueMesh")
                     object["mesh"]["skin"][3]["bones"][0] = 2;
         },
         "weights bones past its 1 bind poses"},
        {"a skinned renderer of a plain mesh",
         [](nlohmann::json& o) {
             for (auto& object : o)
                 if (object["name"] == "StatueSkinnedMeshRenderer")
                     object["fields"]["m_Mesh"] = "@trunkMesh";
         },
         "draws the mesh 'trunkMesh', which has neither bone weights nor blend shapes"},
    };
    TempFolder folder("navtrees");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        nlohmann::json objects = nlohmann::json::array();
        AddGroveAndStatue(objects, oneTree);
        // The mesh goes in last and before the change is applied, because two of the changes reach
        // it through o.back(). An object added after it would be changed in its place. The list is
        // also built anew for each case, so no change carries over to the next.
        objects.push_back({{"name", "levelNavMesh"}, {"class", "NavMesh"}, {"navMesh", {{"level", nlohmann::json::object()}}}});
        c.change(objects);
        // The terrain's behaviour is of the engine's own script, which the built-in files hold.
        ExpectLevelBuild(folder, {{"builtinResources", true}, {"files", {{{"path", "level0"}, {"objects", objects}}}}},
                         c.message);
    }
}
