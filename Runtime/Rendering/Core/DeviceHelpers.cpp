/*
 * Converts float pixel rectangles to device rectangles and sets up a full-screen projection. Both
 * the flip and the projection depend on whether a render texture is active, so the target must be
 * bound before they are called.
 */
#include "Runtime/Rendering/Core/DeviceHelpers.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <cmath>

RectInt RectfToRectIntRounded(const Rectf& rect)
{
    RectInt result;
    result.x = int(std::floor(rect.x + 0.5f));
    result.y = int(std::floor(rect.y + 0.5f));
    // Rounding the far edge, not the width, lets adjoining rectangles share an edge. With x 10.4
    // and width 5.3, x becomes 10, the far edge 15.7 becomes 16, and the width is 6.
    result.width = int(rect.x + rect.width + 0.5f) - result.x;
    result.height = int(rect.y + rect.height + 0.5f) - result.y;
    return result;
}

void FlipRectForDevice(const GfxDevice& device, RectInt& rect)
{
    if (device.GetActiveRenderTexture())
        return;
    if (device.UsesOpenGLTextureCoords() && !device.GetInvertProjectionMatrix())
        return;
    // The Direct3D kinds size by their own back buffer; the others by the screen.
    const GfxDeviceRenderer kind = device.GetRenderer();
    const bool ownBackBuffer = kind == kGfxRendererD3D9 || kind == kGfxRendererD3D11 || int(kind) == 16;
    const int height = ownBackBuffer ? device.GetCurrentTargetHeight() : ScreenManagerInterface::Get().GetHeight();
    const int top = height - rect.y;
    const int bottom = height - rect.y - rect.height;
    // With height 600, y 100 and rect height 200, top is 500 and bottom 300, giving y 300 and
    // height 200. A negative y is cut to 0, shortening the rectangle.
    rect.y = std::max(std::min(top, bottom), 0);
    rect.height = std::max(top, bottom) - rect.y;
}

void LoadFullScreenOrthoMatrix(float zNear, float zFar, bool noTexelOffset, GfxDevice& device)
{
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    if (device.UsesHalfTexelOffset() && !noTexelOffset)
    {
        int viewport[4];
        device.GetViewport(viewport);
        // Half a pixel in 0..1 units; an empty viewport gives no shift instead of dividing by
        // zero.
        offsetX = viewport[2] != 0 ? 0.5f / viewport[2] : 0.0f;
        offsetY = viewport[3] != 0 ? 0.5f / viewport[3] : 0.0f;
        if (!device.GetActiveRenderTexture())
            offsetY = -offsetY;
    }
    Matrix4x4f projection;
    projection.SetOrtho(offsetX, offsetX + 1.0f, offsetY, offsetY + 1.0f, zNear, zFar);
    device.SetProjectionMatrix(projection.GetPtr());
    Matrix4x4f view;
    view.SetIdentity();
    device.SetViewMatrix(view.GetPtr());
}
