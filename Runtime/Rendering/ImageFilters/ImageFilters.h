#pragma once
// A camera's image filters: full-screen steps (scripts with "OnRenderImage")
// that each read what the camera drew so far from a source texture and write
// a destination. Opaque filters run between the skybox and the transparent
// objects, the others once the camera has finished; the chain ping-pongs
// between two temporary textures made for each render.
//
//   filters.Add({component, &Callback, transformsToLDR, opaque});
//   filters.Prepare(intermediate, hdr, antiAliasing);   // Camera::SetupRender
//   ... the camera draws into filters.GetFirstTexture() ...
//   filters.Render(cameraTarget, intermediate, false, grabbed, hdr);
//
// Main thread only. Textures and components are held by instance ID: a
// filter's script may destroy either while the chain runs.

#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <vector>

class Camera;
class CameraRenderLoop;
class Object;
class RenderTexture;

struct ImageFilter
{
    InstanceID component = 0;
    RenderImageFilterFunction* callback = nullptr;
    bool transformsToLDR = false;
    bool opaque = false;
};

class ImageFilters
{
public:
    // owner: the camera whose render loop holds the filters; a filter that
    // destroys it ends the chain.
    explicit ImageFilters(InstanceID owner) : m_Owner(owner) {}
    ~ImageFilters();
    ImageFilters(const ImageFilters&) = delete;
    ImageFilters& operator=(const ImageFilters&) = delete;

    // Ordered by the component's place among its game object's components.
    void Add(const ImageFilter& filter);
    void Remove(Object* component, RenderImageFilterFunction* callback);
    bool HasFilters() const { return !m_Opaque.empty() || !m_Final.empty(); }
    bool HasOpaqueFilters() const { return !m_Opaque.empty(); }
    const std::vector<ImageFilter>& GetOpaqueFilters() const { return m_Opaque; }
    const std::vector<ImageFilter>& GetFinalFilters() const { return m_Final; }

    // Makes the render's two textures; logs once per process when render
    // textures cannot serve.
    void Prepare(bool intermediate, bool hdr, int antiAliasing);
    // Where the camera's image is after the opaque step (or before any filter).
    RenderTexture* GetTargetTexture(bool intermediate, bool afterOpaque) const;
    // Runs the opaque list (afterOpaque) or the final list into finalTarget
    // (null: the back buffer).
    void Render(RenderTexture* finalTarget, bool intermediate, bool afterOpaque, bool grabbed, bool cameraHDR);

    RenderTexture* GetFirstTexture() const;
    RenderTexture* GetSecondTexture() const;
    // The texture the last run ended in (null: the back buffer).
    RenderTexture* GetCurrentTarget() const;
    // Back to the pool: what a render left behind.
    void ReleaseTextures();

private:
    RenderTexture* GetSpareTexture(bool hdr) const;
    // Gives a chain texture back, emptying the slot that held it.
    void ReleaseChainTexture(InstanceID texture);

    InstanceID m_Owner;
    std::vector<ImageFilter> m_Opaque;
    std::vector<ImageFilter> m_Final;
    InstanceID m_First = 0;
    InstanceID m_Second = 0;
    bool m_SecondHDR = false;
    InstanceID m_CurrentTarget = 0;
};

// Copies the camera's viewport from the frame it drew straight into the back
// buffer into the filters' texture; null when the frame needs no grab.
RenderTexture* GrabIntoImageFilterTexture(CameraRenderLoop& loop, bool intermediate, bool afterOpaque);
// The filter step of a camera: grab when needed, run the list, and after the
// opaque filters point the camera at where its image now is.
void RenderImageFiltersAfterTransparent(CameraRenderLoop& loop, RenderTexture* target, bool afterOpaque);

// Installs the cameras' answer to script components that filter images.
void InstallCameraImageFilterService(bool install);
