#pragma once
// GUIText: one string in screen space, placed by its Transform in viewport
// coordinates (0..1). Pixel correct, it lands on whole pixels moved by the
// pixel offset; otherwise it scales with the Transform. Drawn with its own
// material, else its font's, the font being its own or the built-in "Arial.ttf".
//
//   text->SetText("Score 10");
//   text->SetPixelOffset(Vector2f(0, -20));   // 20 pixels below its position

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/TextAndUI/GUI/GUIElement.h"

#include <cstdint>

class Font;
class Material;
class TextLayoutGenerator;

class GUIText : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUIText, GUIElement)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIText(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;

    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    // The font and material it draws with (its own, else the built-in font's);
    // false, logged, when the built-in font or its material is missing.
    bool GetFontAndMaterial(Font*& font, Material*& material);
    Font* GetFont();
    Material* GetMaterial();
    void SetFont(PPtr<Font> font) { m_Font = font; }
    PPtr<Material> GetMaterialPPtr() const { return m_Material; }
    void SetMaterial(PPtr<Material> material) { m_Material = material; }

    const EngineString& GetText() const { return m_Text; }
    void SetText(const EngineString& text) { m_Text = text; }
    int GetAlignment() const { return m_Alignment; }
    void SetAlignment(int alignment) { m_Alignment = int16_t(alignment); }
    int GetAnchor() const { return m_Anchor; }
    void SetAnchor(int anchor) { m_Anchor = int16_t(anchor); }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size) { m_TabSize = size; }
    bool GetPixelCorrect() const { return m_PixelCorrect; }
    void SetPixelCorrect(bool pixelCorrect) { m_PixelCorrect = pixelCorrect; }
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText) { m_RichText = richText; }
    Vector2f GetPixelOffset() const { return m_PixelOffset; }
    void SetPixelOffset(const Vector2f& offset) { m_PixelOffset = offset; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size) { m_FontSize = size; }
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style) { m_FontStyle = style; }
    ColorRGBA32 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA32 color) { m_Color = color; }

protected:
    ~GUIText() override;

private:
    TextLayoutGenerator* GetGenerator(Font* font);
    // Where the generated block starts: GetTextOffset for (0, 0, -w, 2h), aligned.
    Vector2f GetAlignedOffset(const TextLayoutGenerator& generator) const;

    EngineString m_Text;
    int16_t m_Alignment;
    int16_t m_Anchor;
    float m_LineSpacing;
    float m_TabSize;
    bool m_PixelCorrect;
    bool m_RichText;
    Vector2f m_PixelOffset;
    int m_FontSize;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    PPtr<Font> m_Font;
    PPtr<Material> m_Material;
};
