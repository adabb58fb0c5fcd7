// The legacy particle renderer's quads read back from the chunk a recording
// device drew, its frame table, and its visibility and bounds.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Particles/Legacy/EllipsoidParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Tests/Particles/TestSupport/NeighbourSwapSort.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/Rendering/Camera/CameraTargetDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct QuadVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv;
};
static_assert(sizeof(QuadVertex) == 36, "legacy quad vertices are 36 bytes");

// Keeps, with each drawn chunk, the view and world matrices the device held as it drew.
class DrawnChunks : public RecordingStreamBuffer
{
public:
    explicit DrawnChunks(GfxDevice& device) : m_Device(device) {}
    void DrawChunk(const ChannelAssignments& channels) override
    {
        RecordingStreamBuffer::DrawChunk(channels);
        views.emplace_back(m_Device.GetViewMatrix());
        worlds.emplace_back(m_Device.GetWorldMatrix());
    }
    std::vector<Matrix4x4f> views, worlds;

private:
    GfxDevice& m_Device;
};

bool Same(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::memcmp(a.GetPtr(), b.GetPtr(), 16 * sizeof(float)) == 0;
}

class ChunkDevice : public RecordingGfxDevice
{
public:
    StreamingVertexBuffer& GetDynamicVBO() override { return chunks; }
    DrawnChunks chunks{*this};
};

class LegacyParticleRendererTest : public ParticleSystemFixture
{
protected:
    void SetUp() override
    {
        ParticleSystemFixture::SetUp();
        SetGfxDevice(&device);
        GameObject* gameObject = NewGameObject("Legacy", false);
        AddComponent<Transform>(*gameObject);
        emitter = AddComponent<EllipsoidParticleEmitter>(*gameObject);
        renderer = AddComponent<ParticleRenderer>(*gameObject);
        gameObject->Activate();
        emitter->SetEmit(false);
        // A camera at the origin looking down -z (view = world).
        view.view = Matrix4x4f::identity;
        view.farPlaneWidth = 20.0f;
        view.farClip = 10.0f;
    }
    void TearDown() override
    {
        ParticleSystemFixture::TearDown();
        SetGfxDevice(nullptr);
    }
    // Particles at the positions, of size 1 and full life unless changed afterwards.
    void Set(const std::vector<Vector3f>& positions)
    {
        std::vector<LegacyScriptParticle> records(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
        {
            records[i] = {};
            records[i].position = positions[i];
            records[i].size = 1.0f;
            records[i].energy = 1.0f;
            records[i].startEnergy = 1.0f;
            records[i].color = ColorRGBAf(1, 0, 0, 1);
        }
        emitter->SetParticles(records.data(), static_cast<int>(records.size()));
    }
    // The quads of one draw, read back from the device's chunk; the camera's
    // own view matrix is on the device, as a camera leaves it.
    std::vector<QuadVertex> Draw()
    {
        Matrix4x4f cameraView;
        cameraView.SetTranslate(Vector3f(0, 0, -5));
        device.SetViewMatrix(cameraView.GetPtr());
        device.chunks.drawn.clear();
        device.chunks.views.clear();
        device.chunks.worlds.clear();
        renderer->RenderForView(*emitter, view, channels);
        EXPECT_EQ(device.chunks.drawn.size(), 1u);
        if (device.chunks.drawn.size() != 1)
            return {};
        // The corners are in view space: the chunk is drawn with view and world at the identity.
        EXPECT_TRUE(Same(device.chunks.views[0], Matrix4x4f::identity));
        EXPECT_TRUE(Same(device.chunks.worlds[0], Matrix4x4f::identity));
        EXPECT_TRUE(Same(Matrix4x4f(device.GetViewMatrix()), cameraView));
        const std::vector<float>& floats = device.chunks.drawn[0];
        std::vector<QuadVertex> quads(floats.size() * sizeof(float) / sizeof(QuadVertex));
        EXPECT_EQ(quads.size(), 4 * static_cast<size_t>(emitter->GetParticleCount()));
        std::memcpy(static_cast<void*>(quads.data()), floats.data(), quads.size() * sizeof(QuadVertex));
        return quads;
    }
    LegacyParticle& Particle(int i) { return emitter->GetParticleArray()[i]; }

    EllipsoidParticleEmitter* emitter = nullptr;
    ParticleRenderer* renderer = nullptr;
    ParticleRenderer::View view;
    ChunkDevice device;
    ChannelAssignments channels;
};
} // namespace

TEST_F(LegacyParticleRendererTest, DrawnSizesAreLimitedToAShareOfTheViewWidth)
{
    // The view is 8 wide at depth 4: a quarter of it is 2.
    Set({{0, 0, -4}});
    Particle(0).size = 10.0f;
    std::vector<QuadVertex> q = Draw();
    EXPECT_NEAR(q[1].position.x - q[0].position.x, 2.0f, 1e-5f);
    EXPECT_NEAR(q[0].position.y - q[3].position.y, 2.0f, 1e-5f);
    EXPECT_EQ(q[0].normal, Vector3f(0, 0, 1));
    EXPECT_EQ(q[0].color, ColorRGBA32(255, 0, 0, 255));

    view.orthographic = true;
    q = Draw();
    EXPECT_NEAR(q[1].position.x - q[0].position.x, 5.0f, 1e-5f);
}

TEST_F(LegacyParticleRendererTest, TexturesRunThroughTheFramesOverEachLife)
{
    Set({{0, 0, -4}, {0, 0, -4}, {0, 0, -4}});
    Particle(0).energy = 0.99f;
    Particle(1).energy = 0.1f;
    Particle(2).energy = 0.4f;
    renderer->SetUVAnimationXTile(2);
    renderer->SetUVAnimationYTile(2);
    ASSERT_EQ(renderer->GetUVFrames().size(), 4u);
    std::vector<QuadVertex> q = Draw();
    // Frame 0 (top left) just after birth, frame 3 (bottom right) in the last quarter.
    EXPECT_EQ(q[3].uv, Vector2f(0.0f, 0.5f));
    EXPECT_EQ(q[1].uv, Vector2f(0.5f, 1.0f));
    EXPECT_EQ(q[4 + 3].uv, Vector2f(0.5f, 0.0f));
    EXPECT_EQ(q[8 + 3].uv, Vector2f(0.0f, 0.0f));
    // Twice through: 0.6 of the life is frame 4, the first again.
    renderer->SetUVAnimationCycles(2.0f);
    q = Draw();
    EXPECT_EQ(q[8 + 3].uv, Vector2f(0.0f, 0.5f));

    // One tile: no table, the whole texture; a script's single rectangle takes the whole quad.
    renderer->SetUVAnimationXTile(1);
    renderer->SetUVAnimationYTile(1);
    EXPECT_TRUE(renderer->GetUVFrames().empty());
    q = Draw();
    EXPECT_EQ(q[0].uv, Vector2f(0, 1));
    EXPECT_EQ(q[2].uv, Vector2f(1, 0));
    const Rectf one = {0.25f, 0.5f, 0.25f, 0.125f};
    renderer->SetUVFrames(&one, 1);
    q = Draw();
    EXPECT_EQ(q[0].uv, Vector2f(0.25f, 0.625f));
    EXPECT_EQ(q[2].uv, Vector2f(0.5f, 0.5f));
}

TEST_F(LegacyParticleRendererTest, ScriptTileCountsAreRepairedAndBoundedAndRebuildTheFrames)
{
    renderer->SetUVAnimationXTile(0);
    EXPECT_EQ(renderer->GetUVAnimationXTile(), 1);
    renderer->SetUVAnimationCycles(-1.0f);
    EXPECT_EQ(renderer->GetUVAnimationCycles(), 0.0f);
    renderer->SetUVAnimationXTile(3);
    EXPECT_EQ(renderer->GetUVFrames().size(), 3u);
    // 100000 x 100000 tiles overflow an int: the table stops at its limit.
    renderer->SetUVAnimationXTile(100000);
    renderer->SetUVAnimationYTile(100000);
    EXPECT_EQ(renderer->GetUVFrames().size(), size_t(ParticleRenderer::kMaxUVFrames));
}

TEST_F(LegacyParticleRendererTest, ModesStretchSortTurnAndDrawNothing)
{
    // Mode 1: a particle at rest has no stretch, its quad no area.
    renderer->SetRenderMode(1);
    Set({{0, 0, -4}});
    std::vector<QuadVertex> q = Draw();
    EXPECT_EQ(q[0].position, q[1].position);
    EXPECT_EQ(q[2].position, q[3].position);

    // Mode 2 leaves the particles far to near.
    renderer->SetRenderMode(2);
    Set({{0, 0, -2}, {0, 0, -6}, {1, 0, -4}, {0, 0, -8}});
    Draw();
    for (int i = 0; i + 1 < emitter->GetParticleCount(); ++i)
        EXPECT_LE(Particle(i).position.z, Particle(i + 1).position.z) << i;

    // Mode 4: once a particle is turned, the later ones are drawn as turned squares too,
    // whose corners lie half a diagonal away.
    renderer->SetRenderMode(4);
    Set({{0, -2, -4}, {3, -2, -4}});
    Particle(0).rotation = 0.1f;
    q = Draw();
    const Vector3f centre(3, -2, -4);
    EXPECT_NEAR(Magnitude(q[4].position - centre), 0.5f, 1e-5f);
    Particle(0).rotation = 0.0f;
    q = Draw();
    EXPECT_NEAR(Magnitude(q[4].position - centre), 0.5f * std::sqrt(2.0f), 1e-5f);

    // A mode outside the table: every corner on the particle.
    renderer->SetRenderMode(7);
    q = Draw();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(q[k].position, Vector3f(0, -2, -4));
}

TEST(LegacyParticleSort, EndsInTheOrderOfNeighbourSwapsWithinItsBudget)
{
    struct Case
    {
        const char* name;
        int count;
        int distinctDepths;  // few distinct depths: many equal ones, whose order must hold
        int nanEvery;        // 0: no NaN depth
        bool nearlySorted;   // sorted, then a few at the end replaced: within the swap budget
    };
    const Case cases[] = {
        {"small, random: within the budget", 40, 1000, 0, false},
        {"nearly sorted", 2000, 100000, 0, true},
        {"a burst: random, past the budget", 5000, 100000, 0, false},
        {"equal depths, past the budget", 5000, 7, 0, false},
        {"NaN walls, past the budget", 5000, 50, 97, false},
        {"NaN first and last", 3000, 1000, 0, false},
    };
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Case& c : cases)
    {
        std::vector<float> depths(size_t(c.count));
        for (float& d : depths)
            d = float(next() % uint32_t(c.distinctDepths)) * 0.25f - 10.0f;
        if (c.nearlySorted)
        {
            std::sort(depths.begin(), depths.end());
            for (size_t i = depths.size() - 5; i < depths.size(); ++i)
                depths[i] = float(next() % uint32_t(c.distinctDepths)) * 0.25f - 10.0f;
        }
        if (c.nanEvery > 0)
            for (size_t i = 0; i < depths.size(); i += size_t(c.nanEvery))
                depths[i] = NAN;
        if (std::string(c.name) == "NaN first and last")
            depths.front() = depths.back() = NAN;
        std::vector<LegacyParticle> particles(depths.size());
        for (size_t i = 0; i < particles.size(); ++i)
            particles[i].startEnergy = float(i);  // who is who

        std::vector<LegacyParticle> expectedParticles = particles;
        std::vector<float> expectedDepths = depths;
        NeighbourSwapSort(expectedParticles.data(), expectedDepths.data(), c.count);
        SortLegacyParticlesFarFirst(particles.data(), depths.data(), c.count);
        for (size_t i = 0; i < particles.size(); ++i)
        {
            ASSERT_EQ(particles[i].startEnergy, expectedParticles[i].startEnergy) << c.name << " at " << i;
            ASSERT_EQ(std::isnan(depths[i]), std::isnan(expectedDepths[i])) << c.name << " at " << i;
            if (!std::isnan(depths[i]))
            {
                ASSERT_EQ(depths[i], expectedDepths[i]) << c.name << " at " << i;
            }
        }
    }
}

TEST_F(LegacyParticleRendererTest, TheRendererIsVisibleWhileParticlesExistAndBoundsHoldThem)
{
    EXPECT_FALSE(renderer->GetVisible());
    Set({{1, 2, 3}, {-1, 0, 0}});
    emitter->UpdateParticleSystem(0.02f);
    EXPECT_TRUE(renderer->IsInUpdateList());
    Renderer::ProcessUpdateList();
    EXPECT_TRUE(renderer->GetVisible());
    renderer->UpdateTransformInfo();
    const float grow = emitter->GetFrameInfo().maxParticleSize * 0.70710677f;
    const AABB& box = renderer->GetTransformInfo().worldAABB;
    EXPECT_NEAR(box.GetCenter().x + box.GetExtent().x, 1.0f + grow, 1e-5f);
    EXPECT_NEAR(box.GetCenter().y - box.GetExtent().y, 0.0f - grow, 1e-5f);

    emitter->ClearParticles();
    emitter->UpdateParticleSystem(0.02f);
    Renderer::ProcessUpdateList();
    EXPECT_FALSE(renderer->GetVisible());
}
