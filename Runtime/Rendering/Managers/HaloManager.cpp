/*
 * Keeps a list of halo records and draws them as camera-facing discs in one triangle strip. Owners
 * get a handle from AddHalo, fill the record through UpdateHalo and give it back with RemoveHalo.
 * FinishLoading registers the manager with the render manager, whose queue then leads to
 * RenderHalos; the destructor takes the registration back. RenderHalos reserves dynamic vertex
 * space, lets BuildHaloVertices fill it in camera space, and draws it with identity matrices.
 */
#include "Runtime/Rendering/Managers/HaloManager.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(HaloManager)

namespace
{
constexpr uint32_t kHaloChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);

// By reference: the engine's clean-up destroys every object, and a later start makes it again.
PPtr<Material> s_HaloMaterial;

// Creates the material on first use, or again once the reference no longer resolves. Without a
// script mapper or the shader nothing is stored, so the next call tries again.
Material* GetHaloMaterial()
{
    if (Material* material = s_HaloMaterial)
        return material;
    ScriptMapper* mapper = GetScriptMapper();
    if (Shader* shader = mapper ? mapper->FindShader("Hidden/Internal-Halo") : nullptr)
        s_HaloMaterial = Material::CreateMaterial(shader, static_cast<HideFlags>(13));
    return s_HaloMaterial;
}
} // namespace

HaloManager* GetHaloManager()
{
    return dynamic_object_cast<HaloManager>(GetManagerFromSlot(kManagerSlotHaloManager));
}

HaloManager::HaloManager(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

HaloManager::~HaloManager()
{
    // The render manager may already be gone at shutdown, hence the null test.
    if (RenderManager* renderManager = GetRenderManagerPtr())
        renderManager->RemoveCameraRenderable(this);
}

void HaloManager::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    RenderManager* renderManager = GetRenderManagerPtr();
    if (!renderManager)
        return;
    // Removing first keeps the manager registered once even if loading finishes repeatedly.
    renderManager->RemoveCameraRenderable(this);
    renderManager->AddCameraRenderable(this, kRenderQueue);
}

int HaloManager::AddHalo()
{
    HaloRecord record;
    // Handles rise along the list, so one past the last is unique among the live records. A
    // removed last handle is given out again: after 1, 2, 3 and the removal of 3, the next is 3,
    // so an owner must forget a handle it has removed.
    record.handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    m_Halos.push_back(record);
    return record.handle;
}

void HaloManager::UpdateHalo(int handle, const Vector3f& position, ColorRGBA32 color, float size, uint32_t layerMask)
{
    for (HaloRecord& record : m_Halos)
    {
        if (record.handle == handle)
        {
            record.position = position;
            record.color = color;
            record.size = size;
            record.layerMask = layerMask;
            return;
        }
    }
}

void HaloManager::RemoveHalo(int handle)
{
    auto found = std::find_if(m_Halos.begin(), m_Halos.end(),
                              [handle](const HaloRecord& record) { return record.handle == handle; });
    // Erasing keeps the order of the rest, and with it the rule that the last record has the
    // highest handle, on which AddHalo relies.
    if (found != m_Halos.end())
        m_Halos.erase(found);
}

int HaloManager::BuildHaloVertices(const Matrix4x4f& view, uint32_t cullingMask, bool swapRedBlue, FlareVertex* out,
                                   int maxHalos) const
{
    // Each row is an x, y offset in units of the size, then the texture coordinate (x + 1) / 2, (y
    // + 1) / 2. The ninth point repeats the first to close the square.
    static const float kRim[9][4] = {{-1, 0, 0, 0.5f}, {-1, -1, 0, 0}, {0, -1, 0.5f, 0},  {1, -1, 1, 0},
                                     {1, 0, 1, 0.5f},  {1, 1, 1, 1},   {0, 1, 0.5f, 1},   {-1, 1, 0, 1},
                                     {-1, 0, 0, 0.5f}};
    // The cap applies to the records looked at, culled ones included, so out never needs more than
    // maxHalos * 21 vertices.
    const int count = std::min<int>(int(m_Halos.size()), maxHalos);
    int drawn = 0;
    FlareVertex* v = out;
    for (int i = 0; i < count; ++i)
    {
        const HaloRecord& record = m_Halos[size_t(i)];
        const Vector3f c = view.MultiplyPoint3(record.position);
        const float s = record.size;
        // The camera looks down negative z, so this drops a halo whose near side reaches behind
        // the camera: size 2 at z = -1.5 is skipped. The negated comparison also drops NaN
        // positions and sizes.
        if (!(c.z <= -s) || (cullingMask & record.layerMask) == 0)
            continue;
        ColorRGBA32 color = record.color;
        if (c.z > -2.0f * s)
        {
            // Halos nearer than twice their size fade out as the camera closes in.
            const int f = int(std::floor(-c.z * 255.0f / s - 255.0f + 0.5f));
            color = ColorRGBA32(uint8_t((color.r * (f + 1)) >> 8), uint8_t((color.g * (f + 1)) >> 8),
                                uint8_t((color.b * (f + 1)) >> 8), uint8_t((color.a * (f + 1)) >> 8));
        }
        if (swapRedBlue)
            std::swap(color.r, color.b);
        // The centre is pulled a third of the size towards the camera; as c.z is at most -s, it
        // still lies in front.
        const FlareVertex centre{Vector3f(c.x, c.y, c.z + 0.333f * s), color, Vector2f(0.5f, 0.5f)};
        *v++ = centre;
        *v++ = centre;
        // Alternating rim and centre makes eight real triangles with degenerate ones between them.
        // The count is 2 + 9 * 2 + 1 = 21, which must equal kVerticesPerHalo.
        for (const float* rim : kRim)
        {
            *v++ = FlareVertex{Vector3f(c.x + rim[0] * s, c.y + rim[1] * s, c.z), color, Vector2f(rim[2], rim[3])};
            *v++ = centre;
        }
        // The repeated centres join consecutive halos in one strip.
        *v++ = centre;
        ++drawn;
    }
    return drawn;
}

void HaloManager::RenderHalos(const CameraCullResults& results)
{
    if (m_Halos.empty() || results.replacementShader || !IsGfxDevice())
        return;
    Material* material = GetHaloMaterial();
    RenderManager* renderManager = GetRenderManagerPtr();
    Camera* camera = renderManager ? renderManager->GetCurrentCameraPtr() : nullptr;
    if (!material || !camera)
        return;
    // At most 3120 * 21 = 65520 vertices are requested, which a 16-bit index can still address.
    const int count = std::min<int>(int(m_Halos.size()), kMaxHalos);
    GfxDevice& device = GetGfxDevice();
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (!buffer.GetChunk(kHaloChannels, count * kVerticesPerHalo, 0, kChunkTriangleStrip, &vertices, &indices))
        return;
    const int drawn = BuildHaloVertices(camera->GetWorldToCameraMatrix(), camera->GetCullingMask(),
                                        GetGraphicsCaps().needsToSwizzleVertexColors,
                                        static_cast<FlareVertex*>(vertices), count);
    // Culling may leave fewer vertices than were reserved, so the chunk is released with the
    // number written, and before the early return so that an empty result gives it back too.
    buffer.ReleaseChunk(drawn * kVerticesPerHalo, 0);
    if (drawn == 0)
        return;
    // The vertices are already in camera space, so view and world become identity for this draw.
    // The restore at the end also runs when SetPass yields no channels and nothing is drawn.
    DeviceMatrixSnapshot saved(device);
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
    Shader* shader = material->GetShader();
    if (const VertexChannelBinding* channels =
            material->SetPass(0, shader ? shader->GetActiveSubShaderIndex() : 0))
        buffer.DrawChunk(reinterpret_cast<const ChannelAssignments&>(*channels));
    saved.Restore();
}
