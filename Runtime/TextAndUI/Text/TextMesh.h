#pragma once
// TextMesh: a string shown as geometry in the scene. It lays its text out
// through the text layout generator into a Mesh of its own and hands that mesh
// to the MeshRenderer of its game object, which draws it with its materials
// (one per rich-text material index). Every setter that changes a value
// rebuilds the mesh at once.
//
//   text->SetText("Freighter");          // rebuilt; the renderer already has the mesh
//   text->SetAnchor(4);                  // the block's centre on the object's origin

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"

class Font;
class Mesh;

class TextMesh : public Component
{
    REGISTER_DERIVED_CLASS(TextMesh, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextMesh(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    // The font, else the built-in "Arial.ttf".
    Font* GetFont() const;
    // The mesh this text made for itself, made on first use (and again when other code destroyed it).
    Mesh* GetGeneratedMesh();
    // Gives the game object's MeshRenderer the mesh (active game objects only).
    void AssignMeshToRenderer();
    // Lays the text out again into the mesh.
    void RebuildMesh();
    // Every live text mesh rebuilds (a font's glyphs moved).
    static void RebuildAllTextMeshes();

    const EngineString& GetText() const { return m_Text; }
    void SetText(const EngineString& text);
    PPtr<Font> GetFontPPtr() const { return m_Font; }
    void SetFont(PPtr<Font> font);
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size);
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style);
    int GetAlignment() const { return m_Alignment; }
    void SetAlignment(int alignment);
    float GetOffsetZ() const { return m_OffsetZ; }
    void SetOffsetZ(float offset);
    int GetAnchor() const { return m_Anchor; }
    void SetAnchor(int anchor);
    float GetCharacterSize() const { return m_CharacterSize; }
    void SetCharacterSize(float size);
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing);
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size);
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText);
    ColorRGBA32 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA32 color);

protected:
    ~TextMesh() override;

private:
    EngineString m_Text;
    PPtr<Font> m_Font;
    float m_OffsetZ;
    SInt16 m_Alignment;
    SInt16 m_Anchor;
    float m_CharacterSize;
    float m_LineSpacing;
    float m_TabSize;
    int m_FontSize;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    bool m_RichText;
    Mesh* m_GeneratedMesh;
    InstanceID m_GeneratedMeshID;
};
