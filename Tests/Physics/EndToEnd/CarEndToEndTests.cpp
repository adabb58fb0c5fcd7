// A car of four wheel colliders driven by a script in the real player: it
// settles on its springs, drives forward under motor torque and brakes to a
// stop, logging each wheel's ground hit and rpm.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Phases are counted in fixed steps, so they do not depend on the frame rate: settling up to step
// 100, driving up to 200, braking up to 350. Each report comes before the torques are changed, so
// its line shows the end of the phase just finished. Quitting at step 350 is what ends the run.
const char* const kDriver = R"(using ZarvoEngine;
public class Driver : MonoBehaviour {
    int step;
    static string F(float v) { return v.ToString("F2"); }
    void Report(string phase) {
        WheelCollider[] wheels = GetComponentsInChildren<WheelCollider>();
        Rigidbody body = GetComponent<Rigidbody>();
        string line = "Driver " + phase + " wheels " + wheels.Length + " speed " + F(body.velocity.z) + " z " + F(transform.position.z);
        foreach (WheelCollider wheel in wheels) {
            WheelHit hit;
            bool grounded = wheel.GetGroundHit(out hit);
            // The suspension's compression: its travel plus the radius less the wheel top's height above the hit.
            float compression = wheel.suspensionDistance + wheel.radius - (wheel.transform.position.y - hit.point.y);
            line += " | " + wheel.name + " " + grounded + " " + (grounded ? hit.collider.name : "-") + " rpm " + wheel.rpm.ToString("F0")
                + " force " + hit.force.ToString("F0") + " compression " + compression.ToString("F3");
        }
        Debug.Log(line);
    }
    void FixedUpdate() {
        ++step;
        WheelCollider[] wheels = GetComponentsInChildren<WheelCollider>();
        if (step == 100) {
            Report("settled");
            foreach (WheelCollider wheel in wheels) wheel.motorTorque = 400;
        }
        if (step == 200) {
            Report("driving");
            foreach (WheelCollider wheel in wheels) { wheel.motorTorque = 0; wheel.brakeTorque = 2000; }
        }
        if (step == 350) {
            Report("braked");
            Debug.Log("Driver settings " + F(wheels[0].steerAngle) + " " + F(wheels[0].brakeTorque) + " " + F(wheels[0].suspensionSpring.spring)
                + " " + F(wheels[0].forwardFriction.extremumValue) + " " + F(wheels[0].mass));
            Application.Quit();
        }
    }
}
)";

class CarEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        // Its 200 m length leaves the car room to drive and brake without running off the edge.
        game.Object("Floor", {0, -0.5f, 0}).Box({200, 1, 200});
        game.Script("Driver", kDriver);
        game.Object("Car", {0, 0.8f, 0}).Box({2, 0.5f, 4}).Body({{"m_Mass", 1000.0f}}).Behaviour("Driver");
        // One curve serves both the forward and the sideways friction; its extremum value of 20000
        // is read back by the script at the end.
        const PhysicsGame::json curve = {{"extremumSlip", 1.0f}, {"extremumValue", 20000.0f}, {"asymptoteSlip", 2.0f},
                                         {"asymptoteValue", 10000.0f}, {"stiffnessFactor", 1.0f}};
        const PhysicsGame::json wheel = {
            {"m_Center", {0, 0, 0}},          {"m_Radius", 0.4f},
            {"m_SuspensionDistance", 0.3f},   {"m_Mass", 1.0f},
            {"m_SuspensionSpring", {{"spring", 35000.0f}, {"damper", 4500.0f}, {"targetPosition", 0.0f}}},
            {"m_ForwardFriction", curve},     {"m_SidewaysFriction", curve},
            {"m_Enabled", true}};
        const char* const names[] = {"FrontLeft", "FrontRight", "RearLeft", "RearRight"};
        // Positions are relative to the car, so the wheels stand at 0.8 - 0.2 = 0.6 above the
        // floor. Reaching 0.3 + 0.4 = 0.7 down, they touch it from the start with their springs
        // squeezed by 0.1.
        const float xs[] = {-0.8f, 0.8f, -0.8f, 0.8f}, zs[] = {1.5f, 1.5f, -1.5f, -1.5f};
        for (int i = 0; i < 4; ++i)
            game.Object(names[i], {xs[i], -0.2f, zs[i]}).Parent("Car").Component(146, "WheelCollider", wheel);
        return game.Write(m_Folder.Path());
    }
};

} // namespace

TEST_F(CarEndToEnd, ACarSettlesDrivesAndBrakes)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;

    const std::string settled = LineWith(log, "Driver settled");
    // Stops here if the script never reported, since the checks below cut the line up and need its
    // text.
    ASSERT_FALSE(settled.empty()) << log;
    EXPECT_TRUE(Contains(settled, "wheels 4 speed 0.00")) << settled;
    // Each spring carries a quarter of the weight: 1000 x 9.81 / (4 x 35000).
    for (const char* name : {"FrontLeft", "FrontRight", "RearLeft", "RearRight"})
    {
        // All wheels share the same labels, so the line is cut to begin at this wheel's entry and
        // the numbers found after it are its own. If the name were missing, find would give npos
        // and substr would throw, which fails the test.
        const std::string wheel = settled.substr(settled.find(std::string("| ") + name));
        EXPECT_TRUE(Contains(wheel, std::string(name) + " True Floor rpm")) << wheel;
        EXPECT_NEAR(NumberAfter(wheel, "rpm"), 0, 3) << wheel;
        // 9810 / 140000 is about 0.070, and a tenth of that is allowed either way.
        EXPECT_NEAR(NumberAfter(wheel, "compression"), 0.070, 0.007) << wheel;
        // A quarter of the weight is 9810 / 4 = 2452.5 N, again within a tenth.
        EXPECT_NEAR(NumberAfter(wheel, "force"), 2452, 245) << wheel;
    }

    const std::string driving = LineWith(log, "Driver driving");
    ASSERT_FALSE(driving.empty()) << log;
    const double speed = NumberAfter(driving, "speed");
    // A torque of 400 at radius 0.4 pushes with 1000 N a wheel, so 4000 N on 1000 kg gives at most
    // about 4 m/s² from the motors. Over 100 steps of 0.02 s that makes 8 m/s, and the bound of
    // half leaves room for losses.
    EXPECT_GT(speed, 4.0) << driving;
    // A rolling wheel turns at the car's speed over its circumference.
    EXPECT_NEAR(NumberAfter(driving, "rpm"), speed / (2 * 3.14159265 * 0.4) * 60, 10) << driving;

    const std::string braked = LineWith(log, "Driver braked");
    ASSERT_FALSE(braked.empty()) << log;
    EXPECT_NEAR(NumberAfter(braked, "speed"), 0, 0.05) << braked;
    EXPECT_NEAR(NumberAfter(braked, "rpm"), 0, 1) << braked;
    // The car must still roll forward while it brakes, ending further along than where the braking
    // began.
    EXPECT_GT(NumberAfter(braked, "z"), NumberAfter(driving, "z")) << braked;
    // The steer angle was never set and stays 0, the brake torque is the script's own, and the
    // spring, friction and mass come from the scene's description.
    EXPECT_TRUE(Contains(log, "Driver settings 0.00 2000.00 35000.00 20000.00 1.00")) << log;
}
