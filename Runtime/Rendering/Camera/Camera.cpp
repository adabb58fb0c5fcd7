/*
 * Keeps the settings of a camera component and decides from them how, and whether, it can render.
 * Values come from the constructor, from stored data through Transfer, or from the setters;
 * CheckConsistency brings some of them into range, and FinishLoading and AddToManager then refresh
 * derived state. Matrices are not computed here: changes raise dirty flags for the view, the
 * projection or their product. The aspect ratio follows the viewport's pixel size until SetAspect
 * pins it, and ResetAspect releases it again. GetRenderingPath and GetUsingHDR reduce the
 * requested settings to what the device and quality settings allow, leaving the stored values
 * alone.
 */
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"

#include <cmath>

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

IMPLEMENT_CLASS_INIT_ONLY(Camera)

namespace
{
// Used by both the constructor and Reset, so a new camera and a reset one agree.
const ColorRGBAf kDefaultBackgroundColor(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 5.0f / 255.0f);
} // namespace

// The unchecked cast relies on InitializeClass registering this callback for the Camera class. It
// just sets flags, so moving a camera several times before its matrices are needed stays cheap.
void CameraTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<Camera*>(receiver)->MarkTransformChanged();
}

void Camera::InitializeClass()
{
    RegisterMessageCallback(ClassID(Camera), kOnTransformChanged, &CameraTransformChanged, kIntMessageParameter);
    // Lets data saved under the old field name load into the field that Transfer now calls
    // "orthographic"; the new name here must match the string used there.
    RegisterFieldRename("Camera", "is ortho graphic", "orthographic");
}

// All matrices start dirty and implicit. The aspect of 1.0 is a placeholder, replaced by the
// viewport's real ratio when AddToManager or FinishLoading calls ResetAspect.
Camera::Camera(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ClearFlags(kCameraClearSkybox), m_BackGroundColor(kDefaultBackgroundColor),
      m_NormalizedViewPortRect(0.0f, 0.0f, 1.0f, 1.0f), m_NearClip(0.3f), m_FarClip(1000.0f), m_FieldOfView(60.0f),
      m_Orthographic(false), m_OrthographicSize(5.0f), m_Depth(0.0f), m_CullingMask(0xFFFFFFFFu),
      m_RenderingPath(kRenderingPathUsePlayerSettings), m_TargetDisplay(0), m_HDR(false), m_OcclusionCulling(true),
      m_StereoConvergence(10.0f), m_StereoSeparation(0.022f), m_EventMask(0xFFFFFFFFu), m_LayerCullDistances(),
      m_LayerCullSpherical(false), m_Aspect(1.0f), m_SortMode(0), m_DepthTextureMode(0),
      m_ClearStencilAfterLightingPass(false), m_DirtyWorldToCameraMatrix(true), m_DirtyProjectionMatrix(true),
      m_DirtyWorldToClipMatrix(true), m_ImplicitWorldToCameraMatrix(true), m_ImplicitProjectionMatrix(true),
      m_ImplicitNonObliqueProjectionMatrix(true), m_ImplicitAspect(true), m_IsRendering(false), m_IsCulling(false)
{
    // The back buffer surfaces can be asked for only when a device exists; without one the targets
    // keep their default values.
    if (IsGfxDevice())
    {
        m_TargetColorBuffers[0] = GetGfxDevice().GetBackBufferColorSurface();
        m_TargetDepthBuffer = GetGfxDevice().GetBackBufferDepthSurface();
    }
}

Camera::~Camera()
{
    // The depth textures, render loop and intermediate renderers belong to the camera and end with
    // it.
    ReleaseDepthTextures();
    CameraRenderLoop::Destroy(m_RenderLoop);
    delete m_IntermediateRenderers;
}

// Field names, order and alignment define the stored layout. The aspect, event mask, sort mode and
// layer cull distances are not transferred here, so they do not come back from stored data.
template <class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The flags pass through an unsigned local, which fixes the stored type. Copying back
    // afterwards serves reading and changes nothing when writing.
    unsigned clearFlags = static_cast<unsigned>(m_ClearFlags);
    transfer.Transfer(clearFlags, "m_ClearFlags", kMetaFlagClassBit11);
    m_ClearFlags = static_cast<int>(clearFlags);
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor", kMetaFlagClassBit11);
    transfer.Transfer(m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
    transfer.Transfer(m_NearClip, "near clip plane");
    transfer.Transfer(m_FarClip, "far clip plane");
    transfer.Transfer(m_FieldOfView, "field of view", kMetaFlagClassBit11);
    transfer.Transfer(m_Orthographic, "orthographic");
    // Pads after the bool so that the float that follows starts aligned; removing it would shift
    // every later field.
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "orthographic size");
    transfer.Transfer(m_Depth, "m_Depth");
    transfer.Transfer(m_CullingMask, "m_CullingMask");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_TargetTexture, "m_TargetTexture");
    // A pass that remaps object references needs nothing further, since the fields below are plain
    // values. A new reference field must go above this return.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
    transfer.Align();
    transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
}

IMPLEMENT_OBJECT_SERIALIZE(Camera)

void Camera::Reset()
{
    // The values below repeat the constructor's defaults, so change both places together.
    Super::Reset();
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_BackGroundColor = kDefaultBackgroundColor;
    m_RenderingPath = kRenderingPathUsePlayerSettings;
    m_Orthographic = false;
    m_Depth = 0.0f;
    m_HDR = false;
    m_SortMode = 0;
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_ClearFlags = kCameraClearSkybox;
    m_TargetDisplay = 0;
    m_Aspect = 1.0f;
    m_OrthographicSize = 5.0f;
    m_FieldOfView = 60.0f;
    // The fields were written directly, not through the setters, so the flags have to be raised by
    // hand.
    m_DirtyWorldToCameraMatrix = m_DirtyProjectionMatrix = m_DirtyWorldToClipMatrix = true;
}

// Clamps values that stored data may hold out of range. A NaN clip plane passes through, because
// its comparisons are false; IsValidToRender rejects it later.
void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_RenderingPath < kRenderingPathUsePlayerSettings)
        m_RenderingPath = kRenderingPathUsePlayerSettings;
    if (m_RenderingPath > kRenderingPathPrePass)
        m_RenderingPath = kRenderingPathPrePass;
    // An orthographic camera may keep a zero or negative near plane; a perspective one may not.
    if (!m_Orthographic && m_NearClip < 0.01f)
        m_NearClip = 0.01f;
    // Must follow the near clamp, as it builds on the result. A perspective camera with near 0 and
    // far 0 ends with near 0.01 and far 0.02.
    if (m_FarClip < m_NearClip + 0.01f)
        m_FarClip = m_NearClip + 0.01f;
}

void Camera::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading may have replaced the depth of a registered camera, so it is removed and added
    // again. The manager is called directly, which leaves the velocity and last position alone,
    // unlike AddToManager.
    if ((loadMode & 1) == 0 && IsAddedToManager())
    {
        if (RenderManager* manager = GetRenderManagerPtr())
        {
            manager->RemoveCamera(this);
            manager->AddCamera(this);
        }
    }
    m_DirtyProjectionMatrix = m_DirtyWorldToClipMatrix = m_DirtyWorldToCameraMatrix = true;
    // The aspect is not stored, so it is worked out again from the loaded viewport unless a caller
    // pinned it.
    if (m_ImplicitAspect)
        ResetAspect();
    // These checks only warn. m_HDR stays set, and GetUsingHDR makes the decision whenever it is
    // asked.
    if (m_HDR)
    {
        const QualitySettings* quality = GetQualitySettings();
        if (quality && quality->GetCurrent().antiAliasing > 0 && GetRenderingPath() == kRenderingPathForward)
            WarningStringObject("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera "
                                "will render without HDR buffers. Disable Antialiasing in the Quality settings if you "
                                "want to use HDR.",
                                GetInstanceID());
        if (!IsGfxDevice() || !GetGraphicsCaps().SupportsRenderTextureFormat(GetGfxDevice().GetDefaultHDRRTFormat()))
            WarningStringObject("HDR RenderTexture format is not supported on this platform. This camera will render "
                                "without HDR buffers.",
                                GetInstanceID());
    }
}

void Camera::AddToManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->AddCamera(this);
    if (m_ImplicitAspect)
        ResetAspect();
    // Starting from the present position with zero velocity keeps a move made while unregistered
    // from counting as motion.
    m_LastPosition = GetPosition();
    m_Velocity = Vector3f::zero;
}

void Camera::RemoveFromManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RemoveCamera(this);
}

// The projection does not depend on the transform, so its flag is left alone.
void Camera::MarkTransformChanged()
{
    m_DirtyWorldToCameraMatrix = true;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    UpdateImplicitAspect();
}

// Stored as given, without the limits of CheckConsistency. A near plane at or beyond the far plane
// makes IsValidToRender return false.
void Camera::SetNear(float value)
{
    m_NearClip = value;
    SetProjectionDirty();
}

void Camera::SetFar(float value)
{
    m_FarClip = value;
    SetProjectionDirty();
}

void Camera::SetFov(float value)
{
    m_FieldOfView = value;
    SetProjectionDirty();
}

void Camera::SetOrthographic(bool value)
{
    m_Orthographic = value;
    SetProjectionDirty();
}

void Camera::SetOrthographicSize(float value)
{
    m_OrthographicSize = value;
    SetProjectionDirty();
}

void Camera::SetDepth(float depth)
{
    m_Depth = depth;
    // An active camera is registered again so that the manager takes in the new depth; this also
    // restarts its velocity through AddToManager. An inactive one just stores the value.
    if (IsActive() && GetEnabled())
    {
        RemoveFromManager();
        AddToManager();
    }
}

// Pins the ratio: later viewport or window changes leave it alone until ResetAspect is called.
void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    m_ImplicitAspect = false;
    SetProjectionDirty();
}

// Divides the viewport's pixel width by its height: 1920 by 1080 gives about 1.78, and a zero
// height gives 1. It also drops a pinned ratio, which is why internal callers test
// m_ImplicitAspect first.
void Camera::ResetAspect()
{
    const Rectf pixels = GetScreenViewportRect(true);
    m_Aspect = pixels.height != 0.0f ? pixels.width / pixels.height : 1.0f;
    m_ImplicitAspect = true;
    SetProjectionDirty();
}

void Camera::UpdateImplicitAspect()
{
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::WindowSizeHasChanged()
{
    UpdateImplicitAspect();
}

// The caller must supply kNumLayers values; the array arrives as a pointer, so its length is not
// checked.
void Camera::SetLayerCullDistances(const float distances[kNumLayers])
{
    for (int i = 0; i < kNumLayers; ++i)
        m_LayerCullDistances[i] = distances[i];
}

void Camera::SetReplacementShader(Shader* shader, const EngineString& tag)
{
    m_ReplacementShader = shader;
    m_ReplacementTag = tag;
}

void Camera::ResetReplacementShader()
{
    m_ReplacementShader = nullptr;
    m_ReplacementTag.clear();
}

void Camera::CopyFrom(const Camera& other)
{
    GameObject* gameObject = GetGameObjectPtr();
    const GameObject* otherObject = other.GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Transform* otherTransform = otherObject ? otherObject->GetTransformPtr() : nullptr;
    // Position and rotation are copied in world space, so both cameras coincide even under
    // different parents; scale is copied as the local value.
    if (transform && otherTransform)
    {
        transform->SetLocalScale(otherTransform->GetLocalScale());
        transform->SetPosition(otherTransform->GetPosition());
        transform->SetRotation(NormalizeQuaternion(otherTransform->GetRotation()));
    }
    if (gameObject && otherObject)
        gameObject->SetLayer(otherObject->GetLayer());

    m_ClearFlags = other.m_ClearFlags;
    m_BackGroundColor = other.m_BackGroundColor;
    m_NormalizedViewPortRect = other.m_NormalizedViewPortRect;
    m_CullingMask = other.m_CullingMask;
    m_EventMask = other.m_EventMask;
    m_Depth = other.m_Depth;
    m_Velocity = other.m_Velocity;
    m_LastPosition = other.m_LastPosition;
    m_OrthographicSize = other.m_OrthographicSize;
    m_FieldOfView = other.m_FieldOfView;
    m_NearClip = other.m_NearClip;
    m_FarClip = other.m_FarClip;
    m_Aspect = other.m_Aspect;
    m_WorldToCameraMatrix = other.m_WorldToCameraMatrix;
    m_ProjectionMatrix = other.m_ProjectionMatrix;
    m_WorldToClipMatrix = other.m_WorldToClipMatrix;
    // Each cached matrix must travel with its dirty flag, or a stale matrix could pass for a
    // current one.
    m_DirtyWorldToCameraMatrix = other.m_DirtyWorldToCameraMatrix;
    m_DirtyProjectionMatrix = other.m_DirtyProjectionMatrix;
    m_DirtyWorldToClipMatrix = other.m_DirtyWorldToClipMatrix;
    m_ImplicitWorldToCameraMatrix = other.m_ImplicitWorldToCameraMatrix;
    m_ImplicitAspect = other.m_ImplicitAspect;
    m_Orthographic = other.m_Orthographic;
    m_TargetTexture = other.m_TargetTexture;
    m_CurrentTargetTexture = other.m_CurrentTargetTexture;
    m_TargetColorBufferCount = other.m_TargetColorBufferCount;
    for (int i = 0; i < kMaxColorBuffers; ++i)
        m_TargetColorBuffers[i] = other.m_TargetColorBuffers[i];
    m_TargetDepthBuffer = other.m_TargetDepthBuffer;
    m_TargetBuffersTexture = other.m_TargetBuffersTexture;
    m_ReplacementShader = other.m_ReplacementShader;
    m_ReplacementTag = other.m_ReplacementTag;
    m_DepthTextureMode = other.m_DepthTextureMode;
    m_ClearStencilAfterLightingPass = other.m_ClearStencilAfterLightingPass;
    m_StereoSeparation = other.m_StereoSeparation;
    m_StereoConvergence = other.m_StereoConvergence;
    m_TargetDisplay = other.m_TargetDisplay;
    m_RenderingPath = other.m_RenderingPath;
    for (int i = 0; i < kNumLayers; ++i)
        m_LayerCullDistances[i] = other.m_LayerCullDistances[i];
    m_SortMode = other.m_SortMode;
    m_LayerCullSpherical = other.m_LayerCullSpherical;
    m_OcclusionCulling = other.m_OcclusionCulling;
    m_ImplicitProjectionMatrix = other.m_ImplicitProjectionMatrix;
    m_ImplicitNonObliqueProjectionMatrix = other.m_ImplicitNonObliqueProjectionMatrix;
    m_NonObliqueProjectionMatrix = other.m_NonObliqueProjectionMatrix;
    // Copied after the transform moved, so the view is rebuilt when it is implicit.
    if (m_ImplicitWorldToCameraMatrix)
        MarkTransformChanged();
}

// Resolves the requested path in steps, each falling through to the next. For example, PrePass on
// an orthographic camera becomes Forward, and with shaderCaps below 20 that becomes Vertex.
int Camera::GetRenderingPath() const
{
    int path = m_RenderingPath;
    if (path == kRenderingPathUsePlayerSettings)
    {
        const PlayerSettings* settings = GetPlayerSettings();
        path = settings ? settings->GetRenderingPath() : kRenderingPathForward;
    }
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (path == kRenderingPathPrePass)
    {
        if (caps.hasDeferredSupport && !m_Orthographic && RenderTexture::IsEnabled())
            return kRenderingPathPrePass;
        path = kRenderingPathForward;
    }
    if (path == kRenderingPathForward)
        return caps.shaderCaps >= 20 ? kRenderingPathForward : kRenderingPathVertex;
    return path;
}

// Needs a device that supports the default HDR format, and either no antialiasing or the PrePass
// path. With antialiasing at 4, a Forward camera gets false and a PrePass one true.
bool Camera::GetUsingHDR() const
{
    if (!m_HDR || !IsGfxDevice())
        return false;
    if (!GetGraphicsCaps().SupportsRenderTextureFormat(GetGfxDevice().GetDefaultHDRRTFormat()))
        return false;
    const QualitySettings* quality = GetQualitySettings();
    const int antiAliasing = quality ? quality->GetCurrent().antiAliasing : 0;
    return antiAliasing == 0 || GetRenderingPath() == kRenderingPathPrePass;
}

bool Camera::IsValidToRender() const
{
    // Written so that a NaN from stored data or a script counts as invalid too.
    const Rectf& r = m_NormalizedViewPortRect;
    if (!(r.width > 0.00001f) || !(r.height > 0.00001f))
        return false;
    // The rectangle must overlap the unit square. With x at -0.5, a width of 0.4 ends at -0.1 and
    // is rejected, while a width of 1 ends at 0.5 and passes.
    if (!(r.x < 1.0f) || !(r.x + r.width > 0.0f) || !(r.y < 1.0f) || !(r.y + r.height > 0.0f))
        return false;
    if (!(m_NearClip < m_FarClip))
        return false;
    // A size or field of view near zero would collapse the projection. The sign is ignored, so
    // negative values pass.
    if (m_Orthographic)
        return std::fabs(m_OrthographicSize) >= 1e-6f;
    return m_NearClip > 0.0f && std::fabs(m_FieldOfView) >= 1e-6f;
}

// Gives the world position, or zero when the camera has no game object or transform.
Vector3f Camera::GetPosition() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetPosition() : Vector3f::zero;
}

