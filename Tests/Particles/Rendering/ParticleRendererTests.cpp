// The particle renderer's quads, read back from the chunks a recording device
// drew: size limit, billboard corners, stretched tails, sorting and
// chunking; and its stored fields.

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Tests/Rendering/Camera/CameraTargetDevice.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
class ChunkDevice : public RecordingGfxDevice
{
public:
    StreamingVertexBuffer& GetDynamicVBO() override { return recorder; }
    RecordingStreamBuffer recorder;
};

// A drawn chunk's floats as particle vertices.
std::vector<ParticleVertex> Vertices(const std::vector<float>& floats)
{
    std::vector<ParticleVertex> vertices(floats.size() * sizeof(float) / sizeof(ParticleVertex));
    std::memcpy(static_cast<void*>(vertices.data()), floats.data(), vertices.size() * sizeof(ParticleVertex));
    return vertices;
}

class ParticleRendererTest : public ParticleSystemFixture
{
protected:
    void SetUp() override
    {
        ParticleSystemFixture::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        ParticleSystemFixture::TearDown();
        SetGfxDevice(nullptr);
    }

    // A system in world space with the given particles, and its renderer.
    ParticleSystemRenderer* NewRendered(const std::vector<ScriptParticle>& particles)
    {
        system = NewSystem();
        system->GetSettings().moveWithTransform = false;
        system->SetParticles(particles.data(), particles.size());
        return AddComponent<ParticleSystemRenderer>(system->GetGameObject());
    }

    static ScriptParticle At(const Vector3f& position, float size = 1.0f)
    {
        ScriptParticle p{};
        p.position = position;
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = size;
        p.color = ColorRGBA32(255, 255, 255, 255);
        p.lifetime = p.initialLifetime = 5.0f;
        return p;
    }

    std::vector<ParticleVertex> Draw(ParticleSystemRenderer& renderer, const ParticleRenderView& view)
    {
        device.recorder.drawn.clear();
        RenderParticleSystem(*system, renderer, channels, view);
        std::vector<ParticleVertex> all;
        for (const std::vector<float>& chunk : device.recorder.drawn)
        {
            const std::vector<ParticleVertex> vertices = Vertices(chunk);
            all.insert(all.end(), vertices.begin(), vertices.end());
        }
        return all;
    }

    ChunkDevice device;
    ChannelAssignments channels;
    ParticleSystem* system = nullptr;
};

float Width(const std::vector<ParticleVertex>& v, size_t particle)
{
    float lo = v[particle * 4].position.x, hi = lo;
    for (size_t k = 0; k < 4; ++k)
    {
        lo = std::min(lo, v[particle * 4 + k].position.x);
        hi = std::max(hi, v[particle * 4 + k].position.x);
    }
    return hi - lo;
}
} // namespace

TEST_F(ParticleRendererTest, BillboardsAreLimitedAndTurned)
{
    ParticleSystemRenderer* renderer = NewRendered({At(Vector3f(0, 0, -5), 20.0f), At(Vector3f(1, 0, -5), 2.0f)});
    // An orthographic view 10 wide: at most half of it.
    ParticleRenderView ortho;
    ortho.orthographic = true;
    ortho.farPlaneWidth = 10.0f;
    std::vector<ParticleVertex> v = Draw(*renderer, ortho);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(Width(v, 0), 5.0f, 1e-5f);
    EXPECT_NEAR(Width(v, 1), 2.0f, 1e-5f);

    // Rotation 0: corners at c + h (-1, 1), (1, 1), (1, -1), (-1, -1); texture corners 0-1.
    const float h = 1.0f;
    const Vector3f c(1, 0, -5);
    const Vector3f corners[4] = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    const float u[4] = {0, 1, 1, 0}, w[4] = {1, 1, 0, 0};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(Magnitude(v[4 + k].position - (c + corners[k])), 0.0f, 1e-5f) << k;
        EXPECT_EQ(v[4 + k].uv.x, u[k]);
        EXPECT_EQ(v[4 + k].uv.y, w[k]);
    }
    // Rotation 0.5: vertex 0 at c + h (sin - cos, sin + cos).
    ScriptParticle turned = At(c, 2.0f);
    turned.rotation = 0.5f;
    system->SetParticles(&turned, 1);
    v = Draw(*renderer, ortho);
    const float s = std::sin(0.5f), g = std::cos(0.5f);
    EXPECT_NEAR(Magnitude(v[0].position - (c + Vector3f(s - g, s + g, 0))), 0.0f, 1e-5f);
    EXPECT_NEAR(Magnitude(v[1].position - (c + Vector3f(s + g, g - s, 0))), 0.0f, 1e-5f);

    // A mode outside the table draws nothing.
    renderer->SetRenderMode(9);
    EXPECT_TRUE(Draw(*renderer, ortho).empty());
}

TEST_F(ParticleRendererTest, StretchedSortedAndChunked)
{
    // Below the speed threshold a stretched particle is a quad of zero area
    // whose sides lie +-h along the view's x axis.
    ParticleSystemRenderer* renderer = NewRendered({At(Vector3f(0, 0, -5), 2.0f)});
    renderer->SetRenderMode(kParticleRenderStretched);
    ParticleRenderView view;
    view.farPlaneWidth = 100.0f;
    view.farClip = 100.0f;
    std::vector<ParticleVertex> v = Draw(*renderer, view);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(Magnitude(v[0].position - Vector3f(1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[1].position - Vector3f(1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[2].position - Vector3f(-1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[3].position - Vector3f(-1, 0, -5)), 0.0f, 1e-6f);

    // By distance: the farthest first.
    renderer->SetRenderMode(kParticleRenderBillboard);
    renderer->SetSortMode(kParticleSortByDistance);
    system->SetParticles(std::vector<ScriptParticle>{At(Vector3f(0, 0, -2)), At(Vector3f(0, 0, -9)),
                                                     At(Vector3f(0, 0, -4))}
                             .data(),
                         3);
    v = Draw(*renderer, view);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].position.z, -9.0f);
    EXPECT_FLOAT_EQ(v[4].position.z, -4.0f);
    EXPECT_FLOAT_EQ(v[8].position.z, -2.0f);
    // A particle far beyond the int range of the keys still sorts (saturated).
    system->SetParticles(std::vector<ScriptParticle>{At(Vector3f(0, 0, -1)), At(Vector3f(0, 0, -1e9f))}.data(), 2);
    v = Draw(*renderer, view);
    EXPECT_FLOAT_EQ(v[0].position.z, -1e9f);

    // 5334 particles take two chunks.
    renderer->SetSortMode(kParticleSortNone);
    std::vector<ScriptParticle> many(5334, At(Vector3f(0, 0, -5)));
    system->SetParticles(many.data(), many.size());
    Draw(*renderer, view);
    ASSERT_EQ(device.recorder.drawn.size(), 2u);
    EXPECT_EQ(Vertices(device.recorder.drawn[0]).size(), 5333u * 4u);
    EXPECT_EQ(Vertices(device.recorder.drawn[1]).size(), 4u);
}

TEST_F(ParticleRendererTest, StoredFieldsAndTheirRepairs)
{
    ParticleSystemRenderer* renderer = NewRendered({});
    EXPECT_EQ(renderer->GetRendererType(), kRendererParticleSystem);
    renderer->SetMaxParticleSize(-3.0f);
    renderer->SetLengthScale(7.0f);
    renderer->SetSortMode(2);
    const ByteVector bytes = WriteObject(*renderer);
    ParticleSystemRenderer* copy = AddComponent<ParticleSystemRenderer>(*NewGameObject("Copy"));
    ReadObject(*copy, bytes);
    EXPECT_EQ(copy->GetMaxParticleSize(), 0.0f);
    EXPECT_EQ(copy->GetLengthScale(), 7.0f);
    EXPECT_EQ(copy->GetSortMode(), 2);
}
