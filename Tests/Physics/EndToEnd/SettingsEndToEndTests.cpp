// The physics settings and colliders in the real player: a game whose stored
// physics manager has its own gravity, solver count and layer rules, and a
// script that reads them, the bounds of colliders under scaled parents, and
// ray casts against one collider. Played once with the kit and once without.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <cstdlib>

namespace
{
// The probe runs once, on the second frame, and logs lines that start with "Probe". Cast asks one
// collider only, so a hit can't come from another object in the way. The crate is cast at four
// times within the same Update: a disabled collider must stop answering at once, and a moved one
// must answer from its new place without waiting for a physics step.
const char* const kSettingsProbe = R"(using ZarvoEngine;
public class SettingsProbe : MonoBehaviour {
    int frame;
    static string V(Vector3 v) { return v.x.ToString("F3") + " " + v.y.ToString("F3") + " " + v.z.ToString("F3"); }
    static void Cast(Collider collider, string label) {
        RaycastHit hit;
        bool hitIt = collider.Raycast(new Ray(new Vector3(0, 10, 0), -Vector3.up), out hit, Mathf.Infinity);
        Debug.Log("Probe cast " + label + " " + hitIt + (hitIt ? " " + V(hit.point) + " " + V(hit.normal) + " " +
                  hit.distance.ToString("F3") + " " + (hit.collider == collider) : ""));
    }
    void Update() {
        ++frame;
        if (frame != 2) return;
        Debug.Log("Probe gravity " + V(Physics.gravity));
        Debug.Log("Probe solver " + Physics.solverIterationCount);
        Debug.Log("Probe layers " + Physics.GetIgnoreLayerCollision(8, 9) + " " + Physics.GetIgnoreLayerCollision(9, 8) +
                  " " + Physics.GetIgnoreLayerCollision(8, 8));
        Debug.Log("Probe penetration " + Physics.minPenetrationForPenalty.ToString("F3"));
        Collider crate = GameObject.Find("Crate").GetComponent<Collider>();
        Collider ball = GameObject.Find("Ball").GetComponent<Collider>();
        Debug.Log("Probe crate bounds " + V(crate.bounds.center) + " " + V(crate.bounds.extents));
        Debug.Log("Probe ball bounds " + V(ball.bounds.center) + " " + V(ball.bounds.extents));
        Cast(crate, "first");
        crate.enabled = false;
        Cast(crate, "disabled");
        crate.enabled = true;
        Cast(crate, "enabled");
        crate.transform.position = new Vector3(0, 4, 0);
        Cast(crate, "moved");
        Application.Quit();
    }
}
)";

class SettingsEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        // A reference into the game's description, so the assignments below change what Write
        // stores.
        nlohmann::json& physics = game.Manager("PhysicsManager");
        physics["m_Gravity"] = {0, -20, 0};
        // Zero is below the range on purpose: the script is expected to read 1.
        physics["m_SolverIterationCount"] = 0;
        std::vector<uint32_t> matrix(32, 0xFFFFFFFFu);
        // Each layer has a word whose bits are the layers it collides with. The pair is cleared in
        // both words, bit 9 of word 8 and bit 8 of word 9, so that the matrix stays symmetric; the
        // rest stay set, so layer 8 still collides with itself.
        matrix[8] &= ~(1u << 9);
        matrix[9] &= ~(1u << 8);
        physics["m_LayerCollisionMatrix"] = matrix;
        game.Object("Pallet", {0, 0, 0}).Scale({2, 2, 2});
        // Parent looks up both transforms and throws when one is missing, so the parent has to be
        // added first. The crate has no body, so gravity doesn't move it.
        game.Object("Crate", {0, 1, 0}).Parent("Pallet").Box({1, 1, 1});
        game.Object("Rack", {5, 0, 0}).Scale({1, 3, 1});
        game.Object("Ball", {0, 1, 0}).Parent("Rack").Sphere(0.5f);
        game.Script("SettingsProbe", kSettingsProbe);
        game.Object("Controller", {0, 0, 0}).Behaviour("SettingsProbe");
        return game.Write(m_Folder.Path());
    }

    // Plays the game to its end and returns the log. The exit code is checked with EXPECT because
    // an ASSERT can't be used in a function that returns a value; a caller therefore goes on after
    // a failure.
    std::string Run()
    {
        Start({"-batchmode"});
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        return log;
    }
};
} // namespace

TEST_F(SettingsEndToEnd, StoredSettingsCollidersAndRaysReachScripts)
{
    const std::string log = Run();
    EXPECT_TRUE(Contains(log, "Probe gravity 0.000 -20.000 0.000")) << log;
    EXPECT_TRUE(Contains(log, "Probe solver 1")) << log;
    EXPECT_TRUE(Contains(log, "Probe layers True True False")) << log;
    EXPECT_TRUE(Contains(log, "Probe penetration 0.010")) << log;
    // The crate's unit box under a parent scaled by 2, the ball under (1, 3, 1).
    EXPECT_TRUE(Contains(log, "Probe crate bounds 0.000 2.000 0.000 1.000 1.000 1.000")) << log;
    // The centre is lifted to 1 * 3 = 3. A sphere can't stretch along one axis, so its radius
    // takes the largest scale: 0.5 * 3 = 1.5 on each axis.
    EXPECT_TRUE(Contains(log, "Probe ball bounds 5.000 3.000 0.000 1.500 1.500 1.500")) << log;
    // The crate's top is at 2 + 1 = 3, which is 10 - 3 = 7 below the ray's start.
    EXPECT_TRUE(Contains(log, "Probe cast first True 0.000 3.000 0.000 0.000 1.000 0.000 7.000 True")) << log;
    EXPECT_TRUE(Contains(log, "Probe cast disabled False")) << log;
    EXPECT_TRUE(Contains(log, "Probe cast enabled True 0.000 3.000 0.000")) << log;
    // The script sets the world position, so the parent's scale doesn't apply to the 4; the top is
    // then at 4 + 1 = 5.
    EXPECT_TRUE(Contains(log, "Probe cast moved True 0.000 5.000 0.000")) << log;
    EXPECT_FALSE(Contains(log, "Couldn't load physics")) << log;
}

TEST_F(SettingsEndToEnd, WithoutTheKitTheGamePlaysOnAndPhysicsStaysInert)
{
    // Set before the player is started, and removed after the run so that later tests in this
    // process don't see it.
    setenv("ZARVO_PHYSICS_KIT_UNAVAILABLE", "1", 1);
    const std::string log = Run();
    unsetenv("ZARVO_PHYSICS_KIT_UNAVAILABLE");
    // Physics starts before the settings open the log: its message is on the console.
    const std::string everything = ReadFile(m_Folder / "stdout.txt") + log;
    size_t count = 0;
    for (size_t at = everything.find("Couldn't load physics"); at != std::string::npos;
         at = everything.find("Couldn't load physics", at + 1))
        ++count;
    // One message for the whole run, not one for each collider or cast.
    EXPECT_EQ(count, 1u) << everything;
    // This value is 0.010 in the run with the kit, so it shows that the two runs really differ.
    EXPECT_TRUE(Contains(log, "Probe penetration 1.000")) << log;
    // Stored settings can still be read without the kit; only the casts find nothing.
    EXPECT_TRUE(Contains(log, "Probe gravity 0.000 -20.000 0.000")) << log;
    EXPECT_TRUE(Contains(log, "Probe cast first False")) << log;
    EXPECT_TRUE(Contains(log, "Probe cast moved False")) << log;
}
