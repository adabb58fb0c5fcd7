#pragma once
// Applying passes: the process-wide values the render loops set for every
// pass (the default fog mode, whether passes may use the stencil buffer),
// the grab-pass textures of the current camera, and what grab passes ask of
// the cameras and render textures, which sit above this library.

#include "Runtime/CoreServices/Modules/Service.h"

class Texture;

// Fog mode of passes whose own fog mode is -1 (0 off, 1 linear, 2 exp, 3 exp2);
// set by the render settings.
int GetDefaultFogMode();
void SetDefaultFogMode(int fogMode);
// Cleared while the deferred path uses the stencil buffer itself.
bool IsPassStencilAllowed();
void SetPassStencilAllowed(bool allowed);

// After each camera: the grab textures go back to the temporary pool.
void ReleaseGrabTextures();
// At engine start: forgets them without releasing.
void ResetGrabTextures();

// The cameras and render textures, installed by the render loop's module;
// without it there is no camera to grab for and no render texture to grab into.
class GrabPassServices : public Service<GrabPassServices>
{
public:
    static constexpr const char* kServiceName = "The cameras and render textures";
    static constexpr const char* kMissingText =
        "Cameras and render textures are not built into this program: shader passes that grab the screen see an empty texture";
    virtual ~GrabPassServices();

    struct Camera
    {
        int pixelRect[4] = {};           // x, y, width, height, whole pixels
        float viewportWidth = 0.0f;      // the camera's screen viewport
        float viewportHeight = 0.0f;
        bool hdr = false;
        float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    virtual bool IsRenderTextureEnabled()
    {
        ReportMissing("IsRenderTextureEnabled");
        return false;
    }
    // The camera rendering now; false when none is.
    virtual bool GetCurrentCamera(Camera* /*out*/) { return false; }
    // The size of the active render texture; false when the target is the screen.
    virtual bool GetActiveRenderTextureSize(int* /*width*/, int* /*height*/) { return false; }
    // A temporary render texture (depth bits 0, 16 or 24 by setting 0-2; format 7 default, 9 default HDR).
    virtual Texture* GetTemporaryTexture(int /*width*/, int /*height*/, int /*depthSetting*/, int /*format*/)
    {
        ReportMissing("GetTemporaryTexture");
        return nullptr;
    }
    virtual void ReleaseTemporaryTexture(Texture* /*texture*/) {}
    // Copies a rectangle of the current target into the texture, clipped to
    // its size, and sets the texture's vertical texel orientation.
    virtual void GrabIntoTexture(Texture* /*texture*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
};
