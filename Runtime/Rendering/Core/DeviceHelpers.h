#pragma once
// Small routines that put simple matrices on the graphics device and turn
// float pixel rectangles into the integer, device-oriented rectangles that
// viewports need.
//
//   RectInt r = RectfToRectIntRounded(windowRect);
//   FlipRectForDevice(device, r);            // bottom-left origin -> the device's
//   device.SetViewport(r.x, r.y, r.width, r.height);

struct Rectf;
class GfxDevice;

struct RectInt
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The near edges are rounded, then the far edges, and the sizes derived from both.
RectInt RectfToRectIntRounded(const Rectf& rect);
// From a bottom-left origin to the device's: unchanged while a render texture
// is active, or on a device with OpenGL conventions that does not flip projections.
void FlipRectForDevice(const GfxDevice& device, RectInt& rect);
// A 0..1 orthographic projection and an identity view, shifted by half a pixel
// on devices that need it (unless noTexelOffset).
void LoadFullScreenOrthoMatrix(float zNear, float zFar, bool noTexelOffset, GfxDevice& device);
