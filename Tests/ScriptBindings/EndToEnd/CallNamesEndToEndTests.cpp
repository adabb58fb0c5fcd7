// The demo played by the real player with a script that reaches the calls
// registered under the names scripts built elsewhere bind to: background
// loads of a resource and of a bundle's asset; in OnGUI a style's line
// height, a text generator's extents and the GUI's own materials; a body's
// mass from a density; a cloth's enabled flag. Each answer goes to the log;
// none may end in MissingMethodException.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <string>

namespace
{
// Three callbacks share two flags. The coroutine Start logs the loading, density and cloth answers
// and sets loaded last; OnGUI logs the GUI answers in its first Repaint; Update quits once both
// flags are set. An exception in Start therefore leaves loaded false and the script never asks to
// quit. OnGUI sets drawn before its calls, so a failure there still lets the game end, and only
// the log shows it.
const char* const kCallNamesProbe = R"(using System.Collections;
using ZarvoEngine;
public class CallNamesProbe : MonoBehaviour {
    bool loaded, drawn;
    IEnumerator Start() {
        // The demo's bundle loader opens and closes the same bundle file in its Start: after it.
        yield return null;
        ResourceRequest resource = Resources.LoadAsync("prefabs/beacon", typeof(GameObject));
        yield return resource;
        Debug.Log("CallNames resource " + (resource.asset == null ? "null" : resource.asset.name) + " done " + resource.isDone);
        Debug.Log("CallNames asset path " + (Resources.LoadAssetAtPath("Assets/Prefabs/Beacon.prefab", typeof(GameObject)) == null ? "null" : "found"));
        AssetBundle bundle = AssetBundle.CreateFromFile(Application.streamingAssetsPath + "/freighter.zarvo3d");
        AssetBundleRequest request = bundle.LoadAsync("Ships/Freighter", typeof(GameObject));
        yield return request;
        Debug.Log("CallNames bundle asset " + (request.asset == null ? "null" : request.asset.name));
        bundle.Unload(false);
        // A unit cube of density 2 weighs 2.
        Rigidbody body = GameObject.CreatePrimitive(PrimitiveType.Cube).AddComponent<Rigidbody>();
        body.SetDensity(2f);
        Debug.Log("CallNames density mass " + body.mass.ToString("F2"));
        // Cloth.enabled is the behaviour's own flag, set through its setter.
        InteractiveCloth cloth = new GameObject("cloth").AddComponent<InteractiveCloth>();
        cloth.enabled = false;
        Behaviour behaviour = cloth;
        Debug.Log("CallNames cloth disabled " + behaviour.enabled + " " + behaviour.isActiveAndEnabled + " " + cloth.enabled);
        behaviour.enabled = true;
        Debug.Log("CallNames cloth enabled " + cloth.enabled + " " + cloth.isActiveAndEnabled);
        loaded = true;
    }
    void OnGUI() {
        if (drawn || Event.current.type != EventType.Repaint)
            return;
        drawn = true;
        Debug.Log("CallNames line height " + (GUI.skin.label.lineHeight > 0f ? "positive" : "none"));
        TextGenerationSettings settings = new TextGenerationSettings();
        settings.font = GUI.skin.font;
        settings.color = Color.white;
        settings.lineSpacing = 1f;
        settings.horizontalOverflow = HorizontalWrapMode.Overflow;
        settings.generationExtents = new Vector2(300f, 40f);
        TextGenerator generator = new TextGenerator();
        bool populated = generator.Populate("Call names", settings);
        Debug.Log("CallNames text extents " + populated + " " + (generator.rectExtents.width > 0f ? "wide" : "empty"));
        // The GUI's own materials, internal to the engine assembly.
        System.Reflection.BindingFlags inside = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static;
        typeof(GUI).GetMethod("InitializeGUIClipTexture", inside).Invoke(null, null);
        Material blend = (Material)typeof(GUI).GetProperty("blendMaterial", inside).GetValue(null, null);
        Material blit = (Material)typeof(GUI).GetProperty("blitMaterial", inside).GetValue(null, null);
        Debug.Log("CallNames GUI materials " + (blend == null ? "none" : blend.shader.name) + " " +
                  (blit == null ? "none" : blit.shader.name));
    }
    void Update() {
        if (loaded && drawn)
            Application.Quit();
    }
}
)";

class CallNamesEndToEnd : public PlayerEndToEnd
{
protected:
    // The result is the path of the game's description file, not its text. The second argument has
    // to match the class name inside the script source.
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "CallNamesProbe", kCallNamesProbe, "controller", false);
    }
};
} // namespace

TEST_F(CallNamesEndToEnd, ScriptsReachEveryRenamedCallAndNoneIsMissing)
{
    // Headless OpenGL (no display): the GUI repaints after the cameras.
    Start({"-screen-width", "320", "-screen-height", "240"}, "0");
    // The log is read only after the player has ended, so that the lines written last are in it
    // too.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // A failed run stops the test here and prints both outputs, because the missing lines below
    // would only repeat the same failure.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "CallNames resource Beacon done True")) << log;
    // Null is the expected answer in a player: the asset path names a project file. The line still
    // proves that the call was bound and returned.
    EXPECT_TRUE(Contains(log, "CallNames asset path null")) << log;
    EXPECT_TRUE(Contains(log, "CallNames bundle asset Freighter")) << log;
    // The cube primitive is 1 x 1 x 1, so its volume of 1 times the density of 2 gives 2.00.
    EXPECT_TRUE(Contains(log, "CallNames density mass 2.00")) << log;
    // The flag is cleared through the cloth and read through Behaviour first, then through the
    // cloth. A second flag kept by the cloth alone would show as a mismatch among the three
    // values.
    EXPECT_TRUE(Contains(log, "CallNames cloth disabled False False False")) << log;
    // The other direction: the flag is set through Behaviour and read back through the cloth.
    EXPECT_TRUE(Contains(log, "CallNames cloth enabled True True")) << log;
    // Only the sign is logged, so the check does not depend on the font's exact metrics.
    EXPECT_TRUE(Contains(log, "CallNames line height positive")) << log;
    EXPECT_TRUE(Contains(log, "CallNames text extents True wide")) << log;
    // The script fetches these members by reflection, where a missing one comes back as null and
    // fails with a null reference instead of a MissingMethodException. This line is what proves
    // that they exist and that both materials have their shaders.
    EXPECT_TRUE(Contains(log, "CallNames GUI materials Hidden/Internal-GUITextureClip Hidden/Internal-GUITextureBlit"))
        << log;
    // Searches the whole log, since an exception in a callback can be logged while the player
    // still exits with 0.
    EXPECT_FALSE(Contains(log, "MissingMethodException")) << log;
}
