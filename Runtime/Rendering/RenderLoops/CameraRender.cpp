// What happens when one camera renders one view: the per-frame render from the
// render manager, the scripts' standalone renders, and the device set-up the
// render loops rely on (target, viewport, matrices, the camera's shader values).
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Camera/CameraCanvasService.h"
#include "Runtime/Rendering/Camera/CameraGUILayerService.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Rendering/Lighting/LensFlare.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// Built-in vectors the device's enum leaves unnamed (their table indices).
constexpr BuiltinShaderVectorParam kSinTimeParam = BuiltinShaderVectorParam(64);
constexpr BuiltinShaderVectorParam kCosTimeParam = BuiltinShaderVectorParam(65);
constexpr BuiltinShaderVectorParam kPiTimeParam = BuiltinShaderVectorParam(66);
constexpr BuiltinShaderVectorParam kDeltaTimeParam = BuiltinShaderVectorParam(67);
constexpr BuiltinShaderVectorParam kColorSpaceGreyParam = BuiltinShaderVectorParam(77);

// Compares the pointer without dereferencing it, so it may be called after the camera has been
// destroyed. The ID must have been read while the camera was still alive.
bool IsAlive(const Camera* camera, InstanceID id)
{
    return Object::IDToPointer(id) == camera;
}

// The device state a standalone render puts back.
struct CameraStateSnapshot
{
    int viewport[4] = {};
    // Instance IDs are held instead of pointers because scripts may destroy either object between
    // Save and Restore. 0 stands for no texture or no camera.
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
        // The matrices are copied by value, since the render that follows overwrites the device's
        // own.
        world = Matrix4x4f(device.GetWorldMatrix());
        view = Matrix4x4f(device.GetViewMatrix());
        projection = Matrix4x4f(device.GetProjectionMatrix());
    }

    // The order matters. Setting up the earlier camera brings back its shader values but also
    // writes its matrices, so the saved target, viewport and matrices go on afterwards and win.
    // The clip planes come last because they are taken from the device's final state.
    void Restore()
    {
        GfxDevice& device = GetGfxDevice();
        Camera* saved = PPtr<Camera>::DereferenceChecked(camera);
        if (RenderManager* manager = GetRenderManagerPtr())
            manager->SetCurrentCamera(saved);
        // With no flags, this set-up neither prepares image filters again nor binds a render
        // target.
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

// Created on first use, so callers can rely on getting a loop and need no null check.
CameraRenderLoop& Camera::GetRenderLoop()
{
    if (!m_RenderLoop)
        m_RenderLoop = CameraRenderLoop::Create(*this);
    return *m_RenderLoop;
}

// Null means either the back buffer or a texture that has since been destroyed.
RenderTexture* Camera::GetCurrentTargetTexture() const
{
    return PPtr<RenderTexture>::DereferenceChecked(m_CurrentTargetTexture);
}

IntermediateRenderers& Camera::GetIntermediateRenderers()
{
    if (!m_IntermediateRenderers)
        m_IntermediateRenderers = new IntermediateRenderers();
    return *m_IntermediateRenderers;
}

void Camera::SetCurrentTargetTexture(RenderTexture* texture)
{
    m_CurrentTargetTexture = texture ? texture->GetInstanceID() : 0;
}

namespace
{
// The device resolves multisampled render textures and the quality level anti-aliases.
bool AntiAliasesThroughRenderTextures()
{
    // A level of 0 or 1 counts as no anti-aliasing; 2 is the first value that passes.
    const QualitySettings* quality = GetQualitySettings();
    return GetGraphicsCaps().hasMultiSample && quality && quality->GetCurrent().antiAliasing > 1;
}
} // namespace

// The tests run in order of precedence: the pre-pass path needs the texture whatever the quality
// level, and image filters are asked about only when neither earlier test has decided.
bool Camera::UsesIntermediateTexture()
{
    if (GetRenderingPath() == kRenderingPathPrePass)
        return true;
    if (AntiAliasesThroughRenderTextures())
        return false;
    return GetRenderLoop().imageFilters.HasFilters();
}

// SetupRender skips the filters' textures when this is true. A target texture or a colour buffer
// that is not the back buffer rules it out at once.
bool Camera::DrawsStraightIntoBackBuffer(bool intermediate) const
{
    if (intermediate || GetTargetTexture())
        return false;
    // An empty handle stands for the back buffer.
    const RenderSurfaceHandle& first = m_TargetColorBuffers[0];
    if (first.IsValid() && !first.object->backBuffer)
        return false;
    // Clearing only depth, or nothing, means the picture already in the back buffer must stay
    // visible under this camera. A skybox or solid colour clear overwrites it, so that case
    // depends on anti-aliasing alone.
    return AntiAliasesThroughRenderTextures() ||
           (m_ClearFlags != kCameraClearSkybox && m_ClearFlags != kCameraClearSolidColor);
}

// Runs one complete view from results culled beforehand: depth textures, set-up, the render loop,
// flares and callbacks, image filters, then the GUI layer and the release of temporaries. After
// each stage that can run scripts the camera is looked up by ID, and a destroyed camera ends the
// method before another member is touched.
void Camera::Render(CameraCullResults& results, int renderFlags)
{
    if (!IsValidToRender() || !results.isValid || !IsGfxDevice())
        return;
    // A script called during this camera's render can ask for it again; going on would overwrite
    // the target and temporaries still in use.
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
    // Distance moved since the last render times the inverse frame time: 0.5 units at 60 frames
    // per second gives 30 units per second. Without a time manager the velocity is 0.
    m_Velocity = (position - m_LastPosition) * (time ? time->GetInvDeltaTime() : 0.0f);
    m_LastPosition = position;
    RenderManager* manager = GetRenderManagerPtr();
    if (manager)
        manager->SetCurrentCamera(this);

    RenderDepthTextures(results);
    // Comes after the depth textures so that this target choice and these matrices are the ones in
    // force when DoRender starts. The added flag prepares the filter chain for this render.
    SetupRender(renderFlags | kRenderFlagPrepareImageFilters);

    // Scripts run from here on may destroy the camera: it is looked up again after them.
    const InstanceID selfID = GetInstanceID();
    DoRender(results, nullptr, renderFlags);
    if (!IsAlive(this, selfID))
        return;

    // Scripts may have disabled the camera during the loop. A standalone render carries on
    // regardless, because it never depended on the camera being enabled.
    if ((renderFlags & kRenderFlagStandalone) || GetEnabled())
    {
        if (!results.replacementShader)
            RenderFlaresAndCallbacks();
        if (!IsAlive(this, selfID))
            return;
        RenderImageFiltersAfterTransparent(GetRenderLoop(), GetTargetTexture(), false);
        if (!IsAlive(this, selfID))
            return;
    }
    // Filtering may have left a temporary texture as the current target. Pointing back to the
    // camera's own target happens before the temporaries are released below.
    m_CurrentTargetTexture = m_TargetTexture.GetInstanceID();
    // Cleared before the GUI layer draws, so from that point a new render of this camera is no
    // longer refused.
    m_IsRendering = false;
    if (((renderFlags & kRenderFlagStandalone) || GetEnabled()) && (renderFlags & kRenderFlagDontSendMessages) == 0)
    {
        GameObject* gameObject = GetGameObjectPtr();
        Component* layer = gameObject ? gameObject->FindComponentDerivedFrom(ClassID(GUILayer)) : nullptr;
        if (layer && static_cast<Behaviour*>(layer)->GetEnabled())
            CameraGUILayerService::Get().RenderGUILayer(*layer);
        if (!IsAlive(this, selfID))
            return;
    }
    // StereoRender sets the keep flag for its first eye so that the second eye can still draw the
    // same intermediate renderers; the second pass then clears them.
    if (m_IntermediateRenderers && (renderFlags & kRenderFlagKeepIntermediateRenderers) == 0)
        m_IntermediateRenderers->Clear(0);
    GetRenderLoop().ReleaseTemporaries();
    ReleaseDepthTextures();
}

// Wraps the drawing between the pre-render and post-render messages. A caller may pass its own
// function to replace the standard loop; Render passes null and gets the loop for the camera's
// rendering path.
void Camera::DoRender(CameraCullResults& results, RenderFunction function, int renderFlags)
{
    if (!IsValidToRender())
        return;
    const InstanceID selfID = GetInstanceID();
    const bool sendMessages = (renderFlags & kRenderFlagDontSendMessages) == 0;
    GameObject* gameObject = GetGameObjectPtr();
    if (sendMessages && gameObject)
    {
        MessageData data;
        gameObject->SendMessage(kOnPreRender, data);
    }
    // The pre-render message may have destroyed the camera or left it unable to render, so both
    // are tested again.
    if (IsAlive(this, selfID) && IsValidToRender())
    {
        CameraRenderLoop& loop = GetRenderLoop();
        if (function)
            function(*this, loop, results);
        else
            DoRenderLoop(loop, GetRenderingPath(), results);
    }
    // The game object is fetched anew because the loop may have run scripts. The message is sent
    // even if the drawing above was skipped, so a living camera's scripts see matching pairs.
    if (IsAlive(this, selfID) && sendMessages && (gameObject = GetGameObjectPtr()))
    {
        MessageData data;
        gameObject->SendMessage(kOnPostRender, data);
    }
    // Reached even when a script has destroyed the camera, so no member may be read from here on.
    GetGfxDevice().SetNormalizationBackface(0, false);
    DemoteQueuedShaders();
}

// Chooses the texture the camera draws into, then loads its matrices and shader values into the
// device. The flags decide how much happens: one prepares the filter chain, one binds the target
// and viewport, and with neither only the current-target record, the matrices and the shader
// values are refreshed.
void Camera::SetupRender(int renderFlags)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    m_UsingHDR = GetUsingHDR();
    const bool intermediate = UsesIntermediateTexture();
    RenderTexture* targetTexture = GetTargetTexture();
    // Stays 1 unless the camera has its own target texture on a device with multisampling, and
    // also for the pre-pass path.
    int antiAliasing = 1;
    if (targetTexture && GetGraphicsCaps().hasMultiSample && GetRenderingPath() != kRenderingPathPrePass)
        antiAliasing = targetTexture->GetAntiAliasing();
    ImageFilters& filters = GetRenderLoop().imageFilters;
    if (renderFlags & kRenderFlagPrepareImageFilters)
        filters.Prepare(intermediate, m_UsingHDR, antiAliasing);
    RenderTexture* current = nullptr;
    if (!DrawsStraightIntoBackBuffer(intermediate))
    {
        if (renderFlags & kRenderFlagSetRenderTargetFinal)
            current = filters.GetCurrentTarget();
        else if ((current = filters.GetFirstTexture()) && targetTexture &&
                 (renderFlags & kRenderFlagPrepareImageFilters) &&
                 (m_ClearFlags == kCameraClearDepth || m_ClearFlags == kCameraClearNothing))
            // What the target holds shows through a camera that does not clear its colour
            // (copied once, when the texture is new: later set-ups would wipe the drawing).
            BlitCopy(targetTexture, current);
    }
    // The filters' texture takes precedence, then the camera's own target; 0 leaves the back
    // buffer.
    m_CurrentTargetTexture = current ? current->GetInstanceID() : (targetTexture ? targetTexture->GetInstanceID() : 0);
    RenderManager* manager = GetRenderManagerPtr();
    const RectInt screenViewport = RectfToRectIntRounded(GetScreenViewportRect(false));
    if (manager)
        manager->SetCurrentViewPort(screenViewport);
    if (renderFlags & kRenderFlagSetRenderTarget)
    {
        // The result is stored again because the texture to bind may not be the one recorded, and
        // a null result falls back to 0.
        RenderTexture* target = RenderTexture::EnsureCreated(GetCurrentTargetTexture());
        m_CurrentTargetTexture = target ? target->GetInstanceID() : 0;
        SetupRenderTarget();
        // SetupRenderTarget may have made the target buffers' texture the current target.
        const bool backBuffer = !GetCurrentTargetTexture() &&
                                (!m_TargetColorBuffers[0].IsValid() || m_TargetColorBuffers[0].object->backBuffer);
        // On the back buffer the camera covers its share of the screen; in a texture the rectangle
        // is measured within that texture.
        RectInt viewport = backBuffer ? screenViewport : RectfToRectIntRounded(GetRenderRectangle());
        FlipRectForDevice(device, viewport);
        device.SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    }
    // The matrices must reach the device before SetCameraShaderProps, which takes the world clip
    // planes from the device.
    device.SetProjectionMatrix(GetProjectionMatrix().GetPtr());
    device.SetViewMatrix(GetWorldToCameraMatrix().GetPtr());
    SetCameraShaderProps();
}

// Leaves out the prepare flag, so the filter chain is kept as it is and the target's contents are
// not copied a second time.
void Camera::SetupRenderAsCurrent()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->SetCurrentCamera(this);
    SetupRender(kRenderFlagStandalone | kRenderFlagSetRenderTarget);
}

// Fills the built-in values shaders read for this camera. Without a transform the camera counts as
// sitting at the origin with no rotation, and without a time manager the time is 0.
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
    // Dropping the translation leaves a matrix for directions only, so the reflection does not
    // shift with the camera's position.
    reflection.Get(0, 3) = reflection.Get(1, 3) = reflection.Get(2, 3) = 0.0f;
    reflection.Scale(Vector3f(1.0f, -1.0f, 1.0f));
    GetGlobalProperties().SetValueArray(FastPropertyName("_Reflection"), 16, reflection.GetPtr());
    SetWorldClipPlanesFromDevice(device);

    const TimeManager* time = GetTimeManager();
    const float t = time ? float(time->GetTimeSinceLevelLoad()) : 0.0f;
    // At t = 10 seconds the four components are 0.5, 10, 20 and 30.
    values.SetVectorParam(kShaderVecTime, Vector4f(t / 20.0f, t, 2.0f * t, 3.0f * t));
    values.SetVectorParam(kSinTimeParam,
                          Vector4f(std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t)));
    values.SetVectorParam(kCosTimeParam,
                          Vector4f(std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t)));
    const float pi = 3.14159265358979f;
    // The remainder keeps each component between 0 and pi however long the level runs: t = 4 gives
    // about 0.858, 1.717, 2.575 and 0.292.
    values.SetVectorParam(kPiTimeParam,
                          Vector4f(std::fmod(t, pi), std::fmod(2.0f * t, pi), std::fmod(3.0f * t, pi),
                                   std::fmod(4.0f * t, pi)));
    // The lower limit keeps the reciprocals finite when time stands still: a step of 0 becomes
    // 0.005, with reciprocal 200. A one-second hitch is cut to 0.2, with reciprocal 5.
    const float dt = std::clamp(time ? time->GetDeltaTime() : 0.0f, 0.005f, 0.2f);
    const float sdt = std::clamp(time ? time->GetSmoothDeltaTime() : 0.0f, 0.005f, 0.2f);
    values.SetVectorParam(kDeltaTimeParam, Vector4f(dt, 1.0f / dt, sdt, 1.0f / sdt));

    const float zNear = GetProjectionNear(), zFar = GetProjectionFar();
    // The first component is -1 while the device flips the projection, so shaders can undo the
    // flip.
    values.SetVectorParam(kShaderVecProjectionParams,
                          Vector4f(device.GetInvertProjectionMatrix() ? -1.0f : 1.0f, zNear, zFar, 1.0f / zFar));
    const Rectf screen = GetScreenViewportRect(true);
    // The last two components hold one plus the size of a pixel: a width of 800 gives 1.00125.
    values.SetVectorParam(kShaderVecScreenParams, Vector4f(screen.width, screen.height, 1.0f + 1.0f / screen.width,
                                                           1.0f + 1.0f / screen.height));
    const float ratio = zFar / zNear;
    // Lets a shader turn depth d into distance with one reciprocal. With near 0.3 and far 300 the
    // ratio is 1000: 1 / (x d + y) runs from 0.001 at d = 0 to 1 at d = 1, and 1 / (z d + w) runs
    // from 0.3 to 300.
    values.SetVectorParam(kShaderVecZBufferParams,
                          Vector4f(1.0f - ratio, ratio, (1.0f - ratio) / zFar, ratio / zFar));
    // Middle grey as stored in gamma space is about 0.214 in linear space; the alpha component
    // stays 0.5 in both.
    const float grey = QueryActiveColorSpace() == kLinearColorSpace ? GammaToLinearSpace(0.5f) : 0.5f;
    values.SetVectorParam(kColorSpaceGreyParam, Vector4f(grey, grey, grey, 0.5f));
}

// Culls and renders the camera immediately, outside the render manager's normal frame, and by
// default puts the device state back afterwards. The result is true only if culling succeeded, a
// frame could be used and the camera survived its scripts.
bool Camera::StandaloneRender(int renderFlags, Shader* replacementShader, const EngineString& replacementTag)
{
    if (m_IsRendering)
    {
        WarningStringObject("Attempting to render from a camera that is currently rendering. Create a copy of the "
                            "camera (Camear.CopyFrom) if you wish to do this.",
                            GetInstanceID());
        return false;
    }
    // Canvases are placed and handed over before culling, so that this render draws them; the
    // scripts' will-render call may destroy the camera.
    const InstanceID selfID = GetInstanceID();
    CameraCanvasService::Get().PrepareCanvasesForCamera(*this);
    if (!IsAlive(this, selfID))
        return false;
    // Without a device (batch mode) the camera still culls, so its scripts hear "OnPreCull".
    CameraStateSnapshot snapshot;
    const bool restore = IsGfxDevice() && (renderFlags & kRenderFlagDontRestore) == 0;
    if (restore)
        snapshot.Save();
    RenderManager* manager = GetRenderManagerPtr();
    if (manager)
        manager->SetCurrentCamera(this);
    // Must precede culling, because the culled frustum depends on the aspect ratio.
    UpdateImplicitAspect();

    bool rendered = false;
    {
        // The inner scope ends the cull results and the device frame before the saved state is
        // restored.
        CameraCullResults results;
        CullWithReplacement(replacementShader, replacementTag, results);
        // "OnPreCull" may have destroyed the camera.
        if (IsAlive(this, selfID) && results.isValid)
        {
            // Scripts may render outside the player loop's frame; a lost device draws nothing.
            std::optional<GfxDeviceFrameScope> frame;
            // Without a device the optional stays empty and Render is still called; it returns at
            // once, and the method reports success.
            if (IsGfxDevice())
                frame.emplace();
            if (!frame || frame->IsValid())
            {
                // A replacement render also suppresses messages, so the pre-render and post-render
                // calls and the GUI layer are skipped.
                renderFlags |= replacementShader ? (kRenderFlagStandalone | kRenderFlagDontSendMessages)
                                                 : kRenderFlagStandalone;
                Render(results, renderFlags);
                rendered = true;
            }
        }
    }
    // Restoring is done even for a destroyed camera, because the snapshot works from IDs. When
    // nothing is restored, the manager must at least not keep a pointer to a dead camera.
    if (restore)
        snapshot.Restore();
    else if (manager && !IsAlive(this, selfID))
        manager->SetCurrentCamera(nullptr);
    return rendered && IsAlive(this, selfID);
}

// Clearing the implicit and dirty flags stops the getter from recomputing the view from the
// transform. The combined world-to-clip matrix is marked stale so that it picks up the new view.
// The caller has to put the flags back when done.
void Camera::SetCustomViewMatrixForRender(const Matrix4x4f& view)
{
    m_WorldToCameraMatrix = view;
    m_ImplicitWorldToCameraMatrix = false;
    m_DirtyWorldToCameraMatrix = false;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::StereoRender(int renderFlags)
{
    // The matrices are read through their getters, which bring stale ones up to date before they
    // are copied.
    const Matrix4x4f view = GetWorldToCameraMatrix();
    const Matrix4x4f projection = GetProjectionMatrix();
    const bool implicitView = m_ImplicitWorldToCameraMatrix;
    const bool implicitProjection = m_ImplicitProjectionMatrix;
    const bool implicitNonOblique = m_ImplicitNonObliqueProjectionMatrix;
    const Matrix4x4f nonOblique = m_NonObliqueProjectionMatrix;
    // An implicit matrix is marked dirty so that it is computed afresh from the camera's settings;
    // one set explicitly by a script stays exactly as saved.
    const auto restore = [&]() {
        m_WorldToCameraMatrix = view;
        m_ProjectionMatrix = projection;
        m_NonObliqueProjectionMatrix = nonOblique;
        m_ImplicitWorldToCameraMatrix = implicitView;
        m_ImplicitProjectionMatrix = implicitProjection;
        m_ImplicitNonObliqueProjectionMatrix = implicitNonOblique;
        m_DirtyWorldToCameraMatrix = implicitView;
        m_DirtyProjectionMatrix = implicitProjection;
        m_DirtyWorldToClipMatrix = true;
    };

    const float c = m_StereoSeparation * 0.5f * m_NearClip / m_StereoConvergence;
    const float f = std::tan(m_FieldOfView * 0.5f * 3.14159265358979f / 180.0f) * m_NearClip * m_Aspect;
    const float shift = -c / f;
    Matrix4x4f eyeViews[2], eyeProjections[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        const float s = float(2 * eye - 1);
        eyeViews[eye] = view;
        eyeViews[eye].Get(0, 3) += s * 0.5f * m_StereoSeparation;
        eyeProjections[eye] = projection;
        eyeProjections[eye].Get(0, 2) += s * shift;
    }

    const InstanceID selfID = GetInstanceID();
    CameraCullResults results[2];
    // Both eyes are culled before either is drawn. If a script destroys the camera here there is
    // nothing left to restore, so the method just returns.
    for (int eye = 0; eye < 2; ++eye)
    {
        SetCustomViewMatrixForRender(eyeViews[eye]);
        SetProjectionMatrix(eyeProjections[eye]);
        CameraCullParameters request;
        PrepareCullRequest(request, 0, nullptr, EngineString());
        CustomCull(request, results[eye]);
        if (!IsAlive(this, selfID))
            return;
    }
    // A script called during culling may have disabled the camera. Nothing is drawn then, but the
    // borrowed matrices still have to go back.
    if (!GetEnabled())
    {
        restore();
        return;
    }
    GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    for (int eye = 0; eye < 2; ++eye)
    {
        if (device)
            device->SetStereoTarget(eye);
        // The culling loop ended with the second eye's matrices in place, so each eye's pair is
        // set again before drawing.
        SetCustomViewMatrixForRender(eyeViews[eye]);
        SetProjectionMatrix(eyeProjections[eye]);
        Render(results[eye], renderFlags | (eye == 0 ? kRenderFlagKeepIntermediateRenderers : 0));
        if (!IsAlive(this, selfID))
            return;
    }
    if (device)
        device->SetStereoTarget(0);
    restore();
}

namespace
{
// The camera's rotation rows for each cube face (x, y and z axes in world
// space); the camera looks down its negative z axis.
const float kCubeFaceAxes[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// The rows are the camera's axes, and the position is subtracted before rotating. For face 0 the z
// row is (-1, 0, 0), so a point 5 units along positive x lands at z = -5, straight ahead of the
// camera.
Matrix4x4f CubeFaceViewMatrix(int face, const Vector3f& position)
{
    Matrix4x4f rotation = Matrix4x4f::identity;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation.Get(row, column) = kCubeFaceAxes[face][row][column];
    Matrix4x4f translation;
    translation.SetTranslate(-position);
    return rotation * translation;
}
} // namespace

// Draws directly into the faces of the render texture, so nothing has to be read back. An
// unsupported device gives false without an error message.
bool Camera::RenderToCubemap(RenderTexture* texture, int faceMask)
{
    if (!texture)
        return false;
    if (texture->GetDimension() != 4)
    {
        ErrorString("Render texture must be a cubemap");
        return false;
    }
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!IsGfxDevice() || !RenderTexture::IsEnabled() || !caps.hasRenderToCubemap)
        return false;
    return RenderCubemapFaces(texture, faceMask, true);
}

// Draws each face into one temporary flat texture and reads the pixels back into the cube map, so
// the device only needs render-to-texture support.
bool Camera::RenderToCubemap(Cubemap* cubemap, int faceMask)
{
    if (!cubemap)
    {
        ErrorString("Cubemap is null");
        return false;
    }
    const int format = cubemap->GetTextureFormat();
    if (format != kTexFormatARGB32 && format != kTexFormatRGB24)
    {
        ErrorString("Unsupported cubemap format - needs to be ARGB32 or RGB24");
        return false;
    }
    if (!IsGfxDevice() || !RenderTexture::IsEnabled() || !GetGraphicsCaps().hasRenderToTexture)
        return false;
    const int size = cubemap->GetDataWidth();
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    RenderTexture* temporary = pool.GetTempBuffer(size, size, 1, 0, 0, 0, 1);
    if (!temporary)
    {
        ErrorString("Error while rendering to cubemap - failed to get temporary render texture");
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(temporary, 0, -1, 0);
    // Set once for all faces here, because RenderCubemapFaces does this per face only when it
    // binds the faces itself. That method switches it off again at its end.
    device.SetUserBackfaceMode(true);
    // The ID outlives the object, so each later use can find out whether the cube map still
    // exists.
    const InstanceID cubeID = cubemap->GetInstanceID();
    const bool rendered = RenderCubemapFaces(temporary, faceMask, false, [&](int face) {
        // A script of the render may have destroyed the cube map.
        RenderTexture::SetActive(temporary, 0, -1, 0);
        if (Cubemap* target = dynamic_object_cast<Cubemap>(Object::IDToPointer(cubeID)))
            target->ReadPixels(face, 0.0f, 0.0f, float(size), float(size), 0, 0, device.GetInvertProjectionMatrix(), false);
    });
    // Released before the result is examined, so a failed render gives the texture back too.
    pool.ReleaseTempBuffer(temporary);
    if (!rendered)
        return false;
    // Done once after the last face instead of after each one, and only if the cube map is still
    // there.
    if (Cubemap* target = dynamic_object_cast<Cubemap>(Object::IDToPointer(cubeID)))
    {
        target->SetStoredColorSpace(1);
        target->UpdateImageData();
    }
    return true;
}

// Borrows the camera for up to six square views: its target, path, field of view and aspect are
// saved, changed for the loop and then put back. The callback runs after each face is drawn, while
// the borrowed settings are still in force.
bool Camera::RenderCubemapFaces(RenderTexture* target, int faceMask, bool perFaceTarget,
                                const std::function<void(int face)>& afterFace)
{
    GfxDevice& device = GetGfxDevice();
    CameraStateSnapshot snapshot;
    snapshot.Save();
    RenderManager* manager = GetRenderManagerPtr();
    if (manager)
        manager->SetCurrentCamera(this);

    const InstanceID savedTarget = m_TargetTexture.GetInstanceID();
    const int savedPath = m_RenderingPath;
    const float savedFov = m_FieldOfView;
    const float savedAspect = m_Aspect;
    const bool savedImplicitAspect = m_ImplicitAspect;
    m_TargetTexture = target;
    // Six square 90-degree views meet edge to edge and cover every direction: the half-width at
    // distance 1 is tan 45 = 1, exactly a cube's face.
    m_FieldOfView = 90.0f;
    m_Aspect = 1.0f;
    m_ImplicitAspect = false;
    SetProjectionDirty();
    // Asked after the target has been switched, so the answer applies to the cube render. The
    // pre-pass path is replaced by forward for all faces.
    if (GetRenderingPath() == kRenderingPathPrePass)
        m_RenderingPath = kRenderingPathForward;

    const InstanceID selfID = GetInstanceID();
    bool valid = true;
    bool alive = true;
    {
        GfxDeviceFrameScope frame;
        valid = frame.IsValid();
        // Read once so that all faces share one centre, even if a script moves the camera between
        // them.
        const Vector3f position = GetPosition();
        for (int face = 0; face < 6 && valid && alive; ++face)
        {
            // Bit n selects face n: a mask of 5 draws faces 0 and 2, and 63 draws all six.
            if ((faceMask & (1 << face)) == 0)
                continue;
            if (perFaceTarget)
            {
                m_TargetCubemapFace = face;
                RenderTexture::SetActive(target, 0, face, 0);
                device.SetUserBackfaceMode(true);
            }
            SetCustomViewMatrixForRender(CubeFaceViewMatrix(face, position));
            CameraCullResults results;
            CameraCullParameters request;
            request.camera = this;
            // The force flag lets an inactive or disabled camera be used for this.
            request.cullFlags = kCullFlagForceEvenIfCameraIsNotActive | kCullFlagNeedsLighting |
                                (m_OcclusionCulling ? kCullFlagOcclusionCull : 0);
            CustomCull(request, results);
            // Scripts the render calls may destroy the camera.
            if ((alive = IsAlive(this, selfID)))
                Render(results, kRenderFlagStandalone);
            alive = alive && IsAlive(this, selfID);
            if (alive && afterFace)
                afterFace(face);
        }
        // A destroyed camera has no fields to put back, so this block is skipped for it.
        if (alive)
        {
            m_FieldOfView = savedFov;
            m_RenderingPath = savedPath;
            m_Aspect = savedAspect;
            m_ImplicitAspect = savedImplicitAspect;
            m_TargetCubemapFace = -1;
            // The matrices still belong to the last face, so all of them are marked for
            // recomputation from the restored settings.
            m_DirtyWorldToCameraMatrix = m_DirtyProjectionMatrix = m_DirtyWorldToClipMatrix = true;
            m_ImplicitWorldToCameraMatrix = true;
            m_TargetTexture.SetInstanceID(savedTarget);
        }
        // Follows the field restore because the saved current camera may be this very one, and
        // restoring sets it up again from its fields. It also runs when the camera is gone.
        snapshot.Restore();
        device.SetUserBackfaceMode(false);
    }
    // A mask that selects no face still counts as success; an unusable frame or a destroyed camera
    // does not.
    return valid && alive;
}

// Flares need an enabled flare layer on the camera's object, while the render-object callbacks run
// regardless and after them. Those callbacks may destroy the camera, so no member is touched
// afterwards, and Render checks before going on.
void Camera::RenderFlaresAndCallbacks()
{
    GameObject* go = GetGameObjectPtr();
    FlareLayer* layer = go ? go->QueryComponent<FlareLayer>() : nullptr;
    if (layer && layer->GetEnabled())
        GetFlareManager().RenderFlares();
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->InvokeOnRenderObject();
}
