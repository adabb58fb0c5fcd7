#include "Runtime/Particles/ParticleSystemRenderer.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

IMPLEMENT_CLASS(ParticleSystemRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

namespace
{
constexpr uint32_t kQuadChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                   (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                   (1u << kShaderChannelTangent);

// Sort keys are whole numbers: depth or age in units of 1/40000, saturated
// to the int range (a particle far away or very old must not wrap around).
int SortKey(float value)
{
    const float scaled = value * 40000.0f;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= static_cast<float>(INT_MAX))
        return INT_MAX;
    if (scaled <= static_cast<float>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(scaled);
}

void SortParticles(ParticleStore& particles, const Matrix4x4f& modelView, int mode)
{
    const size_t count = particles.GetParticleCount();
    std::vector<std::pair<int, uint32_t>> keys(count);
    const Vector4f row = modelView.GetRow(2);
    for (size_t i = 0; i < count; ++i)
    {
        int key = 0;
        const float age = particles.initialLifetime[i] - particles.lifetime[i];
        if (mode == kParticleSortByDistance)
        {
            const Vector3f& p = particles.position[i];
            key = SortKey(row.x * p.x + row.y * p.y + row.z * p.z + row.w);
        }
        else if (mode == kParticleSortYoungestFirst)
            key = SortKey(age);
        else
            key = SortKey(-age);
        keys[i] = {key, static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::pair<int, uint32_t>& a, const std::pair<int, uint32_t>& b) { return a.first < b.first; });
    // Slot i takes particle keys[i].second: follow each cycle of the permutation.
    std::vector<uint32_t> where(count);  // where each original particle is now
    std::vector<uint32_t> at(count);     // which original particle each slot holds
    for (size_t i = 0; i < count; ++i)
        where[i] = at[i] = static_cast<uint32_t>(i);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t wanted = keys[i].second;
        const uint32_t from = where[wanted];
        if (from == i)
            continue;
        particles.SwapParticles(i, from);
        const uint32_t displaced = at[i];
        at[from] = displaced;
        where[displaced] = from;
        at[i] = wanted;
        where[wanted] = static_cast<uint32_t>(i);
    }
}

struct TileGrid
{
    int tilesX = 1;
    int tilesY = 1;
    bool animated = false;
};

void TileCorners(const TileGrid& grid, float frame01, float& u0, float& u1, float& v0, float& v1, int offset)
{
    if (!grid.animated)
    {
        u0 = 0.0f, u1 = 1.0f, v0 = 0.0f, v1 = 1.0f;
        return;
    }
    const float frames = static_cast<float>(grid.tilesX) * static_cast<float>(grid.tilesY);
    const float scaled = frame01 * frames;
    // Frames past the sheet (a frame position of 1 or a NaN) take the last tile.
    long long f = scaled >= 0.0f ? static_cast<long long>(std::min(scaled, frames - 1.0f)) : 0;
    f += offset;
    const long long column = f % grid.tilesX;
    const long long row = f / grid.tilesX;
    u0 = static_cast<float>(column) / static_cast<float>(grid.tilesX);
    u1 = u0 + 1.0f / static_cast<float>(grid.tilesX);
    v1 = 1.0f - static_cast<float>(row) / static_cast<float>(grid.tilesY);
    v0 = v1 - 1.0f / static_cast<float>(grid.tilesY);
}
} // namespace

ParticleSystemRenderer::ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode, kRendererParticleSystem), m_RenderMode(0), m_MaxParticleSize(0.5f),
      m_CameraVelocityScale(0.0f), m_VelocityScale(0.0f), m_LengthScale(2.0f), m_SortingFudge(0.0f),
      m_NormalDirection(1.0f), m_SortMode(0), m_LocalMin(0, 0, 0), m_LocalMax(0, 0, 0)
{
}

ParticleSystemRenderer::~ParticleSystemRenderer() = default;

template <class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_LengthScale, "m_LengthScale");
    transfer.Transfer(m_SortingFudge, "m_SortingFudge");
    transfer.Transfer(m_NormalDirection, "m_NormalDirection");
    transfer.Transfer(m_SortMode, "m_SortMode");
    transfer.Transfer(m_Mesh[0], "m_Mesh");
    transfer.Transfer(m_Mesh[1], "m_Mesh1");
    transfer.Transfer(m_Mesh[2], "m_Mesh2");
    transfer.Transfer(m_Mesh[3], "m_Mesh3");
}

void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    m_RenderMode = 0;
    m_MaxParticleSize = 0.5f;
    m_CameraVelocityScale = 0.0f;
    m_VelocityScale = 0.0f;
    m_LengthScale = 2.0f;
    m_SortingFudge = 0.0f;
    m_NormalDirection = 1.0f;
    m_SortMode = 0;
    m_LocalMin = m_LocalMax = Vector3f(0, 0, 0);
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (!(m_MaxParticleSize >= 0.0f))
        m_MaxParticleSize = 0.0f;
    m_NormalDirection = m_NormalDirection >= 0.0f ? std::min(m_NormalDirection, 1.0f) : 0.0f;
}

void ParticleSystemRenderer::SetLocalBounds(const Vector3f& min, const Vector3f& max)
{
    m_LocalMin = min;
    m_LocalMax = max;
    BoundsChanged();
}

void ParticleSystemRenderer::UpdateLocalAABB()
{
    MinMaxAABB box(m_LocalMin, m_LocalMax);
    m_TransformInfo.localAABB = AABB(box);
}

void ParticleSystemRenderer::UpdateSceneRegistration()
{
    GameObject* gameObject = GetGameObjectPtr();
    const bool hasSystem = gameObject && gameObject->QueryComponent<ParticleSystem>() != nullptr;
    m_Visible = hasSystem;
    if (hasSystem)
        BoundsChanged();
    Super::UpdateSceneRegistration();
}

void ParticleSystemRenderer::Render(int, const ChannelAssignments& channels)
{
    ParticleSystem::SyncJobs();
    GameObject* gameObject = GetGameObjectPtr();
    ParticleSystem* system = gameObject ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    if (!system || !camera || system->GetParticleCount() == 0)
        return;
    ParticleRenderView view;
    view.view = Matrix4x4f(GetGfxDevice().GetViewMatrix());
    view.orthographic = camera->GetOrthographic();
    view.farPlaneWidth = camera->GetFarPlaneWidth();
    view.farClip = camera->GetFar();
    view.cameraVelocity = camera->GetVelocity();
    RenderParticleSystem(*system, *this, channels, view);
}

void RenderParticleSystem(ParticleSystem& system, ParticleSystemRenderer& renderer,
                          const ChannelAssignments& channels, const ParticleRenderView& view)
{
    const int mode = renderer.GetRenderMode();
    // Mesh particles are not drawn yet; a mode outside the table draws nothing.
    if (mode < kParticleRenderBillboard || mode > kParticleRenderVertical)
        return;
    ParticleStore& particles = system.GetParticleStore();
    const size_t count = particles.GetParticleCount();
    if (count == 0)
        return;

    const Matrix4x4f model = system.GetSettings().moveWithTransform ? system.GetState().localToWorld
                                                                    : Matrix4x4f::identity;
    const Matrix4x4f modelView = view.view * model;
    const int sortMode = renderer.GetSortMode();
    if (sortMode >= kParticleSortByDistance && sortMode <= kParticleSortOldestFirst)
        SortParticles(particles, modelView, sortMode);

    std::vector<ColorRGBA32> colors(count);
    std::vector<float> sizes(count);
    dynamic_array<float> frames;
    FillRenderData(system, particles, colors.data(), sizes.data(), frames, count, 0, count,
                   GetGraphicsCaps().needsToSwizzleVertexColors);

    TileGrid grid;
    if (system.GetUVModule().GetEnabled() && !frames.empty())
    {
        grid.animated = true;
        grid.tilesX = system.GetUVModule().tilesX;
        grid.tilesY = system.GetUVModule().tilesY;
    }

    // The view's rotation and its inverse (normals are in world space).
    Matrix4x4f viewRotation = modelView;
    viewRotation.SetPosition(Vector3f(0, 0, 0));
    Matrix4x4f inverseView;
    InvertAffineMatrix(view.view, inverseView);
    inverseView.SetPosition(Vector3f(0, 0, 0));
    const float phi = renderer.GetNormalDirection() * 1.5707964f;
    const float towards = std::sin(phi);
    const float outwards = std::cos(phi);
    const Vector3f cameraVelocity = view.view.MultiplyVector3(view.cameraVelocity) * renderer.GetCameraVelocityScale();
    const float maxSize = renderer.GetMaxParticleSize() * view.farPlaneWidth;

    // Axes of the plane quads, in view space.
    Vector3f axisA(1, 0, 0), axisB(0, 1, 0);
    if (mode == kParticleRenderHorizontal)
    {
        axisA = view.view.MultiplyVector3(Vector3f(-1, 0, 0));
        axisB = view.view.MultiplyVector3(Vector3f(0, 0, 1));
    }
    else if (mode == kParticleRenderVertical)
    {
        const Vector3f z = view.view.GetAxisZ();
        axisA = view.view.MultiplyVector3(NormalizeOrDefault(Cross(Vector3f(0, 1, 0), z), Vector3f(1, 0, 0)));
        axisB = view.view.MultiplyVector3(Vector3f(0, 1, 0));
    }
    const Vector3f planeNormal = inverseView.MultiplyVector3(Cross(axisA, axisB));
    const Vector3f facing = inverseView.MultiplyVector3(Vector3f(0, 0, 1));

    StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
    for (size_t start = 0; start < count; start += ParticleSystemRenderer::kMaxQuadParticles)
    {
        const size_t chunk = std::min<size_t>(count - start, ParticleSystemRenderer::kMaxQuadParticles);
        void* memory = nullptr;
        uint16_t* indices = nullptr;
        if (!buffer.GetChunk(kQuadChannels, static_cast<int>(chunk * 4), 0, kChunkQuads, &memory, &indices))
            return;
        ParticleVertex* out = static_cast<ParticleVertex*>(memory);
        for (size_t k = 0; k < chunk; ++k)
        {
            const size_t i = start + k;
            const Vector3f c = modelView.MultiplyPoint3(particles.position[i]);
            const float unlimited = sizes[i];
            const float limit = view.orthographic ? maxSize : -c.z * maxSize / view.farClip;
            const float size = std::min(unlimited, limit);
            const float h = size * 0.5f;
            const float theta = particles.rotation[i];
            Vector3f corner[4];
            Vector3f direction[4];
            if (mode == kParticleRenderBillboard)
            {
                const float s = std::sin(theta), g = std::cos(theta);
                const Vector3f a(s - g, s + g, 0.0f), b(s + g, g - s, 0.0f);
                direction[0] = a, direction[1] = b, direction[2] = -a, direction[3] = -b;
                for (int v = 0; v < 4; ++v)
                {
                    corner[v] = c + direction[v] * h;
                    direction[v] = direction[v] * 0.70710677f;
                }
            }
            else if (mode == kParticleRenderStretched)
            {
                const Vector3f v = viewRotation.MultiplyVector3(particles.velocity[i] + particles.extraVelocity[i]) -
                                   cameraVelocity;
                Vector3f tail = c;
                Vector3f side(1.0f, 0.0f, 0.0f);
                const float speed2 = SqrMagnitude(v);
                if (speed2 > 0.00001f)
                {
                    const float speed = std::sqrt(speed2);
                    tail = c - v * (unlimited * renderer.GetLengthScale() / speed + renderer.GetVelocityScale());
                    const Vector3f across = Cross(tail, c);
                    side = NormalizeOrDefault(Vector3f(across.x, across.y, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
                }
                corner[0] = c + side * h, corner[1] = tail + side * h, corner[2] = tail - side * h,
                corner[3] = c - side * h;
                direction[0] = direction[1] = side, direction[2] = direction[3] = -side;
            }
            else
            {
                const float s = std::sin(theta + 0.7853982f), g = std::cos(theta + 0.7853982f);
                const Vector3f a = axisA * g + axisB * s, b = axisB * g - axisA * s;
                direction[0] = a, direction[1] = b, direction[2] = -a, direction[3] = -b;
                for (int v = 0; v < 4; ++v)
                    corner[v] = c + direction[v] * h;
            }
            const Vector3f base = mode <= kParticleRenderStretched ? facing * towards : planeNormal * towards;
            const float frame01 = grid.animated ? frames[i] : 0.0f;
            float u0, u1, v0, v1, n0, n1, m0, m1;
            TileCorners(grid, frame01, u0, u1, v0, v1, 0);
            TileCorners(grid, frame01, n0, n1, m0, m1, 1);
            const float blend =
                grid.animated ? frame01 * static_cast<float>(grid.tilesX) * static_cast<float>(grid.tilesY) -
                                    std::floor(frame01 * static_cast<float>(grid.tilesX) * static_cast<float>(grid.tilesY))
                              : 0.0f;
            const float us[4] = {u0, u1, u1, u0}, vs[4] = {v1, v1, v0, v0};
            const float nus[4] = {n0, n1, n1, n0}, nvs[4] = {m1, m1, m0, m0};
            for (int v = 0; v < 4; ++v)
            {
                ParticleVertex& vertex = out[k * 4 + v];
                vertex.position = corner[v];
                vertex.normal = inverseView.MultiplyVector3(direction[v] * outwards) + base;
                vertex.color = colors[i];
                vertex.uv = Vector2f(us[v], vs[v]);
                vertex.nextUV[0] = nus[v];
                vertex.nextUV[1] = nvs[v];
                vertex.blend = blend;
                vertex.unused = 0.0f;
            }
        }
        buffer.ReleaseChunk(static_cast<int>(chunk * 4), 0);
        GfxDevice& device = GetGfxDevice();
        const Matrix4x4f savedView(device.GetViewMatrix());
        device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
        buffer.DrawChunk(channels);
        device.SetViewMatrix(savedView.GetPtr());
    }
}
