#pragma once
// Camera: the component through which the world is seen. It keeps the stored
// viewing settings, the view, projection and world-to-clip matrices derived
// from them and from its Transform (rebuilt lazily behind dirty flags, or set
// by scripts), and the rules that turn its normalized viewport into pixels.
// While enabled in an active game object it is registered with the render
// manager, which culls and renders it each frame in depth order:
//
//   CameraCullResults results;
//   camera.Cull(results);                // "OnPreCull", then the visible renderers
//   if (results.isValid) camera.Render(results, kRenderFlagStandalone);
//
// Matrices are column-major, clip-space depth is -1..1, and camera space looks
// down its negative z axis. Pixel rects have their origin bottom-left.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <functional>

class CameraRenderLoop;
class IntermediateRenderers;
class Cubemap;
class Material;
class RenderTexture;
class Shader;
struct RenderBuffer;
struct CameraCullResults;
struct CameraCullParameters;
struct SceneCullingParameters;

// Clear modes of "m_ClearFlags".
enum CameraClearFlags
{
    kCameraClearSkybox = 1,
    kCameraClearSolidColor = 2,
    kCameraClearDepth = 3,
    kCameraClearNothing = 4,
};

// Values of "m_RenderingPath"; -1 takes the player settings' path.
enum RenderingPath
{
    kRenderingPathUsePlayerSettings = -1,
    kRenderingPathVertex = 0,
    kRenderingPathForward = 1,
    kRenderingPathPrePass = 2,
};

// Cull-distance modes of the scene culling parameters.
enum CullDistanceMode
{
    kCullDistanceNone = 0,
    kCullDistancePlanar = 1,
    kCullDistanceSpherical = 2,
};

// Bits of the depth-texture mode.
enum DepthTextureMode
{
    kDepthTextureModeDepth = 1,
    kDepthTextureModeDepthNormals = 2,
};

// Render flags of Camera::Render and Camera::StandaloneRender.
enum CameraRenderFlags
{
    // Image filters and GUI layers draw even while the camera is disabled.
    kRenderFlagStandalone = 0x01,
    kRenderFlagSetRenderTarget = 0x02,
    kRenderFlagPrepareImageFilters = 0x04,
    // A standalone render leaves the camera's state on the device.
    kRenderFlagDontRestore = 0x08,
    kRenderFlagSetRenderTargetFinal = 0x10,
    // Rendering with a replacement shader: no pre/post-render messages, no GUI layers.
    kRenderFlagDontSendMessages = 0x20,
    kRenderFlagKeepIntermediateRenderers = 0x40,
};

class Camera : public Behaviour
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kNumLayers = 32;

    Camera(MemoryLabel label, ObjectCreationMode mode);

    // Registers the "OnTransformChanged" handler and the old name of "orthographic".
    static void InitializeClass();

    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- Stored settings.
    int GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(int flags) { m_ClearFlags = flags; }
    const ColorRGBAf& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackGroundColor = color; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    // Stores the viewport; an implicit aspect follows it.
    void SetNormalizedViewportRect(const Rectf& rect);
    float GetNear() const { return m_NearClip; }
    void SetNear(float value);
    float GetFar() const { return m_FarClip; }
    void SetFar(float value);
    float GetFov() const { return m_FieldOfView; }
    void SetFov(float value);
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool value);
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float value);
    float GetDepth() const { return m_Depth; }
    // Stores the depth; a registered camera is re-sorted among the others.
    void SetDepth(float depth);
    uint32_t GetCullingMask() const { return m_CullingMask.m_Bits; }
    void SetCullingMask(uint32_t mask) { m_CullingMask.m_Bits = mask; }
    uint32_t GetEventMask() const { return m_EventMask; }
    void SetEventMask(uint32_t mask) { m_EventMask = mask; }
    int GetStoredRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int path) { m_RenderingPath = path; }
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    bool GetUseOcclusionCulling() const { return m_OcclusionCulling; }
    void SetUseOcclusionCulling(bool value) { m_OcclusionCulling = value; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    void SetStereoConvergence(float value) { m_StereoConvergence = value; }
    float GetStereoSeparation() const { return m_StereoSeparation; }
    void SetStereoSeparation(float value) { m_StereoSeparation = value; }
    int GetSortMode() const { return m_SortMode; }
    void SetSortMode(int mode) { m_SortMode = mode; }
    int GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(int mode) { m_DepthTextureMode = mode; }
    bool GetClearStencilAfterLightingPass() const { return m_ClearStencilAfterLightingPass; }
    void SetClearStencilAfterLightingPass(bool clear) { m_ClearStencilAfterLightingPass = clear; }
    unsigned GetTargetDisplay() const { return m_TargetDisplay; }

    // ---- Targets (Camera/CameraTargets.cpp).
    static constexpr int kMaxColorBuffers = 4;
    // The render texture the camera draws into, or null for the screen.
    RenderTexture* GetTargetTexture() const;
    InstanceID GetTargetTextureInstanceID() const { return m_TargetTexture.GetInstanceID(); }
    // The texture's surfaces (or the back buffer's); the camera moves between
    // the render manager's lists when that changes whether it draws off-screen.
    void SetTargetTexture(RenderTexture* texture);
    // Colour buffers and a depth buffer as scripts hand them over. Screen and
    // texture buffers may not be mixed and every surface must have the first
    // one's size: the camera keeps its targets and false comes back otherwise.
    bool SetTargetBuffers(int count, const RenderBuffer* colors, const RenderBuffer& depth);
    // Stores the targets unless they are the ones the camera has.
    void SetTargetBuffersImpl(RenderTexture* texture, int count, const RenderSurfaceHandle* colors,
                              RenderSurfaceHandle depth, RenderTexture* buffersTexture);
    int GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    // An empty handle stands for the back buffer's surface.
    RenderSurfaceHandle GetTargetColorBuffer(int index) const { return m_TargetColorBuffers[index]; }
    RenderSurfaceHandle GetTargetDepthBuffer() const { return m_TargetDepthBuffer; }
    RenderTexture* GetTargetBuffersTexture() const;
    // A live target texture, or target buffers of a texture.
    bool IsOffscreen() const;
    int GetTargetCubemapFace() const { return m_TargetCubemapFace; }

    // ---- Run-time settings.
    float GetAspect() const { return m_Aspect; }
    // A set aspect stays until ResetAspect.
    void SetAspect(float aspect);
    // Width over height of the pixel viewport (1 for a zero height); implicit again.
    void ResetAspect();
    const float* GetLayerCullDistances() const { return m_LayerCullDistances; }
    void SetLayerCullDistances(const float distances[kNumLayers]);
    bool GetLayerCullSpherical() const { return m_LayerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_LayerCullSpherical = spherical; }
    void SetReplacementShader(Shader* shader, const EngineString& tag);
    void ResetReplacementShader();
    const Vector3f& GetVelocity() const { return m_Velocity; }
    bool IsCulling() const { return m_IsCulling; }
    bool IsRendering() const { return m_IsRendering; }

    // Takes over the other camera's transform, layer, settings, matrices and target.
    void CopyFrom(const Camera& other);

    // ---- Decisions made per render.
    // The path actually used: the player settings' for -1, deferred only where it
    // can run (else forward, or vertex lit below shader level 20).
    int GetRenderingPath() const;
    bool GetUsingHDR() const;
    // The HDR decision of the render in progress (SetupRender).
    bool IsUsingHDRThisRender() const { return m_UsingHDR; }
    // Whether the render goes through an intermediate texture: always for the
    // deferred path; else not where the device resolves multisampled render
    // textures for an anti-aliased quality level; else when image filters exist.
    bool UsesIntermediateTexture();
    // The camera draws straight into the back buffer (and its image filters
    // must grab the frame from there).
    bool DrawsStraightIntoBackBuffer(bool intermediate) const;
    // No target texture, on a screen that shows stereoscopic output.
    bool GetStereoEnabled() const;
    // False for an empty or off-target viewport, near >= far or a degenerate projection.
    bool IsValidToRender() const;

    // ---- Matrices.
    Matrix4x4f GetProjectionMatrix() const;
    // A custom projection; one without an oblique near plane also becomes the
    // one the skybox is drawn with.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    void ResetProjectionMatrix();
    // The projection without oblique clipping, with the near plane at zNear.
    Matrix4x4f GetImplicitProjectionMatrix(float zNear) const;
    Matrix4x4f GetProjectionMatrixNearFar(float zNear, float zFar) const;
    Matrix4x4f GetWorldToCameraMatrix() const;
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    Matrix4x4f GetCameraToWorldMatrix() const;
    Matrix4x4f GetWorldToClipMatrix() const;
    float GetProjectionNear() const;
    float GetProjectionFar() const;
    bool IsImplicitWorldToCameraMatrix() const { return m_ImplicitWorldToCameraMatrix; }
    bool IsImplicitProjectionMatrix() const { return m_ImplicitProjectionMatrix; }

    // ---- Rectangles, in pixels.
    Rectf GetCameraTargetRect(bool zeroOrigin) const;
    Rectf GetScreenViewportRect(bool zeroOrigin) const;
    Rectf GetRenderRectangle() const;
    void SetPixelRect(const Rectf& pixels);
    // The window's size changed: an implicit aspect follows it.
    void WindowSizeHasChanged();

    // ---- Points and rays (z of a screen or viewport point: distance along the forward axis).
    Vector3f WorldToScreenPoint(const Vector3f& point, bool* canProject = nullptr) const;
    Vector3f WorldToViewportPoint(const Vector3f& point) const;
    // The camera's world position.
    Vector3f GetPosition() const;
    Vector3f ScreenToWorldPoint(const Vector3f& point) const;
    Vector3f ViewportToWorldPoint(const Vector3f& point) const;
    Vector3f ScreenToViewportPoint(const Vector3f& point) const;
    Vector3f ViewportToScreenPoint(const Vector3f& point) const;
    Ray ScreenPointToRay(const Vector2f& point) const;
    Ray ViewportPointToRay(const Vector2f& point) const;
    Vector3f ViewportToCameraPoint(const Vector3f& point) const;
    float GetFarPlaneWidth() const;

    // ---- Culling.
    void Cull(CameraCullResults& results);
    void CullWithReplacement(Shader* shader, const EngineString& tag, CameraCullResults& results);
    bool CustomCull(const CameraCullParameters& parameters, CameraCullResults& results);
    void CalculateCullingParameters(SceneCullingParameters& parameters) const;
    void CalculateCustomCullingParameters(SceneCullingParameters& parameters, const Plane* planes, int planeCount) const;
    void CalculateFrustumPlanes(Plane planes[6], const Matrix4x4f& worldToClip, float farDistance, float& baseDistance,
                                bool forceImplicit) const;

    // ---- Rendering (RenderLoops/CameraRender.cpp).
    // Renders the culled scene through the camera's render loop; the render
    // manager calls it per frame with kRenderFlagSetRenderTarget.
    void Render(CameraCullResults& results, int renderFlags);
    // Culls and renders once outside the render manager's passes, even while
    // disabled (Camera.Render, RenderWithShader, RenderDontRestore). False when nothing rendered.
    bool StandaloneRender(int renderFlags = kRenderFlagSetRenderTarget, Shader* replacementShader = nullptr,
                          const EngineString& replacementTag = EngineString());
    // Target, viewport, matrices and the camera's shader values on the device.
    void SetupRender(int renderFlags);
    // Clears the render rectangle as the clear flags say, in the active colour space.
    void Clear(bool colorOnly);
    // Clears as the script call does: the background colour as stored, then
    // the sky for a skybox camera that has one.
    void DoClear();
    // An enabled Skybox component's material, else the level's; null for none.
    Material* GetSkybox() const;
    // The render loop's sky step: draws the sky for skybox clear flags.
    void RenderSkyboxIfNeeded();
    // The scripts' GL.ClearWithSkybox: the camera's matrices, an optional depth clear, the sky.
    void ClearWithSkybox(bool clearDepth);
    // The camera's depth and depth-normals textures as its depth-texture mode
    // asks, set as global textures; ReleaseDepthTextures gives them back.
    void RenderDepthTextures(CameraCullResults& results);
    void ReleaseDepthTextures();
    RenderTexture* GetDepthTexture() const;
    RenderTexture* GetDepthNormalsTexture() const;
    // Makes the camera current and sets up its target and matrices (flags 3).
    void SetupRenderAsCurrent();
    // Renders the two eyes of a stereoscopic camera.
    void StereoRender(int renderFlags);
    // The scene around the camera into the masked faces (bit f for face f:
    // +X, -X, +Y, -Y, +Z, -Z) of a cube render texture; the camera is borrowed
    // and put back. False on refusal.
    bool RenderToCubemap(RenderTexture* texture, int faceMask);
    // The same into a Cubemap (ARGB32 or RGB24): each face rendered into a
    // temporary texture and read back; the cube map's mip maps are then
    // rebuilt and it is uploaded.
    bool RenderToCubemap(Cubemap* cubemap, int faceMask);
    void SetCameraShaderProps();
    // Activates the target of the render in progress.
    void SetupRenderTarget();
    RenderTexture* GetCurrentTargetTexture() const;
    void SetCurrentTargetTexture(RenderTexture* texture);
    CameraRenderLoop& GetRenderLoop();
    // The camera's own one-render renderers (Graphics.DrawMesh with a camera).
    IntermediateRenderers& GetIntermediateRenderers();

protected:
    ~Camera() override;

private:
    friend void CameraTransformChanged(Object* receiver, int messageID, struct MessageData& data);
    void MarkTransformChanged();
    void SetProjectionDirty()
    {
        m_DirtyProjectionMatrix = true;
        m_DirtyWorldToClipMatrix = true;
    }
    // An implicit aspect follows the pixel viewport.
    void UpdateImplicitAspect();
    // Pre-render messages, the render loop (or the given function), post-render messages.
    typedef void (*RenderFunction)(Camera& camera, CameraRenderLoop& loop, CameraCullResults& results);
    void DoRender(CameraCullResults& results, RenderFunction function, int renderFlags);
    // Lens flares (with an enabled FlareLayer on the camera), then the scripts' "OnRenderObject".
    void RenderFlaresAndCallbacks();
    // One face or the stereo eyes: a custom view matrix as a script would set it.
    void SetCustomViewMatrixForRender(const Matrix4x4f& view);
    // Borrows the camera and renders the masked faces into target; with
    // perFaceTarget each face of target is made active before it renders;
    // afterFace (when given) runs once each face is rendered.
    bool RenderCubemapFaces(RenderTexture* target, int faceMask, bool perFaceTarget,
                            const std::function<void(int face)>& afterFace = nullptr);
    // The request of a cull: lights always, occlusion when the camera uses it.
    void PrepareCullRequest(CameraCullParameters& request, int flags, Shader* replacement,
                            const EngineString& replacementTag);
    bool Unproject(const Vector3f& screenPoint, const Rectf& viewport, Vector3f& out) const;

    // Stored settings, in transfer order.
    int m_ClearFlags;
    ColorRGBAf m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    float m_NearClip;
    float m_FarClip;
    float m_FieldOfView;
    bool m_Orthographic;
    float m_OrthographicSize;
    float m_Depth;
    BitField m_CullingMask;
    int m_RenderingPath;
    PPtr<RenderTexture> m_TargetTexture;
    unsigned m_TargetDisplay;
    bool m_HDR;
    bool m_OcclusionCulling;
    float m_StereoConvergence;
    float m_StereoSeparation;

    // Run-time state.
    mutable Matrix4x4f m_WorldToCameraMatrix;
    mutable Matrix4x4f m_ProjectionMatrix;
    mutable Matrix4x4f m_WorldToClipMatrix;
    Matrix4x4f m_NonObliqueProjectionMatrix;
    PPtr<Shader> m_ReplacementShader;
    EngineString m_ReplacementTag;
    uint32_t m_EventMask;
    Vector3f m_Velocity;
    Vector3f m_LastPosition;
    float m_LayerCullDistances[kNumLayers];
    bool m_LayerCullSpherical;
    float m_Aspect;
    int m_SortMode;
    int m_DepthTextureMode;
    bool m_ClearStencilAfterLightingPass;
    mutable bool m_DirtyWorldToCameraMatrix;
    mutable bool m_DirtyProjectionMatrix;
    mutable bool m_DirtyWorldToClipMatrix;
    bool m_ImplicitWorldToCameraMatrix;
    bool m_ImplicitProjectionMatrix;
    bool m_ImplicitNonObliqueProjectionMatrix;
    bool m_ImplicitAspect;
    bool m_IsRendering;
    bool m_IsCulling;
    CameraRenderLoop* m_RenderLoop = nullptr;
    IntermediateRenderers* m_IntermediateRenderers = nullptr;
    InstanceID m_CurrentTargetTexture = 0;
    RenderSurfaceHandle m_TargetColorBuffers[kMaxColorBuffers];
    int m_TargetColorBufferCount = 1;
    RenderSurfaceHandle m_TargetDepthBuffer;
    InstanceID m_TargetBuffersTexture = 0;
    InstanceID m_DepthTexture = 0;
    InstanceID m_DepthNormalsTexture = 0;
    int m_TargetCubemapFace = -1;
    bool m_UsingHDR = false;
};
