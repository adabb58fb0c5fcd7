// Renderers in the real player, from the outside: scripts create every
// primitive and see its built-in mesh and the default material, and a level
// of a thousand mesh renderers loses half of them to a script without the
// scene registry losing track.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The order of the types array fixes the order of the log lines, which the test matches by index.
// The shared material is fetched before the cube branch touches renderer.material, so the cube's
// last line still names the common default material and not the copy. The move to x 10 comes
// before the bounds are read, so the logged centre shows whether the box followed; a unit cube
// then gives "10 0.5".
const char* const kPrimitiveProbeScript = R"(using ZarvoEngine;
public class PrimitiveProbe : MonoBehaviour {
    void Start() {
        PrimitiveType[] types = { PrimitiveType.Sphere, PrimitiveType.Capsule, PrimitiveType.Cylinder,
                                  PrimitiveType.Cube, PrimitiveType.Plane, PrimitiveType.Quad };
        foreach (PrimitiveType type in types) {
            GameObject made = GameObject.CreatePrimitive(type);
            Mesh mesh = made.GetComponent<MeshFilter>().sharedMesh;
            MeshRenderer renderer = made.GetComponent<MeshRenderer>();
            Material material = renderer.sharedMaterial;
            made.transform.position = new Vector3(10, 0, 0);
            if (type == PrimitiveType.Cube) {
                Debug.Log("PrimitiveProbe bounds " + renderer.bounds.center.x + " " + renderer.bounds.extents.y);
                Material own = renderer.material;
                Debug.Log("PrimitiveProbe slots " + renderer.sharedMaterials.Length + " own " +
                          (own == renderer.materials[0]) + " " + (renderer.sharedMaterial == own) + " " + own.name);
            }
            Debug.Log("PrimitiveProbe " + made.name +
                      " mesh " + (mesh == null ? "none" : mesh.name + " " + mesh.vertexCount + " " + mesh.subMeshCount) +
                      " material " + (material == null ? "none" : material.name + " " + material.shader.name));
        }
    }
}
)";

// Even indices 0 to 998 are destroyed, which is 500 of the 1000 objects. The second count waits
// until frame 4, because Destroy does not take effect at once and a count in the same frame could
// still find the doomed renderers. The first count takes every level renderer, while the second
// takes only enabled ones, so the survivors must also have stayed enabled.
const char* const kRendererCullScript = R"(using ZarvoEngine;
public class RendererCull : MonoBehaviour {
    int frame;
    // The level's own renderers only, not the demo's shapes.
    static int CountLevelRenderers(bool enabledOnly) {
        int count = 0;
        foreach (Object found in FindObjectsOfType(typeof(MeshRenderer)))
            if (found.name.StartsWith("R") && (!enabledOnly || ((Renderer)found).enabled)) ++count;
        return count;
    }
    void Update() {
        ++frame;
        if (frame == 2) {
            Debug.Log("RendererCull before " + CountLevelRenderers(false));
            for (int i = 0; i < 1000; i += 2)
                Destroy(GameObject.Find("R" + i));
        }
        if (frame == 4) {
            Debug.Log("RendererCull after " + CountLevelRenderers(true));
        }
    }
}
)";

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test that does not scan the rest of the line. The lines are kept in log order and without
    // their newline.
    for (std::string line; std::getline(stream, line);)
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    return lines;
}

class PrimitivesEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "PrimitiveProbe", kPrimitiveProbeScript, "controller", false);
    }
};

class ThousandRenderersEndToEnd : public PlayerEndToEnd
{
protected:
    // Extends the description that DemoWithScript has already written: it is parsed, gets four
    // objects for each index, and is written back to the same path, so the script set up there
    // stays part of the game.
    std::string Description() override
    {
        const std::string path =
            DemoWithScript(m_Folder.Path(), "RendererCull", kRendererCullScript, "controller", false);
        std::ifstream file(path);
        nlohmann::json game = nlohmann::json::parse(file);
        for (auto& level : game["files"])
        {
            // The default of an empty string lets an entry without a path be skipped instead of
            // throwing.
            if (level.value("path", "") != "mainData")
                continue;
            auto& objects = level["objects"];
            for (int i = 0; i < 1000; ++i)
            {
                const std::string n = std::to_string(i);
                // The four objects of an index refer to each other by "@" names: the GameObject
                // lists its components, and each component points back through m_GameObject, so
                // both directions must change together. The component pairs start with a number,
                // so the JSON library builds arrays such as [4, "@rt0"]; pairs that all start with
                // a string become an object instead.
                objects.push_back({{"name", "rgo" + n},
                                   {"class", "GameObject"},
                                   {"fields",
                                    {{"m_Name", "R" + n},
                                     {"m_IsActive", true},
                                     {"m_Component", {{4, "@rt" + n}, {33, "@rf" + n}, {23, "@rr" + n}}}}}});
                // The index is the x position, so the objects stand in a line from x 0 to 999 and
                // no two share a place.
                objects.push_back({{"name", "rt" + n},
                                   {"class", "Transform"},
                                   {"fields", {{"m_GameObject", "@rgo" + n}, {"m_LocalPosition", {i, 0, 10}}}}});
                // Neither a mesh nor a material is set on these objects: the test counts
                // components and does not look at a picture.
                objects.push_back(
                    {{"name", "rf" + n}, {"class", "MeshFilter"}, {"fields", {{"m_GameObject", "@rgo" + n}}}});
                objects.push_back(
                    {{"name", "rr" + n}, {"class", "MeshRenderer"}, {"fields", {{"m_GameObject", "@rgo" + n}}}});
            }
        }
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(PrimitivesEndToEnd, ScriptsCreateEachPrimitiveWithItsBuiltinMeshAndTheDefaultMaterial)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // The cube's world box follows its transform.
    EXPECT_TRUE(Contains(log, "PrimitiveProbe bounds 10 0.5")) << log;
    // renderer.material makes the renderer's own copy once and puts it in the slot.
    EXPECT_TRUE(Contains(log, "PrimitiveProbe slots 1 own True True ")) << log;
    // Checked apart from the slots line because the name before the suffix depends on which
    // default material the player found.
    EXPECT_TRUE(Contains(log, " (Instance)")) << log;
    std::vector<std::string> lines = LinesStartingWith(log, "PrimitiveProbe ");
    // The bounds and slots lines share the general prefix and would shift the indices below.
    // Without them one line per primitive remains, in creation order.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line.rfind("PrimitiveProbe bounds", 0) == 0 ||
                                          line.rfind("PrimitiveProbe slots", 0) == 0;
                               }),
                lines.end());
    // This has to stop the test on a mismatch, since the loop below indexes six lines.
    ASSERT_EQ(lines.size(), 6u) << log;
    const char* meshes[] = {"New-Sphere.fbx", "New-Capsule.fbx", "New-Cylinder.fbx",
                            "Cube.fbx",       "New-Plane.fbx",   "Quad.fbx"};
    const char* names[] = {"Sphere", "Capsule", "Cylinder", "Cube", "Plane", "Quad"};
    for (size_t i = 0; i < 6; ++i)
    {
        // The space after the mesh name ends the match on the whole name, as in "PrimitiveProbe
        // Cube mesh Cube.fbx ". The vertex and submesh counts that follow are left unchecked.
        EXPECT_EQ(lines[i].rfind(std::string("PrimitiveProbe ") + names[i] + " mesh " + meshes[i] + " ", 0), 0u)
            << lines[i];
        // One default material for all: the "Diffuse" shader's, or without
        // one in the built-in resources the error shader's.
        const std::string material = lines[i].substr(lines[i].find(" material ") + 10);
        // The script logs the material's name and then its shader's, hence the same word twice.
        EXPECT_TRUE(material == "Diffuse Diffuse" ||
                    material == "Hidden/InternalErrorShader Hidden/InternalErrorShader")
            << lines[i];
        // Either outcome is accepted above, but comparing with the first line rejects a mix of the
        // two among the primitives.
        EXPECT_EQ(material, lines[0].substr(lines[0].find(" material ") + 10));
    }
}

TEST_F(ThousandRenderersEndToEnd, AScriptDestroyingHalfOfAThousandRenderersLeavesTheRest)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "RendererCull before 1000")) << log;
    EXPECT_TRUE(Contains(log, "RendererCull after 500")) << log;
    // The counts alone could come out right while the log still reported a stale handle, so the
    // message is ruled out separately.
    EXPECT_FALSE(Contains(log, "Invalid SceneHandle")) << log;
}
