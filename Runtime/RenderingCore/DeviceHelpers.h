#pragma once
// Small routines the camera, GUI, image-filter, flare and halo code share to put
// simple matrices on the graphics device, to save and restore its matrices, and
// to turn float pixel rectangles (origin bottom-left) into the integer,
// device-oriented rectangles that viewports and scissor rects take.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/PlatformServices/Math/RectInt.h"

class GfxDevice;

// Rounds the corner and the far edges, then derives the sizes from them, so
// adjacent rects rounded this way neither overlap nor leave a gap.
RectInt RectfToRectIntRounded(const Rectf& rect);

// The scripts' viewport: the corner rounded (halves upward), the sizes
// rounded by adding a half and truncating toward zero.
RectInt RectfToViewportRect(const Rectf& rect);

// Bottom-left origin to the device's own. Nothing changes while a render
// texture is active, or on a device with OpenGL conventions that does not flip
// projections; elsewhere the height flipped against is the device's back
// buffer on the Direct3D kinds and the screen's on the others.
void FlipRectForDevice(const GfxDevice& device, RectInt& rect);

// Rounds, flips and sets the current device's viewport.
void SetViewportFromRect(const Rectf& rect);

// The 0..1 orthographic projection with an identity view, shifted by half a
// texel on devices that sample at texel corners (unless noTexelOffset).
void LoadFullScreenOrthoMatrix(float zNear, float zFar, bool noTexelOffset, GfxDevice& device);

// Orthographic over the rect in pixels, depth -1..100.
Matrix4x4f GetPixelOrthoMatrix(const Rectf& rect);

// Moves a pixel projection half a texel on devices that sample at texel corners;
// the vertical direction depends on whether a render texture is active.
void ApplyHalfTexelOffset(bool flipY, Matrix4x4f& matrix);

void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView, bool flipY);

// Viewport, pixel projection and identity view over the render manager's window rect.
void SetupWindowPixelMatrix();

// Raises r's corner to the limit's and lowers its far edges to the limit's;
// sizes never go below 0.
void ClipRect(Rectf& rect, const Rectf& limit);

// The six world-space clip planes of the device's view and projection, as the
// built-in vectors shaders clip against. Whatever changes the device's view or
// projection behind the camera's back calls it again.
void SetWorldClipPlanesFromDevice(GfxDevice& device);

// Saves the device's world, view and projection matrices; Restore puts them back.
class DeviceMatrixSnapshot
{
public:
    explicit DeviceMatrixSnapshot(GfxDevice& device);
    void Restore();

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Saves only view and projection, for code that sets world matrices per draw.
class DeviceViewProjectionSnapshot
{
public:
    explicit DeviceViewProjectionSnapshot(GfxDevice& device);
    void Restore();

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Begins a device frame when none is open, so blits and cube-map renders work
// outside the player loop's frame; ends it again with the scope. IsValid is
// false when the device reported an unusable state (lost) after the begin.
class GfxDeviceFrameScope
{
public:
    GfxDeviceFrameScope();
    ~GfxDeviceFrameScope();
    GfxDeviceFrameScope(const GfxDeviceFrameScope&) = delete;
    GfxDeviceFrameScope& operator=(const GfxDeviceFrameScope&) = delete;

    bool IsValid() const { return m_Valid; }

private:
    bool m_Valid = true;
    bool m_Began = false;
};
