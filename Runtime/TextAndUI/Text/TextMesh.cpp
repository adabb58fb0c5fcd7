/*
 * Turns a text component's string and layout settings into a mesh that the MeshRenderer on the
 * same game object draws. Loading and every setter that changes a value end in RebuildMesh, which
 * asks the shared layout cache for a laid-out block, then copies its geometry, scaled and moved,
 * into a mesh this component creates and destroys itself. The cached block is never kept past the
 * rebuild. The private mesh is tracked by pointer and instance ID together, because other code can
 * destroy it at any time.
 */
#include "Runtime/TextAndUI/Text/TextMesh.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

IMPLEMENT_CLASS_HAS_INIT(TextMesh)
IMPLEMENT_OBJECT_SERIALIZE(TextMesh)

TextMesh::TextMesh(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_OffsetZ(0.0f), m_Alignment(0), m_Anchor(0), m_CharacterSize(1.0f),
      m_LineSpacing(1.0f), m_TabSize(4.0f), m_FontSize(0), m_FontStyle(0), m_Color(255, 255, 255, 255),
      m_RichText(true), m_GeneratedMesh(nullptr), m_GeneratedMeshID(0)
{
}

TextMesh::~TextMesh()
{
    // The pointer alone can't show whether the mesh still exists, so it is destroyed only when its
    // ID still resolves to the same object.
    if (m_GeneratedMesh && Object::IDToPointer(m_GeneratedMeshID) == m_GeneratedMesh)
        DestroyOneObject(m_GeneratedMesh);
}

void TextMesh::InitializeClass()
{
    // The message's data is ignored: AssignMeshToRenderer searches the game object for a renderer
    // itself, and does nothing if there is none or the object is inactive.
    RegisterMessageCallback(
        ClassID(TextMesh), kOnDidAddComponent,
        [](Object* receiver, int, MessageData&) { static_cast<TextMesh*>(receiver)->AssignMeshToRenderer(); },
        ClassID(Component));
}

// Restores the constructor's values for the layout numbers only; text, font, font size, style,
// colour and rich text keep theirs. The mesh is not rebuilt here.
void TextMesh::Reset()
{
    m_OffsetZ = 0.0f;
    m_Alignment = 0;
    m_Anchor = 0;
    m_CharacterSize = 1.0f;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
}

template <class TransferFunction>
void TextMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_OffsetZ, "m_OffsetZ");
    transfer.Transfer(m_CharacterSize, "m_CharacterSize");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_Alignment, "m_Alignment");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_RichText, "m_RichText");
    // The bool before this takes a single byte, so the stream is padded before the font reference.
    // Moving fields across this point changes the serialized layout.
    transfer.Align();
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Color, "m_Color");
}

void TextMesh::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    // Inactive objects skip the layout work on load; a later setter call still rebuilds them,
    // since RebuildMesh has no such check.
    if (gameObject && gameObject->IsActiveInHierarchy())
    {
        AssignMeshToRenderer();
        RebuildMesh();
    }
}

// The result can still be null when the built-in font is missing too, which is why RebuildMesh
// tests it before asking for the pixel scale.
Font* TextMesh::GetFont() const
{
    if (Font* font = m_Font)
        return font;
    return GetDefaultTextFont();
}

Mesh* TextMesh::GetGeneratedMesh()
{
    // Other code may have destroyed it: a new one is made rather than a dead one touched.
    if (m_GeneratedMesh && Object::IDToPointer(m_GeneratedMeshID) == m_GeneratedMesh)
        return m_GeneratedMesh;
    m_GeneratedMesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    // Stored beside the pointer for the liveness test above and in the destructor; the two must
    // change together.
    m_GeneratedMeshID = m_GeneratedMesh->GetInstanceID();
    m_GeneratedMesh->Reset();
    m_GeneratedMesh->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    m_GeneratedMesh->SetHideFlags(kHideAndDontSave);
    return m_GeneratedMesh;
}

void TextMesh::AssignMeshToRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    // The exact-class search makes the static_cast valid; a class derived from MeshRenderer is not
    // found.
    if (auto* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentExactClass(ClassID(MeshRenderer))))
        renderer->SetSharedMesh(GetGeneratedMesh()->GetInstanceID());
}

// Works in three steps: get the laid-out block from the cache, work out where its origin goes for
// the anchor and alignment, then write the transformed copy into this text's own mesh. The cached
// mesh is shared by all requests with equal settings, so it must not be modified.
void TextMesh::RebuildMesh()
{
    Mesh* mesh = GetGeneratedMesh();
    Font* font = GetFont();
    const UTF16String text(m_Text.c_str());
    // Wrap width 0 and no pixel correction: the block is not fitted to any rectangle on screen.
    TextLayoutGenerator* generator =
        GetTextLayoutGenerator(text, font, m_Anchor, m_Alignment, 0.0f, m_TabSize, m_LineSpacing, m_RichText, false,
                               m_Color, m_FontSize, m_FontStyle);
    const float w = generator->rect.width, h = generator->rect.height;
    Vector2f offset = generator->GetTextOffset(Rectf(0.0f, 0.0f, -w, 2.0f * h));
    // The horizontal origin depends on the alignment as well: 1 moves it by half the block's
    // width, 2 by the full width. For a width of 80 that is 40 or 80 layout units, before scaling.
    if (m_Alignment == 1)
        offset.x += w / 2.0f;
    else if (m_Alignment == 2)
        offset.x += w;
    const float scale = m_CharacterSize * (font ? font->GetPixelScale() : 1.0f);
    Matrix4x4f translation, scaling;
    translation.SetTranslate(Vector3f(scale * offset.x, scale * offset.y, m_OffsetZ));
    // Layout y runs opposite to scene y, so y is negated. Scaling applies before the translation:
    // with scale 0.5, offset (-10, 4) and m_OffsetZ 2, the layout point (20, 8, 0) becomes (10,
    // -4, 0) and then (5, -2, 2). m_OffsetZ itself is not scaled.
    scaling.SetScale(Vector3f(scale, -scale, scale));
    const Matrix4x4f matrix = translation * scaling;
    if (Mesh* laidOut = generator->mesh)
    {
        mesh->CopyTransformed(*laidOut, matrix);
        // The bounds go through the same matrix as the vertices, so they match the copied
        // geometry.
        mesh->SetBounds(TransformAABBByMatrix(laidOut->GetBounds(), matrix));
    }
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject)
        if (auto* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentExactClass(ClassID(MeshRenderer))))
            renderer->SetSharedMesh(mesh->GetInstanceID());
}

void TextMesh::RebuildAllTextMeshes()
{
    // The objects are collected before the first rebuild, because a rebuild may create a Mesh
    // object and so change the set of live objects.
    dynamic_array<Object*> texts(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(TextMesh), &texts, false);
    for (Object* text : texts)
        static_cast<TextMesh*>(text)->RebuildMesh();
}

void TextMesh::SetText(const EngineString& text)
{
    if (text == m_Text)
        return;
    m_Text = text;
    RebuildMesh();
}

void TextMesh::SetFont(PPtr<Font> font)
{
    if (font == m_Font)
        return;
    m_Font = font;
    RebuildMesh();
}

// Each setter rebuilds at once, so changing three properties in a row lays the text out three
// times.
#define TEXT_MESH_SETTER(NAME, TYPE, FIELD)                                                                         \
    void TextMesh::Set##NAME(TYPE value)                                                                             \
    {                                                                                                                \
        if (FIELD == value)                                                                                          \
            return;                                                                                                  \
        FIELD = value;                                                                                               \
        RebuildMesh();                                                                                               \
    }

TEXT_MESH_SETTER(FontSize, int, m_FontSize)
TEXT_MESH_SETTER(FontStyle, int, m_FontStyle)
TEXT_MESH_SETTER(OffsetZ, float, m_OffsetZ)
TEXT_MESH_SETTER(CharacterSize, float, m_CharacterSize)
TEXT_MESH_SETTER(LineSpacing, float, m_LineSpacing)
TEXT_MESH_SETTER(TabSize, float, m_TabSize)
TEXT_MESH_SETTER(RichText, bool, m_RichText)
#undef TEXT_MESH_SETTER

void TextMesh::SetAlignment(int alignment)
{
    // Compared after narrowing to the stored 16 bits; otherwise a value outside that range would
    // never equal the field and would rebuild on every call.
    if (m_Alignment == SInt16(alignment))
        return;
    m_Alignment = SInt16(alignment);
    RebuildMesh();
}

void TextMesh::SetAnchor(int anchor)
{
    if (m_Anchor == SInt16(anchor))
        return;
    m_Anchor = SInt16(anchor);
    RebuildMesh();
}

void TextMesh::SetColor(ColorRGBA32 color)
{
    if (color.r == m_Color.r && color.g == m_Color.g && color.b == m_Color.b && color.a == m_Color.a)
        return;
    m_Color = color;
    RebuildMesh();
}
