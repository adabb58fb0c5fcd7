// The module passes on a store of their own: force, velocity and its limit,
// rotation, wind (with zones a test installs), and the render data of colour,
// size and the texture sheet.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/ObjectModel/Serialization/TransferCopy.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Settings/Services/WindZoneService.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A store of count particles at rest at the origin, halfway through a life of 2 s.
void MakeParticles(ParticleStore& store, size_t count, float age = 0.5f)
{
    store.Resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        store.position[i] = Vector3f(0, 0, 0);
        store.velocity[i] = Vector3f(0, 0, 0);
        store.extraVelocity[i] = Vector3f(0, 0, 0);
        store.rotation[i] = 0.0f;
        store.size[i] = 1.0f;
        store.color[i] = ColorRGBA32(255, 255, 255, 255);
        store.randomSeed[i] = 1000u + 7919u * static_cast<uint32_t>(i);
        store.initialLifetime[i] = 2.0f;
        store.lifetime[i] = 2.0f * (1.0f - age);
    }
}

class ZonesForTest : public WindZoneService
{
public:
    void GetActiveWindZones(dynamic_array<WindZoneState>& out) override
    {
        out.clear();
        for (const WindZoneState& zone : zones)
            out.push_back(zone);
    }
    std::vector<WindZoneState> zones;
};
} // namespace

TEST(ParticleModulePasses, ForceAddsItsCurveTimesTheStep)
{
    ParticleSystemMainSettings settings;
    ParticleSystemRunState state;
    ParticleStore store;
    MakeParticles(store, 3);
    ForceModule force;
    SetConstant(force.x, 0.0f);
    SetConstant(force.y, -10.0f);
    SetConstant(force.z, 0.0f);
    force.Update(settings, state, store, 0, 3, 0.02f);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(store.velocity[i].y, -0.2f, 1e-6f);

    // A curve from 0 to 10, halfway through life: 5 x dt.
    MakeParticles(store, 1);
    SetCurve(force.y, 0.0f, 10.0f);
    force.Update(settings, state, store, 0, 1, 0.02f);
    EXPECT_NEAR(store.velocity[0].y, 0.1f, 1e-5f);

    // Drawn anew every frame between the curves 0 and 1.
    for (MinMaxCurve* axis : {&force.x, &force.y, &force.z})
    {
        axis->SetState(MinMaxCurveState::RandomBetweenTwoCurves);
        axis->GetMinCurve() = Line(0, 0);
        axis->GetMaxCurve() = Line(1, 1);
        axis->SetScalar(1.0f);
        axis->RebuildPolynomials();
    }
    force.randomizePerFrame = true;
    std::vector<float> pushes;
    for (int frame = 0; frame < 4; ++frame)
    {
        MakeParticles(store, 1);
        force.Update(settings, state, store, 0, 1, 1.0f);
        EXPECT_GE(store.velocity[0].x, 0.0f);
        EXPECT_LE(store.velocity[0].x, 1.0f);
        pushes.push_back(store.velocity[0].x);
    }
    EXPECT_NE(pushes[0], pushes[1]);
    EXPECT_NE(pushes[1], pushes[2]);
}

TEST(ParticleModulePasses, VelocityUsesOneEvaluationForAllAxes)
{
    ParticleSystemMainSettings settings;
    ParticleSystemRunState state;
    ParticleStore store;
    MakeParticles(store, 4);
    // x random between the constants 2 and 5 beside a curve y: with every
    // axis optimized (as read from a file), x takes its maximum.
    VelocityModule edited;
    edited.x.SetState(MinMaxCurveState::RandomBetweenTwoConstants);
    edited.x.GetMinCurve() = Line(2, 2);
    edited.x.GetMaxCurve() = Line(5, 5);
    SetCurve(edited.y, 0.0f, 4.0f);
    SetConstant(edited.z, 0.0f);
    edited.z.SetState(MinMaxCurveState::Curve);
    edited.z.GetMaxCurve() = Line(0, 0);
    VelocityModule velocity;
    CopyThroughStream(edited, velocity);
    ASSERT_TRUE(velocity.x.IsOptimized() && velocity.y.IsOptimized() && velocity.z.IsOptimized());
    velocity.Update(settings, state, store, 0, 4);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(store.extraVelocity[i].x, 5.0f, 1e-5f);
        EXPECT_NEAR(store.extraVelocity[i].y, 2.0f, 1e-5f);
        EXPECT_EQ(store.velocity[i], Vector3f(0, 0, 0));
    }

    // A world-space velocity in a local simulation turned 90 degrees about y.
    MakeParticles(store, 1);
    VelocityModule world;
    SetConstant(world.x, 1.0f);
    SetConstant(world.y, 0.0f);
    SetConstant(world.z, 0.0f);
    world.inWorldSpace = true;
    state.worldToLocal.SetTRInverse(Vector3f(0, 0, 0), Quaternionf(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)));
    world.Update(settings, state, store, 0, 1);
    EXPECT_NEAR(Magnitude(store.extraVelocity[0] - Vector3f(0, 0, 1)), 0.0f, 1e-5f);
}

TEST(ParticleModulePasses, VelocityLimitDampsTheExcess)
{
    ParticleSystemMainSettings settings;
    ParticleSystemRunState state;
    ParticleStore store;
    ClampVelocityModule limit;
    SetConstant(limit.magnitude, 2.0f);

    MakeParticles(store, 2);
    store.velocity[0] = Vector3f(0, 5, 0);
    store.velocity[1] = Vector3f(0, 0, 1.5f);
    limit.Update(settings, state, store, 0, 2);
    EXPECT_NEAR(store.velocity[0].y, 2.0f, 1e-6f);
    EXPECT_EQ(store.velocity[1], Vector3f(0, 0, 1.5f));

    // Half the excess at a time: 6, 4, 3, 2.5.
    limit.dampen = 0.5f;
    MakeParticles(store, 1);
    store.velocity[0] = Vector3f(6, 0, 0);
    for (float expected : {4.0f, 3.0f, 2.5f})
    {
        limit.Update(settings, state, store, 0, 1);
        EXPECT_NEAR(store.velocity[0].x, expected, 1e-5f);
    }

    // The extra velocity counts towards the speed but is left alone.
    limit.dampen = 1.0f;
    MakeParticles(store, 1);
    store.velocity[0] = Vector3f(4, 0, 0);
    store.extraVelocity[0] = Vector3f(1, 0, 0);
    limit.Update(settings, state, store, 0, 1);
    EXPECT_NEAR(Magnitude(store.velocity[0] - Vector3f(1, 0, 0)), 0.0f, 1e-6f);
    EXPECT_EQ(store.extraVelocity[0], Vector3f(1, 0, 0));

    // Separate world axes on a local system turned 90 degrees about y: the
    // world x limit holds the particles' world x motion (their local z).
    limit.separateAxis = true;
    limit.inWorldSpace = true;
    SetConstant(limit.x, 1.0f);
    SetConstant(limit.y, 100.0f);
    SetConstant(limit.z, 100.0f);
    const Quaternionf turn = Quaternionf(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
    state.localToWorld.SetTR(Vector3f(0, 0, 0), turn);
    state.worldToLocal.SetTRInverse(Vector3f(0, 0, 0), turn);
    MakeParticles(store, 1);
    store.velocity[0] = state.worldToLocal.MultiplyVector3(Vector3f(5, 0, 3));
    limit.Update(settings, state, store, 0, 1);
    const Vector3f inWorld = state.localToWorld.MultiplyVector3(store.velocity[0]);
    EXPECT_NEAR(inWorld.x, 1.0f, 1e-5f);
    EXPECT_NEAR(inWorld.z, 3.0f, 1e-5f);
}

TEST(ParticleModulePasses, WindZonesPushThroughTheSnapshot)
{
    ZonesForTest zones;
    WindZoneService::Install(&zones);
    ParticleSystemMainSettings settings;
    settings.moveWithTransform = false;
    ParticleSystemRunState state;
    state.boundsMin = Vector3f(-1, -1, -1);
    state.boundsMax = Vector3f(1, 1, 1);
    ExternalForcesModule wind;
    ParticleStore store;
    auto push = [&] {
        wind.GatherWindZones(settings, state);
        MakeParticles(store, 1);
        wind.Update(settings, state, store, 0, 1, 0.5f);
        return store.velocity[0];
    };

    EXPECT_EQ(push(), Vector3f(0, 0, 0));
    WindZoneState directional;
    directional.direction = Vector3f(0, 0, 1);
    directional.windPulseMagnitude = 3.0f;
    directional.windPulseFrequency = 2.0f;
    zones.zones = {directional};
    EXPECT_EQ(push(), Vector3f(0, 0, 0));
    zones.zones[0].windMain = 2.0f;
    zones.zones[0].windPulseMagnitude = 0.0f;
    EXPECT_NEAR(push().z, 1.0f, 1e-6f);
    wind.multiplier = -1.0f;
    EXPECT_NEAR(push().z, -1.0f, 1e-6f);
    wind.multiplier = 1.0f;

    // Spheres: skipped at radius 0 and beyond the bounds; pulling inside.
    WindZoneState sphere;
    sphere.mode = 1;
    sphere.windMain = 4.0f;
    sphere.position = Vector3f(0, 0, 0);
    zones.zones = {sphere};
    EXPECT_EQ(push(), Vector3f(0, 0, 0));
    zones.zones[0].position = Vector3f(10, 0, 0);
    zones.zones[0].radius = 5.0f;
    EXPECT_EQ(push(), Vector3f(0, 0, 0));
    zones.zones[0].radius = 20.0f;
    // v = (10, 0, 0), k = 0.5: 4 x 0.75 x 0.5 towards the zone.
    EXPECT_NEAR(push().x, 1.5f, 1e-5f);
    WindZoneService::Install(nullptr);
}

TEST(ParticleModulePasses, RenderDataTintsScalesAndAnimates)
{
    ParticleStore store;
    MakeParticles(store, 3);
    std::vector<ColorRGBA32> colors(3);
    std::vector<float> sizes(3);

    // Colour by speed: at range.x the colour at 0, above range.y the colour at 1.
    ColorBySpeedModule bySpeed;
    bySpeed.range = Vector2f(2.0f, 4.0f);
    const Gradient::ColorKey keys[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    bySpeed.gradient.maxGradient.SetColorKeys(keys, 2);
    bySpeed.gradient.SetState(MinMaxGradientState::Gradient);
    store.velocity[0] = Vector3f(2, 0, 0);
    store.velocity[1] = Vector3f(0, 9, 0);
    for (ColorRGBA32& c : colors)
        c = ColorRGBA32(255, 255, 255, 255);
    bySpeed.Update(store, colors.data(), 0, 2);
    EXPECT_EQ(colors[0].GetUInt32(), ColorRGBA32(255, 0, 0, 255).GetUInt32());
    EXPECT_EQ(colors[1].GetUInt32(), ColorRGBA32(0, 0, 255, 255).GetUInt32());

    // Random between black and white: one grey per particle, the same every frame.
    ColorModule overLife;
    overLife.gradient.SetState(MinMaxGradientState::RandomBetweenTwoColors);
    overLife.gradient.minColor = ColorRGBA32(0, 0, 0, 255);
    overLife.gradient.maxColor = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 first = {};
    for (int frame = 0; frame < 3; ++frame)
    {
        colors[2] = ColorRGBA32(255, 255, 255, 255);
        store.lifetime[2] = 1.5f - 0.5f * frame;
        overLife.Update(store, colors.data(), 2, 3);
        EXPECT_EQ(colors[2].r, colors[2].g);
        if (frame == 0)
            first = colors[2];
        EXPECT_EQ(colors[2].GetUInt32(), first.GetUInt32());
    }

    // A size curve below 0 draws size 0; the stored size stays.
    SizeModule size;
    SetCurve(size.curve, -1.0f, -1.0f);
    sizes = {1.0f, 1.0f, 1.0f};
    size.Update(store, sizes.data(), 0, 3);
    EXPECT_EQ(sizes[0], 0.0f);
    EXPECT_EQ(store.size[0], 1.0f);

    // A 2 x 2 sheet with a frame curve from 0 to 1: frame 0 at birth, 3 in the last quarter.
    UVModule sheet;
    sheet.tilesX = sheet.tilesY = 2;
    SetCurve(sheet.frameOverTime, 0.0f, 1.0f);
    std::vector<float> frames(2);
    store.lifetime[0] = 2.0f;
    store.lifetime[1] = 0.2f;
    sheet.Update(store, frames.data(), 0, 2);
    EXPECT_EQ(static_cast<int>(frames[0] * 4), 0);
    EXPECT_EQ(static_cast<int>(frames[1] * 4), 3);
}

class ParticleRenderDataTest : public ParticleSystemFixture
{
};

TEST_F(ParticleRenderDataTest, FillRenderDataRunsTheModulesInOrder)
{
    ParticleSystem* system = NewSystem();
    ParticleStore& store = system->GetParticleStore();
    MakeParticles(store, 2);
    store.color[0] = ColorRGBA32(255, 0, 0, 255);
    store.color[1] = ColorRGBA32(255, 0, 0, 255);
    std::vector<ColorRGBA32> colors(4);
    std::vector<float> sizes(4);
    dynamic_array<float> frames;

    // Red to a device of the other colour order: lowest byte 0, third byte 255.
    FillRenderData(*system, store, colors.data(), sizes.data(), frames, 4, 0, 2, true);
    EXPECT_EQ(colors[0].GetUInt32() & 0xFFu, 0u);
    EXPECT_EQ((colors[0].GetUInt32() >> 16) & 0xFFu, 255u);
    EXPECT_TRUE(frames.empty());

    // The sheet's frames appear when its module is on, zeros before first; and go back to 0 when it is off.
    system->GetUVModule().SetEnabled(true);
    system->GetUVModule().tilesX = 2;
    SetCurve(system->GetUVModule().frameOverTime, 0.5f, 0.5f);
    FillRenderData(*system, store, colors.data(), sizes.data(), frames, 4, 1, 2, false);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], 0.0f);
    EXPECT_NEAR(frames[1], 0.5f, 1e-6f);
    EXPECT_EQ(colors[1].GetUInt32(), ColorRGBA32(255, 0, 0, 255).GetUInt32());
    system->GetUVModule().SetEnabled(false);
    FillRenderData(*system, store, colors.data(), sizes.data(), frames, 4, 0, 2, false);
    EXPECT_EQ(frames[1], 0.0f);
}
