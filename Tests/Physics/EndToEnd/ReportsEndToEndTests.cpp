// Contact and trigger messages in the real player: a crate falls through a
// trigger zone onto the floor, and the scripts of the crate and the floor log
// what their messages bring. Beside it two balls with physic materials from
// the data file fall onto the floor and log how high they bounce, and a
// script tries the materials' script calls.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// This script decides when the run ends. The landing sets the frame counter to 0, and Update quits
// once ten frames have been counted and both balls have reported through BallBounce.finished, so
// neither the stay messages nor the bounce results are cut off. The large negative value
// afterwards keeps the final line from being logged again. If a ball never reports, the run ends
// after 20 seconds without the "crate stayed" line, and the test fails on that.
const char* const kCrateReports = R"(using ZarvoEngine;
public class CrateReports : MonoBehaviour {
    int stays;
    int framesAfterLanding = -1;
    void OnTriggerEnter(Collider other) { Debug.Log("Reports trigger enter " + other.name); }
    void OnTriggerExit(Collider other) { Debug.Log("Reports trigger exit " + other.name); }
    void OnCollisionEnter(Collision collision) {
        ContactPoint first = collision.contacts[0];
        Debug.Log("Reports crate hit " + collision.collider.name + " contacts " + (collision.contacts.Length >= 1 && collision.contacts.Length <= 4) +
                  " fast " + (collision.relativeVelocity.y > 5) + " normal " + first.normal.y.ToString("F1") +
                  " own " + first.thisCollider.name + " other " + first.otherCollider.name +
                  " static " + (collision.rigidbody == null));
        framesAfterLanding = 0;
    }
    void OnCollisionStay(Collision collision) { ++stays; }
    void Update() {
        if (framesAfterLanding >= 0 && ++framesAfterLanding >= 10 && BallBounce.finished == 2) {
            framesAfterLanding = -1000000;
            Debug.Log("Reports crate stayed " + (stays > 0));
            Application.Quit();
        }
        if (Time.time > 20) Application.Quit();
    }
}
)";

// The same landing seen from the other side: the velocity and the normal have the opposite sign to
// the crate's. It reads the name of the other side's rigidbody, so whatever lands on the floor
// must have one, as the crate and both balls do.
const char* const kFloorReports = R"(using ZarvoEngine;
public class FloorReports : MonoBehaviour {
    void OnCollisionEnter(Collision collision) {
        Debug.Log("Reports floor hit by " + collision.rigidbody.name + " fast " + (collision.relativeVelocity.y < -5) +
                  " normal " + collision.contacts[0].normal.y.ToString("F1"));
    }
}
)";

// Dropped with its bottom 2 m above the floor: logs the highest its bottom
// climbs after the first touch, once it starts falling again.
const char* const kBallBounce = R"(using ZarvoEngine;
public class BallBounce : MonoBehaviour {
    public static int finished;
    bool touched, rising, done;
    float highest;
    void FixedUpdate() {
        if (done) return;
        float bottom = transform.position.y - 0.5f;
        float speed = GetComponent<Rigidbody>().velocity.y;
        if (!touched) { touched = bottom < 0.05f; return; }
        if (speed > 0.1f) rising = true;
        highest = Mathf.Max(highest, bottom);
        if ((rising && speed < -0.1f) || Time.time > 6) {
            Debug.Log("Materials " + name + " bounced " + (highest > 1.8f ? "above 1.8" : highest < 0.05f ? "not at all" : highest.ToString("F2")));
            done = true;
            ++finished;
        }
    }
}
)";

// The material calls of scripts.
const char* const kMaterialCalls = R"(using ZarvoEngine;
public class MaterialCalls : MonoBehaviour {
    void Start() {
        PhysicMaterial made = new PhysicMaterial("Made");
        Debug.Log("Materials new " + made.name + " " + made.dynamicFriction.ToString("F1") + " " + made.staticFriction.ToString("F1") +
                  " " + made.bounciness.ToString("F1") + " " + made.frictionCombine);
        made.frictionCombine = PhysicMaterialCombine.Multiply;
        Debug.Log("Materials combine " + made.frictionCombine);
        made.bounciness = 1.5f;
        Debug.Log("Materials clamped " + made.bounciness.ToString("F1"));
        Collider ball = GameObject.Find("Rubber").GetComponent<Collider>();
        PhysicMaterial instance = ball.material;
        Debug.Log("Materials instance " + instance.name + " same " + (ball.material == instance) +
                  " shared " + (ball.sharedMaterial == instance) + " bounce " + instance.bounciness.ToString("F1"));
        Collider floor = GameObject.Find("Floor").GetComponent<Collider>();
        Debug.Log("Materials floor " + floor.material.name);
        floor.sharedMaterial = null;
        Debug.Log("Materials floor shared none " + (floor.sharedMaterial == null));
    }
}
)";

// The crate falls at x = 0 and the balls at x = 10 and x = -10, well clear of the zone, which
// reaches only 2 to each side. All three share one floor, so its script can hear the balls land
// too; the test looks for the crate by name.
class ReportsEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        game.Script("CrateReports", kCrateReports);
        game.Script("FloorReports", kFloorReports);
        game.Object("Floor", {0, -0.5f, 0}).Box({40, 1, 40}).Behaviour("FloorReports");
        // The zone fills y = 2 to 3. The crate's bottom starts at y = 4, so it begins wholly above
        // the zone, and its top leaves it when the bottom is at y = 1, still clear of the floor.
        // That gives the order enter, exit, hit.
        game.Object("Zone", {0, 2.5f, 0}).Box({4, 1, 4}, {{"m_IsTrigger", true}});
        game.Object("Crate", {0, 4.5f, 0}).Box({1, 1, 1}).Body().Behaviour("CrateReports");

        game.Script("BallBounce", kBallBounce);
        game.Script("MaterialCalls", kMaterialCalls);
        // The two materials differ only in bounciness, so a difference between the balls comes
        // from that value. The names are what the colliders below refer to with "@".
        game.Asset("Bouncy", "PhysicMaterial", {{"bounciness", 1.0f}, {"bounceCombine", 3}});
        game.Asset("Dull", "PhysicMaterial", {{"bounciness", 0.0f}, {"bounceCombine", 3}});
        // A centre at 2.5 with radius 0.5 puts the bottom 2 above the floor, the height that the
        // limit of 1.8 in BallBounce is measured against.
        game.Object("Rubber", {10, 2.5f, 0}).Sphere(0.5f, {{"m_Material", "@Bouncy"}}).Body().Behaviour("BallBounce");
        game.Object("Clay", {-10, 2.5f, 0}).Sphere(0.5f, {{"m_Material", "@Dull"}}).Body().Behaviour("BallBounce");
        // This object has neither collider nor body, so it stays out of the collisions. Its script
        // finds Rubber and Floor by name, so those names must stay.
        game.Object("Calls", {0, 50, 0}).Behaviour("MaterialCalls");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(ReportsEndToEnd, ScriptsHearTriggersAndCollisionsOfAFallingCrate)
{
    Start({"-batchmode"});
    // The run takes more than a few frames: a ball that doesn't rise reports only once the game
    // time passes 6 seconds, and the crate's script waits for it.
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    const size_t enter = log.find("Reports trigger enter Zone");
    const size_t exit = log.find("Reports trigger exit Zone");
    const size_t hit = log.find("Reports crate hit Floor contacts True fast True normal 1.0 own Crate other Floor static True");
    // These must be assertions ahead of the order checks: npos is the largest size_t, so a missing
    // exit message would otherwise pass as coming after the enter message.
    ASSERT_NE(enter, std::string::npos) << log;
    ASSERT_NE(exit, std::string::npos) << log;
    ASSERT_NE(hit, std::string::npos) << log << ReadFile(m_Folder / "stderr.txt");
    EXPECT_LT(enter, exit);
    EXPECT_LT(exit, hit);
    // The crate logs a velocity above 5 and a normal of 1.0 for this contact, the floor one below
    // -5 and -1.0.
    EXPECT_TRUE(Contains(log, "Reports floor hit by Crate fast True normal -1.0")) << log;
    EXPECT_TRUE(Contains(log, "Reports crate stayed True")) << log;

    EXPECT_TRUE(Contains(log, "Materials Rubber bounced above 1.8")) << log;
    // Clay's bottom must stay under 0.05 after its first touch.
    EXPECT_TRUE(Contains(log, "Materials Clay bounced not at all")) << log;
    EXPECT_TRUE(Contains(log, "Materials new Made 0.4 0.4 0.0 Average")) << log;
    EXPECT_TRUE(Contains(log, "Materials combine Multiply")) << log;
    EXPECT_TRUE(Contains(log, "Physics material Made cannot have bounciness = 1.500000")) << log;
    // The value 1.5 is out of range: it is reported with the message above and stored as 1.0.
    EXPECT_TRUE(Contains(log, "Materials clamped 1.0")) << log;
    // Reading the material gives the collider its own copy, which then is its shared material as
    // well; a second read must return that copy and not make another. The copy keeps the
    // bounciness of 1.0, so Rubber's bounce is unaffected.
    EXPECT_TRUE(Contains(log, "Materials instance Bouncy (Instance) same True shared True bounce 1.0")) << log;
    // The floor was stored without a material, so its copy is made from the default one.
    EXPECT_TRUE(Contains(log, "Materials floor Default (Instance)")) << log;
    EXPECT_TRUE(Contains(log, "Materials floor shared none True")) << log;
}
