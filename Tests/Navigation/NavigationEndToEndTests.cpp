// The navigation mesh in the real player: a game whose first level bakes a
// floor with a wall across part of it, a ramp up to a platform and an island
// nothing joins; a C# script asks the level's mesh through the NavMesh calls,
// makes an off-mesh link, then loads a level without a mesh and asks again.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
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

class NavigationEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        const std::string script = m_Folder / "NavigationProbe.cs";
        WriteTextFile(script, kProbeScript);
        game["scripts"]["assemblies"][0]["sources"].push_back(script);
        game["scripts"]["classes"].push_back({{"name", "NavigationProbeScript"}, {"file", "mainData"},
                                              {"class", "NavigationProbe"}, {"namespace", ""},
                                              {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        // The global managers of the demo's main data with a first level of our own; the rest stays.
        nlohmann::json mainData = game["files"][0];
        nlohmann::json objects = nlohmann::json::array();
        for (auto& object : mainData["objects"])
        {
            if (object.value("class", "") == "GameObject")
                break;
            objects.push_back(object);
        }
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
            {"name": "navSettings", "class": "NavMeshSettings", "fields": {"m_NavMesh": "@levelNavMesh"}},
            {"name": "probe", "class": "GameObject",
             "fields": {"m_Name": "Probe", "m_IsActive": true,
                        "m_Component": [[4, "@probeTransform"], [114, "@probeBehaviour"]]}},
            {"name": "probeTransform", "class": "Transform", "fields": {"m_GameObject": "@probe"}},
            {"name": "probeBehaviour", "class": "MonoBehaviour",
             "fields": {"m_GameObject": "@probe", "m_Enabled": 1, "m_Script": "@NavigationProbeScript"}}
        ])");
        for (const auto& object : level)
            objects.push_back(object);
        mainData["objects"] = objects;
        game["files"][0] = mainData;
        const std::string path = m_Folder / "NavigationGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(NavigationEndToEnd, AScriptAsksTheLevelsBakedMeshAndALevelWithoutOne)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "NAV new path 2 corners 0")) << log;
    // Around the wall and up the ramp: complete, from the start to the platform.
    // The baked surface lies one voxel height (0.05) above the geometry.
    EXPECT_TRUE(Contains(log, "NAV platform True status 0 corners ")) << log;
    EXPECT_TRUE(Contains(log, "NAV platform from 2.00 0.05 2.00 to 20.00 1.05 2.00")) << LineWith(log, "NAV platform from");
    EXPECT_TRUE(Contains(log, "NAV platform around the wall True")) << log;
    // The island: partial, ending on the mainland's polygon nearest to it.
    EXPECT_TRUE(Contains(log, "NAV island True status 1 ends short True")) << log;
    EXPECT_TRUE(Contains(log, "NAV sample True 3.00 0.05 3.00 distance 0.95 mask 1")) << LineWith(log, "NAV sample");
    EXPECT_TRUE(Contains(log, "NAV raycast True hit True before the wall True normal -1.00")) << LineWith(log, "NAV raycast");
    // The floor's edge at z 0 moved in by the agent radius, in whole cells.
    EXPECT_TRUE(Contains(log, "NAV edge True distance 0.50 normal 0.00 0.00 1.00")) << LineWith(log, "NAV edge");
    EXPECT_TRUE(Contains(log, "NAV triangulation True True True")) << log;
    EXPECT_TRUE(Contains(log, "NAV layer Jump 2 jump -1")) << log;
    EXPECT_TRUE(Contains(log, "Index out of bounds")) << log;
    EXPECT_TRUE(Contains(log, "NAV cost 4.50 2.00")) << log;
    EXPECT_TRUE(Contains(log, "NAV link True False 2 0.50 True False Ledge Top")) << LineWith(log, "NAV link");
    EXPECT_TRUE(Contains(log, "NAV link end True False True")) << LineWith(log, "NAV link end");
    EXPECT_TRUE(Contains(log, "NAV level 1 without a mesh True hit False Infinity path 2 corners 0 triangulation 0 0 0"))
        << LineWith(log, "NAV level");
    EXPECT_FALSE(Contains(log, "Creating NavMesh failed")) << log;
}
