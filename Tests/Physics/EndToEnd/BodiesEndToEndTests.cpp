// Rigid bodies in the real player: a crate and a ball fall onto a floor and
// come to rest, a sled is pushed, a crate is blown aside by an explosion, a
// kinematic lift is moved by its script, a constant force pushes a drifter,
// and the script logs what it sees.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// The first fixed step gives the orders and the second reads what they did, since forces and moves
// take effect when the step is simulated. Update then waits until crate and ball both sleep, or
// for 10 seconds, so that a body that stays awake still gets its state logged and the player still
// quits. The reported flag keeps the lines from being logged again on a later frame.
const char* const kBodyProbe = R"(using ZarvoEngine;
public class BodyProbe : MonoBehaviour {
    int fixedSteps;
    bool reported;
    Rigidbody Body(string name) { return GameObject.Find(name).GetComponent<Rigidbody>(); }
    void FixedUpdate() {
        ++fixedSteps;
        if (fixedSteps == 1) {
            Body("Sled").AddForce(new Vector3(3, 0, 0), ForceMode.VelocityChange);
            Body("Blown").AddExplosionForce(400, new Vector3(7, 0.5f, 0), 5, 0, ForceMode.Force);
            Body("Lift").MovePosition(new Vector3(-5, 2, 0));
            Rigidbody sleeper = Body("Sleeper");
            sleeper.Sleep();
            Debug.Log("Probe sleep asked " + sleeper.IsSleeping());
            sleeper.WakeUp();
            Debug.Log("Probe sleep woken " + sleeper.IsSleeping());
        }
        if (fixedSteps == 2) {
            Debug.Log("Probe sled velocity " + Body("Sled").velocity.x.ToString("F2"));
            Debug.Log("Probe blown moving " + (Body("Blown").velocity.x > 0.5f));
            Debug.Log("Probe lift " + Body("Lift").position.y.ToString("F2") + " " +
                      Body("Lift").velocity.y.ToString("F1"));
        }
    }
    void Update() {
        if (reported) return;
        Rigidbody crate = Body("Crate");
        Rigidbody ball = Body("Ball");
        bool resting = crate.IsSleeping() && ball.IsSleeping();
        if (!resting && Time.time < 10) return;
        reported = true;
        Debug.Log("Probe rest crate " + crate.transform.position.y.ToString("F2") + " " + crate.IsSleeping());
        Debug.Log("Probe rest ball " + ball.transform.position.y.ToString("F2") + " " + ball.IsSleeping());
        Debug.Log("Probe drifter pushed " + (Body("Drifter").position.z > 6));
        Application.Quit();
    }
}
)";

class BodiesEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        // Centred at -0.5 and 1 high, so its top lies at 0; the boxes at y 0.5 start just touching
        // it.
        game.Object("Floor", {0, -0.5f, 0}).Box({40, 1, 40});
        game.Object("Crate", {0, 3, 0}).Box({1, 1, 1}).Body();
        game.Object("Ball", {2, 4, 0}).Sphere(0.5f).Body({{"m_Interpolate", 1}});
        // Kept at z -6, out of line with the other bodies, so that its slide along +x meets none
        // of them.
        game.Object("Sled", {5, 0.5f, -6}).Box({1, 1, 1}).Body();
        // The blast goes off at x 7, one metre to this crate's -x side and inside its radius of 5,
        // so the push is toward +x.
        game.Object("Blown", {8, 0.5f, 0}).Box({1, 1, 1}).Body();
        game.Object("Sleeper", {-9, 0.5f, 0}).Box({1, 1, 1}).Body();
        game.Object("Lift", {-5, 1, 0}).Box({1, 1, 1}).Body({{"m_IsKinematic", true}});
        // Without gravity it stays off the floor, and starting at z 6, it passes the script's
        // check only if the force moved it along +z.
        game.Object("Drifter", {0, 5, 6})
            .Sphere(0.5f)
            .Body({{"m_UseGravity", false}})
            .Component(75, "ConstantForce", {{"m_Force", {0, 0, 5}}});
        game.Script("BodyProbe", kBodyProbe);
        game.Object("Controller", {0, 0, 0}).Behaviour("BodyProbe");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(BodiesEndToEnd, BodiesFallRestAndAnswerTheirScript)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // Both sleep answers are read in the same fixed step as their calls, so Sleep and WakeUp must
    // show at once.
    EXPECT_TRUE(Contains(log, "Probe sleep asked True")) << log;
    EXPECT_TRUE(Contains(log, "Probe sleep woken False")) << log;
    // A velocity change ignores mass, so the 3 asked for is the speed gained.
    EXPECT_TRUE(Contains(log, "Probe sled velocity 3.00")) << log;
    EXPECT_TRUE(Contains(log, "Probe blown moving True")) << log;
    // The lift goes from y 1 to 2 within one fixed step of 0.02 s, so its velocity reads 1 / 0.02
    // = 50.
    EXPECT_TRUE(Contains(log, "Probe lift 2.00 50.0")) << log;
    // Resting on the floor's top at 0, sunk by the skin width 0.01.
    EXPECT_TRUE(Contains(log, "Probe rest crate 0.49 True")) << log;
    EXPECT_TRUE(Contains(log, "Probe rest ball 0.49 True")) << log;
    EXPECT_TRUE(Contains(log, "Probe drifter pushed True")) << log;
    // The drifter has a body, so its constant force must not complain of lacking one.
    EXPECT_FALSE(Contains(log, "ConstantForce requires")) << log;
}
