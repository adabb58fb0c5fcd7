// Canvas rendering: canvas renderers and their dirty bits, the element list
// (masks, nested canvases, render orders), batching (depths, batches, mesh
// cuts, tint) and the drawing of overlays and hand-overs to cameras.

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TextAndUI/TestSupport/CanvasTestSupport.h"
#include "Tools/DataBuilder/BuiltinShaderTexts.h"

#include <random>
#include <string>

namespace
{
// These tests follow canvas drawing from a renderer's change to the draw calls. A setter marks
// bits on the CanvasRenderer and queues it at its canvas; UpdateCanvasBatches brings the canvas's
// element list up to date and builds meshes from it; RenderOverlays draws those, while
// EmitCameraCanvases hands them to a camera. The fixture installs a null device that records the
// depth test and texture of every mesh draw, so draw order can be read without a screen. The
// batching passes are also tested alone, on elements built by hand.
float GUIZTestMode()
{
    static const FastPropertyName name("zarvo_GUIZTestMode");
    const float* value = GetGlobalProperties().GetFloat(name);
    return value ? *value : -1.0f;
}

struct DrawRecord
{
    // This is -1 when the global depth test property was not set at the time of the draw.
    float zTest;
    int textureID;
};

// Records every draw of a mesh: the UI depth test then and the texture of the
// last property block handed over.
class CanvasDrawDevice : public GfxDeviceNull
{
public:
    // The null buffer draws nothing, so overriding its draw call is enough to notice each mesh
    // draw.
    class RecordingVBO : public NullVBO
    {
    public:
        explicit RecordingVBO(CanvasDrawDevice& device) : m_Device(device) {}
        void DrawVBO(const ChannelAssignments&, uint32_t, uint32_t, GfxPrimitiveType, uint32_t, uint32_t) override
        {
            // Both values are read at the moment of the draw, as the depth test is a global
            // property that later passes change.
            m_Device.draws.push_back(DrawRecord{GUIZTestMode(), m_Device.m_Texture});
        }

    private:
        CanvasDrawDevice& m_Device;
    };

    VBO* CreateVBO() override
    {
        VBO* vbo = new RecordingVBO(*this);
        // This override replaces the base's creation of buffers, so it has to report the new
        // buffer to the device itself.
        OnCreateVBO(vbo);
        return vbo;
    }
    void SetMaterialProperties(const MaterialPropertyBlock& block) override
    {
        // A static inside the function is set up on the first call, not at program start, and the
        // name is looked up only once.
        static const FastPropertyName mainTex("_MainTex");
        m_Texture = block.FindTexture(mainTex.index);
        GfxDeviceNull::SetMaterialProperties(block);
    }

    std::vector<DrawRecord> draws;
    // The value stays until the next property block, so a draw without a block of its own repeats
    // the previous texture.
    int m_Texture = 0;
};

class CanvasRenderingTest : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        // The recording device is installed before the material, so that the shader and all
        // buffers are made on it.
        SetGfxDevice(&m_Draws);
        m_Material = MakeMaterial(StencilShaderText(""));
    }
    void TearDown() override
    {
        CanvasTest::TearDown();
        // The canvases are gone by now, so nothing uses these objects any more. Reverse order
        // destroys each material before the shader it was made from, since MakeMaterial adds the
        // shader first.
        for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it)
            DestroyOneObject(*it);
        CleanupShaderSystem();
    }

    // Texture times colour with the stencil properties the mask materials set; extra: more passes.
    static std::string StencilShaderText(const std::string& extra)
    {
        // The counter gives every shader a name of its own, such as Test/Canvas1 and Test/Canvas2,
        // so shaders made by one run cannot be taken for each other.
        static int count = 0;
        return "Shader \"Test/Canvas" + std::to_string(++count) +
               "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" { } _Stencil (\"s\", Float) = 0 "
               "_StencilOp (\"o\", Float) = 0 _StencilReadMask (\"r\", Float) = 255 _StencilWriteMask (\"w\", "
               "Float) = 255 _ColorMask (\"c\", Float) = 15 } SubShader { " +
               extra + " Pass { SetTexture [_MainTex] { Combine texture * primary } } } }";
    }
    Material* MakeMaterial(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(Own(ClassID(Shader)));
        shader->SetScript(EngineString(text.c_str()));
        Material* material = Material::CreateMaterial(shader, kHideAndDontSave);
        // The material does not come from Own, so it has to be added to the list by hand, after
        // its shader.
        m_Owned.push_back(material);
        return material;
    }
    Texture2D* MakeTexture()
    {
        Texture2D* texture = static_cast<Texture2D*>(Own(ClassID(Texture2D)));
        texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1);
        return texture;
    }
    Object* Own(int classID)
    {
        Object* object = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
        object->Reset();
        m_Owned.push_back(object);
        return object;
    }
    static CanvasRenderer* RendererOf(GameObject* go)
    {
        return static_cast<CanvasRenderer*>(go->FindComponentExactClass(ClassID(CanvasRenderer)));
    }
    // A renderer with one quad over (x, y)-(x + size, y + size) in its own space.
    CanvasRenderer* MakeQuad(const char* name, Transform* parent, float x, float y, float size,
                             Material* material = nullptr, Texture* texture = nullptr)
    {
        CanvasRenderer* r = RendererOf(Make(name, "CanvasRenderer", parent));
        UIVertex quad[4] = {};
        // The corners go round the square: for x = 0, y = 0 and size 10 they are (0,0), (0,10),
        // (10,10) and (10,0). A crosswise order would fold the quad.
        const float xs[4] = {x, x, x + size, x + size}, ys[4] = {y, y + size, y + size, y};
        for (int i = 0; i < 4; ++i)
        {
            quad[i].position = Vector3f(xs[i], ys[i], 0.0f);
            quad[i].color = ColorRGBA32(255, 255, 255, 255);
        }
        r->SetVertices(quad, 4);
        // Without a material of their own, quads share the fixture's, so they can end up in one
        // batch.
        r->SetMaterial(material ? material : m_Material, texture);
        return r;
    }
    static Transform* T(Canvas* canvas) { return &canvas->GetGameObject().GetTransform(); }
    static Transform* T(CanvasRenderer* r) { return &r->GetGameObject().GetTransform(); }

    CanvasDrawDevice m_Draws;
    Material* m_Material = nullptr;
    std::vector<Object*> m_Owned;
};

// Elements with rectangles given directly, for the batching passes alone.
CanvasDrawElement Element(InstanceID material, InstanceID texture, int order, Rectf rect, int vertexCount = 4)
{
    // The vertices pointer is not set here. That is enough for depths, sorting and grouping, but a
    // caller of BuildBatches must set it first.
    CanvasDrawElement e;
    e.material = material;
    e.texture = texture;
    e.order = order;
    e.canvasRect = rect;
    e.vertexCount = vertexCount;
    return e;
}
} // namespace

// ---- Canvas renderers.

TEST_F(CanvasRenderingTest, RendererChangesSetTheirBitsAndQueueEvenWhenNothingChanged)
{
    Canvas* canvas = MakeCanvas("canvas", Canvas::kScreenSpaceOverlay);
    CanvasRenderer* r = MakeQuad("quad", T(canvas), 0, 0, 10);
    // This update consumes the bits left by creating the quad, so the checks below see only what
    // the later setters add.
    canvas->UpdateCanvasBatches();
    ASSERT_EQ(r->GetDirtyBits(), 0);
    ASSERT_EQ(GetCanvasManager()->GetQueuedRendererCount(canvas), 0u);

    // The colour is set to its present value: the setter does not compare, so even this costs a
    // sync.
    r->SetColor(r->GetColor());
    EXPECT_EQ(r->GetDirtyBits(), kCanvasDirtyColor);
    EXPECT_EQ(GetCanvasManager()->GetQueuedRendererCount(canvas), 1u);

    // The same count keeps the array; none frees it.
    const UIVertex* before = r->GetVertices();
    UIVertex quad[4] = {};
    r->SetVertices(quad, 4);
    EXPECT_EQ(r->GetVertices(), before);
    r->SetVertices(quad, 0);
    EXPECT_EQ(r->GetVertices(), nullptr);
    EXPECT_EQ(r->GetVertexCount(), 0);
    // No update has run since SetColor, so its bit is still there beside those from SetVertices.
    // Bits gather until a sync clears them.
    EXPECT_EQ(r->GetDirtyBits(), kCanvasDirtyColor | 0x025);
}

TEST_F(CanvasRenderingTest, MasksDrawWithStencilCopiesOfTheirMaterial)
{
    Canvas* canvas = MakeCanvas("canvas", Canvas::kScreenSpaceOverlay);
    CanvasRenderer* mask = MakeQuad("mask", T(canvas), 0, 0, 10);
    mask->SetIsMask(true);
    static const FastPropertyName stencil("_Stencil"), op("_StencilOp"), read("_StencilReadMask"),
        write("_StencilWriteMask"), colorMask("_ColorMask");
    // The masks are kept by instance ID; the lookup with a cast gives null if the object is gone
    // or is no material.
    Material* begin = dynamic_object_cast<Material>(Object::IDToPointer(mask->GetMaskMaterialID()));
    Material* end = dynamic_object_cast<Material>(Object::IDToPointer(mask->GetMaskEndMaterialID()));
    ASSERT_TRUE(begin && end);
    EXPECT_EQ(begin->GetHideFlags(), kHideAndDontSave);
    // The source material's _Stencil is 0, which gives the mask bit 1 << 0 = 1. A write mask of 1
    // confines the change to that bit, and a read mask of 0 makes the comparison ignore what the
    // stencil already holds.
    EXPECT_EQ(begin->GetFloat(op), 2.0f);
    EXPECT_EQ(begin->GetFloat(read), 0.0f);
    EXPECT_EQ(begin->GetFloat(write), 1.0f);
    EXPECT_EQ(begin->GetFloat(stencil), 1.0f);
    // The end copy does read the mask's bit, so it acts only where the mask has drawn. With a
    // colour mask of 0 it changes the stencil without touching the picture.
    EXPECT_EQ(end->GetFloat(read), 1.0f);
    EXPECT_EQ(end->GetFloat(write), 1.0f);
    EXPECT_EQ(end->GetFloat(stencil), 1.0f);
    EXPECT_EQ(end->GetFloat(op), 1.0f);
    EXPECT_EQ(end->GetFloat(colorMask), 0.0f);

    // The mask elements draw with them.
    canvas->UpdateCanvasBatches();
    const CanvasElementList& list = canvas->GetElementList();
    // A mask contributes two elements even without children: one that draws it and one that ends
    // it.
    ASSERT_EQ(list.elements.size(), 2u);
    EXPECT_EQ(list.elements[0].material, mask->GetMaskMaterialID());
    EXPECT_EQ(list.elements[1].material, mask->GetMaskEndMaterialID());
    EXPECT_EQ(list.elements[1].maskKind, kCanvasElementMaskEnd);

    // Turning the mask off releases both.
    const InstanceID beginID = mask->GetMaskMaterialID();
    // The ID was saved beforehand, because afterwards the getter gives 0 and the destruction could
    // not be checked.
    mask->SetIsMask(false);
    EXPECT_EQ(mask->GetMaskMaterialID(), 0);
    EXPECT_EQ(Object::IDToPointer(beginID), nullptr);

    // Any stored stencil value gives a defined bit: the shift is taken modulo 32.
    EXPECT_EQ(CanvasMaskStencilBit(0.0f), 1);
    EXPECT_EQ(CanvasMaskStencilBit(33.0f), 2);
    EXPECT_EQ(CanvasMaskStencilBit(3.9f), 8);
}

TEST_F(CanvasRenderingTest, ReparentingMarksBothCanvasesAndInactiveRenderersWaitUnlessCleared)
{
    Canvas* a = MakeCanvas("a", Canvas::kScreenSpaceOverlay);
    Canvas* b = MakeCanvas("b", Canvas::kScreenSpaceOverlay);
    CanvasRenderer* r = MakeQuad("quad", T(a), 0, 0, 10);
    a->UpdateCanvasBatches();
    b->UpdateCanvasBatches();
    // Both canvases must be clean here, or the flags checked below could stem from the setup.
    ASSERT_FALSE(a->IsHierarchyDirty() || b->IsHierarchyDirty());
    T(r)->SetParent(T(b), Transform::kLocalPositionStays);
    // The old canvas needs a rebuild too, as its list still holds the renderer that left.
    EXPECT_TRUE(a->IsHierarchyDirty());
    EXPECT_TRUE(b->IsHierarchyDirty());
    EXPECT_EQ(r->GetCanvas(), b);
    // The new canvas is updated first on purpose: when the old one then rebuilds and drops the
    // renderer, it must not clear the link that already points into the new list.
    b->UpdateCanvasBatches();
    a->UpdateCanvasBatches();
    EXPECT_EQ(r->GetMainLink().list, &b->GetElementList());

    r->GetGameObject().SetActive(false);
    r->SetColor(ColorRGBAf(1, 0, 0, 1));
    // The sync is called alone, without rebuilding the element list, so element 0 is still the
    // quad's below.
    GetCanvasManager()->SyncQueuedRenderers(b);
    // The bit is kept while the renderer is inactive, so the change is not lost.
    EXPECT_EQ(r->GetDirtyBits(), kCanvasDirtyColor);
    // Clear must take effect even on an inactive renderer, or its old vertices would stay in the
    // list and go on being drawn.
    r->Clear();
    GetCanvasManager()->SyncQueuedRenderers(b);
    EXPECT_EQ(r->GetDirtyBits(), 0);
    EXPECT_EQ(b->GetElementList().elements[0].vertexCount, 0);
}

// ---- The element list.

TEST_F(CanvasRenderingTest, MaskEndsFollowTheMasksChildrenAndOpenMasksCloseInnermostFirst)
{
    Canvas* canvas = MakeCanvas("canvas", Canvas::kScreenSpaceOverlay);
    // The whole list is mask 0, c1 1, c2 2, end of mask 3, sibling 4, outer 5, inner 6, leaf 7,
    // end of inner 8, end of outer 9.
    CanvasRenderer* mask = MakeQuad("mask", T(canvas), 0, 0, 10);
    mask->SetIsMask(true);
    CanvasRenderer* c1 = MakeQuad("c1", T(mask), 0, 0, 10);
    CanvasRenderer* c2 = MakeQuad("c2", T(mask), 0, 0, 10);
    CanvasRenderer* sibling = MakeQuad("sibling", T(canvas), 0, 0, 10);
    CanvasRenderer* outer = MakeQuad("outer", T(canvas), 0, 0, 10);
    outer->SetIsMask(true);
    CanvasRenderer* inner = MakeQuad("inner", T(outer), 0, 0, 10);
    inner->SetIsMask(true);
    CanvasRenderer* leaf = MakeQuad("leaf", T(inner), 0, 0, 10);
    canvas->UpdateCanvasBatches();

    EXPECT_EQ(mask->GetRelativeDepth(), 0);
    EXPECT_EQ(c1->GetRelativeDepth(), 1);
    EXPECT_EQ(c2->GetRelativeDepth(), 2);
    // The mask ends when the walk reaches the first renderer that is not below it, here the
    // sibling, so the sibling is not clipped.
    EXPECT_EQ(mask->GetMaskEndLink().drawIndex, 3);
    EXPECT_EQ(sibling->GetRelativeDepth(), 4);
    EXPECT_EQ(outer->GetRelativeDepth(), 5);
    EXPECT_EQ(inner->GetRelativeDepth(), 6);
    EXPECT_EQ(leaf->GetRelativeDepth(), 7);
    // No renderer follows the leaf, so both open masks end with the list. The inner one goes
    // first, since its area was drawn inside the outer mask.
    EXPECT_EQ(inner->GetMaskEndLink().drawIndex, 8);
    EXPECT_EQ(outer->GetMaskEndLink().drawIndex, 9);
    const auto& elements = canvas->GetElementList().elements;
    EXPECT_EQ(elements[3].order, 0);  // the mask end sorts with its mask
    EXPECT_EQ(elements[9].maskKind, kCanvasElementMaskEnd);
}

TEST_F(CanvasRenderingTest, NestedCanvasesTakeOneElementAndRenderOrdersNumberTheSortingRoot)
{
    Canvas* root = MakeCanvas("root", Canvas::kScreenSpaceOverlay);
    CanvasRenderer* a = MakeQuad("a", T(root), 0, 0, 10);
    CanvasRenderer* b = MakeQuad("b", T(root), 0, 0, 10);
    Canvas* nested = MakeCanvas("nested", Canvas::kScreenSpaceOverlay, T(root));
    CanvasRenderer* n1 = MakeQuad("n1", T(nested), 0, 0, 10);
    CanvasRenderer* n2 = MakeQuad("n2", T(nested), 0, 0, 10);
    CanvasRenderer* c = MakeQuad("c", T(root), 0, 0, 10);
    root->UpdateCanvasBatches();
    nested->UpdateCanvasBatches();

    // Met through the third renderer: one element there.
    const auto& elements = root->GetElementList().elements;
    // The four are a, b, the nested canvas and c. n1 and n2 sit in the nested canvas's own list
    // and share the one element.
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_TRUE(elements[2].nested);
    // An element without material keeps its place in the numbering but is left out of the batches.
    EXPECT_EQ(elements[2].material, 0);
    EXPECT_EQ(c->GetRelativeDepth(), 3);
    EXPECT_EQ(nested->GetOrderInParent(), 0.0f);
    // Absolute depth counts through the nested canvas where relative depth counts it once: c is 3
    // in its own list but 4 here, because n1 and n2 take 2 and 3.
    EXPECT_EQ(a->GetAbsoluteDepth(), 0);
    EXPECT_EQ(b->GetAbsoluteDepth(), 1);
    EXPECT_EQ(n1->GetAbsoluteDepth(), 2);
    EXPECT_EQ(n2->GetAbsoluteDepth(), 3);
    EXPECT_EQ(c->GetAbsoluteDepth(), 4);

    // An overriding canvas numbers its own from 0.
    nested->SetOverrideSorting(true);
    // Both lists are marked so that the two updates below number their renderers anew.
    root->SetHierarchyDirty();
    nested->SetHierarchyDirty();
    root->UpdateCanvasBatches();
    nested->UpdateCanvasBatches();
    EXPECT_EQ(n1->GetAbsoluteDepth(), 0);
    EXPECT_EQ(n2->GetAbsoluteDepth(), 1);
    // The root now counts only a, b and c, as the overriding canvas no longer uses up any of its
    // numbers.
    EXPECT_EQ(c->GetAbsoluteDepth(), 2);

    // A removed renderer leaves a null slot until the next rebuild.
    DestroyObjectImmediateChecked(b, false);
    // The slot is emptied, not removed, so the indices held by the renderers behind it stay right
    // until the rebuild.
    EXPECT_EQ(root->GetElementList().slots[1], nullptr);
    EXPECT_TRUE(root->IsHierarchyDirty());
    root->UpdateCanvasBatches();
    // Both b and the overriding canvas have left the list, so c follows directly on a.
    EXPECT_EQ(c->GetRelativeDepth(), 1);
}

// ---- Batching.

TEST_F(CanvasRenderingTest, DepthsSeparateOverlappingElementsOfOtherMaterials)
{
    // Each case gives the depth expected for every element, in order, and the number of batches
    // that result.
    struct Case
    {
        const char* what;
        std::vector<CanvasDrawElement> elements;
        std::vector<int> depths;
        size_t batches;
    };
    const Rectf box(0, 0, 10, 10);
    const std::vector<Case> cases = {
        {"same material and texture overlapping", {Element(1, 5, 0, box), Element(1, 5, 1, box)}, {0, 0}, 1},
        {"another material between", {Element(1, 5, 0, box), Element(2, 5, 1, box), Element(1, 5, 2, box)},
         {0, 1, 2}, 3},
        {"edges that touch overlap", {Element(1, 0, 0, box), Element(2, 0, 1, Rectf(10, 0, 10, 10))}, {0, 1}, 2},
        {"apart: one layer, grouped by material",
         {Element(2, 0, 0, box), Element(1, 0, 1, Rectf(20, 0, 5, 5)), Element(2, 0, 2, Rectf(40, 0, 5, 5))},
         {0, 0, 0}, 2},
        {"no material or no vertices is not drawn", {Element(0, 0, 0, box), Element(1, 0, 1, box, 0)}, {-1, -1}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<int> depths(c.elements.size());
        // An element's depth is the largest found among the earlier elements it overlaps, plus one
        // where material or texture differ. It is 0 when it overlaps none, and -1 when it is not
        // drawn.
        ComputeElementDepths(c.elements.data(), int(c.elements.size()), depths.data());
        EXPECT_EQ(depths, c.depths);
        dynamic_array<const CanvasDrawElement*> sorted(kMemTempAlloc);
        // Elements of depth -1 are dropped here. The others are sorted by depth and then by
        // material, which is how the materials 2, 1, 2 of the case with separate elements make two
        // batches instead of three.
        SortElements(c.elements.data(), depths.data(), int(c.elements.size()), sorted);
        dynamic_array<CanvasBatch> batches(kMemTempAlloc);
        GroupIntoBatches(sorted, batches);
        EXPECT_EQ(batches.size(), c.batches);
    }
    // Far-apart elements in different groups of sixteen are still compared where they overlap.
    std::vector<CanvasDrawElement> many;
    // The forty elements stand 100 apart and are 10 wide, so none overlaps another and all have
    // depth 0. Their materials alternate between 1 and 2.
    for (int i = 0; i < 40; ++i)
        many.push_back(Element(1 + i % 2, 0, i, Rectf(float(100 * i), 0, 10, 10)));
    // This one covers element 0, which has material 1 as well, so its depth stays 0 although 39
    // others lie between them.
    many.push_back(Element(1, 0, 40, Rectf(0, 0, 10, 10)));
    many.push_back(Element(1, 0, 41, Rectf(3900, 0, 10, 10)));
    std::vector<int> depths(many.size());
    ComputeElementDepths(many.data(), int(many.size()), depths.data());
    EXPECT_EQ(depths[40], 0);
    EXPECT_EQ(depths[41], 1);  // over element 39, of the other material
}

TEST_F(CanvasRenderingTest, LayeredDepthsEqualTheComparisonWithEveryEarlierElement)
{
    // Whole-number rectangles, so that many edges touch, over several blocks of groups; some not drawn.
    std::mt19937 random(97);
    // The counts include sizes just past a group boundary: 17 is one more than a group of sixteen,
    // 65 one more than four groups.
    for (int count : {1, 5, 17, 64, 65, 300, 1100})
    {
        SCOPED_TRACE(count);
        std::vector<CanvasDrawElement> elements;
        for (int i = 0; i < count; ++i)
        {
            const float x = float(random() % 400), y = float(random() % 400);
            const float w = float(random() % 40), h = float(random() % 40);
            // About one element in eight gets material 0 and is not drawn. Three materials and two
            // textures leave enough equal pairs for shared depths to occur.
            const int material = random() % 8 == 0 ? 0 : 1 + int(random() % 3);
            elements.push_back(Element(material, int(random() % 2), i, Rectf(x, y, w, h)));
        }
        // The expected depths come from the plain method, comparing each element with all before
        // it. The overlap rule is taken from CanvasRectsOverlap, so this checks the faster search
        // and not the rule itself.
        std::vector<int> expected(elements.size());
        for (int s = 0; s < count; ++s)
        {
            const CanvasDrawElement& e = elements[s];
            if (e.material == 0)
            {
                expected[s] = -1;
                continue;
            }
            int depth = 0;
            for (int j = 0; j < s; ++j)
                if (expected[j] != -1 && CanvasRectsOverlap(elements[j].canvasRect, e.canvasRect))
                {
                    const bool same = elements[j].material == e.material && elements[j].texture == e.texture;
                    // An equal element below lends its own depth, another kind adds one: over
                    // depths 2 (same) and 1 (other) the result is max(2, 1 + 1) = 2.
                    depth = std::max(depth, expected[j] + (same ? 0 : 1));
                }
            expected[s] = depth;
        }
        std::vector<int> depths(elements.size());
        ComputeElementDepths(elements.data(), count, depths.data());
        EXPECT_EQ(depths, expected);
    }
}

TEST_F(CanvasRenderingTest, BatchedMeshesAreCutBelow65536VerticesAndOversizedGroupsAreRefused)
{
    // Seven runs of 10,000 vertices, each of its own material.
    std::vector<UIVertex> vertices(10000);
    std::vector<CanvasDrawElement> elements;
    for (int i = 0; i < 7; ++i)
    {
        CanvasDrawElement e = Element(i + 1, 0, i, Rectf(float(100 * i), 0, 10, 10), 10000);
        // All runs point at the same array, which has to live until BuildBatches has read it.
        e.vertices = vertices.data();
        elements.push_back(e);
    }
    CanvasBatchMap batches;
    BuildBatches(elements.data(), int(elements.size()), 1.0f, batches);
    // Six runs make 60,000 vertices; the seventh would bring the mesh to 70,000, so it starts a
    // second one. Each material needs its own sub-mesh, hence six and one.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].GetSubMeshCount(), 6);
    EXPECT_EQ(batches[0].GetMesh()->GetVertexCount(), 60000u);
    EXPECT_EQ(batches[1].GetSubMeshCount(), 1);
    EXPECT_EQ(batches[1].GetMesh()->GetName(), std::string("BatchedMesh"));
    // 10,000 vertices are 2,500 quads, and each quad takes two triangles, or 6 indices: 15,000.
    EXPECT_EQ(batches[1].GetMesh()->GetSubMesh(0).indexCount, 15000u);

    // A rebuild refills the same mesh; one that needs fewer meshes lets the spare one go with its content.
    const InstanceID kept = batches[0].mesh;
    BuildBatches(elements.data(), 1, 1.0f, batches);
    // Keeping the object lets anything that refers to the mesh by ID stay valid over a rebuild.
    EXPECT_EQ(batches[0].mesh, kept);
    EXPECT_EQ(batches[0].GetSubMeshCount(), 1);
    EXPECT_EQ(batches[0].GetMesh()->GetVertexCount(), 10000u);
    EXPECT_EQ(batches[0].GetMesh()->GetSubMeshCount(), 1u);
    EXPECT_EQ(batches[1].GetMesh(), nullptr);
    EXPECT_EQ(batches[1].GetSubMeshCount(), 0);

    // One run of more: logged, and nothing of it comes from the mesh.
    std::vector<UIVertex> big(70000);
    CanvasDrawElement e = Element(9, 0, 0, Rectf(0, 0, 10, 10), 70000);
    e.vertices = big.data();
    // The capture has to start before the build, which logs the error.
    StartLogCapture();
    BuildBatches(&e, 1, 1.0f, batches);
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "Canvas element contains more than 65535 vertices. This is not supported"),
              1);
    EXPECT_FALSE(batches[0].refused);
    // The cut is made before the run's size is judged: the run does not fit into group 0, empty as
    // it is, so the refused group is number 1.
    EXPECT_EQ(batches[0].GetSubMeshCount(), 0);  // the empty group before the cut
    EXPECT_TRUE(batches[1].refused);
    EXPECT_EQ(batches[1].GetMesh()->GetVertexCount(), 0u);
    // No canvas owns this map, so the test itself must release the meshes in it.
    DestroyBatchSets(batches);
}

TEST_F(CanvasRenderingTest, GroupAlphasMultiplyIntoTheVertexColoursAndZeroBuildsNothing)
{
    Canvas* canvas = MakeCanvas("canvas", Canvas::kScreenSpaceOverlay);
    AddComponentByName(canvas->GetGameObject(), "CanvasGroup", nullptr);
    GroupOf(&canvas->GetGameObject())->SetAlpha(0.5f);
    CanvasRenderer* r = MakeQuad("quad", T(canvas), 0, 0, 10);
    AddComponentByName(r->GetGameObject(), "CanvasGroup", nullptr);
    GroupOf(&r->GetGameObject())->SetAlpha(0.5f);
    ASSERT_TRUE(canvas->UpdateCanvasBatches());
    std::vector<ColorRGBA32> colors(4);
    canvas->GetBatches().at(0).GetMesh()->GetColors32(colors.data());
    // The two groups give 0.5 x 0.5 = 0.25, and 0.25 x 255 = 63.75, or 64. The tolerance of 1
    // allows for rounding in more than one step.
    EXPECT_NEAR(colors[0].a, 64, 1);

    GroupOf(&canvas->GetGameObject())->SetAlpha(0.0f);
    canvas->SetBatchesDirty();
    // The update reports false when there is nothing to draw.
    EXPECT_FALSE(canvas->UpdateCanvasBatches());
    // The mesh of the previous build is emptied too, or the old quad would still be in it.
    EXPECT_EQ(canvas->GetBatches().at(0).GetMesh()->GetVertexCount(), 0u);

    // Scripts' group alphas are not clamped: the tint byte is.
    EXPECT_EQ(CanvasTintAlphaByte(0.5f), 128);
    // 4 x 255 = 1020 does not fit a byte and would wrap to 252 if only its low bits were kept; the
    // clamp gives 255. Likewise a negative alpha becomes 0.
    EXPECT_EQ(CanvasTintAlphaByte(4.0f), 255);
    EXPECT_EQ(CanvasTintAlphaByte(-2.0f), 0);
}

// ---- Drawing.

TEST_F(CanvasRenderingTest, OverlaysDrawBySortingOrderWithoutDepthTestAndNestedOnlyCanvasesStillDraw)
{
    // Each quad gets a texture of its own, so the recorded texture ID tells which canvas was
    // drawn.
    Texture2D* five = MakeTexture();
    Texture2D* minusOne = MakeTexture();
    Texture2D* nestedTexture = MakeTexture();
    Canvas* a = MakeCanvas("five", Canvas::kScreenSpaceOverlay);
    a->SetSortingOrder(5);
    MakeQuad("q5", T(a), 0, 0, 10, nullptr, five);
    Canvas* b = MakeCanvas("minus one", Canvas::kScreenSpaceOverlay);
    b->SetSortingOrder(-1);
    MakeQuad("q-1", T(b), 0, 0, 10, nullptr, minusOne);
    Canvas* holder = MakeCanvas("holder", Canvas::kScreenSpaceOverlay);
    holder->SetSortingOrder(9);
    // The holder has no renderer of its own. Its nested canvas must still be reached, and it draws
    // at the holder's place, last with order 9.
    Canvas* nested = MakeCanvas("nested", Canvas::kScreenSpaceOverlay, T(holder));
    MakeQuad("qn", T(nested), 0, 0, 10, nullptr, nestedTexture);

    // No canvas was updated by hand, so this call has to build the batches before it draws. The
    // expected order -1, 5, 9 differs from the order of creation.
    GetCanvasManager()->RenderOverlays();
    ASSERT_EQ(m_Draws.draws.size(), 3u);
    EXPECT_EQ(m_Draws.draws[0].textureID, int(minusOne->GetTextureID()));
    EXPECT_EQ(m_Draws.draws[1].textureID, int(five->GetTextureID()));
    EXPECT_EQ(m_Draws.draws[2].textureID, int(nestedTexture->GetTextureID()));
    for (const DrawRecord& draw : m_Draws.draws)
        EXPECT_EQ(draw.zTest, 8.0f);
}

TEST_F(CanvasRenderingTest, LitPassesAreNeverDrawnInTheOverlayPass)
{
    // The shader has two passes, the lit one first. A single recorded draw means that only the
    // ordinary pass was used.
    Material* lit = MakeMaterial(StencilShaderText(
        "Pass { Tags { \"LightMode\" = \"ForwardBase\" } SetTexture [_MainTex] { Combine texture } }"));
    Canvas* canvas = MakeCanvas("canvas", Canvas::kScreenSpaceOverlay);
    MakeQuad("quad", T(canvas), 0, 0, 10, lit);
    GetCanvasManager()->RenderOverlays();
    EXPECT_EQ(m_Draws.draws.size(), 1u);
}

TEST_F(CanvasRenderingTest, CameraCanvasesAreHandedOverFarthestFirstWithDepthTest)
{
    GameObject* cameraObject = MakeCamera(Vector3f(0, 0, -10));
    Camera& camera = static_cast<Camera&>(*cameraObject->FindComponentExactClass(ClassID(Camera)));
    Canvas* nearCanvas = MakeCanvas("near", Canvas::kScreenSpaceOverlay);
    // The camera is set before the mode, so the canvas already has one when it changes to camera
    // space.
    nearCanvas->SetWorldCamera(PPtr<Camera>(&camera));
    nearCanvas->SetRenderMode(Canvas::kScreenSpaceCamera);
    nearCanvas->SetPlaneDistance(10.0f);
    MakeQuad("near quad", T(nearCanvas), 0, 0, 10);
    // The farther canvas is created second, so the list below cannot come out right by order of
    // creation alone.
    Canvas* farCanvas = MakeCanvas("far", Canvas::kScreenSpaceOverlay);
    farCanvas->SetWorldCamera(PPtr<Camera>(&camera));
    farCanvas->SetRenderMode(Canvas::kScreenSpaceCamera);
    farCanvas->SetPlaneDistance(100.0f);
    MakeQuad("far quad", T(farCanvas), 0, 0, 10);

    IntermediateRenderers& list = camera.GetIntermediateRenderers();
    // This draws nothing: the batches are added to the camera's list of intermediate renderers.
    GetCanvasManager()->EmitCameraCanvases();
    EXPECT_EQ(GUIZTestMode(), 4.0f);
    ASSERT_EQ(list.Size(), 2u);
    // The cast is unchecked and holds only because both entries of this list come from canvases.
    auto* first = static_cast<MeshIntermediateRendererWithDistanceSortingOrder*>(list.GetRenderer(0));
    auto* second = static_cast<MeshIntermediateRendererWithDistanceSortingOrder*>(list.GetRenderer(1));
    EXPECT_EQ(first->GetMesh(), farCanvas->GetBatches().at(0).GetMesh());
    // The farther canvas has the lower order and is drawn first, so the nearer one is blended over
    // it.
    EXPECT_EQ(first->GetDistanceSortingOrder(), 1);
    EXPECT_EQ(second->GetMesh(), nearCanvas->GetBatches().at(0).GetMesh());
    EXPECT_EQ(second->GetDistanceSortingOrder(), 2);
    // The camera never renders in this test, so the entries are removed by hand before the
    // canvases and the meshes they refer to are destroyed.
    list.Clear(0);
}

TEST_F(CanvasRenderingTest, TheBuiltinUIShadersParseWithTheirStencilAndDepthProperties)
{
    // Shader errors are logged while MakeMaterial parses the text, so the capture must already be
    // running.
    StartLogCapture();
    for (const char* name : {"UI-Default", "UI-DefaultFont"})
    {
        SCOPED_TRACE(name);
        const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText(name);
        ASSERT_NE(text, nullptr);
        Material* material = MakeMaterial(text->text);
        EXPECT_TRUE(material->GetShader()->IsSupported());
        EXPECT_EQ(CountLogEntries(LogType_Error, "Shader error"), 0);
        // The mask copies set these five properties by name, so a UI shader that lacks one could
        // not be masked properly.
        for (const char* property : {"_Stencil", "_StencilOp", "_StencilReadMask", "_StencilWriteMask", "_ColorMask"})
            EXPECT_TRUE(material->HasProperty(FastPropertyName(property))) << property;
    }
    // With a start position of 0, rfind can match only at the very beginning, so this tests that
    // the text starts with the shader's name.
    EXPECT_EQ(std::string(databuilder::FindBuiltinShaderText("UI-Default")->text).rfind("Shader \"UI/Default\"", 0), 0u);
}
