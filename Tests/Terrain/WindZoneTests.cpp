/*
 * Checks how wind zones turn a box and a time into four numbers: direction times strength in x, y
 * and z, and turbulence in w. A single zone is asked through EvaluateWind, the sum over the active
 * zones through EvaluateWindZones, which works from the shared zone list. The particle service is
 * checked against the same zones, whose order and membership change as they are enabled and
 * disabled. Expected radial values are computed again in the test, and the noise function is
 * tested apart, without a scene.
 */
#include "Runtime/Terrain/WindZone.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/PerlinNoise.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Modules/WindZoneList.h"
#include "Runtime/Scene/Settings/Services/WindZoneService.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cmath>

class WindZoneTest : public TerrainTest
{
protected:
    // A pulse magnitude of 0 holds the pulse factor at 1 whatever the time, so tests that pass no
    // time still get fixed values.
    WindZone& Zone(const Vector3f& position, int mode, float pulseMagnitude = 0.0f)
    {
        GameObject* gameObject = Make("Wind", position, "WindZone");
        WindZone& zone = *gameObject->QueryComponent<WindZone>();
        zone.SetMode(mode);
        zone.SetWindPulseMagnitude(pulseMagnitude);
        return zone;
    }
    static AABB Box(const Vector3f& center, float half = 1.0f)
    {
        return AABB(center, Vector3f(half, half, half));
    }
};

namespace
{
void ExpectWind(const Vector4f& wind, float x, float y, float z, float w)
{
    EXPECT_NEAR(wind.x, x, 1e-5f);
    EXPECT_NEAR(wind.y, y, 1e-5f);
    EXPECT_NEAR(wind.z, z, 1e-5f);
    EXPECT_NEAR(wind.w, w, 1e-5f);
}
} // namespace

TEST_F(WindZoneTest, AUniformZoneBlowsAlongItsForwardAxisEverywhere)
{
    // With no zone in the list the sum is zero in all four parts, so the values below come from
    // this test's zone alone.
    ExpectWind(EvaluateWindZones(Box(Vector3f(0, 0, 0))), 0, 0, 0, 0);
    WindZone& zone = Zone(Vector3f(5, 5, 5), WindZone::kUniform);
    // A quarter turn about y: +z becomes +x.
    const float half = std::sqrt(0.5f);
    zone.GetGameObject().GetTransform().SetRotation(Quaternionf(0, half, 0, half));
    for (const Vector3f& at : {Vector3f(0, 0, 0), Vector3f(-300, 20, 77), Vector3f(1e4f, -5, 3)})
        ExpectWind(EvaluateWindZones(Box(at, 3)), 1, 0, 0, 1);
}

TEST_F(WindZoneTest, ARadialZoneFadesToNothingAtItsRadius)
{
    WindZone& zone = Zone(Vector3f(0, 0, 0), WindZone::kRadial, 0.5f);
    zone.SetWindMain(2.0f);
    zone.SetWindTurbulence(3.0f);
    // The nearest point of the box 20 (or more) away.
    ExpectWind(zone.EvaluateWind(Box(Vector3f(21, 0, 0)), 4.0f), 0, 0, 0, 0);
    ExpectWind(zone.EvaluateWind(Box(Vector3f(0, 0, 40)), 4.0f), 0, 0, 0, 0);

    // Holding the zone: the full pulsed strength, outward to the sample point.
    const AABB box(Vector3f(0.5f, 0, 0), Vector3f(1, 2, 1));
    const float time = 4.0f;
    const float phase = 0.01f * (time * 3.1415927f) + 0.5f * 0.1f;
    // At time 4 the phase is about 0.176 and the three cosines add up to about 2.98, so the pulse
    // is about 1.497. It scales both strength and turbulence, which makes w about 4.49.
    const float pulse = 1.0f + 0.5f * 0.333f * (std::cos(phase * 0.375f) + std::cos(phase) + std::cos(phase * 0.05f));
    // The box is 4 high, so a quarter is 1. The sample lies about 1.118 from the zone, giving a
    // direction of about (0.447, 0.894, 0).
    const Vector3f sample(0.5f, 1.0f, 0);  // a quarter of the box's height above its centre
    const Vector3f direction = sample / Magnitude(sample);
    ExpectWind(zone.EvaluateWind(box, time), 2 * pulse * direction.x, 2 * pulse * direction.y, 0, 3 * pulse);

    // Every mode but 0 is radial; at its own position a zone only stirs.
    for (int mode : {2, -1})
    {
        zone.SetMode(mode);
        ExpectWind(zone.EvaluateWind(Box(Vector3f(21, 0, 0)), 4.0f), 0, 0, 0, 0);
    }
    zone.SetWindPulseMagnitude(0.0f);
    // A box of no height puts the sample exactly on the zone, where no outward direction exists:
    // the strength of 2 adds nothing and the turbulence of 3 remains.
    ExpectWind(zone.EvaluateWind(AABB(Vector3f(0, 0, 0), Vector3f(1, 0, 1)), 0.0f), 0, 0, 0, 3);
}

TEST_F(WindZoneTest, ZonesAddAndADisabledOneLeavesTheListUntilItComesBackFirst)
{
    WindZone& first = Zone(Vector3f(0, 0, 0), WindZone::kUniform);
    WindZone& second = Zone(Vector3f(0, 0, 0), WindZone::kUniform);
    second.SetWindMain(2.0f);
    // Strengths 1 and 2 add to 3 along +z, and the two turbulences of 1 add to 2.
    ExpectWind(EvaluateWindZones(Box(Vector3f(3, 0, 3))), 0, 0, 3, 2);
    EXPECT_EQ(&*GetWindZoneList().begin(), &second);

    first.SetEnabled(false);
    ExpectWind(EvaluateWindZones(Box(Vector3f(3, 0, 3))), 0, 0, 2, 1);
    first.SetEnabled(true);
    // Enabling puts a zone at the front, so the order tells which was enabled last, not which was
    // made first.
    EXPECT_EQ(&*GetWindZoneList().begin(), &first);

    // Particle systems see the same zones through the service.
    dynamic_array<WindZoneState> states;
    WindZoneService::Get().GetActiveWindZones(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].windMain, 1.0f);
    EXPECT_EQ(states[1].windMain, 2.0f);
    EXPECT_EQ(states[1].direction, Vector3f(0, 0, 1));
    // Deactivating the object drops its zone as disabling does. The same array is passed again and
    // ends with one state, so the call replaces old contents.
    first.GetGameObject().Deactivate(kNormalDeactivate);
    WindZoneService::Get().GetActiveWindZones(states);
    EXPECT_EQ(states.size(), 1u);
}

TEST(PerlinNoise2D, IsMirroredThroughTheOriginAndZeroAtIntegers)
{
    for (float x : {0.3f, 1.7f, 12.25f, 200.9f})
        for (float y : {0.6f, 3.1f, 77.5f})
            EXPECT_EQ(PerlinNoise2D(x, y), PerlinNoise2D(-x, -y)) << x << ", " << y;
    // Negative integers are included, since rounding toward zero instead of down would first show
    // there.
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y)
            EXPECT_EQ(PerlinNoise2D(float(x), float(y)), 0.0f);
}
