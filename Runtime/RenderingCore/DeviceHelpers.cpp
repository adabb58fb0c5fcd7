/*
 * Converts float pixel rectangles to device rectangles, loads simple orthographic projections, and
 * saves and restores device matrices and frames. A viewport rectangle is rounded first and flipped
 * second, since the flip works on whole pixels and depends on the render texture active at that
 * moment. Code here that restores view and projection also recomputes the world clip planes, which
 * are derived from those two matrices.
 */
#include "Runtime/RenderingCore/DeviceHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"

namespace
{
// Pixel coordinates from stored or script-set floats: a NaN or a value beyond
// the int range must not become an undefined conversion.
int64_t ToPixel(float value)
{
    // Only a NaN compares unequal to itself.
    if (!(value == value))
        return 0;
    constexpr float kLimit = 1073741824.0f;  // 2^30: sums of two stay inside int
    return static_cast<int64_t>(value < -kLimit ? -kLimit : (value > kLimit ? kLimit : value));
}
} // namespace

RectInt RectfToRectIntRounded(const Rectf& rect)
{
    const int64_t x = ToPixel(std::floor(rect.x + 0.5f));
    const int64_t y = ToPixel(std::floor(rect.y + 0.5f));
    RectInt result;
    result.x = static_cast<int>(x);
    result.y = static_cast<int>(y);
    // The width comes from the rounded far edge, not from the float width: x 10.4 and width 20.3
    // give corner 10, far edge 31 and width 21. A neighbour starting at 30.7 also rounds to 31, so
    // the two meet exactly.
    result.width = static_cast<int>(ToPixel(rect.x + rect.width + 0.5f) - x);
    result.height = static_cast<int>(ToPixel(rect.y + rect.height + 0.5f) - y);
    return result;
}

RectInt RectfToViewportRect(const Rectf& rect)
{
    RectInt result;
    result.x = static_cast<int>(ToPixel(std::floor(rect.x + 0.5f)));
    result.y = static_cast<int>(ToPixel(std::floor(rect.y + 0.5f)));
    // The size ignores the corner's fraction: x 10.4 and width 20.3 give width 20 here, where
    // RectfToRectIntRounded gives 21.
    result.width = static_cast<int>(ToPixel(rect.width + 0.5f));
    result.height = static_cast<int>(ToPixel(rect.height + 0.5f));
    return result;
}

static int GetFlipHeight(const GfxDevice& device)
{
    const int kind = device.GetRenderer();
    // The Direct3D devices own their back buffer, whose size may lag the
    // screen's during a switch; the others draw into the screen's.
    if (kind == kGfxRendererD3D9 || kind == kGfxRendererD3D11 || kind == 16)
    {
        const RenderSurfaceHandle backBuffer = const_cast<GfxDevice&>(device).GetBackBufferColorSurface();
        return backBuffer.IsValid() ? backBuffer.object->height : 0;
    }
    return ScreenManagerInterface::Get().GetHeight();
}

void FlipRectForDevice(const GfxDevice& device, RectInt& rect)
{
    if (device.GetActiveRenderTextureID() != 0)
        return;
    if (device.UsesOpenGLTextureCoords() && !device.GetInvertProjectionMatrix())
        return;
    // In 64 bits: a script's rectangle may hold any int, whose flipped edges would overflow.
    const int64_t height = GetFlipHeight(device);
    // With height 600, a rect at y 100 and 200 high has edges 500 and 300 after the flip, so it
    // becomes y 300, height 200.
    const int64_t top = height - rect.y;
    const int64_t bottom = top - int64_t(rect.height);
    // Taking the smaller edge as y turns a negative height into a positive one. An edge below 0 is
    // cut off, not shifted: y 500, height 200 in 600 gives edges 100 and -100, hence y 0, height
    // 100.
    const int64_t y = std::clamp<int64_t>(std::min(top, bottom), 0, INT32_MAX);
    rect.y = int(y);
    rect.height = int(std::clamp<int64_t>(std::max(top, bottom) - y, INT32_MIN, INT32_MAX));
}

void SetViewportFromRect(const Rectf& rect)
{
    GfxDevice& device = GetGfxDevice();
    RectInt pixels = RectfToRectIntRounded(rect);
    FlipRectForDevice(device, pixels);
    device.SetViewport(pixels.x, pixels.y, pixels.width, pixels.height);
}

void LoadFullScreenOrthoMatrix(float zNear, float zFar, bool noTexelOffset, GfxDevice& device)
{
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    if (device.UsesHalfTexelOffset() && !noTexelOffset)
    {
        int viewport[4];
        // The offset is half a pixel of the current viewport, so the viewport must be set before
        // this call. A side of 0 gets no offset, which avoids the division.
        device.GetViewport(viewport);
        offsetX = viewport[2] != 0 ? 0.5f / static_cast<float>(viewport[2]) : 0.0f;
        offsetY = viewport[3] != 0 ? 0.5f / static_cast<float>(viewport[3]) : 0.0f;
        if (device.GetActiveRenderTextureID() == 0)
            offsetY = -offsetY;
    }
    Matrix4x4f projection;
    // A viewport 100 wide gives the range 0.005 to 1.005, which moves the drawing left by half a
    // pixel.
    projection.SetOrtho(offsetX, offsetX + 1.0f, offsetY, offsetY + 1.0f, zNear, zFar);
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(Matrix4x4f().GetPtr());
}

Matrix4x4f GetPixelOrthoMatrix(const Rectf& rect)
{
    Matrix4x4f matrix;
    matrix.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    return matrix;
}

void ApplyHalfTexelOffset(bool flipY, Matrix4x4f& matrix)
{
    const GfxDevice& device = GetGfxDevice();
    if (!device.UsesHalfTexelOffset())
        return;
    const float offsetX = 0.5f;
    const float offsetY = device.GetActiveRenderTextureID() != 0 ? 0.5f : -0.5f;
    // The diagonal entry is clip units per pixel, so half of it is half a pixel: 800 pixels across
    // give 0.0025 per pixel and a shift of 0.00125.
    matrix.Get(0, 3) -= matrix.Get(0, 0) * offsetX;
    matrix.Get(1, 3) -= matrix.Get(1, 1) * (flipY ? -offsetY : offsetY);
}

void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView, bool flipY)
{
    Matrix4x4f projection = GetPixelOrthoMatrix(rect);
    ApplyHalfTexelOffset(flipY, projection);
    device.SetProjectionMatrix(projection.GetPtr());
    // Without this the caller's view stays in force and still applies to what is drawn in pixel
    // coordinates.
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f().GetPtr());
}

void SetupWindowPixelMatrix()
{
    GfxDevice& device = GetGfxDevice();
    const Rectf window = RenderManagerServices::Get().GetWindowRect();
    RectInt pixels = RectfToRectIntRounded(window);
    FlipRectForDevice(device, pixels);
    device.SetViewport(pixels.x, pixels.y, pixels.width, pixels.height);
    // The projection takes the unflipped float rect; only the viewport needs the device's
    // orientation.
    LoadPixelMatrix(window, device, true, false);
}

void ClipRect(Rectf& rect, const Rectf& limit)
{
    // The far edges are taken before the corner moves. For x -10, width 30 and a limit starting at
    // 0, the right edge is 20 and the width becomes 20; measured after the move it would stay 30.
    const float right = std::min(rect.x + rect.width, limit.x + limit.width);
    const float top = std::min(rect.y + rect.height, limit.y + limit.height);
    rect.x = std::max(rect.x, limit.x);
    rect.y = std::max(rect.y, limit.y);
    rect.width = std::max(right - rect.x, 0.0f);
    rect.height = std::max(top - rect.y, 0.0f);
}

void SetWorldClipPlanesFromDevice(GfxDevice& device)
{
    const Matrix4x4f view(device.GetViewMatrix());
    const Matrix4x4f projection(device.GetDeviceProjectionMatrix());
    Plane planes[6];
    // Planes extracted from projection times view come out in world space, so no further transform
    // is needed.
    ExtractProjectionPlanes(projection * view, planes);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    for (int i = 0; i < 6; ++i)
    {
        // Relies on the six clip plane parameters having consecutive enum values.
        const auto param = static_cast<BuiltinShaderVectorParam>(kShaderVecCameraWorldClipPlanes0 + i);
        values.SetVectorParam(param, Vector4f(planes[i].normal, planes[i].distance));
    }
}

DeviceMatrixSnapshot::DeviceMatrixSnapshot(GfxDevice& device)
    : m_Device(device), m_World(device.GetWorldMatrix()), m_View(device.GetViewMatrix()),
      m_Projection(device.GetProjectionMatrix())
{
}

void DeviceMatrixSnapshot::Restore()
{
    m_Device.SetProjectionMatrix(m_Projection.GetPtr());
    m_Device.SetViewMatrix(m_View.GetPtr());
    m_Device.SetWorldMatrix(m_World.GetPtr());
    // Must follow the view and projection calls, because it reads both back from the device.
    SetWorldClipPlanesFromDevice(m_Device);
}

DeviceViewProjectionSnapshot::DeviceViewProjectionSnapshot(GfxDevice& device)
    : m_Device(device), m_View(device.GetViewMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

// The world matrix stays as the last draw left it, so later code has to set its own.
void DeviceViewProjectionSnapshot::Restore()
{
    m_Device.SetProjectionMatrix(m_Projection.GetPtr());
    m_Device.SetViewMatrix(m_View.GetPtr());
    SetWorldClipPlanesFromDevice(m_Device);
}

GfxDeviceFrameScope::GfxDeviceFrameScope()
{
    GfxDevice& device = GetGfxDevice();
    // A frame opened by someone else is left alone: m_Began stays false, so a nested scope does
    // not end the outer frame, and IsValid stays true without asking the device.
    if (device.IsInsideFrame())
        return;
    device.BeginFrame();
    m_Valid = device.IsValidState();
    // Set even when the state is invalid, so that each BeginFrame made here is paired with an
    // EndFrame in the destructor.
    m_Began = true;
}

GfxDeviceFrameScope::~GfxDeviceFrameScope()
{
    if (m_Began)
        GetGfxDevice().EndFrame();
}
