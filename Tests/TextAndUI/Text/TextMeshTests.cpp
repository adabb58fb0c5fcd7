// TextMesh: its own mesh laid out from the text, placed by the anchor and
// scaled to object space, handed to the game object's MeshRenderer.

#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/TextMesh.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <algorithm>
#include <cfloat>

namespace
{
// These tests change a TextMesh through its setters and read the result back from the mesh it
// generates. MakeText builds a game object with the component, a font and a text; Extent then
// reduces the mesh's vertices to their bounds, which show anchor, scale and depth. Layout goes
// through the shared generator cache, so its count tells whether a setter laid anything out. Other
// tests follow the mesh to the MeshRenderer on the same object, which must refer to the current
// mesh whichever of the two came first.
class TextMeshTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        m_Font = MakePrintableAsciiFont();
    }
    void TearDown() override
    {
        // The objects go before the cache and the font, since their text components still use the
        // font.
        for (GameObject* go : m_Objects)
            DestroyGameObjectHierarchy(*go);
        ClearTextLayoutGenerators();
        FontTest::TearDown();
    }

    TextMesh* MakeText(const char* text)
    {
        // The names are component classes, and the list ends at nullptr. No MeshRenderer is asked
        // for here.
        GameObject* go = CreateGameObject("label", "Transform", "TextMesh", nullptr);
        m_Objects.push_back(go);
        TextMesh* mesh = static_cast<TextMesh*>(go->FindComponentExactClass(ClassID(TextMesh)));
        // The font is set before the text, so the layout that SetText starts already uses it.
        mesh->SetFont(m_Font);
        mesh->SetText(text);
        return mesh;
    }

    // The smallest and largest of each coordinate over the mesh's vertices.
    static void Extent(Mesh& mesh, Vector3f& low, Vector3f& high)
    {
        // The bounds start inverted, so the first vertex replaces both. A mesh without vertices
        // leaves low above high.
        low = Vector3f(FLT_MAX, FLT_MAX, FLT_MAX);
        high = Vector3f(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        // GetVertices is given no length, so the array must have room for every vertex beforehand.
        std::vector<Vector3f> vertices(mesh.GetVertexCount());
        mesh.GetVertices(vertices.data());
        for (const Vector3f& v : vertices)
        {
            low = Vector3f(std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z));
            high = Vector3f(std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z));
        }
    }

    Font* m_Font = nullptr;
    std::vector<GameObject*> m_Objects;
};
} // namespace

TEST_F(TextMeshTest, ANewTextHasItsDefaultsAndOneMeshThatItsRendererDraws)
{
    TextMesh* text = MakeText("Hi");
    EXPECT_TRUE(text->GetRichText());
    EXPECT_EQ(text->GetColor().r, 255);
    EXPECT_EQ(text->GetColor().a, 255);
    EXPECT_EQ(text->GetCharacterSize(), 1.0f);
    EXPECT_EQ(text->GetLineSpacing(), 1.0f);
    EXPECT_EQ(text->GetTabSize(), 4.0f);
    Mesh* mesh = text->GetGeneratedMesh();
    EXPECT_EQ(text->GetGeneratedMesh(), mesh);
    EXPECT_EQ(mesh->GetHideFlags(), kHideAndDontSave);
    auto* renderer = static_cast<MeshRenderer*>(text->GetGameObject().FindComponentExactClass(ClassID(MeshRenderer)));
    ASSERT_NE(renderer, nullptr);  // the component rules added it
    EXPECT_EQ(renderer->GetSharedMesh(), mesh->GetInstanceID());

    // The same text again lays nothing out.
    ClearTextLayoutGenerators();
    // The cache was just emptied, so a count of 0 proves that the unchanged text returned before
    // any layout. A changed text puts one generator back.
    text->SetText("Hi");
    EXPECT_EQ(GetTextLayoutGeneratorCount(), 0);
    text->SetText("Ho");
    EXPECT_EQ(GetTextLayoutGeneratorCount(), 1);

    // A mesh another piece of code destroyed is made anew.
    DestroyOneObject(mesh);
    // The text has to differ from "Ho"; setting the same text again would lay nothing out and the
    // lost mesh would not be replaced.
    text->SetText("Hu");
    EXPECT_EQ(renderer->GetSharedMesh(), text->GetGeneratedMesh()->GetInstanceID());
}

TEST_F(TextMeshTest, TheAnchorPlacesTheBlockAndTheCharacterSizeScalesIt)
{
    TextMesh* text = MakeText("ab");  // 16 x 16 pixels, glyphs 10 high
    // Layout y runs down and mesh y runs up. Centred, the block's top is 8 pixels above the origin
    // (0.8) and the glyphs end 10 pixels lower, at -2 (-0.2), so the vertical extent is not
    // symmetric.
    text->SetAnchor(4);
    Vector3f low, high;
    Extent(*text->GetGeneratedMesh(), low, high);
    EXPECT_FLOAT_EQ(low.x, -0.8f);   // 16 pixels at 0.1 a pixel, centred
    EXPECT_FLOAT_EQ(high.x, 0.8f);
    EXPECT_FLOAT_EQ(high.y, 0.8f);   // the 16-high block's top half above the origin
    EXPECT_FLOAT_EQ(low.y, -0.2f);   // glyphs reach 10 of the 16 pixels down

    // Anchor 0 puts the block's top left corner on the origin, so the text extends to the right
    // and downwards from it.
    text->SetAnchor(0);
    Extent(*text->GetGeneratedMesh(), low, high);
    EXPECT_FLOAT_EQ(low.x, 0.0f);
    EXPECT_FLOAT_EQ(high.y, 0.0f);

    text->SetCharacterSize(2.0f);
    text->SetOffsetZ(0.5f);
    Extent(*text->GetGeneratedMesh(), low, high);
    EXPECT_FLOAT_EQ(high.y - low.y, 2.0f);  // 10 pixels x 2 x 0.1
    // The depth offset is in object units: the character size of 2 does not scale it.
    EXPECT_EQ(low.z, 0.5f);
    EXPECT_EQ(high.z, 0.5f);
}

TEST_F(TextMeshTest, RichTextMaterialsMakeSubMeshesAndResetKeepsTheText)
{
    TextMesh* text = MakeText("a<material=2>b</material>");
    // Material 2 needs sub-meshes 0 to 2: "a" is in 0 and "b" in 2, while 1 exists without text so
    // that the numbers still match the materials.
    EXPECT_EQ(text->GetGeneratedMesh()->GetSubMeshCount(), 3u);

    // Each setting gets a value other than its default, so that Reset's effect on it can be seen.
    text->SetFontSize(20);
    text->SetTabSize(7.0f);
    text->SetAnchor(5);
    text->SetLineSpacing(3.0f);
    text->Reset();
    EXPECT_EQ(text->GetTabSize(), 4.0f);
    EXPECT_EQ(text->GetAnchor(), 0);
    EXPECT_EQ(text->GetLineSpacing(), 1.0f);
    // Font size and text come through Reset, unlike tab size, anchor and line spacing, which
    // return to their defaults.
    EXPECT_EQ(text->GetFontSize(), 20);
    EXPECT_EQ(text->GetText(), "a<material=2>b</material>");
}

TEST_F(TextMeshTest, AMeshRendererAddedLaterReceivesTheMesh)
{
    GameObject* go = CreateGameObject("later", "Transform", nullptr);
    m_Objects.push_back(go);
    // The component is created and attached by hand, because creating it through the object's
    // component list would bring a MeshRenderer with it.
    TextMesh* text = static_cast<TextMesh*>(Object::CreateByClassID(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
    text->Reset();
    go->AttachComponent(*text);
    text->SetFont(m_Font);
    // The mesh is laid out here while there is no renderer to hand it to.
    text->SetText("x");
    EngineString error;
    // No setter of the text runs after this, so the renderer must get the mesh as part of being
    // added.
    auto* renderer = static_cast<MeshRenderer*>(AddComponent(*go, ClassID(MeshRenderer), nullptr, &error));
    ASSERT_NE(renderer, nullptr) << error.c_str();
    EXPECT_EQ(renderer->GetSharedMesh(), text->GetGeneratedMesh()->GetInstanceID());
}
