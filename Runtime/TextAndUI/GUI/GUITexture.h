#pragma once
// GUITexture: a texture in screen space over the rectangle its Transform gives
// in viewport coordinates (position the centre, scale the size), grown by a
// pixel inset, with nine-slice borders that keep their pixel size.
//
//   texture->SetPixelInset(Rectf(-32, -32, 64, 64));   // with scale 0: a 64 x 64 square at the position

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/TextAndUI/GUI/GUIElement.h"

class Texture;

class GUITexture : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUITexture, GUIElement)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUITexture(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;

    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    Texture* GetTexture() const;
    void SetTexture(Texture* texture);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }
    const Rectf& GetPixelInset() const { return m_PixelInset; }
    void SetPixelInset(const Rectf& inset) { m_PixelInset = inset; }
    // left, right, top, bottom.
    void GetBorder(int border[4]) const;
    void SetBorder(const int border[4]);

protected:
    ~GUITexture() override;

private:
    int m_LeftBorder;
    int m_RightBorder;
    int m_TopBorder;
    int m_BottomBorder;
    PPtr<Texture> m_Texture;
    ColorRGBAf m_Color;
    Rectf m_PixelInset;
};
