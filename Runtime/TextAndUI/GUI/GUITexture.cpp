/*
 * Draws a texture over a rectangle derived from the Transform and a pixel inset. RenderGUIElement
 * takes the rectangle from GetScreenRect, has the shared drawing code build a bordered grid over
 * it, and draws that with the default GUI material. Placement is worked out afresh for each draw,
 * so Transform, inset or border changes need no notification.
 */
#include "Runtime/TextAndUI/GUI/GUITexture.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <utility>

IMPLEMENT_CLASS(GUITexture)
IMPLEMENT_OBJECT_SERIALIZE(GUITexture)

namespace
{
// Shared by the constructor and Reset, so a new element and a reset one have the same colour.
const ColorRGBAf kNewColor(0.5f, 0.5f, 0.5f, 0.5f);
} // namespace

GUITexture::GUITexture(MemoryLabel label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_LeftBorder(0), m_RightBorder(0), m_TopBorder(0), m_BottomBorder(0),
      m_Color(kNewColor), m_PixelInset(0.0f, 0.0f, 0.0f, 0.0f)
{
}

GUITexture::~GUITexture() = default;

void GUITexture::Reset()
{
    Super::Reset();
    m_LeftBorder = m_RightBorder = m_TopBorder = m_BottomBorder = 0;
    m_Color = kNewColor;
    m_PixelInset = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

template <class TransferFunction>
void GUITexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture", kMetaFlagClassBit11);
    transfer.Transfer(m_Color, "m_Color", kMetaFlagClassBit11);
    transfer.Transfer(m_PixelInset, "m_PixelInset");
    transfer.Transfer(m_LeftBorder, "m_LeftBorder");
    transfer.Transfer(m_RightBorder, "m_RightBorder");
    transfer.Transfer(m_TopBorder, "m_TopBorder");
    transfer.Transfer(m_BottomBorder, "m_BottomBorder");
}

Texture* GUITexture::GetTexture() const
{
    return m_Texture.Get();
}

void GUITexture::SetTexture(Texture* texture)
{
    m_Texture = PPtr<Texture>(texture);
}

void GUITexture::GetBorder(int border[4]) const
{
    // The slot order, left, right, top, bottom, must match SetBorder and the argument order of the
    // geometry builder.
    border[0] = m_LeftBorder;
    border[1] = m_RightBorder;
    border[2] = m_TopBorder;
    border[3] = m_BottomBorder;
}

void GUITexture::SetBorder(const int border[4])
{
    m_LeftBorder = border[0];
    m_RightBorder = border[1];
    m_TopBorder = border[2];
    m_BottomBorder = border[3];
}

Rectf GUITexture::GetScreenRect(const Rectf& cameraRect)
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Vector3f position = transform ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f scale = transform ? transform->GetLossyScale() : Vector3f(1.0f, 1.0f, 1.0f);
    // The scale spans the rectangle about the position, and the inset shifts both edges and adds
    // its size to the far one. For an 800-wide camera, position 0.5, scale 0.5 and inset x -32,
    // width 64, x is 200 - 32 = 168 and right is 600 - 32 + 64 = 632, a width of 464. The camera
    // rect's own x and y play no part, so the result is relative to its corner.
    const float x = (position.x - scale.x / 2.0f) * cameraRect.width + m_PixelInset.x;
    const float right = (position.x + scale.x / 2.0f) * cameraRect.width + m_PixelInset.x + m_PixelInset.width;
    const float y = (position.y - scale.y / 2.0f) * cameraRect.height + m_PixelInset.y;
    const float top = (position.y + scale.y / 2.0f) * cameraRect.height + m_PixelInset.y + m_PixelInset.height;
    return Rectf(x, y, right - x, top - y);
}

void GUITexture::RenderGUIElement(const Rectf& cameraRect)
{
    Texture* texture = GetTexture();
    Material* material = GetDefaultGUITextureMaterial();
    // Leaves before the matrix snapshot, so nothing needs restoring.
    if (!texture || !material)
        return;
    GfxDevice& device = GetGfxDevice();
    DeviceMatrixSnapshot saved(device);
    LoadPixelMatrix(Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), device, true, false);
    // Setters and loaded data can hold components outside 0..1, so they are clamped before the
    // conversion to bytes.
    ColorRGBAf clamped(std::clamp(m_Color.r, 0.0f, 1.0f), std::clamp(m_Color.g, 0.0f, 1.0f),
                       std::clamp(m_Color.b, 0.0f, 1.0f), std::clamp(m_Color.a, 0.0f, 1.0f));
    ColorRGBA32 color = ColorRGBA32::FromColorRGBAf(clamped);
    // Some devices want red and blue exchanged in vertex colours. The swap has to come before the
    // geometry is built, which copies the colour into its vertices, and DrawGUITextureGeometry
    // does not swap again. It works on a local copy, so m_Color keeps its order.
    if (GetGraphicsCaps().needsToSwizzleVertexColors)
        std::swap(color.r, color.b);
    GUITextureGeometry geometry;
    BuildGUIElementTextureGeometry(GetScreenRect(cameraRect), texture->GetDataWidth(), texture->GetDataHeight(),
                                   m_LeftBorder, m_RightBorder, m_TopBorder, m_BottomBorder, color, geometry);
    DrawGUITextureGeometry(geometry, *texture, *material);
    saved.Restore();
}
