// How large a style makes a content, where its text cursor lies, and the
// cursor and selection it draws for text editing.

#include "Runtime/IMGUI/GUIStyle.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIMaterials.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace
{
// Caps the minimum width that CalcMinMaxWidth reports for word-wrapped text.
constexpr float kMinimumWrappedWidth = 32.0f;

ColorRGBA32 MeasuringColor(const GUIState& state, const GUIStyle& style)
{
    // The same tints DrawContent combines for text, but with the colour of the normal state, since
    // measuring knows nothing of hover or focus.
    ColorRGBAf color = state.m_Color * state.m_ContentColor * style.m_Normal.textColor;
    if (!state.m_Enabled)
        color.a *= 0.5f;
    return ColorRGBA32::FromColorRGBAf(color);
}

Vector2f ImageSize(const GUIContent& content)
{
    return content.image ? Vector2f(float(content.image->GetDataWidth()), float(content.image->GetDataHeight()))
                         : Vector2f(0.0f, 0.0f);
}

void SetMeasuredClipMask(const Rectf& rect)
{
    GetGfxDevice().GetBuiltinParamValues().SetMatrixParam(kShaderMatGUIClipTextureMatrix,
                                                          GUIClipState::ClipTextureMatrix(rect));
}

void DrawWhiteRect(const Rectf& rect, const ColorRGBAf& color)
{
    if (Texture2D* white = Texture2D::GetWhiteTexture())
        DrawGUITexture(rect, white, Rectf(0.0f, 0.0f, 1.0f, 1.0f), 0, 0, 0, 0, ColorRGBA32::FromColorRGBAf(color),
                       GetGUIBlendMaterial());
}
} // namespace

Vector2f GUIStyle::CalcSize(const GUIState& state, const GUIContent& content) const
{
    // With both sizes fixed the content cannot change the result, so no text is laid out.
    if (m_FixedWidth != 0.0f && m_FixedHeight != 0.0f)
        return Vector2f(m_FixedWidth, m_FixedHeight);
    Vector2f text(0.0f, 0.0f);
    // The zero rect says that no width is on offer here; CalcHeight, by contrast, passes the width
    // it was given.
    if (content.text.length > 0 && m_ImagePosition != kImageOnly)
        if (TextLayoutGenerator* generator = GetGenerator(Rectf(0, 0, 0, 0), content, MeasuringColor(state, *this)))
            text = Vector2f(generator->rect.width, generator->rect.height);
    const Vector2f image = m_ImagePosition != kTextOnly ? ImageSize(content) : Vector2f(0.0f, 0.0f);
    Vector2f size;
    // Combines the parts as CalcContentRects does, but with the image at full size. A 50x14 text
    // beside a 16x16 image gives 66x16; padding of 4 on each side makes that 74x24.
    switch (m_ImagePosition)
    {
    case kImageLeft: size = Vector2f(text.x + image.x, std::max(image.y, text.y)); break;
    case kImageAbove: size = Vector2f(std::max(image.x, text.x), text.y + image.y); break;
    case kImageOnly: size = image; break;
    default: size = text; break;
    }
    // Empty content still takes one line of height, so an empty text field does not collapse to
    // its padding.
    if (content.text.length == 0 && !content.image && m_ImagePosition != kImageOnly)
        size.y = GetLineHeight();
    size.x += float(m_Padding.GetHorizontal());
    size.y += float(m_Padding.GetVertical());
    // A fixed size replaces the sum including the padding; it is not added to it.
    if (m_FixedWidth != 0.0f)
        size.x = m_FixedWidth;
    if (m_FixedHeight != 0.0f)
        size.y = m_FixedHeight;
    return size;
}

float GUIStyle::CalcHeight(const GUIState& state, const GUIContent& content, float width) const
{
    if (m_FixedHeight != 0.0f)
        return m_FixedHeight;
    const Vector2f image = ImageSize(content);
    float text = 0.0f;
    // The width is that of the whole control, as GetGenerator removes the padding. Empty text has
    // no generator and counts as height 0.
    if (TextLayoutGenerator* generator = GetGenerator(Rectf(0, 0, width, 1000), content, MeasuringColor(state, *this)))
        text = generator->rect.height;
    float height;
    switch (m_ImagePosition)
    {
    case kImageLeft: height = std::max(image.y, text); break;
    case kImageAbove: height = image.y + text; break;
    case kImageOnly: height = image.y; break;
    default: height = text; break;
    }
    return height + float(m_Padding.GetVertical());
}

void GUIStyle::CalcMinMaxWidth(const GUIContent& content, float& minWidth, float& maxWidth) const
{
    // A fixed width already stands for the whole control, so this path adds neither image nor
    // padding.
    if (m_FixedWidth != 0.0f)
    {
        minWidth = maxWidth = m_FixedWidth;
        return;
    }
    // The style's own size settings count only with its own font.
    Font* own = m_Font.Get();
    maxWidth = 0.0f;
    if (content.text.length > 0)
        if (TextLayoutGenerator* generator =
                GetTextLayoutGenerator(content.text, GetCurrentFont(), m_Alignment, kAlignmentFromAnchor, 0.0f, 16.0f,
                                       1.0f, m_RichText, true, ColorRGBA32(255, 255, 255, 255),
                                       own ? m_FontSize : 0, own ? m_FontStyle : 0))
            maxWidth = generator->rect.width;
    // Wrapped text 200 wide reports 32 to 200, while text 20 wide reports 20 for both, as the
    // minimum never exceeds the maximum. Without wrapping the two are equal.
    minWidth = m_WordWrap ? std::min(maxWidth, kMinimumWrappedWidth) : maxWidth;
    if (content.image)
    {
        const float image = float(content.image->GetDataWidth());
        // An image beside the text widens both limits: 32 and 200 with a 16 wide image become 48
        // and 216. Above the text only the wider part counts, and an image alone discards the text
        // widths.
        switch (m_ImagePosition)
        {
        case kImageLeft: minWidth += image; maxWidth += image; break;
        case kImageAbove: minWidth = std::max(minWidth, image); maxWidth = std::max(maxWidth, image); break;
        case kImageOnly: minWidth = maxWidth = image; break;
        default: break;
        }
    }
    minWidth += float(m_Padding.GetHorizontal());
    maxWidth += float(m_Padding.GetHorizontal());
}

float GUIStyle::GetLineHeight() const
{
    const Font* font = GetCurrentFont();
    // Without a font the height is 0, which also makes the cursor and selection rects flat.
    return font ? font->GetLineSpacing(m_FontSize) : 0.0f;
}

int GUIStyle::GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width) const
{
    Font* font = GetCurrentFont();
    if (!font)
        return -1;
    // The characters are requested before their widths are read, with the same size and style as
    // the width lookups below.
    font->RequestCharactersInTexture(text.text, text.length, m_FontSize, uint32_t(m_FontStyle));
    const float room = width - float(m_Padding.GetHorizontal());
    float sum = 0.0f;
    for (int i = 0; i < text.length; ++i)
    {
        const float advance = font->GetCharacterWidth(text.text[i], m_FontSize, uint32_t(m_FontStyle));
        // Characters are checked only up to the point where the room runs out, so one without an
        // advance beyond that does not cause -1.
        if (advance == 0.0f)
            return -1;
        sum += advance;
        // An exact fit still counts. With width 31, padding 6 and advances of 10 the room is 25;
        // the sums run 10, 20, 30, and the third character exceeds it, so the result is 2.
        if (sum > room)
            return i;
    }
    return text.length;
}

Vector2f GUIStyle::GetCursorPixelPosition(const GUIState& state, const Rectf& rect, const GUIContent& content,
                                          int index) const
{
    TextLayoutGenerator* generator = GetGenerator(rect, content, MeasuringColor(state, *this));
    if (!generator)
        return Vector2f(0.0f, 0.0f);
    // The generator works in the unshifted content rect; both offsets are added afterwards.
    // Callers that draw at this position take the clip offset off again.
    const Vector2f p = generator->GetCursorPosition(GetContentRect(rect), index);
    return Vector2f(p.x + m_ContentOffset.x + m_ClipOffset.x, p.y + m_ContentOffset.y + m_ClipOffset.y);
}

int GUIStyle::GetCursorStringIndex(const GUIState& state, const Rectf& rect, const GUIContent& content,
                                   Vector2f point) const
{
    TextLayoutGenerator* generator = GetGenerator(rect, content, MeasuringColor(state, *this));
    if (!generator)
        return 0;
    // Undoes the shift that GetCursorPixelPosition applies, so a point taken from there leads back
    // to the generator's own coordinates.
    const Vector2f local(point.x - m_ContentOffset.x - m_ClipOffset.x, point.y - m_ContentOffset.y - m_ClipOffset.y);
    return generator->GetCursorIndexAtPosition(GetContentRect(rect), local);
}

void GUIStyle::DrawCursor(GUIState& state, const Rectf& rect, const GUIContent& content, int index,
                          const ColorRGBAf& cursorColor) const
{
    // A disabled control shows no text cursor.
    if (!state.m_Enabled)
        return;
    const Vector2f p = GetCursorPixelPosition(state, rect, content, index);
    DrawWhiteRect(Rectf(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y, 1.0f, GetLineHeight()),
                  state.m_Color * cursorColor);
}

void GUIStyle::CalcSelectionRects(const GUIState& state, const Rectf& rect, const GUIContent& content, int first,
                                  int last, std::vector<Rectf>& out) const
{
    // Earlier contents are dropped, so a caller can reuse one vector.
    out.clear();
    const float h = GetLineHeight();
    const Rectf contentRect = GetContentRect(rect);
    auto at = [&](int index) {
        const Vector2f p = GetCursorPixelPosition(state, rect, content, index);
        return Vector2f(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y);
    };
    // An empty selection yields a single rect one unit wide, which DrawWithTextSelection draws as
    // the cursor.
    if (first == last)
    {
        Vector2f p = at(first);
        // A cursor after a text that fills the rect stays inside it.
        if (first == content.text.length && p.x >= rect.x + rect.width)
            p.x -= 1.0f;
        out.push_back(Rectf(p.x, p.y, 1.0f, h));
        return;
    }
    // Ordering the ends makes a selection dragged backwards give the same rects as one dragged
    // forwards.
    const Vector2f p = at(std::min(first, last)), q = at(std::max(first, last));
    // Equal heights mean that both ends lie on the same line, so one rect is enough.
    if (p.y == q.y)
    {
        out.push_back(Rectf(p.x, p.y, q.x - p.x + 1.0f, h));
        return;
    }
    // A selection over several lines is split into the rest of the first line, a full-width block
    // and the start of the last line. With h 16 and ends at y 10 and 58, the block starts at 26
    // and is 58 - 10 - 16 = 32 high, two lines. For adjacent lines its height is 0.
    const float left = contentRect.x, right = contentRect.x + contentRect.width;
    out.push_back(Rectf(p.x, p.y, right - p.x, h));
    out.push_back(Rectf(left, p.y + h, contentRect.width, q.y - p.y - h));
    // A selection that ends right at the left edge covers nothing on its last line, so no sliver
    // is added there.
    if (q.x != left)
        out.push_back(Rectf(left, q.y, q.x - left + 1.0f, h));
}

void GUIStyle::DrawWithTextSelection(GUIState& state, const Rectf& rect, const GUIContent& content, bool hover,
                                     bool active, bool on, bool focus, bool drawAsComposition, int first, int last,
                                     const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor)
{
    const Rectf r = GetRoundedFixedRect(rect);
    const GUIStyleState& look = GetGUIStyleState(state, hover, active, on, focus);
    // The background goes first, then the selection or cursor, and the content last, so the text
    // stays readable on top of the highlight.
    DrawBackground(state, r, look);
    // Without focus, or when disabled, the control draws just its background and content.
    if (focus && state.m_Enabled)
    {
        const Rectf& visible = state.m_Clip.GetVisibleRect();
        bool masked = false;
        if (m_TextClipping != 0)
        {
            // The reverse order of the content's clip: intersect first, then move.
            const Rectf c = GetContentRect(r);
            const float x = std::max(c.x, visible.x), y = std::max(c.y, visible.y);
            const float w = std::max(std::min(c.x + c.width, visible.x + visible.width) - x, 0.0f);
            const float hh = std::max(std::min(c.y + c.height, visible.y + visible.height) - y, 0.0f);
            SetMeasuredClipMask(Rectf(x + m_ContentOffset.x + m_ClipOffset.x, y + m_ContentOffset.y + m_ClipOffset.y, w, hh));
            masked = true;
        }
        else
            SetMeasuredClipMask(visible);
        if (drawAsComposition)
        {
            const float h = GetLineHeight();
            const Rectf c = GetContentRect(r);
            // The underline follows the text colour, not the cursor or selection colour.
            ColorRGBAf color = look.textColor * state.m_Color * state.m_ContentColor;
            auto at = [&](int index) {
                const Vector2f p = GetCursorPixelPosition(state, r, content, index);
                return Vector2f(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y);
            };
            const Vector2f p = at(std::min(first, last)), q = at(std::max(first, last));
            // The line is 3% of the line height but at least 1 thick, and its lower edge sits at
            // 95% of that height. For h 40 it is 1.2 thick and starts 36.8 down; for h 20 it is 1
            // thick and starts 18 down.
            const float thickness = std::max(h * 0.03f, 1.0f);
            const float below = h * 0.95f - thickness;
            float x = p.x, y = p.y;
            // Each full line before the last is underlined to the right edge, and lines after the
            // first start at the left edge. The small tolerance keeps rounding error in y from
            // adding an extra line.
            while (y < q.y - 0.01f)
            {
                DrawWhiteRect(Rectf(x, y + below, c.x + c.width - x + 1.0f, thickness), color);
                y += std::ceil(h);
                x = c.x;
            }
            // Covers the last line, or the whole composition when it lies on one line and the loop
            // does not run.
            DrawWhiteRect(Rectf(x, y + below, q.x - x + 1.0f, thickness), color);
            // Collapses the range to its end, so the code below draws a cursor there instead of a
            // highlight over the composition.
            first = last;
        }
        std::vector<Rectf> rects;
        CalcSelectionRects(state, r, content, first, last, rects);
        const ColorRGBAf color = state.m_Color * (first == last ? cursorColor : selectionColor);
        for (const Rectf& each : rects)
            DrawWhiteRect(each, color);
        // DrawContent sets a mask of its own except when its clip is empty; then it returns at
        // once, and the narrowed mask would stay in force without this.
        if (masked)
            SetMeasuredClipMask(visible);
    }
    DrawContent(state, r, content, look);
}
