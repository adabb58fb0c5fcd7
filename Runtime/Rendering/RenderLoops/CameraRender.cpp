// What happens when one camera renders one view: the per-frame render from the
// render manager, the scripts' standalone renders, and the device set-up the
// render loops rely on (target, viewport, matrices, the camera's shader values).
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Core/DeviceHelpers.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>

namespace
{
// Built-in vectors the device's enum leaves unnamed (their table indices).
constexpr BuiltinShaderVectorParam kSinTimeParam = BuiltinShaderVectorParam(64);
constexpr BuiltinShaderVectorParam kCosTimeParam = BuiltinShaderVectorParam(65);
constexpr BuiltinShaderVectorParam kPiTimeParam = BuiltinShaderVectorParam(66);
constexpr BuiltinShaderVectorParam kDeltaTimeParam = BuiltinShaderVectorParam(67);
constexpr BuiltinShaderVectorParam kColorSpaceGreyParam = BuiltinShaderVectorParam(77);

bool IsAlive(const Camera* camera, InstanceID id)
{
    return Object::IDToPointer(id) == camera;
}

void ClearWithScissor(uint32_t mask, const Rectf& rect, const ColorRGBAf& color)
{
    GfxDevice& device = GetGfxDevice();
    RectInt pixels = RectfToRectIntRounded(rect);
    FlipRectForDevice(device, pixels);
    device.SetScissorRect(pixels.x, pixels.y, pixels.width, pixels.height);
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    device.Clear(mask, rgba, 1.0f, 0);
    device.DisableScissor();
}

// The device state a standalone render puts back.
struct CameraStateSnapshot
{
    int viewport[4] = {};
    InstanceID renderTexture = 0;
    InstanceID camera = 0;
    Matrix4x4f world, view, projection;

    void Save()
    {
        GfxDevice& device = GetGfxDevice();
        device.GetViewport(viewport);
        RenderTexture* active = RenderTexture::GetActive();
        renderTexture = active ? active->GetInstanceID() : 0;
        RenderManager* manager = GetRenderManagerPtr();
        Camera* current = manager ? manager->GetCurrentCameraPtr() : nullptr;
        camera = current ? current->GetInstanceID() : 0;
        world = Matrix4x4f(device.GetWorldMatrix());
        view = Matrix4x4f(device.GetViewMatrix());
        projection = Matrix4x4f(device.GetProjectionMatrix());
    }

    void Restore()
    {
        GfxDevice& device = GetGfxDevice();
        Camera* saved = PPtr<Camera>::DereferenceChecked(camera);
        if (RenderManager* manager = GetRenderManagerPtr())
            manager->SetCurrentCamera(saved);
        if (saved)
            saved->SetupRender(0);
        RenderTexture::SetActive(PPtr<RenderTexture>::DereferenceChecked(renderTexture), 0, -1);
        device.SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        device.SetProjectionMatrix(projection.GetPtr());
        device.SetViewMatrix(view.GetPtr());
        device.SetWorldMatrix(world.GetPtr());
        SetWorldClipPlanesFromDevice(device);
    }
};
} // namespace

CameraRenderLoop& Camera::GetRenderLoop()
{
    if (!m_RenderLoop)
        m_RenderLoop = CameraRenderLoop::Create(*this);
    return *m_RenderLoop;
}

RenderTexture* Camera::GetCurrentTargetTexture() const
{
    return PPtr<RenderTexture>::DereferenceChecked(m_CurrentTargetTexture);
}

void Camera::Render(CameraCullResults& results, int renderFlags)
{
    if (!IsValidToRender() || !results.isValid || !IsGfxDevice())
        return;
    if (m_IsRendering)
    {
        WarningStringObject("Attempting to render from a camera that is currently rendering. Create a copy of the "
                            "camera (Camear.CopyFrom) if you wish to do this.",
                            GetInstanceID());
        return;
    }
    m_IsRendering = true;
    const Vector3f position = GetPosition();
    const TimeManager* time = GetTimeManager();
    m_Velocity = (position - m_LastPosition) * (time ? time->GetInvDeltaTime() : 0.0f);
    m_LastPosition = position;
    RenderManager* manager = GetRenderManagerPtr();
    if (manager)
        manager->SetCurrentCamera(this);

    // Depth textures come with the image-filter module; without it nothing samples them.
    SetupRender(renderFlags | kRenderFlagPrepareImageFilters);

    // Scripts run from here on may destroy the camera: it is looked up again after them.
    const InstanceID selfID = GetInstanceID();
    CameraRenderLoop& loop = GetRenderLoop();
    GameObject* gameObject = GetGameObjectPtr();
    const bool sendMessages = (renderFlags & kRenderFlagDontSendMessages) == 0;
    if (sendMessages && gameObject)
    {
        MessageData data;
        gameObject->SendMessage(kOnPreRender, data);
    }
    if (IsAlive(this, selfID) && IsValidToRender())
        DoRenderLoop(loop, GetRenderingPath(), results);
    if (IsAlive(this, selfID) && sendMessages && (gameObject = GetGameObjectPtr()))
    {
        MessageData data;
        gameObject->SendMessage(kOnPostRender, data);
    }
    GfxDevice& device = GetGfxDevice();
    device.SetNormalizationBackface(0, false);
    DemoteQueuedShaders();
    if (!IsAlive(this, selfID))
        return;

    if (((renderFlags & kRenderFlagStandalone) || GetEnabled()) && !results.replacementShader && manager)
        manager->InvokeOnRenderObject();
    if (!IsAlive(this, selfID))
        return;
    m_CurrentTargetTexture = m_TargetTexture.GetInstanceID();
    m_IsRendering = false;
    loop.ReleaseTemporaries();
}

void Camera::SetupRender(int renderFlags)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    m_CurrentTargetTexture = m_TargetTexture.Get() ? m_TargetTexture.GetInstanceID() : 0;
    RenderManager* manager = GetRenderManagerPtr();
    const RectInt screenViewport = RectfToRectIntRounded(GetScreenViewportRect(false));
    if (manager)
        manager->SetCurrentViewPort(screenViewport);
    if (renderFlags & kRenderFlagSetRenderTarget)
    {
        RenderTexture* target = RenderTexture::EnsureCreated(GetCurrentTargetTexture());
        m_CurrentTargetTexture = target ? target->GetInstanceID() : 0;
        SetupRenderTarget();
        RectInt viewport = target ? RectfToRectIntRounded(GetRenderRectangle()) : screenViewport;
        FlipRectForDevice(device, viewport);
        device.SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    }
    device.SetProjectionMatrix(GetProjectionMatrix().GetPtr());
    device.SetViewMatrix(GetWorldToCameraMatrix().GetPtr());
    SetCameraShaderProps();
}

void Camera::SetupRenderTarget()
{
    RenderTexture* target = GetCurrentTargetTexture();
    const int face = target && target->GetDimension() == 4 ? 0 : -1;
    RenderTexture::SetActive(target, 0, face, RenderTexture::kFlagDontSetViewport);
}

void Camera::SetCameraShaderProps()
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Vector3f position = transform ? transform->GetPosition() : Vector3f::zero;
    values.SetVectorParam(kShaderVecWorldSpaceCameraPos, Vector4f(position, 0.0f));
    const Matrix4x4f worldToLocal = transform ? transform->GetWorldToLocalMatrixNoScale() : Matrix4x4f::identity;
    const Matrix4x4f localToWorld = transform ? transform->GetLocalToWorldMatrixNoScale() : Matrix4x4f::identity;
    values.SetMatrixParam(kShaderMatWorldToCamera, worldToLocal);
    values.SetMatrixParam(kShaderMatCameraToWorld, localToWorld);
    Matrix4x4f reflection = localToWorld;
    reflection.Get(0, 3) = reflection.Get(1, 3) = reflection.Get(2, 3) = 0.0f;
    reflection.Scale(Vector3f(1.0f, -1.0f, 1.0f));
    GetGlobalProperties().SetValueArray(FastPropertyName("_Reflection"), 16, reflection.GetPtr());
    SetWorldClipPlanesFromDevice(device);

    const TimeManager* time = GetTimeManager();
    const float t = time ? float(time->GetTimeSinceLevelLoad()) : 0.0f;
    values.SetVectorParam(kShaderVecTime, Vector4f(t / 20.0f, t, 2.0f * t, 3.0f * t));
    values.SetVectorParam(kSinTimeParam,
                          Vector4f(std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t)));
    values.SetVectorParam(kCosTimeParam,
                          Vector4f(std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t)));
    const float pi = 3.14159265358979f;
    values.SetVectorParam(kPiTimeParam,
                          Vector4f(std::fmod(t, pi), std::fmod(2.0f * t, pi), std::fmod(3.0f * t, pi),
                                   std::fmod(4.0f * t, pi)));
    const float dt = std::clamp(time ? time->GetDeltaTime() : 0.0f, 0.005f, 0.2f);
    const float sdt = std::clamp(time ? time->GetSmoothDeltaTime() : 0.0f, 0.005f, 0.2f);
    values.SetVectorParam(kDeltaTimeParam, Vector4f(dt, 1.0f / dt, sdt, 1.0f / sdt));

    const float zNear = GetProjectionNear(), zFar = GetProjectionFar();
    values.SetVectorParam(kShaderVecProjectionParams,
                          Vector4f(device.GetInvertProjectionMatrix() ? -1.0f : 1.0f, zNear, zFar, 1.0f / zFar));
    const Rectf screen = GetScreenViewportRect(true);
    values.SetVectorParam(kShaderVecScreenParams, Vector4f(screen.width, screen.height, 1.0f + 1.0f / screen.width,
                                                           1.0f + 1.0f / screen.height));
    const float ratio = zFar / zNear;
    values.SetVectorParam(kShaderVecZBufferParams,
                          Vector4f(1.0f - ratio, ratio, (1.0f - ratio) / zFar, ratio / zFar));
    const float grey = QueryActiveColorSpace() == kLinearColorSpace ? GammaToLinearSpace(0.5f) : 0.5f;
    values.SetVectorParam(kColorSpaceGreyParam, Vector4f(grey, grey, grey, 0.5f));
}

void Camera::Clear(bool colorOnly)
{
    if (!IsGfxDevice())
        return;
    uint32_t mask;
    switch (m_ClearFlags)
    {
    case kCameraClearDepth: mask = kGfxClearDepth | kGfxClearStencil; break;
    case kCameraClearNothing: mask = 0; break;
    default: mask = kGfxClearAll; break;
    }
    if (colorOnly)
        mask &= kGfxClearColor;
    if (mask)
        ClearWithScissor(mask, GetRenderRectangle(), GammaToActiveColorSpace(m_BackGroundColor));
}

void Camera::DoClear()
{
    if (!IsGfxDevice())
        return;
    // No skybox material exists in this player yet, so a skybox camera clears everything.
    uint32_t mask = kGfxClearAll;
    if (m_ClearFlags == kCameraClearDepth)
        mask = kGfxClearDepth | kGfxClearStencil;
    else if (m_ClearFlags == kCameraClearNothing)
        mask = 0;
    if (mask)
        ClearWithScissor(mask, GetRenderRectangle(), m_BackGroundColor);
}

bool Camera::StandaloneRender(int renderFlags, Shader* replacementShader, const EngineString& replacementTag)
{
    if (m_IsRendering)
    {
        WarningStringObject("Attempting to render from a camera that is currently rendering. Create a copy of the "
                            "camera (Camear.CopyFrom) if you wish to do this.",
                            GetInstanceID());
        return false;
    }
    // Without a device (batch mode) the camera still culls, so its scripts hear "OnPreCull".
    CameraStateSnapshot snapshot;
    const bool restore = IsGfxDevice() && (renderFlags & kRenderFlagDontRestore) == 0;
    if (restore)
        snapshot.Save();
    RenderManager* manager = GetRenderManagerPtr();
    if (manager)
        manager->SetCurrentCamera(this);
    UpdateImplicitAspect();

    const InstanceID selfID = GetInstanceID();
    bool rendered = false;
    {
        CameraCullResults results;
        CullWithReplacement(replacementShader, replacementTag, results);
        // "OnPreCull" may have destroyed the camera.
        if (IsAlive(this, selfID) && results.isValid)
        {
            renderFlags |= replacementShader ? (kRenderFlagStandalone | kRenderFlagDontSendMessages)
                                             : kRenderFlagStandalone;
            Render(results, renderFlags);
            rendered = true;
        }
    }
    if (restore)
        snapshot.Restore();
    else if (manager && !IsAlive(this, selfID))
        manager->SetCurrentCamera(nullptr);
    return rendered && IsAlive(this, selfID);
}
