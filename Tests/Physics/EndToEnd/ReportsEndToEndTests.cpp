// Contact and trigger messages in the real player: a crate falls through a
// trigger zone onto the floor, and the scripts of the crate and the floor log
// what their messages bring.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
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
        if (framesAfterLanding >= 0 && ++framesAfterLanding == 10) {
            Debug.Log("Reports crate stayed " + (stays > 0));
            Application.Quit();
        }
        if (Time.time > 20) Application.Quit();
    }
}
)";

const char* const kFloorReports = R"(using ZarvoEngine;
public class FloorReports : MonoBehaviour {
    void OnCollisionEnter(Collision collision) {
        Debug.Log("Reports floor hit by " + collision.rigidbody.name + " fast " + (collision.relativeVelocity.y < -5) +
                  " normal " + collision.contacts[0].normal.y.ToString("F1"));
    }
}
)";

class ReportsEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        game.Script("CrateReports", kCrateReports);
        game.Script("FloorReports", kFloorReports);
        game.Object("Floor", {0, -0.5f, 0}).Box({40, 1, 40}).Behaviour("FloorReports");
        game.Object("Zone", {0, 2.5f, 0}).Box({4, 1, 4}, {{"m_IsTrigger", true}});
        game.Object("Crate", {0, 4.5f, 0}).Box({1, 1, 1}).Body().Behaviour("CrateReports");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(ReportsEndToEnd, ScriptsHearTriggersAndCollisionsOfAFallingCrate)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    const size_t enter = log.find("Reports trigger enter Zone");
    const size_t exit = log.find("Reports trigger exit Zone");
    const size_t hit = log.find("Reports crate hit Floor contacts True fast True normal 1.0 own Crate other Floor static True");
    ASSERT_NE(enter, std::string::npos) << log;
    ASSERT_NE(exit, std::string::npos) << log;
    ASSERT_NE(hit, std::string::npos) << log << ReadFile(m_Folder / "stderr.txt");
    EXPECT_LT(enter, exit);
    EXPECT_LT(exit, hit);
    EXPECT_TRUE(Contains(log, "Reports floor hit by Crate fast True normal -1.0")) << log;
    EXPECT_TRUE(Contains(log, "Reports crate stayed True")) << log;
}
