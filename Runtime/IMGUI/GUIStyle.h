#pragma once
// How an immediate-mode control looks in each interaction state. Scripts own
// styles as managed objects holding a pointer to one of these (Init, InitCopy,
// Cleanup); skins and script fields serialize them as "GUIStyle".

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/IMGUI/GUIStyleState.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/TextAndUI/Fonts/Font.h"

#include <cstddef>
#include <vector>

class Font;
class GUIState;
class TextLayoutGenerator;
class Texture;
struct ColorRGBA32;
struct GUIContent;
class UTF16String;

class GUIStyle
{
public:
    enum ImagePosition
    {
        kImageLeft = 0,
        kImageAbove = 1,
        kImageOnly = 2,
        kTextOnly = 3,
    };

    GUIStyle() = default;
    GUIStyle(const GUIStyle&) = default;
    GUIStyle& operator=(const GUIStyle&) = default;

    // The script wrapper's native object: a new default style, a copy of
    // another (clip offset included), and its release. Null source copies a
    // default style, as a null copy source from a script must not crash.
    static GUIStyle* Init();
    static GUIStyle* InitCopy(const GUIStyle* source);
    static void Cleanup(GUIStyle* style);

    // Where a content's image and text go inside the content rect (the control
    // rect less the padding): an image beside or above the text shrinks (never
    // grows) to fit, an image alone scales to fit; the pair is placed by the
    // alignment (0-8, upper left to lower right) and moved by the offset. A
    // part the content lacks keeps the rect (0, 0, 0, 0).
    struct ContentRects
    {
        Rectf image;
        Rectf text;
        Vector2f size;  // of image and text together
    };
    static ContentRects CalcContentRects(const Rectf& contentRect, Vector2f imageSize, Vector2f textSize,
                                         int imagePosition, int alignment, Vector2f offset);

    // The state whose background and text colour a control shows: only a
    // state with a background is chosen, else the normal one.
    const GUIStyleState& GetGUIStyleState(const GUIState& state, bool hover, bool active, bool on, bool focus) const;

    // Draws background and content for a repaint; the rect takes the fixed
    // size and is rounded; nothing is drawn above or below the visible rect.
    void Draw(GUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
              bool focus);
    // The same with the flags a control's ID gives it (hot, keyboard focus,
    // the mouse over it); sets the tooltips of the content.
    void Draw(GUIState& state, const Rectf& rect, const GUIContent& content, int controlID, bool on);
    void DrawBackground(GUIState& state, const Rectf& rect, const GUIStyleState& look) const;
    void DrawContent(GUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyleState& look);
    // A nine-slice texture in the blend material.
    static void DrawStyleTexture(const Rectf& rect, Texture* texture, int left, int right, int top, int bottom,
                                 const ColorRGBAf& color);

    // With clipping on and content larger than its rect: where the content may
    // draw (its rect moved by the offsets, within the visible rect).
    enum ContentClip
    {
        kContentNotClipped,
        kContentClipped,
        kContentHidden,  // the clip leaves nothing
    };
    ContentClip CalcContentClip(const Rectf& contentRect, Vector2f contentSize, const Rectf& visible,
                                Rectf& clip) const;

    // The rect with the fixed size, its edges rounded.
    Rectf GetRoundedFixedRect(const Rectf& rect) const;
    Rectf GetContentRect(const Rectf& rect) const;

    // The laid-out text of content in rect (null for image-only styles or empty text).
    TextLayoutGenerator* GetGenerator(const Rectf& rect, const GUIContent& content, ColorRGBA32 color) const;
    // The style's font when it resolves, else the default font.
    Font* GetCurrentFont() const;
    // The font styles without one of their own use; null selects the built-in "Arial.ttf".
    static void SetDefaultFont(Font* font);
    static Font* GetDefaultFont();

    // ---- Measurement, the text cursor and the selection.
    Vector2f CalcSize(const GUIState& state, const GUIContent& content) const;
    float CalcHeight(const GUIState& state, const GUIContent& content, float width) const;
    void CalcMinMaxWidth(const GUIContent& content, float& minWidth, float& maxWidth) const;
    float GetLineHeight() const;
    // Characters of text that fit the width less the padding; -1 at a
    // character the font cannot advance over.
    int GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width) const;
    Vector2f GetCursorPixelPosition(const GUIState& state, const Rectf& rect, const GUIContent& content,
                                    int index) const;
    int GetCursorStringIndex(const GUIState& state, const Rectf& rect, const GUIContent& content,
                             Vector2f point) const;
    void DrawCursor(GUIState& state, const Rectf& rect, const GUIContent& content, int index,
                    const ColorRGBAf& cursorColor) const;
    void DrawWithTextSelection(GUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active,
                               bool on, bool focus, bool drawAsComposition, int first, int last,
                               const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor);
    // The rects a selection from first to last covers (positions relative to the clip offset).
    void CalcSelectionRects(const GUIState& state, const Rectf& rect, const GUIContent& content, int first, int last,
                            std::vector<Rectf>& out) const;

    EngineString m_Name;
    GUIStyleState m_Normal, m_Hover, m_Active, m_Focused;
    GUIStyleState m_OnNormal, m_OnHover, m_OnActive, m_OnFocused;
    RectOffset m_Border, m_Margin, m_Padding, m_Overflow;
    PPtr<Font> m_Font;
    int m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    int m_TextClipping = 0;
    int m_ImagePosition = kImageLeft;
    Vector2f m_ContentOffset = Vector2f(0.0f, 0.0f);
    Vector2f m_ClipOffset = Vector2f(0.0f, 0.0f);  // set while drawing, never stored
    float m_FixedWidth = 0.0f;
    float m_FixedHeight = 0.0f;
    int m_FontSize = 0;
    int m_FontStyle = 0;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;

    static const char* GetTypeString() { return "GUIStyle"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 4 + 8 * GUIStyleState::MinimumStreamedSize() + 4 * 16 + 8 + 12 + 4 + 8 + 8 + 8 + 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Normal, "m_Normal");
        transfer.Transfer(m_Hover, "m_Hover");
        transfer.Transfer(m_Active, "m_Active");
        transfer.Transfer(m_Focused, "m_Focused");
        transfer.Transfer(m_OnNormal, "m_OnNormal");
        transfer.Transfer(m_OnHover, "m_OnHover");
        transfer.Transfer(m_OnActive, "m_OnActive");
        transfer.Transfer(m_OnFocused, "m_OnFocused");
        transfer.Transfer(m_Border, "m_Border");
        transfer.Transfer(m_Margin, "m_Margin");
        transfer.Transfer(m_Padding, "m_Padding");
        transfer.Transfer(m_Overflow, "m_Overflow");
        transfer.TransferWithTypeString(m_Font, "m_Font", "PPtr<Font>");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_WordWrap, "m_WordWrap");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_TextClipping, "m_TextClipping");
        transfer.Transfer(m_ImagePosition, "m_ImagePosition");
        transfer.Transfer(m_ContentOffset, "m_ContentOffset");
        transfer.Transfer(m_FixedWidth, "m_FixedWidth");
        transfer.Transfer(m_FixedHeight, "m_FixedHeight");
        transfer.Transfer(m_StretchWidth, "m_StretchWidth");
        transfer.Transfer(m_StretchHeight, "m_StretchHeight");
        transfer.Align();
    }
};
