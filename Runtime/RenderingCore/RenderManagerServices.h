#pragma once
// What the libraries below the render loops (textures, meshes, the device
// helpers) ask of the render manager and its cameras. The render manager
// installs its answers when graphics settings create it, and uninstalls them
// when it goes:
//
//   class RenderManagerAnswers : public RenderManagerServices { ... overrides ... };
//   RenderManagerServices::Install(&s_Answers);
//
// Without it there is no camera and no window rect: the rect is empty and
// no camera is current.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Modules/Service.h"

class RenderManagerServices : public Service<RenderManagerServices>
{
public:
    static constexpr const char* kServiceName = "The render manager";
    static constexpr const char* kMissingText =
        "The render manager is not built into this program: there is no camera and the game view is empty";
    virtual ~RenderManagerServices();

    // The window's rect in pixels (origin bottom-left), which back-buffer
    // viewports and pixel matrices cover.
    virtual Rectf GetWindowRect() const;
    // The pixel viewport of the camera being culled or rendered, taken at the
    // origin; false (rect untouched) when no camera is current.
    virtual bool GetCurrentCameraPixelRect(Rectf& outRect) const;
    // The view matrices of the camera being rendered (renderers that build
    // their geometry facing it); false (matrices untouched) when no camera is current.
    virtual bool GetCurrentCameraMatrices(Matrix4x4f& worldToCamera, Matrix4x4f& cameraToWorld) const;
};
