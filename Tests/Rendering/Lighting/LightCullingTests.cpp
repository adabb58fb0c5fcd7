// Light culling for a camera built from a matrix: the main light, the frustum
// classification of spheres, screen rectangles and what is never listed.

#include "Tests/Rendering/Lighting/LightingFixture.h"

namespace
{
// A point left of the camera's left plane by distance, at depth 10.
Vector3f OutsideLeftPlane(const ShadowCullData& data, float distance)
{
    // The plane's normal points into the view, so subtracting the normal times the distance lands
    // exactly on the plane, and going on along the same direction leads outside. The distance is
    // therefore measured along the normal, not along x.
    const Plane& left = data.cameraPlanes[0];
    const Vector3f inside(0.0f, 0.0f, 10.0f);
    const Vector3f onPlane = inside - left.normal * left.GetDistanceToPoint(inside);
    return onPlane - left.normal * distance;
}
} // namespace

TEST_F(LightingTest, TheFirstOfTwoEquallyBrightDirectionalLightsIsTheMainLight)
{
    Light* first = MakeLight(kLightDirectional, Vector3f::zero, "first");
    Light* second = MakeLight(kLightDirectional, Vector3f::zero, "second");
    // Directional lights form the first group and the main light is its first entry, so index 0
    // shows which light was chosen. A tie keeps the earlier light.
    VisibleLightList list = Cull(Camera());
    ASSERT_EQ(list.counts[kDirectionalLights], 2);
    EXPECT_TRUE(list.hasMainLight);
    EXPECT_EQ(list.lights[0].light, first);
    EXPECT_EQ(list.lights[1].light, second);

    // A brighter later light wins; one with shadows counts sixteen times.
    second->SetIntensity(1.5f);
    list = Cull(Camera());
    EXPECT_EQ(list.lights[0].light, second);
    // The first light keeps its lower intensity; only the shadow factor of 16 lifts it above 1.5
    // again.
    first->SetShadowType(kShadowSoft);
    list = Cull(Camera());
    EXPECT_EQ(list.lights[0].light, first);
    const VisibleLight& main = list.lights[0];
    // A directional light has no position to cull by, so it gets the full screen, full fade and
    // unbounded extents.
    EXPECT_EQ(main.screenRect.width, 1.0f);
    EXPECT_EQ(main.fade, 1.0f);
    EXPECT_EQ(main.bounds.GetExtent().x, kInfinity);
}

TEST_F(LightingTest, DirectionalLightsThatMayNotBeMainAreListedWithoutAMainLight)
{
    MakeLight(kLightDirectional)->SetRenderMode(kLightRenderModeNotImportant);
    MakeLight(kLightDirectional)->SetRenderMode(kLightRenderModeNotImportant);
    const VisibleLightList list = Cull(Camera());
    EXPECT_EQ(list.counts[kDirectionalLights], 2);
    EXPECT_FALSE(list.hasMainLight);
    // The list is not empty, so the main light must depend on hasMainLight and not simply be the
    // first entry.
    EXPECT_EQ(list.GetMainLight(), nullptr);
}

TEST_F(LightingTest, APointLightOutsideAPlaneFadesOutOverOneMoreRadius)
{
    const ShadowCullData camera = Camera();
    struct Case
    {
        float outside;  // in radii
        int onScreen;
        int offScreen;
        float fade;
    };
    // The radius is 2. At 0.5 radii the centre is 1 unit outside and the sphere still crosses the
    // plane. At 1.5 it is 3 units outside, a gap of 1, so the fade is 1 - 1/2 = 0.5. At exactly 2
    // radii the fade reaches 0 and the light is dropped.
    const Case cases[] = {{0.5f, 1, 0, 1.0f}, {1.5f, 0, 1, 0.5f}, {2.0f, 0, 0, 0.0f}, {2.5f, 0, 0, 0.0f}};
    for (const Case& c : cases)
    {
        Light* light = MakeLight(kLightPoint, OutsideLeftPlane(camera, 2.0f * c.outside));
        light->SetRange(2.0f);
        const VisibleLightList list = Cull(camera);
        EXPECT_EQ(list.counts[kOnScreenPointLights], c.onScreen) << c.outside;
        EXPECT_EQ(list.counts[kOffScreenPointLights], c.offScreen) << c.outside;
        // The dropped cases leave the list empty, so there is no record to index.
        if (c.onScreen + c.offScreen == 1)
        {
            const VisibleLight& record = list.lights[0];
            EXPECT_NEAR(record.fade, c.fade, 1e-4f) << c.outside;
            EXPECT_EQ(record.offScreen, c.offScreen);
            EXPECT_EQ(record.bounds.GetExtent().x, 2.0f);
            if (c.onScreen)
            {
                EXPECT_GT(record.screenRect.width, 0.0f);
                EXPECT_EQ(record.screenRect.x, 0.0f);  // it touches the left edge
            }
            else
                EXPECT_EQ(record.screenRect.width, 0.0f);
        }
        // Removed within the loop so that the next case finds only its own light at index 0.
        DestroyGameObjectHierarchy(light->GetGameObject());
    }
}

TEST_F(LightingTest, ASpotLightBehindTheCameraIsOffScreenWithFullFade)
{
    Light* spot = MakeLight(kLightSpot, Vector3f(0.0f, 0.0f, -2.0f));
    // A half turn about y, with the components in x, y, z, w order.
    spot->GetGameObject().GetTransform().SetRotation(Quaternionf(0.0f, 1.0f, 0.0f, 0.0f));  // facing -z
    spot->SetRange(10.0f);
    ShadowCullData camera = Camera();
    EXPECT_EQ(CalculateLightScreenRect(*spot, camera).width, 0.0f);
    const VisibleLightList list = Cull(camera);
    ASSERT_EQ(list.counts[kOffScreenSpotLights], 1);
    EXPECT_EQ(list.counts[kOnScreenSpotLights], 0);
    // The light's range of 10 still reaches past the camera from 2 units behind it, so distance
    // causes no fade. It is off screen only because its cone points away.
    EXPECT_EQ(list.lights[0].fade, 1.0f);
    EXPECT_EQ(list.lights[0].onScreen, 0);
    EXPECT_TRUE(list.lights[0].reachesNearPlane);

    // Turned towards the view it is on screen, and its box holds its cone.
    spot->GetGameObject().GetTransform().SetRotation(Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
    const VisibleLightList facing = Cull(camera);
    ASSERT_EQ(facing.counts[kOnScreenSpotLights], 1);
    // The light stands at z = -2 with range 10, so the cone ends at -2 + 10 = 8.
    EXPECT_NEAR(facing.lights[0].bounds.GetMax().z, 8.0f, 1e-4f);
}

TEST_F(LightingTest, DimLightsAndLightsOfOtherLayersAreNeverListed)
{
    // Each light fails for a reason of its own: too dim, on a layer the camera's mask leaves out,
    // or of the area type.
    MakeLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f))->SetIntensity(0.009f);
    MakeLight(kLightDirectional)->SetCullingMask(1u << 4);
    MakeLight(kLightSpot, Vector3f(0.0f, 0.0f, 10.0f))->SetType(kLightArea);
    ShadowCullData camera = Camera();
    camera.cullingMask = ~(1u << 4);
    EXPECT_TRUE(Cull(camera).lights.empty());
}

TEST_F(LightingTest, AnAutoLightmappedLightBeyondTheShadowDistanceIsListedButNotOnScreen)
{
    Light* light = MakeLight(kLightPoint, Vector3f(0.0f, 0.0f, 40.0f));
    light->SetActuallyLightmapped(true);
    light->SetLightmappingMode(kLightmappingAuto);
    // The light at depth 40 lies beyond a shadow distance of 20 and within one of 60. It keeps its
    // place in the on-screen group, which the frustum decides, while its onScreen flag and
    // rectangle are cleared.
    VisibleLightList list = Cull(Camera(20.0f));
    ASSERT_EQ(list.counts[kOnScreenPointLights], 1);
    EXPECT_EQ(list.lights[0].onScreen, 0);
    EXPECT_EQ(list.lights[0].withinShadowRange, 0);
    EXPECT_EQ(list.lights[0].screenRect.width, 0.0f);
    EXPECT_EQ(list.lights[0].lightmappingForRender, kLightmappingAuto);

    list = Cull(Camera(60.0f));
    EXPECT_EQ(list.lights[0].onScreen, 1);
    EXPECT_EQ(list.lights[0].withinShadowRange, 1);

    // Baked-only lights that were baked are not culled at all.
    light->SetLightmappingMode(kLightmappingBakedOnly);
    EXPECT_TRUE(Cull(Camera()).lights.empty());
}

TEST_F(LightingTest, GroupsComeInTheirOrderWithSpotsBeforePoints)
{
    // Created in the reverse of the expected order, so the list must be sorted by group and not by
    // creation.
    Light* point = MakeLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f), "point");
    Light* spot = MakeLight(kLightSpot, Vector3f(0.0f, 0.0f, 10.0f), "spot");
    Light* sun = MakeLight(kLightDirectional, Vector3f::zero, "sun");
    const VisibleLightList list = Cull(Camera());
    ASSERT_EQ(list.lights.size(), 3u);
    EXPECT_EQ(list.lights[0].light, sun);
    EXPECT_EQ(list.lights[1].light, spot);
    EXPECT_EQ(list.lights[2].light, point);
    EXPECT_EQ(list.counts[kOnScreenSpotLights], 1);
    EXPECT_EQ(list.counts[kOnScreenPointLights], 1);
}
