// Character controllers driven by scripts in the real player: one walks with
// SimpleMove up a stair of two steps and along a wall, logging what it
// touches; another is switched off by its own hit handler in the middle of a
// move, which must end that move where it stands.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
// The walker asks for the same speed each frame: x carries it up the stair while z presses it
// against the wall. The touched set lets a collider be logged on its first contact only, as the
// floor would otherwise fill the log. It ends past x 8, or at frame 100000 so that a blocked
// walker still quits. The settings are logged before the script changes them, so the log holds
// both the described and the new values.
const char* const kWalker = R"(using ZarvoEngine;
using System.Collections.Generic;
public class Walker : MonoBehaviour {
    int frame;
    HashSet<string> touched = new HashSet<string>();
    static string V(Vector3 v) { return v.x.ToString("F2") + " " + v.y.ToString("F2") + " " + v.z.ToString("F2"); }
    void OnControllerColliderHit(ControllerColliderHit hit) {
        if (touched.Add(hit.collider.name))
            Debug.Log("Walker hit " + hit.collider.name + " normal " + V(hit.normal) + " by " + hit.controller.name);
    }
    void Update() {
        ++frame;
        CharacterController controller = GetComponent<CharacterController>();
        bool grounded = controller.SimpleMove(new Vector3(3, 0, 1));
        if (frame % 50 == 0)
            Debug.Log("Walker frame " + frame + " " + grounded + " " + (int)controller.collisionFlags + " " + V(transform.position));
        if (transform.position.x > 8 || frame == 100000) {
            Debug.Log("Walker end " + controller.isGrounded + " " + (int)controller.collisionFlags + " " + V(transform.position));
            Debug.Log("Walker velocity " + (controller.velocity.x > 0) + " settings " + controller.radius.ToString("F2") + " "
                + controller.height.ToString("F2") + " " + V(controller.center) + " " + controller.slopeLimit.ToString("F0") + " "
                + controller.stepOffset.ToString("F2") + " " + controller.detectCollisions);
            controller.stepOffset = 0.5f;
            controller.slopeLimit = 30;
            controller.center = new Vector3(0, 0.5f, 0);
            controller.detectCollisions = false;
            Debug.Log("Walker changed " + controller.stepOffset.ToString("F2") + " " + controller.slopeLimit.ToString("F0") + " "
                + V(controller.center) + " " + controller.detectCollisions);
            RaycastCollider ray = gameObject.AddComponent<RaycastCollider>();
            ray.center = new Vector3(0, 1, 0);
            ray.length = 2.5f;
            Debug.Log("Walker ray " + V(ray.center) + " " + ray.length.ToString("F2"));
            Application.Quit();
        }
    }
}
)";

// The hit handler runs inside Move, before Move returns, so the controller goes off while its own
// move is under way. The moved flag is set before the call and keeps later frames from moving
// again.
const char* const kQuitter = R"(using ZarvoEngine;
public class Quitter : MonoBehaviour {
    bool moved;
    void OnControllerColliderHit(ControllerColliderHit hit) {
        GetComponent<CharacterController>().enabled = false;
        Debug.Log("Quitter hit " + hit.collider.name);
    }
    void Update() {
        if (moved) return;
        moved = true;
        CharacterController controller = GetComponent<CharacterController>();
        CollisionFlags flags = controller.Move(new Vector3(0, -10, 0));
        Debug.Log("Quitter moved " + (int)flags + " " + transform.position.y.ToString("F2") + " " + controller.enabled);
    }
}
)";

class ControllerEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        game.Object("Floor", {0, -0.5f, 0}).Box({60, 1, 60});
        // Spans x 4 to 12 with its top at 0.125 + 0.125 = 0.25, a rise below the step offset of
        // 0.3.
        game.Object("Step1", {8, 0.125f, 0}).Box({8, 0.25f, 8});
        // Spans x 6 to 12 with its top at 0.5, another 0.25 up. Without the lower step in front, a
        // rise of 0.5 would be more than the step offset allows.
        game.Object("Step2", {9, 0.25f, 0}).Box({6, 0.5f, 8});
        // Centred at z 2.5 and 1 deep, so the face the walker meets is at z 2. At 1 m/s along z
        // the walker reaches it well before x passes 8 at 3 m/s.
        game.Object("Wall", {0, 2, 2.5f}).Box({60, 4, 1});
        game.Script("Walker", kWalker);
        game.Script("Quitter", kQuitter);
        const PhysicsGame::json controller = {{"m_Height", 2.0f}, {"m_Radius", 0.3f}, {"m_SlopeLimit", 45.0f},
                                              {"m_StepOffset", 0.3f}, {"m_SkinWidth", 0.08f},
                                              {"m_MinMoveDistance", 0.0f}, {"m_Center", {0, 0, 0}}};
        // Its half height of 1 puts the feet at 0.2, so it first drops onto the floor.
        game.Object("Player", {0, 1.2f, 0}).Component(143, "CharacterController", controller).Behaviour("Walker");
        // Stands over the floor but clear of stair and wall. Its feet start at 4, so a move of 10
        // down is sure to meet the floor.
        game.Object("Faller", {-10, 5, -10}).Component(143, "CharacterController", controller).Behaviour("Quitter");
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(ControllerEndToEnd, ScriptsWalkUpAStairAndAlongAWall)
{
    Start({"-batchmode"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "Walker hit Floor normal 0.00 1.00 0.00 by Player")) << log;
    EXPECT_TRUE(Contains(log, "Walker hit Step1")) << log;
    EXPECT_TRUE(Contains(log, "Walker hit Step2")) << log;
    // The normal points from the wall back at the walker, so it is -z for a wall on the +z side.
    EXPECT_TRUE(Contains(log, "Walker hit Wall normal 0.00 0.00 -1.00 by Player")) << log;
    // On the upper step, pressed against the wall: below and sides.
    EXPECT_TRUE(Contains(log, "Walker end True 5 ")) << log;
    // Height: the upper step at 0.5, plus half the height, 1, plus the skin of 0.08 gives 1.58.
    // Depth: the wall's face at 2, less the radius 0.3 and the skin 0.08, gives 1.62. The 5 in the
    // line above is the flag for sides, 1, plus the one for below, 4.
    EXPECT_TRUE(Contains(log, " 1.58 1.62")) << log;
    // The script properties read and write the stored settings.
    EXPECT_TRUE(Contains(log, "Walker velocity True settings 0.30 2.00 0.00 0.00 0.00 45 0.30 True")) << log;
    EXPECT_TRUE(Contains(log, "Walker changed 0.50 30 0.00 0.50 0.00 False")) << log;
    EXPECT_TRUE(Contains(log, "Walker ray 0.00 1.00 0.00 2.50")) << log;
    // The handler switched the controller off: the move ends at once, the transform stays.
    EXPECT_TRUE(Contains(log, "Quitter hit Floor")) << log;
    // Move still returns 4, below, for the floor it met, yet y stays at the starting 5.00, because
    // the distance covered is not written to the transform.
    EXPECT_TRUE(Contains(log, "Quitter moved 4 5.00 False")) << log;
}
