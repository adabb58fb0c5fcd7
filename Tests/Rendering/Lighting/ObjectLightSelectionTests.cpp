// Per-object light selection: which lights reach an object, and the split
// into main, pixel, vertex and SH lights with the fades between them.

#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Tests/Rendering/Lighting/LightingFixture.h"

namespace
{
// Checks how the lights of a culled list are shared out for one box-shaped object: a main
// directional light, pixel lights, vertex lights, and the remainder summed into SH coefficients on
// top of the ambient. Most tests place lights around the object and call Select, which culls from
// the fixture's camera, gathers candidates and runs the forward selection into a byte buffer. The
// resulting set is read out of that buffer by offset, so its values must be checked before the
// next Select clears it. Two tests call the lower steps directly, one with a hand-built light list
// and one to check the reach of each light.
LightSelectionObject BoxAt(const Vector3f& center, float halfSize)
{
    LightSelectionObject object;
    object.worldBounds = AABB(center, Vector3f(halfSize, halfSize, halfSize));
    // The matrix only translates, so this box about the origin and the world box about the centre
    // describe the same volume.
    object.localBounds = AABB(Vector3f::zero, Vector3f(halfSize, halfSize, halfSize));
    object.worldMatrix.SetIdentity();
    object.worldMatrix.SetPosition(center);
    return object;
}

// Straight ahead of the fixture's camera and between its clip planes at 0.3 and 100, so lights
// placed here come through the cull.
const Vector3f kObjectCenter(0.0f, 0.0f, 10.0f);
} // namespace

class SelectionTest : public LightingTest
{
protected:
    // White point lights at the object's centre: their importances are their intensities.
    std::vector<Light*> PointLights(std::initializer_list<float> intensities)
    {
        std::vector<Light*> made;
        for (float intensity : intensities)
        {
            Light* light = MakeLight(kLightPoint, kObjectCenter);
            light->SetIntensity(intensity);
            made.push_back(light);
        }
        return made;
    }

    // Culls afresh on each call, so changes made to a light since the last call take effect. The
    // reference returned points into the shared buffer and must not be used after another Select.
    const ObjectLightSet& Select(int pixelLightLimit, bool lightmapped = false, bool vertexLit = false)
    {
        list = Cull(Camera());
        candidates.clear();
        FindCandidateLightsForObject(list, object, object.layerMask, false, false, candidates);
        buffer.clear();
        // The result is an offset, not a pointer, because the buffer can move in memory as it
        // grows.
        const size_t at = FindForwardLightsForObject(buffer, candidates.data(), int(candidates.size()), list, object,
                                                     lightmapped, false, vertexLit, pixelLightLimit, false,
                                                     ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
        return GetObjectLightSet(buffer, at);
    }

    LightSelectionObject object = BoxAt(kObjectCenter, 1.0f);
    VisibleLightList list;
    dynamic_array<int> candidates{kMemTempAlloc};
    dynamic_array<uint8_t> buffer{kMemTempAlloc};
};

TEST_F(SelectionTest, AnImportantLightIsAPixelLightEvenWithoutPixelLights)
{
    std::vector<Light*> lights = PointLights({1.0f, 2.0f});
    lights[0]->SetRenderMode(kLightRenderModeImportant);
    lights[1]->SetRenderMode(kLightRenderModeNotImportant);
    // With a limit of 0 only the render mode can make a pixel light, and the important light gets
    // there although it is the dimmer of the two.
    const ObjectLightSet& set = Select(0);
    ASSERT_EQ(set.pixelLightCount, 1);
    EXPECT_EQ(set.GetLights()[0]->light, lights[0]);
    ASSERT_EQ(set.vertexLightCount, 1);
    EXPECT_EQ(set.GetVertexLights()[0]->light, lights[1]);
    // Just the ambient of 0.2 is in the constant term, so neither light was also added to the SH.
    EXPECT_FLOAT_EQ(set.sh[0], 0.2f * 3.5449078f);
    EXPECT_EQ(set.mainLight, nullptr);
}

TEST_F(SelectionTest, TheLastPixelLightFadesIntoTheFirstVertexLight)
{
    std::vector<Light*> lights = PointLights({3.0f, 5.0f, 4.0f});
    const ObjectLightSet& set = Select(2);
    ASSERT_EQ(set.pixelLightCount, 2);
    EXPECT_EQ(set.GetLights()[0]->light, lights[1]);
    EXPECT_EQ(set.GetLights()[1]->light, lights[2]);
    // Importances sort to 5, 4, 3 and the limit keeps 5 and 4. The fade is how far the last pixel
    // light stands above the first one left out, relative to the whole span: 1 / 2.001, or about
    // 0.5.
    EXPECT_FLOAT_EQ(set.firstVertexFade, (4.0f - 3.0f) / (5.0f - 3.0f + 0.001f));
    ASSERT_EQ(set.vertexLightCount, 2);
    // The light of intensity 4 is in both lists: its vertex share makes up for what the fade takes
    // from its pixel share.
    EXPECT_EQ(set.GetVertexLights()[0]->light, lights[2]);
    EXPECT_EQ(set.GetVertexLights()[1]->light, lights[0]);
    // Two vertex lights do not fill the four places, so the last one needs no fade towards the SH.
    EXPECT_EQ(set.lastVertexFade, 1.0f);
}

TEST_F(SelectionTest, PastFourVertexLightsTheRestGoIntoTheSH)
{
    PointLights({5.0f, 4.0f, 3.0f, 2.0f, 1.0f});
    const ObjectLightSet& set = Select(0);
    EXPECT_EQ(set.pixelLightCount, 0);
    EXPECT_EQ(set.vertexLightCount, 4);
    // The fifth light at the centre adds a constant term above the ambient.
    EXPECT_GT(set.sh[0], 0.2f * 3.5449078f);

    // A lightmapped object takes no vertex lights, and the lights refused that way are not moved
    // into the SH either: just the ambient is left.
    const ObjectLightSet& lightmapped = Select(0, true);
    EXPECT_EQ(lightmapped.vertexLightCount, 0);
    EXPECT_FLOAT_EQ(lightmapped.sh[0], 0.2f * 3.5449078f);
}

TEST_F(SelectionTest, TheMainDirectionalLightIsTakenOnceAndOthersGoIntoTheSH)
{
    Light* sun = MakeLight(kLightDirectional, Vector3f::zero, "sun");
    Light* moon = MakeLight(kLightDirectional, Vector3f::zero, "moon");
    // Half intensity makes the moon the less important of the two, which leaves the place of main
    // light to the sun.
    moon->SetIntensity(0.5f);
    const ObjectLightSet& set = Select(4);
    ASSERT_NE(set.mainLight, nullptr);
    EXPECT_EQ(set.mainLight->light, sun);
    // The moon is a pixel light when there is room ...
    ASSERT_EQ(set.pixelLightCount, 1);
    EXPECT_EQ(set.GetLights()[0]->light, moon);
    // ... and folded into the SH when not: light coming from above (+y in the basis is -coefficient 1).
    moon->GetGameObject().GetTransform().SetRotation(Quaternionf(0.70710678f, 0.0f, 0.0f, 0.70710678f));
    const ObjectLightSet& none = Select(0);
    EXPECT_EQ(none.pixelLightCount, 0);
    EXPECT_EQ(none.vertexLightCount, 0);
    // Index 1 * 3 is the red channel of coefficient 1, the y term. It would stay zero for a light
    // along z, so the moon had to be turned to show up here.
    EXPECT_NE(none.sh[1 * 3], 0.0f);
}

TEST_F(SelectionTest, VertexLitModeTakesTheMostImportantLightsTheDeviceCanLightOffScreenIncluded)
{
    GetGraphicsCaps().maxLights = 4;
    std::vector<Light*> lights;
    for (int i = 0; i < 10; ++i)
    {
        Light* light = MakeLight(kLightPoint, kObjectCenter);
        // Intensities run from 0.5 for the first light to 5.0 for the last, so a higher index
        // means a more important light.
        light->SetIntensity(0.5f + 0.5f * float(i));
        lights.push_back(light);
    }
    // Lights at the object's centre would all be culled as on screen, so the list is filled by
    // hand. The on-screen records come first and the two counts below must agree with the flags.
    VisibleLightList hand;
    for (int i = 0; i < 10; ++i)
    {
        VisibleLight record;
        record.light = lights[i];
        record.type = kLightPoint;
        record.offScreen = i >= 8;  // the two brightest are off screen
        hand.lights.push_back(record);
    }
    hand.counts[kOnScreenPointLights] = 8;
    hand.counts[kOffScreenPointLights] = 2;
    const int all[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The pixel light limit of 2 has no effect in vertex-lit mode; the device's maximum of 4
    // decides instead.
    const size_t at = FindForwardLightsForObject(buffer, all, 10, hand, object, false, false, true, 2, false,
                                                 ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    const ObjectLightSet& set = GetObjectLightSet(buffer, at);
    EXPECT_EQ(set.pixelLightCount, 0);
    ASSERT_EQ(set.vertexLightCount, 4);
    // Brightest first: lights 9, 8, 7 and 6, with intensities 5.0, 4.5, 4.0 and 3.5.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(set.GetVertexLights()[i]->light, lights[9 - i]) << i;
    // The white ambient passed in is not written to the SH in this mode.
    EXPECT_EQ(set.sh[0], 0.0f);

    dynamic_array<const VisibleLight*> vertex(kMemTempAlloc);
    EXPECT_EQ(FindVertexLightsForObject(vertex, all, 10, hand, object), 4);
    EXPECT_EQ(vertex[0]->light, lights[9]);

    // The vertex-lit loop's blocks, back to back: a count, then the references.
    dynamic_array<uint8_t> blocks(kMemTempAlloc);
    const size_t first = AppendVertexLightsBlock(blocks, all, 10, hand, object);
    // A block without lights still takes up a header with a count of 0, so each object has an
    // offset of its own to read.
    const size_t none = AppendVertexLightsBlock(blocks, nullptr, 0, hand, object);
    const size_t last = AppendVertexLightsBlock(blocks, all + 9, 1, hand, object);
    EXPECT_EQ(GetVertexLightsBlock(blocks, first).lightCount, 4);
    EXPECT_EQ(GetVertexLightsBlock(blocks, first).Lights()[3]->light, lights[6]);
    EXPECT_EQ(GetVertexLightsBlock(blocks, none).lightCount, 0);
    ASSERT_EQ(GetVertexLightsBlock(blocks, last).lightCount, 1);
    EXPECT_EQ(GetVertexLightsBlock(blocks, last).Lights()[0]->light, lights[9]);
    // The last block ends exactly after its header and single reference, with no padding behind
    // it.
    EXPECT_EQ(blocks.size(), last + sizeof(VertexLightsBlock) + sizeof(VisibleLight*));

    // Outside vertex-lit mode the off-screen lights are cut off.
    buffer.clear();
    const ObjectLightSet& forward = GetObjectLightSet(
        buffer, FindForwardLightsForObject(buffer, all, 10, hand, object, false, false, false, 8, false,
                                           ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f)));
    EXPECT_EQ(forward.pixelLightCount, 8);
    // Lights 8 and 9 are gone although they are brighter, so light 7 at 4.0 now leads.
    EXPECT_EQ(forward.GetLights()[0]->light, lights[7]);
}

TEST_F(SelectionTest, CandidatesMustReachTheObjectNotOnlyItsBox)
{
    // The object's nearest corner is 1.5 away on each axis, a distance of about 2.6. A range of
    // 2.2 falls short of it, while the 3.0 set later reaches it.
    Light* point = MakeLight(kLightPoint, kObjectCenter + Vector3f(2.5f, 2.5f, -2.5f));
    point->SetRange(2.2f);  // its box overlaps the object's; its sphere misses the nearest corner
    Light* spot = MakeLight(kLightSpot, Vector3f(0.0f, 0.0f, 3.0f));
    spot->SetRange(20.0f);
    list = Cull(Camera());
    // Both lights must survive the camera cull, or a missing candidate below would prove nothing
    // about the test per object.
    ASSERT_EQ(list.lights.size(), 2u);

    dynamic_array<int> found(kMemTempAlloc);
    FindCandidateLightsForObject(list, object, 1u, false, false, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(list.lights[found[0]].light, spot);

    point->SetRange(3.0f);
    list = Cull(Camera());
    found.clear();
    FindCandidateLightsForObject(list, object, 1u, false, false, found);
    EXPECT_EQ(found.size(), 2u);

    // Beside the cone, though inside its box.
    const LightSelectionObject beside = BoxAt(Vector3f(4.0f, 0.0f, 5.0f), 0.2f);
    found.clear();
    FindCandidateLightsForObject(list, beside, 1u, false, false, found);
    // The box is two units ahead of the spot and four to its side, well within the range of 20, so
    // only the cone's angle can rule it out. The point light may be found or not.
    for (int index : found)
        EXPECT_NE(list.lights[index].light, spot);

    // Another layer, or baked lighting from an auto light, takes nothing.
    found.clear();
    spot->SetCullingMask(1u << 3);
    point->SetActuallyLightmapped(true);
    list = Cull(Camera());
    // Each light drops out for its own reason: the spot's mask shares no bit with layer mask 1,
    // and the point light is baked.
    FindCandidateLightsForObject(list, object, 1u, true, false, found);
    EXPECT_TRUE(found.empty());
}

TEST_F(SelectionTest, AFadingDirectionalPixelLightFadesThroughTheSHAndLeavesTheVertexLightsAlone)
{
    Light* sun = MakeLight(kLightDirectional, Vector3f::zero, "sun");
    sun->SetIntensity(3.0f);
    Light* second = MakeLight(kLightDirectional, Vector3f::zero, "second");
    second->SetIntensity(2.0f);
    MakeLight(kLightDirectional, Vector3f::zero, "third");
    Light* lamp = PointLights({0.5f})[0];
    // The sun becomes the main light and the second light takes the only pixel place, which leaves
    // the third directional light for the SH.
    const ObjectLightSet& set = Select(1);
    EXPECT_EQ(set.mainLight->light, sun);
    ASSERT_EQ(set.pixelLightCount, 1);
    EXPECT_EQ(set.GetLights()[0]->light, second);
    // A directional light fading out is not repeated as the first vertex light, unlike a point
    // light, so the lamp stands alone here.
    ASSERT_EQ(set.vertexLightCount, 1);
    EXPECT_EQ(set.GetVertexLights()[0]->light, lamp);
    // The lamp keeps its full colour; the second light's fade went into the SH.
    EXPECT_EQ(set.firstVertexFade, 1.0f);
    EXPECT_NE(set.sh[2 * 3], 0.0f);
}
