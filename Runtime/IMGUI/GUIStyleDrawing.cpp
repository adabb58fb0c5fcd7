// How a style draws: the state it shows, its background, its content (text
// and image) and the clip the content needs.

#include "Runtime/IMGUI/GUIStyle.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIMaterials.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
// Held as an instance ID and looked up on each use, so no pointer to the font is kept here. 0
// means that no font was chosen.
InstanceID s_DefaultFont = 0;

float RoundHalfUp(float value)
{
    return std::floor(value + 0.5f);
}

// The mask is device state that stays in force until the next call, so code that narrows it must
// put the visible rect back.
void SetClipMask(const Rectf& rect)
{
    GetGfxDevice().GetBuiltinParamValues().SetMatrixParam(kShaderMatGUIClipTextureMatrix,
                                                          GUIClipState::ClipTextureMatrix(rect));
}

Rectf Intersect(const Rectf& a, const Rectf& b)
{
    const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    // Rects that do not overlap give a width or height of exactly 0, never a negative one.
    // CalcContentClip relies on this when it compares with 0.
    return Rectf(x, y, std::max(right - x, 0.0f), std::max(bottom - y, 0.0f));
}
} // namespace

const GUIStyleState& GUIStyle::GetGUIStyleState(const GUIState& state, bool hover, bool active, bool on,
                                                bool focus) const
{
    const GUIStyleState& hoverState = on ? m_OnHover : m_Hover;
    const GUIStyleState& focusState = on ? m_OnFocused : m_Focused;
    const GUIStyleState& activeState = on ? m_OnActive : m_Active;
    // The tests run from weakest to strongest claim, each overwriting the one before: hover,
    // focus, active, then disabled. A state without a background never displaces an earlier
    // choice, except that a disabled control is forced to the normal state.
    const GUIStyleState* chosen = nullptr;
    if (hover && hoverState.HasBackground())
        chosen = &hoverState;
    // Keyboard focus without a look of its own borrows the hover look, mouse or not.
    if (focus)
    {
        if (focusState.HasBackground())
            chosen = &focusState;
        else if (hoverState.HasBackground())
            chosen = &hoverState;
    }
    // A pressed look needs the pointer as well, so a control held down while the mouse is dragged
    // off it stops looking pressed.
    if (active && hover && activeState.HasBackground())
        chosen = &activeState;
    if (!state.m_Enabled)
        chosen = &m_Normal;
    // A control that is on falls back to the on-normal state before the plain normal one, and a
    // disabled one goes there directly. If that state has no background either, the return below
    // still ends at m_Normal, text colour included.
    if (on && (!chosen || !chosen->HasBackground() || !state.m_Enabled))
        chosen = &m_OnNormal;
    return chosen && chosen->HasBackground() ? *chosen : m_Normal;
}

Rectf GUIStyle::GetRoundedFixedRect(const Rectf& rect) const
{
    // A fixed size of 0 means that the axis is not fixed and takes the size of the rect.
    const float width = m_FixedWidth != 0.0f ? m_FixedWidth : rect.width;
    const float height = m_FixedHeight != 0.0f ? m_FixedHeight : rect.height;
    // Edges are rounded rather than sizes, so neighbours that share an edge still meet. For x 10.4
    // and width 20.4 the edges 10.4 and 30.8 become 10 and 31, giving a width of 21.
    const float left = RoundHalfUp(rect.x), top = RoundHalfUp(rect.y);
    const float right = RoundHalfUp(rect.x + width), bottom = RoundHalfUp(rect.y + height);
    return Rectf(left, top, right - left, bottom - top);
}

Rectf GUIStyle::GetContentRect(const Rectf& rect) const
{
    return Rectf(rect.x + float(m_Padding.left), rect.y + float(m_Padding.top),
                 rect.width - float(m_Padding.GetHorizontal()), rect.height - float(m_Padding.GetVertical()));
}

void GUIStyle::Draw(GUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
                    bool focus)
{
    const Rectf r = GetRoundedFixedRect(rect);
    // Only vertical culling: a control left or right of the view is left to the clip mask.
    const Rectf& visible = state.m_Clip.GetVisibleRect();
    if (r.y + r.height < visible.y || r.y > visible.y + visible.height)
        return;
    // Clearing hover also suppresses the active look, because GetGUIStyleState asks for both.
    if (!state.m_HotControls->hoverAllowed)
        hover = false;
    const GUIStyleState& look = GetGUIStyleState(state, hover, active, on, focus);
    DrawBackground(state, r, look);
    DrawContent(state, r, content, look);
}

void GUIStyle::Draw(GUIState& state, const Rectf& rect, const GUIContent& content, int controlID, bool on)
{
    const int hot = state.GetHotControl();
    // The mouse is tested against the rect as passed in, before the fixed size and the rounding
    // are applied.
    const bool inside = GUIRectContains(rect, state.GetCurrentEvent().m_MousePosition);
    const bool clipEnabled = state.m_Clip.GetEnabled();
    // While some other control is hot this one shows no hover, so dragging from one control across
    // others does not light them up. A hot ID of 0 lets any control hover.
    const bool hover = inside && clipEnabled && (controlID == hot || hot == 0);
    if (inside && clipEnabled)
        state.m_MouseUsed = true;
    // The clip is not tested here, but the active look also depends on hover, which does require
    // it.
    const bool active = controlID == hot && state.m_Enabled && inside;
    const bool focus = controlID == state.m_KeyboardControl && state.m_Enabled && state.m_ShowKeyboardFocus;
    Draw(state, rect, content, hover, active, on, focus);
    if (content.tooltip.length > 0)
    {
        // The hot control keeps showing its tooltip after the pointer has left it.
        if ((inside && clipEnabled) || active || controlID == hot)
            state.m_MouseTooltip = std::make_unique<UTF16String>(content.tooltip);
        if (focus)
            state.m_KeyboardTooltip = std::make_unique<UTF16String>(content.tooltip);
    }
}

void GUIStyle::DrawBackground(GUIState& state, const Rectf& rect, const GUIStyleState& look) const
{
    // Set before the early return, so the visible rect is the mask afterwards even for a style
    // without a background. DrawContent leaves that mask alone when its content is hidden.
    SetClipMask(state.m_Clip.GetVisibleRect());
    Texture* background = look.background.Get();
    if (!background)
        return;
    ColorRGBAf color = state.m_BackgroundColor * state.m_Color;
    if (!state.m_Enabled)
        color.a *= 0.5f;
    // Overflow enlarges only the drawn background; the content is still placed from the original
    // rect.
    const Rectf outer(rect.x - float(m_Overflow.left), rect.y - float(m_Overflow.top),
                      rect.width + float(m_Overflow.GetHorizontal()), rect.height + float(m_Overflow.GetVertical()));
    DrawStyleTexture(outer, background, m_Border.left, m_Border.right, m_Border.top, m_Border.bottom, color);
}

GUIStyle::ContentClip GUIStyle::CalcContentClip(const Rectf& contentRect, Vector2f contentSize, const Rectf& visible,
                                                Rectf& clip) const
{
    // Exceeding the rect on one axis is enough to need a clip. On this return the clip argument is
    // left untouched, so callers may read it only after the other results.
    if (m_TextClipping == 0 || (contentSize.x <= contentRect.width && contentSize.y <= contentRect.height))
        return kContentNotClipped;
    // The content rect is moved first and cut to the visible rect second, so the result cannot
    // reach outside the visible rect.
    const Rectf moved(contentRect.x + m_ContentOffset.x + m_ClipOffset.x,
                      contentRect.y + m_ContentOffset.y + m_ClipOffset.y, contentRect.width, contentRect.height);
    clip = Intersect(moved, visible);
    return clip.width == 0.0f || clip.height == 0.0f ? kContentHidden : kContentClipped;
}

void GUIStyle::DrawContent(GUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyleState& look)
{
    ColorRGBAf color = state.m_Color * state.m_ContentColor;
    // Only text takes the colour of the state; the image is drawn with the plain tint in color.
    ColorRGBAf textColor = look.textColor * color;
    if (!state.m_Enabled)
    {
        color.a *= 0.5f;
        textColor.a *= 0.5f;
    }
    TextLayoutGenerator* generator = nullptr;
    Vector2f textSize(0.0f, 0.0f);
    // GetGenerator takes the padding off by itself, so it is given the control rect. Passing the
    // content rect would subtract the padding twice.
    if (m_ImagePosition != kImageOnly && content.text.length > 0)
        if ((generator = GetGenerator(rect, content, ColorRGBA32::FromColorRGBAf(textColor))))
            textSize = Vector2f(generator->rect.width, generator->rect.height);
    Vector2f imageSize(0.0f, 0.0f);
    if (content.image && m_ImagePosition != kTextOnly)
        imageSize = Vector2f(float(content.image->GetDataWidth()), float(content.image->GetDataHeight()));

    const Rectf contentRect = GetContentRect(rect);
    const ContentRects rects =
        CalcContentRects(contentRect, imageSize, textSize, m_ImagePosition, m_Alignment, m_ContentOffset);
    const Rectf& visible = state.m_Clip.GetVisibleRect();
    Rectf clip;
    const ContentClip clipping = CalcContentClip(contentRect, rects.size, visible, clip);
    if (clipping == kContentHidden)
        return;
    SetClipMask(clipping == kContentClipped ? clip : visible);

    if (rects.text.width != 0.0f && generator)
    {
        Material* material = GetGUITextMaterial();
        Font* font = GetCurrentFont();
        if (material && font)
        {
            static const FastPropertyName colorName("_Color");
            static const FastPropertyName mainTex("_MainTex");
            // The text colour was already handed to the generator, so the material's own colour is
            // set to white.
            material->SetColor(colorName, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
            // A font without a texture of its own supplies the one set on its material.
            Texture* glyphs = font->GetTexture().Get();
            if (!glyphs)
                if (Material* fontMaterial = font->GetMaterial().Get())
                    glyphs = fontMaterial->GetTexture(mainTex);
            material->SetTexture(mainTex, glyphs);
            GfxDevice& device = GetGfxDevice();
            // Copies of both matrices, because the view is replaced below and whatever draws next
            // expects the earlier ones.
            const Matrix4x4f savedView(device.GetViewMatrix()), savedWorld(device.GetWorldMatrix());
            const Vector2f offset = generator->GetTextOffset(rects.text);
            // The generator's geometry is moved into place by a translation in the view matrix, so
            // the layout itself does not depend on where the text lands.
            Matrix4x4f view;
            view.SetTranslate(Vector3f(offset.x, offset.y, 0.0f));
            device.SetViewMatrix(view.GetPtr());
            Shader* shader = material->GetShader();
            const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
            // A pass that yields no channel binding is skipped and the others still draw.
            for (int pass = 0, passes = material->GetPassCount(); pass < passes; ++pass)
                if (const VertexChannelBinding* channels = material->SetPass(pass, subShader))
                    generator->Render(reinterpret_cast<const ChannelAssignments&>(*channels));
            device.SetViewMatrix(savedView.GetPtr());
            device.SetWorldMatrix(savedWorld.GetPtr());
        }
    }
    // Drawn after the text but under the same mask, so clipping cuts both alike.
    if (rects.image.width != 0.0f)
        DrawStyleTexture(rects.image, content.image, 0, 0, 0, 0, color);
    // Puts the visible rect back, so the narrower clip does not carry over into the next thing
    // drawn.
    if (clipping == kContentClipped)
        SetClipMask(visible);
}

void GUIStyle::DrawStyleTexture(const Rectf& rect, Texture* texture, int left, int right, int top, int bottom,
                                const ColorRGBAf& color)
{
    DrawGUITexture(rect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), left, right, top, bottom, ColorRGBA32::FromColorRGBAf(color),
                   GetGUIBlendMaterial());
}

// Expects the control rect with its padding still included. Drawing, measuring and cursor lookup
// all come through here, so they share the same font, wrapping and alignment settings.
TextLayoutGenerator* GUIStyle::GetGenerator(const Rectf& rect, const GUIContent& content, ColorRGBA32 color) const
{
    if (content.text.length == 0)
        return nullptr;
    return GetTextLayoutGeneratorForContent(GetContentRect(rect), content.text, content.image, GetCurrentFont(),
                                            m_Alignment, m_WordWrap, m_RichText, color, m_FontSize, m_FontStyle,
                                            m_ImagePosition);
}

Font* GUIStyle::GetCurrentFont() const
{
    if (Font* own = m_Font.Get())
        return own;
    return GetDefaultFont();
}

void GUIStyle::SetDefaultFont(Font* font)
{
    s_DefaultFont = font ? font->GetInstanceID() : 0;
}

Font* GUIStyle::GetDefaultFont()
{
    // An ID that no longer leads to a font falls through to the built-in one, just as 0 does.
    if (Font* chosen = dynamic_object_cast<Font>(Object::IDToPointer(s_DefaultFont)))
        return chosen;
    // When this fails too, the error is logged and null is returned, so callers must check the
    // font before using it.
    Font* builtin = GetDefaultTextFont();
    if (!builtin)
        ErrorString("Couldn't load default font or font material!");
    return builtin;
}
