/*
 * Keeps a table of flare entries and, for each registered camera, an array of fades with the same
 * indices, so a handle is an index into both. Owners write their settings into an entry, and a
 * frame reads them back. RenderFlares first runs Update, which moves the current camera's fades
 * towards 0 or 1 by a viewport test and a raycast, then draws the entries whose fade is above 0. A
 * camera must have gone through AddCamera, or both steps leave it out.
 */
#include "Runtime/Rendering/Lighting/FlareManager.h"

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
// By reference: the engine's clean-up destroys every object, and a later start makes it again.
PPtr<Material> s_FlareMaterial;

// Resolves the reference on each call and makes the material again once it no longer resolves. The
// result is null while there is no script mapper or the shader is not found, and RenderFlares then
// draws nothing.
Material* GetFlareMaterial()
{
    if (Material* material = s_FlareMaterial)
        return material;
    ScriptMapper* mapper = GetScriptMapper();
    if (Shader* shader = mapper ? mapper->FindShader("Hidden/Internal-Flare") : nullptr)
        s_FlareMaterial = Material::CreateMaterial(shader, static_cast<HideFlags>(13));
    return s_FlareMaterial;
}
} // namespace

FlareManager& GetFlareManager()
{
    static FlareManager s_Manager;
    return s_Manager;
}

// Takes the lowest unused slot before growing the table. With slots 0 to 2 and slot 1 deleted, the
// next call returns 1 and the one after it 3. A reused slot keeps its old settings until
// UpdateFlare overwrites them.
int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        if (!m_Entries[i].used)
        {
            m_Entries[i].used = true;
            // Without this the new flare would start at the brightness the slot's previous flare
            // had reached in each camera.
            for (auto& [camera, fades] : m_Fades)
                fades[i] = 0.0f;
            return int(i);
        }
    }
    m_Entries.emplace_back();
    // The fade arrays must grow together with the table, because Update and RenderFlares index
    // them by entry without a bounds check.
    for (auto& [camera, fades] : m_Fades)
        fades.push_back(0.0f);
    return int(m_Entries.size() - 1);
}

void FlareManager::UpdateFlare(int handle, InstanceID flare, const Vector3f& position, bool directional,
                               float brightness, const ColorRGBAf& color, float fadeSpeed, uint32_t layerMask,
                               uint32_t ignoreLayers)
{
    if (!IsValidHandle(handle))
        return;
    FlareEntry& entry = m_Entries[size_t(handle)];
    entry.flare = flare;
    entry.position = position;
    entry.directional = directional;
    entry.brightness = brightness;
    entry.color = color;
    entry.fadeSpeed = fadeSpeed;
    entry.layerMask = layerMask;
    entry.ignoreLayers = ignoreLayers;
}

// The slot is only marked, not erased, since erasing would shift the indices other owners hold as
// handles.
void FlareManager::DeleteFlare(int handle)
{
    if (IsValidHandle(handle))
        m_Entries[size_t(handle)].used = false;
}

// Sizes the array to the present table and starts each flare at 0. Adding a camera a second time
// restarts its fades.
void FlareManager::AddCamera(Camera& camera)
{
    m_Fades[camera.GetInstanceID()].assign(m_Entries.size(), 0.0f);
}

void FlareManager::RemoveCamera(Camera& camera)
{
    m_Fades.erase(camera.GetInstanceID());
}

float FlareManager::GetFade(const Camera& camera, int handle) const
{
    auto found = m_Fades.find(camera.GetInstanceID());
    if (found == m_Fades.end() || !IsValidHandle(handle))
        return -1.0f;
    return found->second[size_t(handle)];
}

// Fades rise by fadeSpeed per second and fall at half that rate. With a fadeSpeed of 3 and a frame
// of 0.02 s the step is 0.06, so a fade gains 0.06 when visible and loses 0.03 when hidden.
void FlareManager::Update()
{
    RenderManager* renderManager = GetRenderManagerPtr();
    Camera* camera = renderManager ? renderManager->GetCurrentCameraPtr() : nullptr;
    if (!camera)
        return;
    auto found = m_Fades.find(camera->GetInstanceID());
    if (found == m_Fades.end())
        return;
    std::vector<float>& fades = found->second;
    const TimeManager* time = GetTimeManager();
    const float deltaTime = time ? time->GetDeltaTime() : 0.0f;
    const Vector3f cameraPosition = camera->GetPosition();
    RaycastInterface* raycast = GetRaycastInterface();
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        const FlareEntry& entry = m_Entries[i];
        // An entry whose own layer is among its ignored layers is passed over and its fade left
        // alone, so one that starts this way stays at 0. For example layer 2 gives the mask 4, and
        // 4 & 6 is not 0.
        if (!entry.used || (entry.layerMask & entry.ignoreLayers) != 0)
            continue;
        const float step = entry.fadeSpeed * deltaTime;
        // A directional entry's viewport point is taken in front of the camera
        // along the light; under a perspective projection it lands where the
        // point behind, towards the light's source, does.
        const Vector3f point = entry.directional ? cameraPosition + entry.position : entry.position;
        const Vector3f viewport = camera->WorldToViewportPoint(point);
        float target = 0.0f;
        // A positional flare at or past the far plane counts as hidden. Directional ones have no
        // real distance, so they skip this test.
        if (!entry.directional && !(viewport.z < camera->GetFar()))
            target = 0.0f;
        else if (viewport.x > 0.0f && viewport.x < 1.0f && viewport.y > 0.0f && viewport.y < 1.0f)
        {
            target = 1.0f;
            if (raycast)
            {
                // The ray runs from the camera towards the source, which for a directional entry
                // is against the direction it shines. For a positional one it ends at the flare,
                // so colliders behind it do not hide it.
                const Vector3f direction = entry.directional ? -entry.position : entry.position - cameraPosition;
                const float length = Magnitude(direction);
                const float distance = entry.directional ? 10000.0f : length;
                RaycastHitRecord hit;
                // A zero length has no direction to divide out, so the ray is skipped and the
                // flare counts as visible.
                if (length > 0.0f && raycast->Raycast(cameraPosition, direction / length, distance,
                                                      ~entry.ignoreLayers, hit))
                    target = 0.0f;
            }
        }
        float& fade = fades[i];
        if (fade < target)
            fade = std::min(fade + step, 1.0f);
        else if (fade > target)
            fade = std::max(fade - step * 0.5f, 0.0f);
    }
}

void FlareManager::RenderFlares()
{
    Material* material = GetFlareMaterial();
    RenderManager* renderManager = GetRenderManagerPtr();
    Camera* camera = renderManager ? renderManager->GetCurrentCameraPtr() : nullptr;
    if (!material || !camera || !IsGfxDevice())
        return;
    Update();
    auto found = m_Fades.find(camera->GetInstanceID());
    if (found == m_Fades.end())
        return;
    const std::vector<float>& fades = found->second;

    GfxDevice& device = GetGfxDevice();
    // The snapshot must be taken before the matrices below are replaced, and the view is copied
    // too because entry positions are still transformed by it.
    DeviceMatrixSnapshot saved(device);
    const Matrix4x4f view(device.GetViewMatrix());
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());

    static const FastPropertyName flareTexture("_FlareTexture");
    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    const VertexChannelBinding* channels = nullptr;
    const Texture* lastTexture = nullptr;
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        const FlareEntry& entry = m_Entries[i];
        if (!entry.used || !(fades[i] > 0.0f))
            continue;
        Flare* flare = PPtr<Flare>::FromInstanceID(entry.flare);
        if (!flare)
            continue;
        Texture* texture = flare->GetTexture();
        if (!texture)
            continue;
        // A direction is only rotated, not translated, and placed at twice the near distance to
        // lie beyond the near plane around the view's centre: a near plane of 0.3 puts it 0.6
        // away.
        const Vector3f position = entry.directional
                                      ? view.MultiplyVector3(-entry.position) * (camera->GetNear() * 2.0f)
                                      : view.MultiplyPoint3(entry.position);
        // Consecutive entries with the same texture share one pass setup. The texture is set
        // before SetPass so that the pass picks it up. When the pass gives no channels, the flares
        // of that texture are skipped.
        if (texture != lastTexture)
        {
            GetGlobalProperties().SetTexture(flareTexture, texture);
            channels = material->SetPass(0, subShader);
            lastTexture = texture;
        }
        if (channels)
            flare->Render(position, fades[i] * entry.brightness, entry.color,
                          reinterpret_cast<const ChannelAssignments&>(*channels));
    }
    saved.Restore();
}
