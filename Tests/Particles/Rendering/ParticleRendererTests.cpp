// The particle renderer's quads and meshes, read back from the chunks a
// recording device drew: size limit, billboard corners, stretched tails,
// sorting and chunking, mesh particles, children drawn by their parent's
// renderer, renderers drawn together; and its stored fields.

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Rendering/Camera/CameraTargetDevice.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Stands in for the graphics device: its dynamic vertex buffer keeps what was drawn instead of
// sending it on. The batching counts add up over a test and are not reset between draws.
class ChunkDevice : public RecordingGfxDevice
{
public:
    StreamingVertexBuffer& GetDynamicVBO() override { return recorder; }
    void AddBatchingStats(int triangles, int vertices, int calls) override
    {
        batchedTriangles += triangles;
        batchedVertices += vertices;
        batchedCalls += calls;
    }
    RecordingStreamBuffer recorder;
    int batchedTriangles = 0, batchedVertices = 0, batchedCalls = 0;
};

// A drawn chunk's floats as particle vertices.
std::vector<ParticleVertex> Vertices(const std::vector<float>& floats)
{
    // The size is in bytes divided by the vertex size, so a chunk has to hold whole vertices. The
    // data is copied, so the result outlives a clearing of the recorder.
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
        // The global device points at a member of this fixture, so TearDown has to unset it before
        // the fixture goes away.
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The base goes first so that whatever it releases still finds a device.
        ParticleSystemFixture::TearDown();
        SetGfxDevice(nullptr);
    }

    // A system in world space with the given particles, and its renderer.
    ParticleSystemRenderer* NewRendered(const std::vector<ScriptParticle>& particles)
    {
        // Each call replaces system, and Draw works on the latest one. Earlier systems live on and
        // are reached through their renderers.
        system = NewSystem();
        system->GetSettings().moveWithTransform = false;
        system->SetParticles(particles.data(), particles.size());
        return AddComponent<ParticleSystemRenderer>(system->GetGameObject());
    }

    // A system under parent's game object, in local space at the given place.
    ParticleSystem* NewChild(ParticleSystem& parent, const Vector3f& at, const std::vector<ScriptParticle>& particles)
    {
        // Leaves system alone, so after adding children Draw still draws the parent.
        ParticleSystem* child = NewSystem();
        Transform* transform = child->GetGameObject().GetTransformPtr();
        transform->SetParent(parent.GetGameObject().GetTransformPtr());
        transform->SetPosition(at);
        child->SetParticles(particles.data(), particles.size());
        return child;
    }

    static ScriptParticle At(const Vector3f& position, float size = 1.0f)
    {
        ScriptParticle p{};
        p.position = position;
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = size;
        p.color = ColorRGBA32(255, 255, 255, 255);
        // Equal values make a particle that has just been born, with its whole life of 5 s ahead.
        p.lifetime = p.initialLifetime = 5.0f;
        return p;
    }

    // Draws system and joins its chunks in drawing order, so quad i begins at vertex 4 i however
    // the particles were split. The chunks of the last draw stay in the recorder for tests that
    // count them.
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

// Mesh-particle vertices without normals: position, colour, texture coordinate.
struct MeshParticleVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};
// The layout must match the bytes the renderer writes: 12 for the position, 4 for the colour and 8
// for the texture coordinate.
static_assert(sizeof(MeshParticleVertex) == 24, "mesh particle vertices without normals are 24 bytes");

std::vector<MeshParticleVertex> MeshVertices(const std::vector<float>& floats)
{
    std::vector<MeshParticleVertex> vertices(floats.size() * sizeof(float) / sizeof(MeshParticleVertex));
    std::memcpy(static_cast<void*>(vertices.data()), floats.data(), vertices.size() * sizeof(MeshParticleVertex));
    return vertices;
}

// The extent along x equals the particle's size only for a quad that faces the view and is not
// turned.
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
    // Half of 10 is 5, so the particle of size 20 is cut to 5 while the one of size 2 keeps its
    // size.
    ortho.farPlaneWidth = 10.0f;
    std::vector<ParticleVertex> v = Draw(*renderer, ortho);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(Width(v, 0), 5.0f, 1e-5f);
    EXPECT_NEAR(Width(v, 1), 2.0f, 1e-5f);

    // Rotation 0: corners at c + h (-1, 1), (1, 1), (1, -1), (-1, -1); texture corners 0-1.
    const float h = 1.0f;
    // The second particle, whose size of 2 gives the half size h = 1. Its vertices are 4 to 7,
    // hence the 4 + k below.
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
    // With sin 0.479 and cos 0.878, vertex 0 lies at about (-0.398, 1.357) from the centre and
    // vertex 1 at (1.357, 0.398). With sin 0 and cos 1 the same formulas give the unturned corners
    // (-1, 1) and (1, 1).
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
    // The view is as wide as it is deep, so at depth 5 it is 5 wide and a size of 2 stays below
    // the limit of half of that.
    view.farPlaneWidth = 100.0f;
    view.farClip = 100.0f;
    std::vector<ParticleVertex> v = Draw(*renderer, view);
    ASSERT_EQ(v.size(), 4u);
    // The particle has no velocity, so there is nothing to stretch along. Vertices 0 and 1
    // coincide, as do 2 and 3, and the quad collapses to a line of length 2.
    EXPECT_NEAR(Magnitude(v[0].position - Vector3f(1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[1].position - Vector3f(1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[2].position - Vector3f(-1, 0, -5)), 0.0f, 1e-6f);
    EXPECT_NEAR(Magnitude(v[3].position - Vector3f(-1, 0, -5)), 0.0f, 1e-6f);

    // By distance: the farthest first.
    renderer->SetRenderMode(kParticleRenderBillboard);
    renderer->SetSortMode(kParticleSortByDistance);
    // The temporary vector lives until the end of the whole statement, long enough for
    // SetParticles to read from it.
    system->SetParticles(std::vector<ScriptParticle>{At(Vector3f(0, 0, -2)), At(Vector3f(0, 0, -9)),
                                                     At(Vector3f(0, 0, -4))}
                             .data(),
                         3);
    v = Draw(*renderer, view);
    ASSERT_EQ(v.size(), 12u);
    // Vertices 0, 4 and 8 are the first corners of the three quads. The quads face the view, so
    // one corner's z is the particle's own.
    EXPECT_FLOAT_EQ(v[0].position.z, -9.0f);
    EXPECT_FLOAT_EQ(v[4].position.z, -4.0f);
    EXPECT_FLOAT_EQ(v[8].position.z, -2.0f);
    // A particle far beyond the int range of the keys still sorts (saturated).
    system->SetParticles(std::vector<ScriptParticle>{At(Vector3f(0, 0, -1)), At(Vector3f(0, 0, -1e9f))}.data(), 2);
    // A key that wrapped around instead of stopping at the limit could put this particle behind
    // the near one in the order.
    v = Draw(*renderer, view);
    EXPECT_FLOAT_EQ(v[0].position.z, -1e9f);

    // 5334 particles take two chunks.
    renderer->SetSortMode(kParticleSortNone);
    // One more than the 5333 quads that fit in a chunk, so the second chunk holds a single quad of
    // 4 vertices.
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
    // Only the copy is checked: the negative size limit arrives there as 0, while the length scale
    // and the sort mode come through as they were set.
    ReadObject(*copy, bytes);
    EXPECT_EQ(copy->GetMaxParticleSize(), 0.0f);
    EXPECT_EQ(copy->GetLengthScale(), 7.0f);
    EXPECT_EQ(copy->GetSortMode(), 2);
}

TEST_F(ParticleRendererTest, MeshParticlesCopyTheirMeshes)
{
    // A triangle and a quad; each particle i sits at x = 10 i.
    Mesh* triangle = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    Mesh* quad = NewMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    Mesh* twoParts = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The second sub-mesh has to exist before SetTriangles can fill index 1. It reuses the same
    // three vertices in reverse order.
    twoParts->SetSubMeshCount(2, false);
    const uint32_t second[] = {2, 1, 0};
    twoParts->SetTriangles(second, 3, 1);

    std::vector<ScriptParticle> particles;
    for (int i = 0; i < 200; ++i)
    {
        ScriptParticle p = At(Vector3f(10.0f * i, 0, -5), 2.0f);
        // A different seed for each particle spreads the choice of mesh, and fixed seeds make it
        // the same in each draw.
        p.randomSeed = 7919u * static_cast<uint32_t>(i) + 12345u;
        p.color = ColorRGBA32(200, 100, 50, 255);
        particles.push_back(p);
    }
    ParticleSystemRenderer* renderer = NewRendered(particles);
    renderer->SetRenderMode(kParticleRenderMesh);
    ParticleRenderView view;
    view.orthographic = true;
    view.farPlaneWidth = 100.0f;

    // Several sub-meshes: no mesh particles.
    renderer->SetMesh(PPtr<Mesh>(twoParts));
    EXPECT_EQ(renderer->GetCachedMeshCount(), 0);
    EXPECT_TRUE(Draw(*renderer, view).empty());

    // Two meshes: each particle's vertex run tells which it got.
    renderer->SetMesh(PPtr<Mesh>(triangle), 0);
    renderer->SetMesh(PPtr<Mesh>(quad), 1);
    ASSERT_EQ(renderer->GetCachedMeshCount(), 2);
    // Finds each particle's mesh from its vertex count: 3 for the triangle, 4 for the quad.
    // Particles stand 10 apart and reach at most 2 along x, so x / 10 rounded down names the
    // particle.
    auto meshesUsed = [&] {
        device.recorder.drawn.clear();
        device.recorder.drawnIndices.clear();
        RenderParticleSystem(*system, *renderer, channels, view);
        std::vector<int> used;
        for (size_t c = 0; c < device.recorder.drawn.size(); ++c)
        {
            EXPECT_EQ(device.recorder.drawnStrides[c], 24);
            const std::vector<MeshParticleVertex> v = MeshVertices(device.recorder.drawn[c]);
            for (size_t k = 0; k < v.size();)
            {
                // The added 0.01 keeps a vertex that rounding left just below a multiple of 10
                // from being counted with the particle before it.
                const int particle = static_cast<int>(std::floor(v[k].position.x / 10.0f + 0.01f));
                size_t run = 0;
                // The first vertex matches its own particle, so a run is at least 1 long and the
                // outer loop moves on.
                while (k + run < v.size() && std::floor(v[k + run].position.x / 10.0f + 0.01f) == particle)
                    ++run;
                used.push_back(run == 3 ? 0 : 1);
                k += run;
            }
        }
        return used;
    };
    const std::vector<int> first = meshesUsed();
    // One run for each of the 200 particles: none was left out or split between chunks.
    ASSERT_EQ(first.size(), 200u);
    const int onTriangle = static_cast<int>(std::count(first.begin(), first.end(), 0));
    // An even split would be 100 each. The wide margin checks that both meshes are really used,
    // not how good the spread is.
    EXPECT_GT(onTriangle, 70);
    EXPECT_LT(onTriangle, 130);
    // The choice depends on the particle and not on the draw; otherwise particles would change
    // shape from frame to frame.
    EXPECT_EQ(meshesUsed(), first);

    // One mesh: placed, scaled by size, turned about the particle's axis; tinted; indices per particle.
    renderer->SetMesh(PPtr<Mesh>(), 1);
    ScriptParticle turned = particles[0];
    // A quarter turn about z takes the triangle's corner (1, 0, 0), scaled by 2, to (0, 2, 0), and
    // the particle's place at z = -5 is added. The second particle is not turned, so its corner
    // (0, 1, 0) lands at (10, 2, -5).
    turned.rotation = 1.5707964f;
    turned.color = ColorRGBA32(200, 100, 50, 255);
    std::vector<ScriptParticle> two = {turned, particles[1]};
    system->SetParticles(two.data(), two.size());
    device.recorder.drawn.clear();
    device.recorder.drawnIndices.clear();
    RenderParticleSystem(*system, *renderer, channels, view);
    ASSERT_EQ(device.recorder.drawn.size(), 1u);
    const std::vector<MeshParticleVertex> v = MeshVertices(device.recorder.drawn[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(Magnitude(v[1].position - Vector3f(0, 2, -5)), 0.0f, 1e-5f);
    EXPECT_NEAR(Magnitude(v[5].position - Vector3f(10, 2, -5)), 0.0f, 1e-5f);
    EXPECT_EQ(v[0].color.GetUInt32(), ColorRGBA32(200, 100, 50, 255).GetUInt32());
    // Both particles copy the mesh's indices 0, 1, 2; those of the second are raised by the 3
    // vertices before it.
    EXPECT_EQ(device.recorder.drawnIndices[0], (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));

    // The mesh going away, or a null mesh set, ends the mesh particles.
    renderer->SetMesh(PPtr<Mesh>(quad), 1);
    EXPECT_EQ(renderer->GetCachedMeshCount(), 2);
    // The renderer has to notice the destruction by itself, as no SetMesh follows. The quad in
    // slot 1 is still alive, but the count stops at the first empty slot and so falls to 0.
    DestroyOneObject(triangle);
    EXPECT_EQ(renderer->GetCachedMeshCount(), 0);
    EXPECT_TRUE(Draw(*renderer, view).empty());
    // The same mesh may fill both slots, and each counts. Emptying slot 0 afterwards ends the
    // drawing although slot 1 is still set.
    renderer->SetMesh(PPtr<Mesh>(quad), 0);
    EXPECT_EQ(renderer->GetCachedMeshCount(), 2);
    renderer->SetMesh(PPtr<Mesh>(), 0);
    EXPECT_TRUE(Draw(*renderer, view).empty());
    DestroyOneObject(quad);
    DestroyOneObject(twoParts);
}

TEST_F(ParticleRendererTest, ChildrenWithoutRendererAreDrawnInTheParentsChunk)
{
    ParticleSystemRenderer* renderer = NewRendered({At(Vector3f(0, 0, -5))});
    ParticleSystem* parent = system;
    // A local child 5 units ahead: its particle at (2, 0, 0) is drawn at (2, 0, -5).
    ParticleSystem* child = NewChild(*parent, Vector3f(0, 0, -5), {At(Vector3f(2, 0, 0))});
    // A grandchild with a renderer of its own is that renderer's alone.
    ParticleSystem* drawnElsewhere = NewChild(*child, Vector3f(0, 0, -5), {At(Vector3f(0, 3, 0))});
    AddComponent<ParticleSystemRenderer>(drawnElsewhere->GetGameObject());
    // One particle of the parent and one of the child. The grandchild's is left out because it has
    // its own renderer.
    EXPECT_EQ(CountRenderedParticles(*parent), 2u);

    ParticleRenderView view;
    view.farPlaneWidth = 100.0f;
    view.farClip = 100.0f;
    const std::vector<ParticleVertex> v = Draw(*renderer, view);
    ASSERT_EQ(device.recorder.drawn.size(), 1u);
    ASSERT_EQ(v.size(), 8u);
    // Vertices 4 to 7 are the child's quad, after the parent's in the same chunk. Opposite corners
    // 4 and 6 average to the particle's centre.
    const Vector3f centre = (v[4].position + v[6].position) * 0.5f;
    EXPECT_NEAR(Magnitude(centre - Vector3f(2, 0, -5)), 0.0f, 1e-5f);
    // The child's own store is left as it was.
    EXPECT_EQ(child->GetParticleStore().position[0], Vector3f(2, 0, 0));

    // The parent's bounds take in the child's particle.
    Vector3f min, max;
    CalculateRendererBounds(*parent, min, max);
    EXPECT_GE(max.x, 2.0f);
    // The grandchild's particle at y = 3 would push the maximum to 3 or more, so this shows that
    // it is left out of the bounds as well.
    EXPECT_LT(max.y, 3.0f);
}

TEST_F(ParticleRendererTest, RenderersHandedOverTogetherShareOneDraw)
{
    std::vector<BatchInstanceData> entries;
    for (int r = 0; r < 3; ++r)
    {
        ParticleSystemRenderer* renderer =
            NewRendered(std::vector<ScriptParticle>(1000, At(Vector3f(static_cast<float>(r), 0, -5))));
        BatchInstanceData entry;
        entry.renderer = renderer;
        entries.push_back(entry);
    }
    ParticleRenderView view;
    view.farPlaneWidth = 100.0f;
    view.farClip = 100.0f;
    RenderParticleRenderers(entries.data(), entries.size(), channels, view);
    ASSERT_EQ(device.recorder.drawn.size(), 1u);
    const std::vector<ParticleVertex> v = Vertices(device.recorder.drawn[0]);
    // Three renderers of 1000 particles with 4 vertices each, so renderer r begins at vertex 4000
    // r. Its first vertex is a left corner, half the size of 1 to the left of x = r.
    ASSERT_EQ(v.size(), 12000u);
    // Each renderer's quads at its place.
    EXPECT_NEAR(v[4000 + 0].position.x, 1.0f - 0.5f, 1e-5f);
    EXPECT_NEAR(v[8000 + 0].position.x, 2.0f - 0.5f, 1e-5f);
    // 3000 quads make 6000 triangles. The calls count the renderers brought together, 3, although
    // the device drew once.
    EXPECT_EQ(device.batchedTriangles, 6000);
    EXPECT_EQ(device.batchedVertices, 12000);
    EXPECT_EQ(device.batchedCalls, 3);

    // Past one chunk the run splits: 1000 + 1000 + 4000 particles take two draws.
    std::vector<ScriptParticle> more(4000, At(Vector3f(0, 0, -5)));
    // system is the one made last, so only the third renderer grows.
    system->SetParticles(more.data(), more.size());
    device.recorder.drawn.clear();
    RenderParticleRenderers(entries.data(), entries.size(), channels, view);
    ASSERT_EQ(device.recorder.drawn.size(), 2u);
    // The first chunk stops after two renderers, 2000 quads, although 5333 would fit. The third
    // renderer's particles are not divided but go whole into the second draw, 4000 quads with
    // 16000 vertices.
    EXPECT_EQ(Vertices(device.recorder.drawn[0]).size(), 8000u);
    EXPECT_EQ(Vertices(device.recorder.drawn[1]).size(), 16000u);
}
