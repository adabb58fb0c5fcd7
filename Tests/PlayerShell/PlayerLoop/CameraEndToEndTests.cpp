// The player on the headless OpenGL device renders a level's cameras each
// frame: the render manager culls the one drawing into a render texture
// first, then the others in depth order, and a script on each camera logs
// the "OnPreCull" it receives.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// Runs the player on a small generated level and judges it by the log it leaves. Description adds
// four cameras to the demo's mainData, each with a CullLogger that writes a line whenever its
// camera is culled. The one on Main also makes a cube, whose VisibilityLogger names the camera it
// is about to be drawn for, and queries the camera API in frame 2. The test waits for the player
// to exit, then picks the lines out by frame and by order.
const char* const kCullLoggerScript = R"(using ZarvoEngine;
public class VisibilityLogger : MonoBehaviour
{
    void OnBecameVisible()
    {
        Debug.Log("Cube became visible in frame " + Time.frameCount);
    }

    void OnWillRenderObject()
    {
        if (Time.frameCount == 3)
            Debug.Log("Cube will render for " + Camera.current.name);
    }
}

public class CullLogger : MonoBehaviour
{
    void Start()
    {
        // A cube in front of every camera, from the built-in meshes.
        if (gameObject.name != "Main")
            return;
        GameObject cube = GameObject.CreatePrimitive(PrimitiveType.Cube);
        cube.transform.position = new Vector3(0f, 0f, 10f);
        cube.AddComponent<VisibilityLogger>();
    }

    void OnPreCull()
    {
        Debug.Log("OnPreCull " + gameObject.name + " frame " + Time.frameCount);
        if (gameObject.name == "Mirror" && Time.frameCount == 2)
            Debug.Log("Mirror pixels " + GetComponent<Camera>().pixelWidth + "x" + GetComponent<Camera>().pixelHeight);
        if (gameObject.name != "Main" || Time.frameCount != 2)
            return;
        Camera camera = GetComponent<Camera>();
        Debug.Log("Camera current " + (Camera.current == camera) + " fov " + camera.fieldOfView + " depth " +
                  camera.depth + " pixels " + camera.pixelWidth + "x" + camera.pixelHeight);
        Vector3 centre = camera.WorldToScreenPoint(camera.transform.position + camera.transform.forward * 10f);
        Debug.Log("Camera centre " + centre.x + "," + centre.y + "," + centre.z);
        string names = "";
        foreach (Camera each in Camera.allCameras)
            names += " " + each.name;
        Debug.Log("Camera main " + (Camera.main == camera) + " count " + Camera.allCamerasCount + names);
        // The near plane itself as the oblique plane gives the projection back.
        Matrix4x4 oblique = camera.CalculateObliqueMatrix(new Vector4(0f, 0f, -1f, -camera.nearClipPlane));
        Matrix4x4 projection = camera.projectionMatrix;
        Debug.Log("Camera oblique " + (Mathf.Abs(oblique.m22 - projection.m22) < 0.001f && Mathf.Abs(oblique.m23 - projection.m23) < 0.001f));
        Ray ray = camera.ScreenPointToRay(new Vector3(160f, 120f, 0f));
        Debug.Log("Camera ray " + ray.direction.x + "," + ray.direction.y + "," + ray.direction.z);
        try
        {
            camera.layerCullDistances = new float[3];
            Debug.Log("Camera distances accepted");
        }
        catch (ZarvoException e)
        {
            Debug.Log("Camera distances refused:" + e.Message);
        }
    }

    void OnRenderObject()
    {
        if (gameObject.name == "Main" && Time.frameCount == 2)
            Debug.Log("OnRenderObject after " + Camera.current.name);
    }

    // The GUI runs a layout pass before each event; a frame has one repaint.
    void OnGUI()
    {
        if (gameObject.name == "Main" && Time.frameCount == 2)
            Debug.Log("OnGUI in frame 2");
    }
}
)";

// Changes only the game that is run; the folder, the start and the wait for the exit come from the
// base class.
class CameraEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        const std::string script = m_Folder / "CullLogger.cs";
        WriteTextFile(script, kCullLoggerScript);
        // Both script classes are compiled from this one source. Only CullLogger gets a class
        // entry, since the level's objects refer to it by "@cullLoggerScript", while
        // VisibilityLogger is attached by code.
        game["scripts"]["assemblies"][0]["sources"].push_back(script);
        game["scripts"]["classes"].push_back({{"name", "cullLoggerScript"}, {"file", "mainData"},
                                              {"class", "CullLogger"}, {"namespace", ""},
                                              {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        // Enabled in this order; the render manager sorts them by depth.
        // Mirror draws into a render texture: whatever its depth, it goes first.
        const std::vector<std::pair<std::string, float>> cameras = {
            {"Top", 1.0f}, {"Back", -1.0f}, {"Main", 0.0f}, {"Mirror", 5.0f}};
        for (auto& file : game["files"])
        {
            if (file.value("path", "") != "mainData")
                continue;
            // The demo's cameras are the hangar's own only.
            RemoveDemoDressing(file);
            // The size differs from the 320 x 240 window, so "Mirror pixels 64x32" can only come
            // from the texture.
            file["objects"].push_back(
                {{"name", "mirrorTexture"}, {"class", "RenderTexture"}, {"fields", {{"m_Width", 64}, {"m_Height", 32}}}});
            // Each camera becomes four objects tied together by "@" names. Top, for instance,
            // gives camTop, camTopTransform, camTopCamera and camTopLog, and a misspelt id would
            // break the link between them.
            for (const auto& [name, depth] : cameras)
            {
                const std::string id = "cam" + name;
                file["objects"].push_back(
                    {{"name", id},
                     {"class", "GameObject"},
                     {"fields",
                      {{"m_Name", name},
                       {"m_IsActive", true},
                       {"m_Tag", name == "Main" ? 5 : 0},  // "MainCamera"
                       {"m_Component", {{4, "@" + id + "Transform"}, {20, "@" + id + "Camera"}, {114, "@" + id + "Log"}}}}}});
                // No position or rotation is given. The expected ray 0,0,1 and the cube at z = 10
                // both count on a camera that looks along +z from its default place.
                file["objects"].push_back(
                    {{"name", id + "Transform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@" + id}}}});
                // The field of view is left out as well, so the 60 expected in the log is the
                // default.
                nlohmann::json fields = {{"m_GameObject", "@" + id}, {"m_Enabled", 1}, {"m_Depth", depth}};
                // Mirror has the greatest depth, 5. Without the texture it would be culled last
                // and not first.
                if (name == "Mirror")
                    fields["m_TargetTexture"] = "@mirrorTexture";
                file["objects"].push_back({{"name", id + "Camera"}, {"class", "Camera"}, {"fields", fields}});
                file["objects"].push_back({{"name", id + "Log"},
                                           {"class", "MonoBehaviour"},
                                           {"fields", {{"m_GameObject", "@" + id},
                                                       {"m_Enabled", 1},
                                                       {"m_Script", "@cullLoggerScript"}}}});
            }
        }
        const std::string path = m_Folder / "cameras.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The "OnPreCull" lines of one frame, in log order.
std::vector<std::string> CulledInFrame(const std::string& log, int frame)
{
    std::vector<std::string> names;
    std::istringstream stream(log);
    // The suffix is compared whole, with its leading space, so frame 3 does not pick up the lines
    // of frame 13.
    const std::string suffix = " frame " + std::to_string(frame);
    for (std::string line; std::getline(stream, line);)
    {
        // getline cuts at the line feed only. A carriage return or trailing blank would keep the
        // suffix from matching.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        // Keeps what stands between prefix and suffix. "OnPreCull Main frame 2" has 22 characters;
        // less 10 for the prefix and 8 for the suffix, the 4 of "Main" remain. The length test
        // comes before the subtraction, which would wrap around on a line shorter than the suffix.
        if (line.rfind("OnPreCull ", 0) == 0 && line.size() > suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(line.substr(10, line.size() - 10 - suffix.size()));
    }
    return names;
}
// Whether prefix + each name stands in the log, each after the one before.
bool LinesInOrder(const std::string& log, const std::string& prefix, const std::vector<std::string>& names)
{
    // Each search starts where the last name was found, so other lines may stand in between. The
    // names must differ, because a repeated one would be met by the same line again.
    size_t at = 0;
    for (const std::string& name : names)
    {
        at = log.find(prefix + name, at);
        if (at == std::string::npos)
            return false;
    }
    return true;
}
} // namespace

TEST_F(CameraEndToEnd, CamerasAreCulledEachFrameInDepthOrder)
{
    // Headless OpenGL (no display, no batch mode); the demo quits after frame 4,
    // before its level change.
    Start({"-screen-width", "320", "-screen-height", "240"}, "4");
    // The log is read only after the player has exited, so no line can still be on its way.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "made OpenGL (kind 0)")) << log;
    // The demo's hangar camera is culled too but carries no CullLogger, so four names are expected
    // here and five cameras in the "Camera main" line. Mirror leads this list although
    // Camera.allCameras, ordered by depth, ends with it.
    const std::vector<std::string> expected = {"Mirror", "Back", "Main", "Top"};
    // The lists must be equal, so a camera that is missing, culled twice or out of place fails the
    // frame.
    for (int frame = 2; frame <= 3; ++frame)
        EXPECT_EQ(CulledInFrame(log, frame), expected) << "frame " << frame << "\n" << log;
    // Every behaviour with "OnRenderObject" hears it after each camera.
    EXPECT_TRUE(LinesInOrder(log, "OnRenderObject after ", expected)) << log;
    // OnGUI runs for the layout pass and the repaint after the cameras.
    size_t onGUICalls = 0;
    // Moving on by one character is enough to find the next occurrence, as the text cannot overlap
    // itself.
    for (size_t at = log.find("OnGUI in frame 2"); at != std::string::npos; at = log.find("OnGUI in frame 2", at + 1))
        ++onGUICalls;
    EXPECT_EQ(onGUICalls, 2u) << log;
    EXPECT_TRUE(Contains(log, "Mirror pixels 64x32")) << log;
    // The scene registry's renderers are culled: a cube made by a script is seen.
    EXPECT_TRUE(Contains(log, "Cube became visible in frame ")) << log;
    // The cube logs this in frame 3 only, once for each camera that draws it, and must follow the
    // same order as the culling.
    EXPECT_TRUE(LinesInOrder(log, "Cube will render for ", expected)) << log;
    // The script API of the camera being culled.
    EXPECT_TRUE(Contains(log, "Camera current True fov 60 depth 0 pixels 320x240")) << log;
    // A point 10 units straight ahead lands in the middle of the screen, 320 / 2 and 240 / 2, with
    // its distance as z.
    EXPECT_TRUE(Contains(log, "Camera centre 160,120,10")) << log;
    // The ray goes through that same middle pixel, so it runs along the camera's forward axis.
    EXPECT_TRUE(Contains(log, "Camera ray 0,0,1")) << log;
    EXPECT_TRUE(Contains(log, "Camera oblique True")) << log;
    // The demo's own hangar camera is among them.
    EXPECT_TRUE(Contains(log, "Camera main True count 5 Back Hangar Camera Main Top Mirror")) << log;
    // The script assigns an array of 3 floats. The setter must throw, and the script logs the
    // exception's message.
    EXPECT_TRUE(Contains(log, "Camera distances refused: Array needs to contain exactly 32 floats for layerCullDistances."))
        << log;
}
