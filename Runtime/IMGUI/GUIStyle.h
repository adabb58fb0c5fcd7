#pragma once
// How an immediate-mode control looks in each interaction state. Scripts own
// styles as managed objects holding a pointer to one of these (Init, InitCopy,
// Cleanup); skins and script fields serialize them as "GUIStyle".

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/IMGUI/GUIStyleState.h"
#include "Runtime/IMGUI/RectOffset.h"

#include <cstddef>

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

    EngineString m_Name;
    GUIStyleState m_Normal, m_Hover, m_Active, m_Focused;
    GUIStyleState m_OnNormal, m_OnHover, m_OnActive, m_OnFocused;
    RectOffset m_Border, m_Margin, m_Padding, m_Overflow;
    PPtr<Object> m_Font;  // a font asset; held at the base class until fonts are loaded natively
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
