/*
 * Lays a string out as glyph geometry and draws it, or reports the rectangle it covers. Both paths
 * start alike: GetFontAndMaterial settles the font, GetGenerator lays the text out from the
 * current settings, and GetAlignedOffset gives the start of the block relative to the Transform's
 * position. m_PixelCorrect then picks one of two mappings, whole pixels or viewport units scaled
 * by the Transform. Each mapping is written twice, as matrices in RenderGUIElement and as
 * arithmetic in GetScreenRect, so a change to one has to be made in the other.
 */
#include "Runtime/TextAndUI/GUI/GUIText.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <cmath>

IMPLEMENT_CLASS(GUIText)
IMPLEMENT_OBJECT_SERIALIZE(GUIText)

namespace
{
// Without a game object or Transform the text sits at the viewport origin, so callers need no null
// test.
Vector3f WorldPosition(const GUIText& text)
{
    GameObject* gameObject = text.GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// The value for a missing Transform is 1 here, not 0, because the scale is a multiplier and 0
// would collapse the text.
Vector3f LossyScale(const GUIText& text)
{
    GameObject* gameObject = text.GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetLossyScale() : Vector3f(1.0f, 1.0f, 1.0f);
}

// Text that scales with its Transform: the font's pixels per viewport unit.
Vector2f ScaledTextFactors(const GUIText& text, const Font& font)
{
    // A generator length times its factor is in viewport units: with pixel scale 0.1 and scale.x 2
    // the factor is 0.1 * 0.05 * 2 = 0.01, so a width of 50 covers half the viewport. The y factor
    // is negated because generated text runs downwards while viewport y runs upwards.
    const Vector3f scale = LossyScale(text);
    return Vector2f(font.GetPixelScale() * 0.05f * scale.x, font.GetPixelScale() * -0.05f * scale.y);
}
} // namespace

GUIText::GUIText(MemoryLabel label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_Alignment(0), m_Anchor(0), m_LineSpacing(1.0f), m_TabSize(4.0f),
      m_PixelCorrect(true), m_RichText(true), m_PixelOffset(0.0f, 0.0f), m_FontSize(0), m_FontStyle(0),
      m_Color(255, 255, 255, 255)
{
}

GUIText::~GUIText() = default;

void GUIText::Reset()
{
    Super::Reset();
    // These defaults repeat the constructor's, so a new default has to go in both places. The
    // assignments here leave the text, font and material alone.
    m_Alignment = 0;
    m_Anchor = 0;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
    m_PixelCorrect = true;
    m_RichText = true;
    m_PixelOffset = Vector2f(0.0f, 0.0f);
    m_FontSize = 0;
    m_FontStyle = 0;
    m_Color = ColorRGBA32(255, 255, 255, 255);
}

template <class TransferFunction>
void GUIText::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Text, "m_Text", kMetaFlagClassBit11);
    // The string's length varies, so the stream is padded before the fixed-size fields that
    // follow. For back ends that store fields by position, the order of these calls is the format.
    transfer.Align();
    transfer.Transfer(m_Anchor, "m_Anchor", kMetaFlagClassBit11);
    transfer.Transfer(m_Alignment, "m_Alignment", kMetaFlagClassBit11);
    transfer.Transfer(m_PixelOffset, "m_PixelOffset");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Transfer(m_PixelCorrect, "m_PixelCorrect");
    transfer.Transfer(m_RichText, "m_RichText");
    transfer.Align();
}

bool GUIText::GetFontAndMaterial(Font*& font, Material*& material)
{
    font = m_Font.Get();
    material = m_Material.Get();
    if (!material && font)
        material = font->GetMaterial().Get();
    if (font && material)
        return true;
    // Reached when the font or the material is still missing. The built-in font fills just the
    // gap: a text with its own material but no font keeps that material. Both built-in parts must
    // load even if one is needed, and on failure the out parameters may hold half a result.
    Font* fallback = GetDefaultTextFont();
    if (!fallback)
    {
        ErrorStringObject("Couldn't load default font!", GetInstanceID());
        return false;
    }
    Material* fallbackMaterial = fallback->GetMaterial().Get();
    if (!fallbackMaterial)
    {
        ErrorStringObject("Couldn't load default font material!", GetInstanceID());
        return false;
    }
    if (!font)
        font = fallback;
    if (!material)
        material = fallbackMaterial;
    return true;
}

Font* GUIText::GetFont()
{
    Font* font = nullptr;
    Material* material = nullptr;
    // Null also when a font was found but no material, since the two are resolved as a pair.
    return GetFontAndMaterial(font, material) ? font : nullptr;
}

Material* GUIText::GetMaterial()
{
    Font* font = nullptr;
    Material* material = nullptr;
    return GetFontAndMaterial(font, material) ? material : nullptr;
}

TextLayoutGenerator* GUIText::GetGenerator(Font* font)
{
    return GetTextLayoutGenerator(UTF16String(m_Text.c_str()), font, m_Anchor, m_Alignment, 0.0f, m_TabSize,
                                  m_LineSpacing, m_RichText, m_PixelCorrect, m_Color, m_FontSize, m_FontStyle);
}

Vector2f GUIText::GetAlignedOffset(const TextLayoutGenerator& generator) const
{
    const float width = generator.rect.width, height = generator.rect.height;
    Vector2f offset = generator.GetTextOffset(Rectf(0.0f, 0.0f, -width, 2.0f * height));
    // Alignment 1 moves the start by half the width, 2 by the full width. In pixel-correct mode
    // the half is rounded to stay on whole pixels: a width of 35 gives floor(17.5 + 0.5) = 18.
    if (m_Alignment == 1)
        offset.x += m_PixelCorrect ? std::floor(width / 2.0f + 0.5f) : width / 2.0f;
    else if (m_Alignment == 2)
        offset.x += width;
    return offset;
}

void GUIText::RenderGUIElement(const Rectf& cameraRect)
{
    if (m_Text.empty())
        return;
    Font* font = nullptr;
    Material* material = nullptr;
    if (!GetFontAndMaterial(font, material))
        return;
    TextLayoutGenerator* generator = GetGenerator(font);
    if (!generator || !generator->mesh || generator->mesh->GetVertexCount() == 0)
        return;

    GfxDevice& device = GetGfxDevice();
    // The early returns all come before this snapshot, so they leave the device's matrices
    // untouched; past it, control has to reach Restore.
    DeviceMatrixSnapshot saved(device);
    const Vector2f offset = GetAlignedOffset(*generator);
    const Vector3f position = WorldPosition(*this);
    Matrix4x4f view;
    if (m_PixelCorrect)
    {
        LoadPixelMatrix(Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), device, true, false);
        // Viewport position becomes pixels, then the offset is added and the sum rounded once:
        // width 801 at x 0.5 gives floor(400.5 + 0.5) = 401.
        view.SetTranslate(Vector3f(std::floor(cameraRect.width * position.x + m_PixelOffset.x + 0.5f),
                                   std::floor(cameraRect.height * position.y + m_PixelOffset.y + 0.5f), 0.0f));
        // Flips the downward-running text into the y-up pixel space. The offset is applied inside
        // the flip, hence its negated y.
        view.Scale(Vector3f(1.0f, -1.0f, 1.0f));
        view.Translate(Vector3f(offset.x, -offset.y, 0.0f));
    }
    else
    {
        Matrix4x4f projection;
        // Maps 0..1 straight onto the viewport, so the Transform's position is used without
        // multiplying by a pixel size.
        projection.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        device.SetProjectionMatrix(projection.GetPtr());
        const Vector2f factors = ScaledTextFactors(*this, *font);
        view.SetTranslate(
            Vector3f(position.x + factors.x * offset.x, position.y - factors.y * offset.y, 0.0f));
        view.Scale(Vector3f(factors.x, factors.y, 1.0f));
    }
    device.SetViewMatrix(view.GetPtr());
    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    // A pass that yields no channels is skipped and the later ones still draw.
    for (int pass = 0, passes = material->GetPassCount(); pass < passes; ++pass)
        if (const VertexChannelBinding* channels = material->SetPass(pass, subShader))
            generator->Render(reinterpret_cast<const ChannelAssignments&>(*channels));
    saved.Restore();
}

Rectf GUIText::GetScreenRect(const Rectf&)
{
    if (m_Text.empty())
        return Rectf();
    Font* font = GetFont();
    if (!font)
        return Rectf();
    TextLayoutGenerator* generator = GetGenerator(font);
    if (!generator)
        return Rectf();
    const float width = generator->rect.width, height = generator->rect.height;
    const Vector2f offset = GetAlignedOffset(*generator);
    const Vector3f position = WorldPosition(*this);
    // Pixels are measured against the window here, not against the rect passed in.
    const Rectf window = RenderManagerServices::Get().GetWindowRect();
    Rectf rect;
    if (m_PixelCorrect)
    {
        const float x = std::floor(window.width * position.x + m_PixelOffset.x + 0.5f);
        const float y = std::floor(window.height * position.y + m_PixelOffset.y + 0.5f);
        // The block hangs down from its start in y-up space, so its height is negative at first.
        rect = Rectf(x + offset.x, y + offset.y, width, -height);
    }
    else
    {
        const Vector2f factors = ScaledTextFactors(*this, *font);
        rect = Rectf((offset.x * factors.x + position.x) * window.width,
                     (-offset.y * factors.y + position.y) * window.height, factors.x * width * window.width,
                     factors.y * height * window.height);
    }
    // Moves the origin to the lower edge so that the height is positive: y 100 with height -20
    // becomes y 80 with height 20.
    if (rect.height < 0.0f)
    {
        rect.y += rect.height;
        rect.height = -rect.height;
    }
    return rect;
}
