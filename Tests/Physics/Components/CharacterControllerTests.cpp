/*
 * Drives a character controller through small built scenes and checks where it ends up, what its
 * collision flags say and what speed it keeps. The fixture creates the objects and lets the
 * controller settle; a test then calls Move with a displacement or SimpleMove with a speed and
 * reads the transform, the flags and the underlying kit controller. The clock stands still unless
 * NextFrame is called, so tests that depend on speed or gravity advance it before the move. Many
 * expected positions include a skin of 0.08 that the controller keeps between itself and what it
 * touches.
 */
#include "Platform/PhysicsKit/NxController.h"
#include "Runtime/Physics/Components/CharacterController.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Physics/StoredControllerVersion1.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>

namespace
{
Quaternionf AboutZ(float degrees)
{
    // A rotation quaternion holds the sine and cosine of half the angle, hence 360 rather than 180
    // in the conversion: 90 degrees gives 0.785 radians and z = w = 0.707.
    const float half = degrees * 3.14159265f / 360.0f;
    return Quaternionf(0, 0, std::sin(half), std::cos(half));
}
} // namespace

class CharacterControllerTest : public PhysicsTest
{
protected:
    // A controller (radius 0.3, height 2) after one settling move, on the floor when there is one.
    CharacterController* Walker(float x = 0, const Vector3f& start = Vector3f(0, 1.2f, 0))
    {
        // With height 2, a centre at y = 1.2 puts the foot 0.2 above a floor at 0. The settling
        // move asks for 0.5 down and is cut short at the skin, foot at 0.08; with nothing below,
        // it runs in full and the centre ends at 0.7.
        GameObject* gameObject = Make("Walker", Vector3f(x + start.x, start.y, start.z), "CharacterController");
        CharacterController* controller = Get<CharacterController>(gameObject);
        NextFrame();
        controller->SetRadius(0.3f);
        controller->Move(Vector3f(0, -0.5f, 0));
        return controller;
    }

    GameObject* Block(const Vector3f& center, const Vector3f& size, const Quaternionf& rotation = Quaternionf::identity())
    {
        GameObject* block = Make("Block", center, "BoxCollider");
        block->GetTransform().SetRotation(rotation);
        Get<BoxCollider>(block)->SetSize(size);
        return block;
    }

    // A box whose top face rises from the floor at x = 1 toward +x at the angle.
    void Ramp(float degrees)
    {
        // Turning the local corner by a and subtracting it from (1, 0, 0) gives the box centre. At
        // 30 degrees the turned corner is (-4.58, -2.07), so the centre is (5.58, 2.07) and the
        // top face starts at floor level without a lip to step over.
        const float a = degrees * 3.14159265f / 180.0f;
        // The top face's left edge, local (-5, 0.5), goes to (1, 0, 0).
        const Vector3f corner(-5 * std::cos(a) - 0.5f * std::sin(a), -5 * std::sin(a) + 0.5f * std::cos(a), 0);
        Block(Vector3f(1, 0, 0) - corner, Vector3f(10, 1, 4), AboutZ(degrees));
    }

    void NextFrame()
    {
        frameTime += 0.02;
        time->SetTime(frameTime);
    }

    // Half of the height 2 is taken off the centre, so the result holds only for an unscaled
    // controller of that height. Standing on a floor at 0 it gives 0.08, not 0, because of the
    // skin.
    static float Foot(CharacterController* controller)
    {
        return controller->GetGameObject().GetTransform().GetPosition().y - 1.0f;
    }

    // Seconds, handed to the time manager as an absolute value and raised by 0.02 per frame; a
    // speed of 2 therefore means 0.04 per frame.
    double frameTime = 1;
};

TEST_F(CharacterControllerTest, AStepOffsetLetsItClimbLowStepsOnly)
{
    // The step offset is left at its default, so these two heights bracket it: 0.25 must be within
    // reach and 0.4 beyond it.
    const struct
    {
        float step;
        bool climbs;
    } cases[] = {{0.25f, true}, {0.4f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.step);
        Floor();
        // Half the step height as centre puts the underside on the floor and the top at c.step;
        // the box spans x from 1 to 5, so its face stands at x = 1.
        Block(Vector3f(3, c.step / 2, 0), Vector3f(4, c.step, 4));
        CharacterController* controller = Walker();
        EXPECT_TRUE(controller->IsGrounded());
        int flags = 0;
        // Twenty moves of 0.1 would carry it to x = 2, well onto the block. The small downward
        // part keeps it pressed to the ground, and only the flags of the last move are kept, so a
        // touch of the edge on the way up doesn't count.
        for (int i = 0; i < 20; ++i)
            flags = controller->Move(Vector3f(0.1f, -0.05f, 0));
        const Vector3f position = controller->GetGameObject().GetTransform().GetPosition();
        EXPECT_TRUE(flags & CharacterController::kCollidedBelow);
        if (c.climbs)
        {
            // A move whose step lands on the edge is made again without it, so a little is lost.
            EXPECT_GT(position.x, 1.9f);
            EXPECT_NEAR(Foot(controller), c.step + 0.08f, 0.01f);
            EXPECT_FALSE(flags & CharacterController::kCollidedSides);
        }
        else
        {
            // Stopped with the skin between the capsule and the step's face at x = 1.
            EXPECT_NEAR(position.x, 1 - 0.3f - 0.08f, 0.01f);
            EXPECT_NEAR(Foot(controller), 0.08f, 0.01f);
            EXPECT_TRUE(flags & CharacterController::kCollidedSides);
        }
        // Both cases build at the same place. If the 0.25 block stayed, the 0.4 rise would split
        // into 0.25 and 0.15, and the second case could be climbed.
        DestroyPhysicsSceneObjects();
    }
}

TEST_F(CharacterControllerTest, PushedIntoAWallItSlidesAlongIt)
{
    Block(Vector3f(1.5f, 0, 0), Vector3f(1, 10, 10));
    // Starts at x = 0.619, leaving 0.001 before the skin meets the wall face at x = 1. The blocked
    // half of the diagonal move can then add no more than the 0.002 tolerance, while z must still
    // gain its full 0.5.
    CharacterController* controller = Walker(1 - 0.3f - 0.08f - 0.001f);
    const Vector3f start = controller->GetGameObject().GetTransform().GetPosition();
    const int flags = controller->Move(Vector3f(0.5f, 0, 0.5f));
    const Vector3f end = controller->GetGameObject().GetTransform().GetPosition();
    EXPECT_TRUE(flags & CharacterController::kCollidedSides);
    EXPECT_NEAR(end.x, start.x, 0.002f);
    EXPECT_NEAR(end.z - start.z, 0.5f, 0.002f);
    EXPECT_NEAR(end.y, start.y, 0.002f);
}

TEST_F(CharacterControllerTest, TheSlopeLimitDecidesWhichRampsItClimbs)
{
    const struct
    {
        float degrees;
        bool climbs;
    } cases[] = {{30, true}, {60, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        Floor();
        Ramp(c.degrees);
        CharacterController* controller = Walker();
        // 150 frames of 0.02 at speed 2 cover up to 6 units, far enough to pass the ramp's foot at
        // x = 1 and rise well above 1.5 at 30 degrees. At 60 degrees it has to stay at floor
        // level, foot near 0.08.
        for (int i = 0; i < 150; ++i)
        {
            NextFrame();
            controller->SimpleMove(Vector3f(2, 0, 0));
        }
        if (c.climbs)
            EXPECT_GT(Foot(controller), 1.5f);
        else
            EXPECT_LT(Foot(controller), 0.1f);
        EXPECT_TRUE(controller->IsGrounded());
        DestroyPhysicsSceneObjects();
    }
}

TEST_F(CharacterControllerTest, StandingStillOnTheFloorIsGroundedWithoutVelocity)
{
    Floor();
    CharacterController* controller = Walker();
    NextFrame();
    // Compared for equality, not masked, so a stray side or top contact from resting on the floor
    // would fail too.
    EXPECT_EQ(controller->Move(Vector3f(0, 0, 0)), CharacterController::kCollidedBelow);
    EXPECT_EQ(controller->GetVelocity(), Vector3f(0, 0, 0));
    EXPECT_TRUE(controller->IsGrounded());
}

TEST_F(CharacterControllerTest, InTheAirSimpleMoveKeepsTheLastGroundedSpeed)
{
    GameObject* floor = Floor();
    CharacterController* controller = Walker();
    NextFrame();
    EXPECT_TRUE(controller->SimpleMove(Vector3f(2, 0, 0)));
    // Landing ended the fall: nothing accumulates while grounded.
    EXPECT_EQ(controller->GetVerticalSpeed(), 0.0f);
    DestroyObjectImmediateChecked(floor, true);
    NextFrame();
    // With the floor gone this move finds no ground, but the speed from the last grounded move, 2
    // along x, carries on. The next call asks for 5 along z and must be ignored, which is why the
    // velocity stays (2, 0) in the plane.
    EXPECT_FALSE(controller->SimpleMove(Vector3f(2, 0, 0)));
    NextFrame();
    EXPECT_FALSE(controller->SimpleMove(Vector3f(0, 0, 5)));
    EXPECT_NEAR(controller->GetVelocity().x, 2.0f, 1e-3f);
    EXPECT_NEAR(controller->GetVelocity().z, 0.0f, 1e-3f);
    EXPECT_LT(controller->GetVerticalSpeed(), 0.0f);

    // Teleporting ends the fall too, and turning the transform leaves the capsule upright.
    controller->GetGameObject().GetTransform().SetPosition(Vector3f(5, 5, 5));
    EXPECT_EQ(controller->GetVerticalSpeed(), 0.0f);
    const NxExtendedVec3 moved = controller->GetController()->getPosition();
    EXPECT_NEAR(moved.x, 5, 1e-5);
    EXPECT_NEAR(moved.y, 5, 1e-5);
    // A capsule that followed this quarter turn would lie on its side and swap its extents. Both
    // the component's bounds and the kit shape must still be 2 high, with a half width of 0.3.
    controller->GetGameObject().GetTransform().SetRotation(AboutZ(90));
    const AABB bounds = controller->GetWorldBounds();
    EXPECT_NEAR(bounds.GetExtent().y, 1.0f, 1e-5f);
    EXPECT_NEAR(bounds.GetExtent().x, 0.3f, 1e-5f);
    NxBounds3 shapeBounds;
    controller->GetShape()->getWorldBounds(shapeBounds);
    EXPECT_NEAR(shapeBounds.max.y - shapeBounds.min.y, 2.0f, 1e-3f);
}

TEST_F(CharacterControllerTest, ARisingSpeedSurvivesTouchingGround)
{
    Floor();
    // A ceiling just above the capsule's top keeps it on the floor while gravity pulls up.
    Block(Vector3f(0, 2.16f + 0.5f, 0), Vector3f(4, 1, 4));
    CharacterController* controller = Walker();
    physics->SetGravity(Vector3f(0, 5, 0));
    NextFrame();
    EXPECT_TRUE(controller->SimpleMove(Vector3f(0, 0, 0)));
    EXPECT_TRUE(controller->GetCollisionFlags() & CharacterController::kCollidedAbove);
    EXPECT_GT(controller->GetVerticalSpeed(), 0.0f);
}

TEST_F(CharacterControllerTest, SizesSlopeAndTriggerSettings)
{
    GameObject* gameObject = Make("Scaled", Vector3f(0, 0, 0), "CharacterController");
    gameObject->GetTransform().SetLocalScale(Vector3f(2, 1, 1));
    CharacterController* controller = Get<CharacterController>(gameObject);
    // A new controller without bounds to fit takes radius 0.5.
    EXPECT_EQ(controller->GetRadius(), 0.5f);
    controller->SetRadius(0.3f);
    // The x scale of 2 turns radius 0.3 into 0.6. The scaled height is the straight part between
    // the two round ends: 2 - 2 * 0.6 = 0.8, and the kit capsule must get the same pair.
    EXPECT_FLOAT_EQ(controller->GetScaledRadius(), 0.6f);
    EXPECT_FLOAT_EQ(controller->GetScaledHeight(), 0.8f);
    auto* capsule = static_cast<NxCapsuleController*>(controller->GetController());
    EXPECT_FLOAT_EQ(capsule->getRadius(), 0.6f);
    EXPECT_FLOAT_EQ(capsule->getHeight(), 0.8f);
    EXPECT_FLOAT_EQ(ShapeOf(gameObject)->isCapsule()->getRadius(), 0.6f);

    // The kit takes the limit as a cosine. 100 degrees would give a negative one, so it is held at
    // 0, the cosine of 90; 60 degrees gives 0.5.
    controller->SetSlopeLimit(100);
    EXPECT_EQ(controller->GetKitSlopeLimit(), 0.0f);
    EXPECT_EQ(controller->GetController()->getSlopeLimit(), 0.0f);
    controller->SetSlopeLimit(60);
    EXPECT_NEAR(controller->GetController()->getSlopeLimit(), 0.5f, 1e-6f);

    // Called twice to show that each refused attempt logs its own error and that the refusal
    // leaves the shape's trigger flag clear.
    for (int i = 0; i < 2; ++i)
        controller->SetTrigger(true);
    EXPECT_EQ(CountLogEntries(LogType_Error, "A Character Controller cannot be a trigger."), 2);
    EXPECT_FALSE(controller->GetIsTrigger());
    EXPECT_FALSE(ShapeOf(gameObject)->getFlags() & NX_TRIGGER_ENABLE);
    EXPECT_EQ(controller->GetAttachedRigidbody(), nullptr);
}

TEST_F(CharacterControllerTest, LayersThatIgnoreEachOtherPassThrough)
{
    GameObject* wall = Block(Vector3f(1.5f, 0, 0), Vector3f(1, 10, 10));
    wall->SetLayer(9);
    CharacterController* controller = Walker();
    controller->GetGameObject().SetLayer(8);
    // First shows that layers 8 and 9 do collide: the move of 1 stops at 1 - 0.3 - 0.08 = 0.62.
    // Once they ignore each other, the move of 3 runs in full through the wall to 3.62 and reports
    // no contact.
    controller->Move(Vector3f(1, 0, 0));
    EXPECT_NEAR(controller->GetGameObject().GetTransform().GetPosition().x, 0.62f, 0.01f);
    physics->IgnoreLayerCollision(8, 9, true);
    EXPECT_EQ(controller->Move(Vector3f(3, 0, 0)), 0);
    EXPECT_NEAR(controller->GetGameObject().GetTransform().GetPosition().x, 3.62f, 0.01f);
}

TEST_F(CharacterControllerTest, VersionOneDataKeepsTheSlopeLimitWalkable)
{
    GameObject* gameObject = Make("Old", Vector3f(0, 0, 0), "CharacterController");
    CharacterController* controller = Get<CharacterController>(gameObject);
    for (float stored : {60.0f, 30.0f})
    {
        StoredControllerVersion1 old;
        old.slopeLimit = stored;
        TypeTree tree;
        // The old layout is described under the component's own type name, so the reader converts
        // it as stored controller data. A stored 60 comes back as 45, while 30 is below the cap
        // and stays.
        BuildValueTypeTree(old, tree, "CharacterController");
        ByteVector bytes(kMemTempAlloc);
        WriteValueInto(old, bytes);
        ReadObjectSafe(*controller, tree, bytes);
        EXPECT_EQ(controller->GetSlopeLimit(), std::min(stored, 45.0f));
    }
}

TEST_F(CharacterControllerTest, WithoutAControllerMovesChangeNothing)
{
    Floor();
    CharacterController* controller = Walker();
    controller->SetEnabled(false);
    EXPECT_EQ(controller->GetController(), nullptr);
    const Vector3f before = controller->GetGameObject().GetTransform().GetPosition();
    // Disabling has released the kit controller, so there is nothing to sweep: the move reports no
    // contact and the transform must stay exactly where it was.
    EXPECT_EQ(controller->Move(Vector3f(1, 0, 0)), 0);
    NextFrame();
    // The stored flags still say grounded; gravity still accumulates.
    EXPECT_TRUE(controller->SimpleMove(Vector3f(1, 0, 0)));
    EXPECT_LT(controller->GetVerticalSpeed(), 0.0f);
    EXPECT_EQ(controller->GetGameObject().GetTransform().GetPosition(), before);
    controller->SetEnabled(true);
    EXPECT_NE(controller->GetController(), nullptr);
}
