#include "Platform/PhysicsKit/NxMaterial.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
NxMaterialDesc Material(float staticFriction, float dynamicFriction, float bounce,
                        NxCombineMode bounceMode = NX_CM_AVERAGE)
{
    NxMaterialDesc desc;
    desc.staticFriction = staticFriction;
    desc.dynamicFriction = dynamicFriction;
    desc.restitution = bounce;
    desc.restitutionCombineMode = bounceMode;
    return desc;
}
} // namespace

class KitMaterialTest : public KitTest
{
protected:
    // Drops a ball of radius 0.5 from 2 m over the default floor and answers
    // how high its bottom climbs again after it first touches.
    float Rebound(NxMaterialIndex ballMaterial)
    {
        Floor();
        NxSphereShapeDesc sphere;
        sphere.radius = 0.5f;
        sphere.materialIndex = ballMaterial;
        NxActor* ball = Body(sphere, NxVec3(0, 2.5f, 0));
        EXPECT_NE(ball, nullptr);
        if (!ball)
            return 0;
        bool touched = false;
        float highest = 0;
        for (int i = 0; i < 200; ++i)
        {
            Step(1, 0.01f);
            const float bottom = ball->getGlobalPosition().y - 0.5f;
            if (!touched)
                touched = bottom < 0.02f;
            else
                highest = std::max(highest, bottom);
        }
        EXPECT_TRUE(touched);
        return highest;
    }

    // A static board tilted 30 degrees about z and a cube of half size 0.25
    // resting on it, both of one material; answers the cube.
    NxActor* CubeOnSlope(NxMaterialIndex material)
    {
        NxQuat tilt(0, 0, std::sin(kSlope / 2), std::cos(kSlope / 2));
        NxBoxShapeDesc board;
        board.dimensions = NxVec3(20, 0.5f, 5);
        board.materialIndex = material;
        NxActorDesc boardDesc;
        boardDesc.shapes.push_back(&board);
        boardDesc.globalPose.M.fromQuat(tilt);
        scene->createActor(boardDesc);

        NxBoxShapeDesc cube;
        cube.dimensions = NxVec3(0.25f, 0.25f, 0.25f);
        cube.materialIndex = material;
        NxActor* body = Body(cube, Normal() * 0.75f);
        if (body)
            body->setGlobalOrientationQuat(tilt);
        return body;
    }

    static NxVec3 Normal() { return NxVec3(-std::sin(kSlope), std::cos(kSlope), 0); }
    static NxVec3 DownSlope() { return NxVec3(-std::cos(kSlope), -std::sin(kSlope), 0); }
    static constexpr float kSlope = 3.14159265f / 6;
};

TEST_F(KitMaterialTest, ABallBouncesByTheLargerCombineOfTheTwoMaterials)
{
    // The floor keeps the scene default (no bounce, average): the ball's maximum wins.
    NxMaterial* bouncy = scene->createMaterial(Material(0.5f, 0.5f, 1.0f, NX_CM_MAX));
    ASSERT_NE(bouncy, nullptr);
    EXPECT_GT(Rebound(bouncy->getMaterialIndex()), 1.8f);
}

TEST_F(KitMaterialTest, ABallWithoutBounceStaysDown)
{
    NxMaterial* dead = scene->createMaterial(Material(0.5f, 0.5f, 0.0f, NX_CM_MAX));
    ASSERT_NE(dead, nullptr);
    EXPECT_LT(Rebound(dead->getMaterialIndex()), 0.05f);
}

TEST_F(KitMaterialTest, StaticFrictionHoldsACubeOnASlopeThatDynamicFrictionLetsSlide)
{
    // tan 30 = 0.577: static 0.6 holds. The cube first settles with dynamic
    // friction as high, then the material's dynamic friction drops to 0.2.
    NxMaterial* rough = scene->createMaterial(Material(0.6f, 0.6f, 0));
    ASSERT_NE(rough, nullptr);
    NxActor* cube = CubeOnSlope(rough->getMaterialIndex());
    ASSERT_NE(cube, nullptr);
    Step(50, 0.01f);
    rough->setDynamicFriction(0.2f);
    const NxVec3 start = cube->getGlobalPosition();
    Step(100, 0.01f);
    EXPECT_LT((cube->getGlobalPosition() - start).magnitude(), 0.01f);

    // Pushed, it slides with g (sin 30 - 0.2 cos 30) = 3.2 m/s2.
    cube->wakeUp();
    cube->setLinearVelocity(DownSlope() * 1.0f);
    Step(20, 0.01f);
    const float before = cube->getLinearVelocity().dot(DownSlope());
    Step(50, 0.01f);
    const float after = cube->getLinearVelocity().dot(DownSlope());
    const float expected = 9.81f * (std::sin(kSlope) - 0.2f * std::cos(kSlope));
    EXPECT_NEAR((after - before) / 0.5f, expected, expected * 0.1f);
}
