// The kit's scene queries on their own.

#include "Tests/Physics/Kit/KitTestSupport.h"

namespace
{
class KitQueryTest : public KitTest
{
protected:
    NxActor* StaticBox(const NxVec3& position)
    {
        NxBoxShapeDesc box;
        box.dimensions = NxVec3(0.5f, 0.5f, 0.5f);
        NxActorDesc desc;
        desc.shapes.push_back(&box);
        desc.globalPose.t = position;
        return scene->createActor(desc);
    }
};

TEST_F(KitQueryTest, ActorsMadeAfterOthersWentAreFound)
{
    const NxRay ray(NxVec3(0, 0, 0), NxVec3(1, 0, 0));
    // Making and releasing a box at the same place several times shows that the queries follow the
    // scene's changes: a released box must not be hit, and its successor must be.
    for (int round = 0; round < 3; ++round)
    {
        NxActor* box = StaticBox(NxVec3(5, 0, 0));
        ASSERT_NE(box, nullptr);
        NxRaycastHit hit;
        EXPECT_EQ(scene->raycastClosestShape(ray, NX_ALL_SHAPES, hit), box->getShapes()[0]) << round;
        // The box's top is at y = 0.5 and the sphere reaches down to 0.4, so they overlap by 0.1.
        EXPECT_TRUE(scene->checkOverlapSphere(NxSphere(NxVec3(5, 0.9f, 0), 0.5f))) << round;
        scene->releaseActor(*box);
        EXPECT_FALSE(scene->raycastAnyShape(ray, NX_ALL_SHAPES)) << round;
    }
}
}  // namespace
