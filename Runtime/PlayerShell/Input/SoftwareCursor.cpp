/*
 * Draws the cursor's texture as one alpha-blended GUI quad at the game's mouse position. The early
 * returns come before any device call, so a frame without a software cursor leaves the device
 * state alone. Otherwise the viewport, the three matrices and the GUI clip matrix are replaced and
 * not put back, so drawing that follows must set its own.
 */
#include "Runtime/PlayerShell/Input/SoftwareCursor.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIMaterials.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlayerShell/Input/HardwareCursor.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/Textures/Texture2D.h"

void DrawSoftwareCursor()
{
    Texture2D* texture = GetSoftwareCursorTexture();
    InputManager* input = GetInputManager();
    if (!texture || !input || !ScreenManagerInterface::IsInstalled())
        return;
    const float width = float(ScreenManagerInterface::Get().GetWidth());
    const float height = float(ScreenManagerInterface::Get().GetHeight());
    // The game's mouse position has its origin at the bottom left (its last
    // row is 0), the GUI's at the top left.
    const Vector2f mouse = input->GetMousePosition();
    // Written as a negated range test so that a NaN position is rejected as well.
    if (!(mouse.x >= 0.0f && mouse.x < width && mouse.y >= 0.0f && mouse.y < height))
        return;
    float hotX = 0.0f, hotY = 0.0f;
    GetCursorHotspot(&hotX, &hotY);
    // The flip takes off one more pixel because the bottom row is 0: with height 600 and no hot
    // spot, mouse y 0 gives top 599 and y 599 gives top 0.
    const Rectf rect(mouse.x - hotX, height - 1.0f - mouse.y - hotY, float(texture->GetDataWidth()),
                     float(texture->GetDataHeight()));

    // Screen space over the whole game view, whatever the last camera or GUI clip left.
    GfxDevice& device = GetGfxDevice();
    device.SetViewport(0, 0, int(width), int(height));
    Matrix4x4f projection;
    // Bottom is height and top is 0, so y grows downwards as the rectangle above expects.
    projection.SetOrtho(0.0f, width, height, 0.0f, -1.0f, 100.0f);
    ApplyHalfTexelOffset(true, projection);
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(Matrix4x4f().GetPtr());
    device.SetWorldMatrix(Matrix4x4f().GetPtr());
    const Rectf screen(0.0f, 0.0f, width, height);
    device.GetBuiltinParamValues().SetMatrixParam(kShaderMatGUIClipTextureMatrix,
                                                  GUIClipState::ClipTextureMatrix(screen));
    DrawGUITexture(rect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), 0, 0, 0, 0, ColorRGBA32(255, 255, 255, 255),
                   GetGUIBlendMaterial());
}
