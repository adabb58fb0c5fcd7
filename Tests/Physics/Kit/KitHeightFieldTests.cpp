#include "Platform/PhysicsKit/NxHeightField.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <cmath>

namespace
{
// 17 x 17 samples, one metre apart: a slope rising 0.05 per row, with a hole
// of four cells around row 4, column 4 when asked; material 5 elsewhere.
constexpr int kSamples = 17;
constexpr float kHeightScale = 600.0f / 32766;

int16_t SampleHeight(int row)
{
    return static_cast<int16_t>(std::lround(row * 0.05f / kHeightScale));
}

std::vector<NxHeightFieldSample> Samples(bool hole)
{
    std::vector<NxHeightFieldSample> samples(kSamples * kSamples);
    for (int row = 0; row < kSamples; ++row)
        for (int column = 0; column < kSamples; ++column)
        {
            NxHeightFieldSample& sample = samples[row * kSamples + column];
            sample.height = SampleHeight(row);
            const bool inHole = hole && row >= 3 && row <= 4 && column >= 3 && column <= 4;
            sample.materialIndex0 = sample.materialIndex1 = inHole ? 1 : 5;
            sample.tessFlag = 1;
            sample.unused = 0;
        }
    return samples;
}
} // namespace

class KitHeightFieldTest : public KitTest
{
protected:
    NxHeightField* Field(bool hole)
    {
        samples = Samples(hole);
        NxHeightFieldDesc desc;
        desc.nbRows = kSamples;
        desc.nbColumns = kSamples;
        desc.samples = samples.data();
        desc.sampleStride = sizeof(NxHeightFieldSample);
        return sdk->createHeightField(desc);
    }

    // A static field shape at the origin (row scale along x, column scale along z).
    NxShape* Terrain(NxHeightField* field)
    {
        NxHeightFieldShapeDesc shape;
        shape.heightField = field;
        shape.heightScale = kHeightScale;
        shape.rowScale = 1;
        shape.columnScale = 1;
        shape.materialIndexHighBits = 128;
        shape.holeMaterial = 1;
        NxActorDesc desc;
        desc.shapes.push_back(&shape);
        NxActor* actor = scene->createActor(desc);
        return actor ? actor->getShapes()[0] : nullptr;
    }

    std::vector<NxHeightFieldSample> samples;
};

TEST_F(KitHeightFieldTest, ASphereRestsOnTheSampledHeightAndFallsThroughAHole)
{
    sdk->setParameter(NX_SKIN_WIDTH, 0.01f);
    NxHeightField* field = Field(true);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(Terrain(field), nullptr);
    // The samples are copied: the caller's may go.
    samples.clear();
    NxSphereShapeDesc sphere;
    sphere.radius = 0.25f;
    // Both on flat ground across a row of cells (x = 10.5, where the slope is even), one over the hole.
    NxActor* resting = Body(sphere, NxVec3(10.5f, 2, 12.5f));
    NxActor* falling = Body(sphere, NxVec3(4, 2, 4));
    ASSERT_TRUE(resting && falling);
    Step(200);
    // It rolls down the slope; its centre stays a radius (less the skin) off the sampled surface.
    const float x = resting->getGlobalPosition().x;
    const int row = static_cast<int>(x);
    ASSERT_GE(row, 0);
    const float rise = (SampleHeight(row + 1) - SampleHeight(row)) * kHeightScale;
    const float ground = SampleHeight(row) * kHeightScale + (x - row) * rise;
    EXPECT_NEAR(resting->getGlobalPosition().y, ground + 0.25f / std::cos(std::atan(rise)) - 0.01f, 0.01f);
    EXPECT_LT(falling->getGlobalPosition().y, -5.0f);
}

TEST_F(KitHeightFieldTest, ARayNamesTheCellAndItsMaterial)
{
    NxShape* terrain = Terrain(Field(true));
    ASSERT_NE(terrain, nullptr);
    NxHeightFieldShape* shape = static_cast<NxHeightFieldShape*>(terrain);
    EXPECT_FLOAT_EQ(shape->getHeightScale(), kHeightScale);
    EXPECT_EQ(shape->getMaterialIndexHighBits(), 128);

    NxRaycastHit hit;
    NxRay ray(NxVec3(6.25f, 10, 9.75f), NxVec3(0, -1, 0));
    ASSERT_TRUE(terrain->raycast(ray, 100, 0xffffffff, hit, false));
    // Between the sampled heights of rows 6 and 7.
    const float rise = (SampleHeight(7) - SampleHeight(6)) * kHeightScale;
    const float at = SampleHeight(6) * kHeightScale + 0.25f * rise;
    EXPECT_NEAR(hit.worldImpact.y, at, 1e-4f);
    EXPECT_NEAR(hit.worldNormal.y, 1 / std::sqrt(1 + rise * rise), 1e-4f);
    EXPECT_EQ(hit.faceID / 2, 6u * (kSamples - 1) + 9u);
    EXPECT_EQ(hit.materialIndex, 128 + 5);
    // Through the hole the ray finds nothing.
    EXPECT_FALSE(terrain->raycast(NxRay(NxVec3(3.5f, 10, 3.5f), NxVec3(0, -1, 0)), 100, 0xffffffff, hit, false));

    // Moving the actor moves the field.
    terrain->getActor().setGlobalPosition(NxVec3(100, 1, 0));
    ASSERT_TRUE(terrain->raycast(NxRay(NxVec3(106.25f, 10, 9.75f), NxVec3(0, -1, 0)), 100, 0xffffffff, hit, false));
    EXPECT_NEAR(hit.worldImpact.y, 1 + at, 1e-4f);
}

TEST_F(KitHeightFieldTest, BadDescriptionsAreRefused)
{
    std::vector<NxHeightFieldSample> few = Samples(false);
    NxHeightFieldDesc desc;
    desc.nbRows = 1;
    desc.nbColumns = kSamples;
    desc.samples = few.data();
    desc.sampleStride = 4;
    EXPECT_EQ(sdk->createHeightField(desc), nullptr);
    desc.nbRows = kSamples;
    desc.sampleStride = 2;
    EXPECT_EQ(sdk->createHeightField(desc), nullptr);
    desc.sampleStride = 4;
    NxHeightField* field = sdk->createHeightField(desc);
    ASSERT_NE(field, nullptr);

    NxHeightFieldShapeDesc shape;
    shape.heightField = field;
    shape.heightScale = 0;
    EXPECT_FALSE(shape.isValid());
    shape.heightScale = 1;
    EXPECT_TRUE(shape.isValid());

    // A field released while a shape uses it keeps its samples for that shape.
    NxShape* terrain = Terrain(field);
    ASSERT_NE(terrain, nullptr);
    sdk->releaseHeightField(*field);
    EXPECT_EQ(sdk->getNbHeightFields(), 0u);
    NxRaycastHit hit;
    EXPECT_TRUE(terrain->raycast(NxRay(NxVec3(2.5f, 10, 2.5f), NxVec3(0, -1, 0)), 100, 0xffffffff, hit, false));
}
