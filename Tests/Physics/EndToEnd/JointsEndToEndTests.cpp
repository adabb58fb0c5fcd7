// Joints in the real player: a chain of hinged planks whose script pulls the
// last one harder each step until a hinge breaks, a door turned by its hinge's
// motor until it stops at the limit, a weight bobbing on a spring joint, and
// the joints' script calls.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// Pulls the last plank down harder each fixed step; logs the break and, a step
// later, whether the joint is gone.
const char* const kChainPull = R"(using ZarvoEngine;
public class ChainPull : MonoBehaviour {
    float pull = 50;
    int broken = -1;
    HingeJoint heard;
    void OnJointBreak(float force) {
        heard = GetComponent<HingeJoint>();
        Debug.Log("OnJointBreak " + name + " force " + force.ToString("F0") + " above break force " + (force > 400) + " joint still there " + (heard != null));
        broken = 0;
    }
    void FixedUpdate() {
        if (broken >= 0) {
            if (++broken == 2) Debug.Log("Chain joint gone " + (GetComponent<HingeJoint>() == null) + " falling " + (GetComponent<Rigidbody>().velocity.y < 0));
            return;
        }
        pull += 25;
        GetComponent<Rigidbody>().AddForce(new Vector3(0, -pull, 0));
    }
}
)";

// Waits 2 seconds before its single line: at 90 degrees a second the door needs about a third of a
// second for its 30 degrees, so by then it has long been held at the limit.
const char* const kDoorWatch = R"(using ZarvoEngine;
public class DoorWatch : MonoBehaviour {
    bool logged;
    void FixedUpdate() {
        HingeJoint hinge = GetComponent<HingeJoint>();
        if (!logged && Time.time > 2) {
            logged = true;
            Debug.Log("Door angle " + hinge.angle.ToString("F0") + " motor " + hinge.motor.targetVelocity.ToString("F0") +
                      " limits " + hinge.limits.min.ToString("F0") + " " + hinge.limits.max.ToString("F0"));
        }
    }
}
)";

// Counts a turn when the speed goes from downward to zero or upward, that is, at the bottom of a
// swing. The start is not counted, as lastSpeed begins at 0. This script alone quits the player,
// after 6 seconds, so the chain and the door must have logged their lines by then.
const char* const kWeightWatch = R"(using ZarvoEngine;
public class WeightWatch : MonoBehaviour {
    float lowest = 1000, highest = -1000;
    int turns;
    float lastSpeed;
    void FixedUpdate() {
        float y = transform.position.y;
        lowest = Mathf.Min(lowest, y);
        highest = Mathf.Max(highest, y);
        float speed = GetComponent<Rigidbody>().velocity.y;
        if (lastSpeed < 0 && speed >= 0) ++turns;
        lastSpeed = speed;
        if (Time.time > 6) {
            SpringJoint spring = GetComponent<SpringJoint>();
            Debug.Log("Weight bobbed " + (turns >= 2) + " within " + (highest - lowest < 3) + " spring " + spring.spring.ToString("F0") +
                      " band " + spring.minDistance.ToString("F0") + " " + spring.maxDistance.ToString("F0"));
            Application.Quit();
        }
    }
}
)";

// The joints' script calls on joints a script adds.
const char* const kJointCalls = R"(using ZarvoEngine;
public class JointCalls : MonoBehaviour {
    void Start() {
        GameObject box = new GameObject("CallBox");
        box.AddComponent<Rigidbody>().useGravity = false;
        HingeJoint hinge = box.AddComponent<HingeJoint>();
        Debug.Log("Calls breakForce " + float.IsPositiveInfinity(hinge.breakForce) + " angle " + hinge.angle.ToString("F0") +
                  " connected " + (hinge.connectedBody == null));
        JointLimits limits = new JointLimits();
        limits.min = -400; limits.max = 20; limits.minHardness = 0.5f; limits.maxHardness = 0.25f;
        hinge.limits = limits;
        JointLimits back = hinge.limits;
        Debug.Log("Calls limits " + back.min.ToString("F0") + " " + back.max.ToString("F0") + " " + back.minHardness.ToString("F2") +
                  " " + back.maxHardness.ToString("F2"));
        GameObject other = new GameObject("CallOther");
        Rigidbody otherBody = other.AddComponent<Rigidbody>();
        otherBody.useGravity = false;
        hinge.connectedBody = otherBody;
        Debug.Log("Calls connected " + hinge.connectedBody.name);
        hinge.connectedBody = null;
        Debug.Log("Calls disconnected " + (hinge.connectedBody == null));
        SpringJoint spring = other.AddComponent<SpringJoint>();
        Debug.Log("Calls spring " + spring.spring.ToString("F1") + " " + spring.damper.ToString("F1") + " " +
                  spring.minDistance.ToString("F1") + " " + spring.maxDistance.ToString("F1"));
        GameObject limb = new GameObject("CallLimb");
        limb.AddComponent<Rigidbody>().useGravity = false;
        CharacterJoint character = limb.AddComponent<CharacterJoint>();
        Debug.Log("Calls character " + character.lowTwistLimit.limit.ToString("F0") + " " + character.highTwistLimit.limit.ToString("F0") +
                  " " + character.swing1Limit.limit.ToString("F0") + " drive " + character.rotationDrive.positionSpring.ToString("F0"));
        ConfigurableJoint configurable = limb.AddComponent<ConfigurableJoint>();
        configurable.angularXMotion = ConfigurableJointMotion.Limited;
        SoftJointLimit low = new SoftJointLimit();
        low.limit = -40; low.bounciness = 0.5f;
        configurable.lowAngularXLimit = low;
        configurable.swapBodies = true;
        Debug.Log("Calls configurable " + configurable.xMotion + " " + configurable.angularXMotion + " " +
                  configurable.lowAngularXLimit.limit.ToString("F0") + " " + configurable.lowAngularXLimit.bounciness.ToString("F1") +
                  " swap " + configurable.swapBodies + " projection " + configurable.projectionAngle.ToString("F0"));
    }
}
)";

// One run of the player covers four separate setups, placed apart so that they do not touch: the
// chain at x 0, the door at 5, the weight at -5, and the script calls, whose objects have no
// colliders. Their log lines are told apart by their wording.
class JointsEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        // This scene has no floor, so the plank that breaks off simply keeps falling.
        PhysicsGame game;
        game.Script("ChainPull", kChainPull);
        game.Script("DoorWatch", kDoorWatch);
        game.Script("WeightWatch", kWeightWatch);
        game.Script("JointCalls", kJointCalls);
        game.Object("Calls", {0, 50, 0}).Behaviour("JointCalls");
        // Three planks hang in a chain below a hinge to the world; the last hinge breaks above 400 N.
        const char* planks[] = {"Plank1", "Plank2", "Plank3"};
        // Carries the id of the plank above into the next pass, where the hinge names it as its
        // connected body.
        std::string previousBody;
        for (int i = 0; i < 3; ++i)
        {
            // The anchor is the plank's upper end, half its length of 1 above the centre, and the
            // plank swings about z. A limit of 1e30 is one that the pull cannot reach, so the
            // break is bound to come at the last hinge.
            PhysicsGame::json hinge = {{"m_Anchor", {0, 0.5f, 0}},
                                       {"m_Axis", {0, 0, 1}},
                                       {"m_AutoConfigureConnectedAnchor", true},
                                       {"m_BreakForce", i == 2 ? 400.0f : 1e30f},
                                       {"m_BreakTorque", 1e30f}};
            // The first plank gets no connected body, which ties its hinge to the world and holds
            // up the whole chain.
            if (i > 0)
                hinge["m_ConnectedBody"] = previousBody;
            // Centres 1.1 apart, at 10, 8.9 and 7.8, leave a gap of 0.1 between planks of length
            // 1, so neighbours do not start out overlapping.
            auto plank = game.Object(planks[i], {0, 10.0f - 1.1f * i, 0});
            plank.Box({0.2f, 1, 0.2f}).Body();
            // Taken right after the body is added and before the hinge is, so that it names the
            // body and not the joint.
            previousBody = plank.Last();
            plank.Component(59, "HingeJoint", hinge);
            // The script pulls on its own object and looks up its own hinge, so it belongs on the
            // plank whose hinge can break. The pull is 75 on the first step and grows by 25,
            // passing 400 on the 15th, well within the run.
            if (i == 2)
                plank.Behaviour("ChainPull");
        }

        // A door hinged at its edge, driven at 90 degrees a second, limited to 30.
        game.Object("Door", {5, 1, 0})
            .Box({1, 2, 0.1f})
            .Body({{"m_UseGravity", false}})
            .Component(59, "HingeJoint",
                       {{"m_Anchor", {-0.5f, 0, 0}},
                        {"m_Axis", {0, 1, 0}},
                        {"m_AutoConfigureConnectedAnchor", true},
                        {"m_UseMotor", true},
                        {"m_Motor", {{"targetVelocity", 90.0f}, {"force", 100.0f}, {"freeSpin", 0}}},
                        {"m_UseLimits", true},
                        {"m_Limits", {{"min", -30.0f}, {"max", 30.0f}, {"minBounce", 0.0f}, {"maxBounce", 0.0f}}},
                        {"m_BreakForce", 1e30f},
                        {"m_BreakTorque", 1e30f}})
            .Behaviour("DoorWatch");

        // A weight 3 m below the spring's world anchor, let go below its rest point (2 m down).
        game.Object("Weight", {-5, 5, 0})
            .Box({0.5f, 0.5f, 0.5f})
            .Body()
            .Component(145, "SpringJoint",
                       {{"m_Anchor", {0, 0, 0}},
                        {"m_AutoConfigureConnectedAnchor", false},
                        {"m_ConnectedAnchor", {-5, 8, 0}},
                        {"m_Spring", 5.0f},
                        {"m_Damper", 0.0f},
                        {"m_MinDistance", 0.0f},
                        {"m_MaxDistance", 6.0f},
                        {"m_BreakForce", 1e30f},
                        {"m_BreakTorque", 1e30f}})
            .Behaviour("WeightWatch");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(JointsEndToEnd, PlanksBreakADoorTurnsToItsLimitAndAWeightBobs)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit(kPlayerRunLimitSeconds);
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "OnJointBreak Plank3 force ")) << log;
    // The handler runs while the hinge can still be found on the object, and the force it is given
    // is above the limit of 400.
    EXPECT_TRUE(Contains(log, "above break force True joint still there True")) << log;
    // The handler sets the counter to 0, and the second fixed step after it brings it to 2 and
    // logs. By then the hinge must be gone and the plank moving down.
    EXPECT_TRUE(Contains(log, "Chain joint gone True falling True")) << log;
    // The motor turns toward positive angles, so the door stops at the upper limit, 30, and not at
    // -30; the motor's target still reads 90.
    EXPECT_TRUE(Contains(log, "Door angle 30 motor 90 limits -30 30")) << log;
    // With a mass of 1 the spring of 5 balances the weight 9.81 / 5 = 1.96 m down. Let go at 3 m,
    // the weight swings about 1.04 m to either side, 2.08 m in all and so within 3. One swing
    // takes 2 pi x sqrt(1 / 5) = 2.8 s, so the second return to the bottom comes at about 5.6 s,
    // shortly before the end.
    EXPECT_TRUE(Contains(log, "Weight bobbed True within True spring 5 band 0 6")) << log;

    // A hinge added by a script starts with an infinite break force. Here "connected True" means
    // that connectedBody is null, so it is tied to no other body.
    EXPECT_TRUE(Contains(log, "Calls breakForce True angle 0 connected True")) << log;
    // The minimum of -400 lies outside the allowed range, yet it is stored and read back as given;
    // the script's only sign of trouble is the message checked next.
    EXPECT_TRUE(Contains(log, "Calls limits -400 20 0.50 0.25")) << log;
    EXPECT_TRUE(Contains(log, "Joint limits for hinge joint out of bounds. Limits need to be between -360 and 360 degrees.")) << log;
    EXPECT_TRUE(Contains(log, "Calls connected CallOther")) << log;
    // Assigning null lets go of the other body, and the property then reads null again.
    EXPECT_TRUE(Contains(log, "Calls disconnected True")) << log;
    // These are a new spring joint's defaults, as the script sets none of them.
    EXPECT_TRUE(Contains(log, "Calls spring 2.0 0.2 0.0 0.5")) << log;
    // Defaults again, in the order low twist, high twist and first swing, then the rotation
    // drive's spring.
    EXPECT_TRUE(Contains(log, "Calls character -20 70 40 drive 50")) << log;
    // Mixes defaults with values set: xMotion was left alone and reads Free, while the angular
    // motion, the lower limit with its bounciness and the swap must come back as the script wrote
    // them.
    EXPECT_TRUE(Contains(log, "Calls configurable Free Limited -40 0.5 swap True projection 5")) << log;
}
