/*
 * Drops single bodies and checks them against worked values: a resting height less the skin width,
 * and a speed that grows evenly with each step.
 */
#include "Tests/Physics/Kit/KitTestSupport.h"

TEST_F(KitTest, ACubeComesToRestOnTheFloorAsDeepAsTheSkinWidth)
{
    sdk->setParameter(NX_SKIN_WIDTH, 0.01f);
    Floor();
    NxBoxShapeDesc cube;
    cube.dimensions = NxVec3(0.5f, 0.5f, 0.5f);
    NxActor* body = Body(cube, NxVec3(0, 3, 0));
    ASSERT_NE(body, nullptr);
    Step(300);
    // The half extent 0.5 less the skin 0.01 gives 0.49.
    EXPECT_NEAR(body->getGlobalPosition().y, 0.49f, 0.002f);
    EXPECT_TRUE(body->isSleeping());
}

TEST_F(KitTest, FreeFallGainsGravityTimesTimeEachStep)
{
    NxSphereShapeDesc sphere;
    sphere.radius = 0.5f;
    NxActor* body = Body(sphere, NxVec3(0, 100, 0));
    ASSERT_NE(body, nullptr);
    for (int n = 1; n <= 10; ++n)
    {
        Step();
        EXPECT_NEAR(body->getLinearVelocity().y, -9.81f * 0.02f * n, 1e-4f);
    }
}
