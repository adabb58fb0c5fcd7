// Where a camera draws and how it prepares the target: target textures and
// buffers, clears, the sky, and the camera's depth and depth-normals textures.
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Rendering/Skybox/Skybox.h"
#include "Runtime/Rendering/Targets/RenderBuffer.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

namespace
{
// The rectangle is rounded and turned to the device's orientation before it becomes the scissor,
// so a camera covering part of a target clears only that part. The scissor goes off again at the
// end, or later draws would be cut to this rectangle as well.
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

RenderSurfaceHandle BackBufferColor()
{
    // Without a device the handle is empty; SetupRenderTarget replaces empty handles by the real
    // back buffer when it binds.
    return IsGfxDevice() ? GetGfxDevice().GetBackBufferColorSurface() : RenderSurfaceHandle();
}

RenderSurfaceHandle BackBufferDepth()
{
    return IsGfxDevice() ? GetGfxDevice().GetBackBufferDepthSurface() : RenderSurfaceHandle();
}

// An empty handle counts as the back buffer, matching the way SetupRenderTarget binds it.
bool IsBackBuffer(RenderSurfaceHandle surface)
{
    return !surface.IsValid() || surface.object->backBuffer;
}

// A supported shader of that name from the script mapper, looked up each time.
Shader* FindSupportedShader(const char* name)
{
    // A missing mapper, an unknown name and an unsupported shader all give null, which makes
    // RenderDepthTexture give up before it touches the pool.
    ScriptMapper* mapper = GetScriptMapper();
    Shader* shader = mapper ? mapper->FindShader(name) : nullptr;
    return shader && shader->IsSupported() ? shader : nullptr;
}

// Zero for an empty handle, so in SetTargetBuffers two unresolved back buffers compare as equal in
// size instead of being dereferenced.
int SurfaceWidth(RenderSurfaceHandle surface)
{
    return surface.IsValid() ? surface.object->width : 0;
}

int SurfaceHeight(RenderSurfaceHandle surface)
{
    return surface.IsValid() ? surface.object->height : 0;
}
} // namespace

// ---- Targets

RenderTexture* Camera::GetTargetTexture() const
{
    return m_TargetTexture.Get();
}

// The texture behind the buffers last given to SetTargetBuffers; null when those belong to the
// screen or when SetTargetTexture was used since, because that passes no buffers texture.
RenderTexture* Camera::GetTargetBuffersTexture() const
{
    return PPtr<RenderTexture>::DereferenceChecked(m_TargetBuffersTexture);
}

bool Camera::IsOffscreen() const
{
    return GetTargetTexture() != nullptr || GetTargetBuffersTexture() != nullptr;
}

// A null texture sends the camera back to the screen. Either way one color buffer is set and an
// earlier choice made through SetTargetBuffers is dropped.
void Camera::SetTargetTexture(RenderTexture* texture)
{
    RenderSurfaceHandle color = texture ? texture->GetColorSurface() : BackBufferColor();
    const RenderSurfaceHandle depth = texture ? texture->GetDepthSurface() : BackBufferDepth();
    SetTargetBuffersImpl(texture, 1, &color, depth, nullptr);
}

// Checks the whole set before storing any of it: on false the camera keeps the targets it had. All
// buffers must come from render textures or all from the screen, and all must have one size.
bool Camera::SetTargetBuffers(int count, const RenderBuffer* colors, const RenderBuffer& depth)
{
    if (count < 1 || count > kMaxColorBuffers || !colors)
        return false;
    RenderSurfaceHandle colorSurfaces[kMaxColorBuffers];
    for (int i = 0; i < count; ++i)
    {
        colorSurfaces[i] = ResolveRenderBufferSurface(colors[i]);
        // A buffer that resolves to no surface stands for the screen, so the size check below
        // compares real back buffer sizes where a device exists.
        if (!colorSurfaces[i].IsValid())
            colorSurfaces[i] = BackBufferColor();
    }
    RenderSurfaceHandle depthSurface = ResolveRenderBufferSurface(depth);
    if (!depthSurface.IsValid())
        depthSurface = BackBufferDepth();

    // The first color buffer decides the kind, and the others and the depth buffer must agree.
    // With colors[0] from a render texture and colors[1] from the screen, the loop stops at i = 1
    // and reports the mix.
    const bool screen = GetRenderBufferTexture(colors[0]) == nullptr;
    for (int i = 1; i < count; ++i)
        if ((GetRenderBufferTexture(colors[i]) == nullptr) != screen)
        {
            ErrorString("You're trying to mix color buffers from RenderTexture and from screen.");
            return false;
        }
    if ((GetRenderBufferTexture(depth) == nullptr) != screen)
    {
        ErrorString("You're trying to mix color and depth buffers from RenderTexture and from screen.");
        return false;
    }
    // The first color buffer gives the reference size. A 512x512 color buffer with a 256x256 depth
    // buffer is refused, since the buffers are bound together.
    const int width = SurfaceWidth(colorSurfaces[0]);
    const int height = SurfaceHeight(colorSurfaces[0]);
    bool sameSize = SurfaceWidth(depthSurface) == width && SurfaceHeight(depthSurface) == height;
    for (int i = 1; i < count; ++i)
        sameSize = sameSize && SurfaceWidth(colorSurfaces[i]) == width && SurfaceHeight(colorSurfaces[i]) == height;
    if (!sameSize)
    {
        ErrorString("Camera.SetTargetBuffers can only accept RenderBuffers with same size.");
        return false;
    }
    // The null texture clears the camera's target texture; the texture of the first color buffer
    // is kept instead, so IsOffscreen still answers true for render texture buffers.
    SetTargetBuffersImpl(nullptr, count, colorSurfaces, depthSurface, GetRenderBufferTexture(colors[0]));
    // SetTargetBuffersImpl returns early when nothing changed, so a screen target has its implicit
    // aspect refreshed here too.
    if (IsBackBuffer(colorSurfaces[0]) && m_ImplicitAspect)
        ResetAspect();
    return true;
}

// Common end of SetTargetTexture and SetTargetBuffers. It stores the new targets, then brings the
// aspect and the render manager's entry in line with them; an unchanged target leaves everything
// alone.
void Camera::SetTargetBuffersImpl(RenderTexture* texture, int count, const RenderSurfaceHandle* colors,
                                  RenderSurfaceHandle depth, RenderTexture* buffersTexture)
{
    // Keeps the count within the fixed array: 0 becomes 1, and anything above kMaxColorBuffers
    // becomes that limit.
    count = count < 1 ? 1 : (count > kMaxColorBuffers ? kMaxColorBuffers : count);
    if (texture == GetTargetTexture())
    {
        // The same non-null texture needs no further check. Two null textures say nothing yet,
        // since the buffers may still differ, so those are compared one by one.
        if (texture)
            return;
        bool same = count == m_TargetColorBufferCount && depth == m_TargetDepthBuffer;
        for (int i = 0; i < count && same; ++i)
            same = colors[i] == m_TargetColorBuffers[i];
        if (same)
            return;
    }
    RenderManager* manager = GetRenderManagerPtr();
    // Both answers must be taken before the members change: IsOffscreen reads the very fields
    // assigned below.
    const bool wasCurrent = manager && manager->GetCurrentCameraPtr() == this;
    const bool wasOffscreen = IsOffscreen();

    m_TargetTexture = texture;
    m_TargetColorBufferCount = count;
    // Slots past the count are emptied so that no handle from an earlier, larger set stays behind.
    for (int i = 0; i < kMaxColorBuffers; ++i)
        m_TargetColorBuffers[i] = i < count ? colors[i] : RenderSurfaceHandle();
    m_TargetDepthBuffer = depth;
    m_TargetBuffersTexture = buffersTexture ? buffersTexture->GetInstanceID() : 0;

    if (m_ImplicitAspect)
        ResetAspect();
    // Removing and adding again makes the manager take the camera in with its new target. It must
    // follow the assignments above, or the manager would still meet the old one.
    if (IsAddedToManager() && manager)
    {
        manager->RemoveCamera(this);
        manager->AddCamera(this);
    }
    // Makes the camera current again only if it was current before and both the old and the new
    // target are offscreen.
    if (wasCurrent && wasOffscreen && IsOffscreen() && manager)
        manager->SetCurrentCamera(this);
}

// Binds what the camera draws into now: the current target texture if there is one, otherwise the
// buffers stored by SetTargetBuffersImpl. Both paths pass kFlagDontSetViewport, so the viewport
// remains the caller's business.
void Camera::SetupRenderTarget()
{
    RenderTexture* current = RenderTexture::EnsureCreated(GetCurrentTargetTexture());
    // The cubemap face is passed only for a texture of dimension 4; others get -1.
    const int face = current && current->GetDimension() == 4 ? m_TargetCubemapFace : -1;
    if (current)
    {
        RenderSurfaceHandle color = current->GetColorSurface();
        RenderSurfaceHandle depth = current->GetDepthSurface();
        // After the opaque filters the image goes on in their depthless second
        // texture: the transparent objects still test against the opaque depth.
        const ImageFilters& filters = GetRenderLoop().imageFilters;
        RenderTexture* first = filters.GetFirstTexture();
        // The first texture must exist and match in size before its depth is borrowed. With both
        // at 1280x720 the depth is swapped in; if the first were 640x360, the current texture
        // would keep its own depth surface.
        if (current == filters.GetSecondTexture() && RenderTexture::EnsureCreated(first) &&
            first->GetWidth() == current->GetWidth() && first->GetHeight() == current->GetHeight())
            depth = first->GetDepthSurface();
        RenderTexture::SetActiveBuffers(1, &color, depth, current, 0, face, RenderTexture::kFlagDontSetViewport);
        return;
    }
    RenderTexture* buffersTexture = GetTargetBuffersTexture();
    // Records the texture behind the buffers as the current target, or 0 when they belong to the
    // screen.
    m_CurrentTargetTexture = buffersTexture ? buffersTexture->GetInstanceID() : 0;
    // An empty handle stands for the back buffer, which may have come after the camera.
    RenderSurfaceHandle colors[kMaxColorBuffers];
    for (int i = 0; i < m_TargetColorBufferCount; ++i)
        colors[i] = m_TargetColorBuffers[i].IsValid() ? m_TargetColorBuffers[i] : BackBufferColor();
    const RenderSurfaceHandle depth = m_TargetDepthBuffer.IsValid() ? m_TargetDepthBuffer : BackBufferDepth();
    RenderTexture::SetActiveBuffers(m_TargetColorBufferCount, colors, depth, buffersTexture, 0,
                                    buffersTexture && buffersTexture->GetDimension() == 4 ? m_TargetCubemapFace : -1,
                                    RenderTexture::kFlagDontSetViewport);
}

bool Camera::GetStereoEnabled() const
{
    // A camera with a target texture is not stereo, whatever the screen manager reports.
    return !GetTargetTexture() && ScreenManagerInterface::Get().IsStereoscopic();
}

// ---- Clears and the sky

void Camera::Clear(bool colorOnly)
{
    if (!IsGfxDevice())
        return;
    // Skybox mode falls under the default here and clears color as well, because this method draws
    // no sky itself.
    uint32_t mask;
    switch (m_ClearFlags)
    {
    case kCameraClearDepth: mask = kGfxClearDepth | kGfxClearStencil; break;
    case kCameraClearNothing: mask = 0; break;
    default: mask = kGfxClearAll; break;
    }
    // Leaves just the color bit. For a camera that clears only depth the mask becomes 0, and
    // nothing is cleared.
    if (colorOnly)
        mask &= kGfxClearColor;
    if (mask)
        ClearWithScissor(mask, GetRenderRectangle(), GammaToActiveColorSpace(m_BackGroundColor));
}

void Camera::DoClear()
{
    if (!IsGfxDevice())
        return;
    // Looked up once and used for both decisions below. In skybox mode without a material sky is
    // null, so the mask stays kGfxClearAll and the background color fills the view.
    Material* sky = m_ClearFlags == kCameraClearSkybox ? GetSkybox() : nullptr;
    uint32_t mask = kGfxClearAll;
    // With a sky to draw, clearing color would be wasted work, so only depth and stencil are
    // reset.
    if (m_ClearFlags == kCameraClearDepth || sky)
        mask = kGfxClearDepth | kGfxClearStencil;
    else if (m_ClearFlags == kCameraClearNothing)
        mask = 0;
    if (mask)
        ClearWithScissor(mask, GetRenderRectangle(), m_BackGroundColor);
    // Drawn after the clear, so the sky meets fresh depth and stencil values.
    if (sky)
        RenderSkybox(sky, *this);
}

// An enabled Skybox component on the camera's own object wins if it has a material; a disabled or
// empty one falls through to the scene's render settings. Null when neither supplies a material.
Material* Camera::GetSkybox() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (const Skybox* skybox = gameObject ? gameObject->QueryComponent<Skybox>() : nullptr)
        if (skybox->GetEnabled())
            if (Material* material = skybox->GetMaterial())
                return material;
    const RenderSettings* settings = GetRenderSettings();
    return settings ? PPtr<Material>::DereferenceChecked(settings->GetSkyboxMaterialID()) : nullptr;
}

// Draws the sky without clearing anything first, and only for cameras in skybox mode.
void Camera::RenderSkyboxIfNeeded()
{
    if (m_ClearFlags != kCameraClearSkybox)
        return;
    if (Material* sky = GetSkybox())
        RenderSkybox(sky, *this);
}

// Unlike DoClear this ignores the camera's clear flags and sets up the matrices itself, so it does
// not rely on an earlier camera setup. Without a sky material it does nothing, not even the depth
// clear.
void Camera::ClearWithSkybox(bool clearDepth)
{
    Material* sky = GetSkybox();
    if (!sky || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(GetImplicitProjectionMatrix(m_NearClip).GetPtr());
    device.SetViewMatrix(GetWorldToCameraMatrix().GetPtr());
    // Has to follow the two matrix calls, because the clip planes are taken from the device's
    // state.
    SetWorldClipPlanesFromDevice(device);
    if (clearDepth)
    {
        // The mask leaves color out, so these values do not reach the image.
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        device.Clear(kGfxClearDepth | kGfxClearStencil, black, 1.0f, 0);
    }
    RenderSkybox(sky, *this);
}

// ---- Depth textures

namespace
{
// One of the camera's depth textures: the culled scene drawn with a shader
// whose sub-shaders match the objects' "RenderType"; null when it cannot be made.
RenderTexture* RenderDepthTexture(Camera& camera, CameraCullResults& results, InstanceID& slot, int colorFormat,
                                  Shader* shader, const ColorRGBAf& clearColor, const char* propertyName)
{
    // Checked before the old texture is released, so a failure here leaves the slot as it was.
    if (!shader || !IsTemporaryRenderTexturePool())
        return nullptr;
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    // The previous texture goes back to the pool before a new one is requested, so a camera does
    // not hold two for one slot.
    if (RenderTexture* old = PPtr<RenderTexture>::DereferenceChecked(slot))
        pool.ReleaseTempBuffer(old);
    // Zeroed first: if the pool then has no texture to give, the slot does not name one that was
    // already returned.
    slot = 0;
    RenderTexture* texture = pool.GetTempBuffer(-1, -1, 1, colorFormat, 0, TemporaryRenderTexturePool::kReadWriteLinear, 1);
    if (!texture)
        return nullptr;
    slot = texture->GetInstanceID();
    // Blending neighboring texels would invent depths or normals between two surfaces, hence
    // nearest filtering.
    texture->SetFilterMode(kTexFilterNearest);
    // Activation comes before the clear and the draw, which both act on the active target.
    RenderTexture::SetActive(texture, 0, -1);
    GfxDevice& device = GetGfxDevice();
    const float color[4] = {clearColor.r, clearColor.g, clearColor.b, clearColor.a};
    device.Clear(kGfxClearAll, color, 1.0f, 0);
    camera.SetupRender(0);
    RenderNodesWithReplacement(results.visibleNodes, *shader, EngineString("RenderType"));
    device.SetNormalizationBackface(0, false);
    // Published as a global property, so shaders drawn afterwards can read the texture by this
    // name.
    GetGlobalProperties().SetTexture(FastPropertyName(propertyName), texture);
    return texture;
}
} // namespace

// Settles which depth textures the camera needs on its rendering path, sets the soft particle
// keyword to match, then draws them from the given cull results. The camera's own
// m_DepthTextureMode is not changed, only a local copy.
void Camera::RenderDepthTextures(CameraCullResults& results)
{
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // The keyword is global, so it is turned off first; otherwise a previous camera's setting
    // would survive the early returns below.
    keywords.Disable(RenderLoopKeywords::SoftParticlesOn);
    int modes = m_DepthTextureMode;
    const QualitySettings* quality = GetQualitySettings();
    const bool soft = quality && quality->GetCurrent().softParticles;
    const bool deferred = GetRenderingPath() == kRenderingPathPrePass;
    // On the pre-pass path soft particles do not depend on the depth texture bit, so the keyword
    // is set before that bit may be removed.
    if (soft && deferred)
        keywords.Enable(RenderLoopKeywords::SoftParticlesOn);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (deferred)
    {
        // The light pre-pass supplies depth (when the device can read it) and normals itself.
        if (!caps.hasNativeDepthTexture)
            modes |= kDepthTextureModeDepth;
        else
            modes &= ~kDepthTextureModeDepth;
        // Example: a pre-pass camera asking for both textures on a device with native depth
        // textures ends with modes 0 and returns below, with nothing drawn here.
        modes &= ~kDepthTextureModeDepthNormals;
    }
    if (modes == 0 || !RenderTexture::IsEnabled() || caps.shaderCaps < 20 ||
        !caps.SupportsRenderTextureFormat(kRTFormatDepth))
        return;
    // On other paths soft particles need the depth texture itself, so the keyword waits until the
    // mode asks for it and the device checks have passed.
    if (soft && (modes & kDepthTextureModeDepth))
        keywords.Enable(RenderLoopKeywords::SoftParticlesOn);
    if (!IsValidToRender() || !IsGfxDevice())
        return;
    bool rendered = false;
    if (modes & kDepthTextureModeDepth)
        rendered |= RenderDepthTexture(*this, results, m_DepthTexture, kRTFormatDepth,
                                       FindSupportedShader("Hidden/Camera-DepthTexture"), ColorRGBAf(1, 1, 1, 1),
                                       "_CameraDepthTexture") != nullptr;
    if (modes & kDepthTextureModeDepthNormals)
        rendered |= RenderDepthTexture(*this, results, m_DepthNormalsTexture, kRTFormatARGB32,
                                       FindSupportedShader("Hidden/Camera-DepthNormalTexture"),
                                       ColorRGBAf(0.5f, 0.5f, 1.0f, 1.0f), "_CameraDepthNormalsTexture") != nullptr;
    const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
    // On these OpenGL ES kinds the camera's target is made active again, since RenderDepthTexture
    // left its own texture active. On other devices this method does not switch back.
    if (rendered && (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES30 ||
                     renderer == kGfxRendererOpenGLES20Desktop))
        RenderTexture::SetActive(GetCurrentTargetTexture(), 0, -1);
}

// Returns both textures to the pool and zeroes the slots, even when the pool is already gone. A
// second call finds empty slots and does nothing.
void Camera::ReleaseDepthTextures()
{
    for (InstanceID* slot : {&m_DepthTexture, &m_DepthNormalsTexture})
    {
        if (RenderTexture* texture = PPtr<RenderTexture>::DereferenceChecked(*slot))
            if (IsTemporaryRenderTexturePool())
                GetTemporaryRenderTexturePool().ReleaseTempBuffer(texture);
        *slot = 0;
    }
}

// Meaningful between RenderDepthTextures and ReleaseDepthTextures; afterwards the id is 0 and no
// texture is found.
RenderTexture* Camera::GetDepthTexture() const
{
    return PPtr<RenderTexture>::DereferenceChecked(m_DepthTexture);
}

RenderTexture* Camera::GetDepthNormalsTexture() const
{
    return PPtr<RenderTexture>::DereferenceChecked(m_DepthNormalsTexture);
}
