// GUI elements drawn and hit-tested through a camera's GUI layer: GUIText and
// GUITexture placed in pixels, with a device that keeps every drawn chunk in
// the pixels the device's view puts it at.

#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/GUI/GUILayer.h"
#include "Runtime/TextAndUI/GUI/GUIText.h"
#include "Runtime/TextAndUI/GUI/GUITexture.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Tests/TestSupport/TestBuiltinResources.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace
{
// Runs GUI textures and texts through a camera's GUI layer, or draws them directly, and checks the
// result in window pixels. Drawing asks the device for its streaming buffer, which lends plain
// memory, learns how many vertices were used and, on the draw call, turns them into pixels with
// the view matrix of that moment. The fixture supplies an 800 x 600 window, a shader, a font, a
// texture and a camera. Elements that join or leave take effect in the layer only at its next
// render.
struct DrawnChunk
{
    std::vector<Vector3f> pixels;  // the vertices through the device's view
    ColorRGBA32 color;
    Matrix4x4f view;
};

// Lends memory for every chunk; keeps what was drawn with the device's view at the time.
class ChunkKeeper : public StreamingVertexBuffer
{
public:
    explicit ChunkKeeper(GfxDevice& device) : m_Device(device) {}
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int, void** outVertices,
                  uint16_t** outIndices) override
    {
        m_Stride = GetDefaultVertexStride(channelMask);
        // Each request overwrites the same storage, so the lent pointers hold only until the next
        // chunk; DrawChunk copies out what has to last.
        m_Vertices.assign(size_t(m_Stride) * size_t(maxVertices), 0);
        // The extra index keeps the vector from being empty when a caller asks for no indices.
        m_Indices.assign(size_t(maxIndices) + 1, 0);
        *outVertices = m_Vertices.data();
        *outIndices = m_Indices.data();
        return true;
    }
    // Callers may reserve more than they fill. Only the count given here is read back, so it must
    // arrive before the draw.
    void ReleaseChunk(int vertices, int) override { m_Count = vertices; }
    void DrawChunk(const ChannelAssignments&) override
    {
        DrawnChunk chunk;
        // Copied by value, because the device's view changes between elements and each record must
        // keep its own.
        chunk.view = Matrix4x4f(m_Device.GetViewMatrix());
        for (int v = 0; v < m_Count; ++v)
        {
            // Position first, then the 32-bit colour: GUI textures and text share the layout.
            const uint8_t* vertex = m_Vertices.data() + size_t(v) * size_t(m_Stride);
            Vector3f position;
            std::memcpy(&position, vertex, sizeof(position));
            // Each vertex overwrites the last one's colour, so a chunk is recorded with the colour
            // of its final vertex.
            std::memcpy(&chunk.color, vertex + sizeof(position), sizeof(chunk.color));
            chunk.pixels.push_back(chunk.view.MultiplyPoint3(position));
        }
        drawn.push_back(chunk);
    }
    std::vector<DrawnChunk> drawn;

private:
    GfxDevice& m_Device;
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    int m_Stride = 0;
    int m_Count = 0;
};

// Keeps the matrices it is given, which the null device forgets.
class ChunkDevice : public GfxDeviceNull
{
public:
    StreamingVertexBuffer& GetDynamicVBO() override { return chunks; }
    void SetWorldMatrix(const float matrix[16]) override { m_World = Matrix4x4f(matrix); }
    void SetViewMatrix(const float matrix[16]) override { m_View = Matrix4x4f(matrix); }
    void SetProjectionMatrix(const float matrix[16]) override { m_Projection = Matrix4x4f(matrix); }
    const float* GetWorldMatrix() const override { return m_World.GetPtr(); }
    const float* GetViewMatrix() const override { return m_View.GetPtr(); }
    const float* GetProjectionMatrix() const override { return m_Projection.GetPtr(); }
    // The keeper is built before the matrices declared below it, which works because its
    // constructor only stores the reference to the device.
    ChunkKeeper chunks{*this};

private:
    Matrix4x4f m_World, m_View, m_Projection;
};

class GUIElementTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        ClassRegistry::RunPostInitializeCallbacks();
        // This comes after the base set-up so that the chunk-keeping device is the current one for
        // everything created below.
        SetGfxDevice(&m_Chunks);
        // This size fixes the numbers in the tests: half of it, the point (0.5, 0.5), is pixel
        // (400, 300).
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        m_Shader = static_cast<Shader*>(MakeObject(ClassID(Shader)));
        m_Shader->SetScript(EngineString(UniqueTexturedShaderText("Element").c_str()));
        // The built-in GUI texture shader is looked up by this name, so elements need the entry
        // before they draw.
        m_Builtins.resources["Internal-GUITexture.shader"] = m_Shader;
        BuiltinResourceServices::Install(&m_Builtins);
        m_Font = MakePrintableAsciiFont();
        m_FontMaterial = Material::CreateMaterial(m_Shader, kHideAndDontSave);
        // CreateMaterial bypasses MakeObject, so the material has to be listed by hand to be
        // destroyed at the end.
        m_Made.push_back(m_FontMaterial);
        m_Font->SetMaterial(PPtr<Material>(m_FontMaterial));
        m_Texture = static_cast<Texture2D*>(MakeObject(ClassID(Texture2D)));
        m_Texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1);
        m_Camera = &MakeCamera();
        m_Layer = AddComponent<GUILayer>(m_Camera->GetGameObject());
    }
    // Users go before what they use: first the game objects with their components, then the
    // registry's pending removals and the cached generators and default material, and then the
    // fixture's own objects. The shader system and the base follow last.
    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(GameObject), &objects, true);
        for (Object* object : objects)
            DestroyObjectImmediateChecked(object, true);
        GetGUIElementRegistry()->ApplyPendingChanges();
        ClearTextLayoutGenerators();
        CleanupDefaultGUITextureMaterial();
        BuiltinResourceServices::Install(nullptr);
        // Reverse order destroys the font's material before the shader it was created from.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            DestroyOneObject(*it);
        m_Made.clear();
        CleanupShaderSystem();
        FontTest::TearDown();
    }

    // Everything made here is entered in m_Made, which TearDown destroys. Game objects and
    // components are left out of that list because TearDown finds the game objects by class.
    Object* MakeObject(int classID)
    {
        Object* object = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
        object->Reset();
        m_Made.push_back(object);
        return object;
    }
    // The component belongs to its game object once attached and is destroyed with it, so it must
    // not be added to m_Made as well.
    template <class T>
    T* AddComponent(GameObject& gameObject)
    {
        T* component = static_cast<T*>(
            Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        gameObject.AttachComponent(*component);
        return component;
    }
    // The default scale is zero so that a texture element's size comes from its pixel inset alone.
    // Cameras and texts pass a scale of one.
    GameObject& MakeGameObject(const Vector3f& position, const Vector3f& scale = Vector3f(0.0f, 0.0f, 0.0f))
    {
        GameObject* gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        Transform* transform = static_cast<Transform*>(
            Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AttachComponent(*transform);
        transform->SetLocalPosition(position);
        transform->SetLocalScale(scale);
        return *gameObject;
    }
    Camera& MakeCamera()
    {
        GameObject& gameObject = MakeGameObject(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
        Camera* camera = AddComponent<Camera>(gameObject);
        gameObject.Activate();
        return *camera;
    }
    // A texture element over (x, y, 64, 64) in pixels at Transform z.
    GUITexture& MakeTextureElement(float x, float y, float z, ColorRGBAf color, uint32_t layer = 0)
    {
        GameObject& gameObject = MakeGameObject(Vector3f(0.0f, 0.0f, z));
        gameObject.SetLayer(layer);
        GUITexture* element = AddComponent<GUITexture>(gameObject);
        element->SetTexture(m_Texture);
        element->SetColor(color);
        element->SetPixelInset(Rectf(x, y, 64.0f, 64.0f));
        // Activation comes last, so the element is fully set up when it joins the registry.
        gameObject.Activate();
        return *element;
    }
    GUIText& MakeText(const char* text, const Vector3f& position)
    {
        GameObject& gameObject = MakeGameObject(position, Vector3f(1.0f, 1.0f, 1.0f));
        GUIText* element = AddComponent<GUIText>(gameObject);
        element->SetText(text);
        element->SetFont(PPtr<Font>(m_Font));
        gameObject.Activate();
        return *element;
    }
    // The view's translation when the text drew (its block's origin in pixels).
    Vector3f DrawnTextOrigin(GUIText& text)
    {
        // Earlier draws are dropped, so index 0 is this text's chunk.
        m_Chunks.chunks.drawn.clear();
        text.RenderGUIElement(m_Camera->GetScreenViewportRect(false));
        // This is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        // The line below therefore still has to handle an empty list.
        EXPECT_EQ(m_Chunks.chunks.drawn.size(), 1u);
        return m_Chunks.chunks.drawn.empty() ? Vector3f() : m_Chunks.chunks.drawn[0].view.GetPosition();
    }

    ChunkDevice m_Chunks;
    TestBuiltinResources m_Builtins;
    Shader* m_Shader = nullptr;
    Font* m_Font = nullptr;
    Material* m_FontMaterial = nullptr;
    Texture2D* m_Texture = nullptr;
    Camera* m_Camera = nullptr;
    GUILayer* m_Layer = nullptr;
};

// Each colour fills a single channel besides alpha, so one byte is enough to tell which element
// drew a chunk.
const ColorRGBAf kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1);
} // namespace

TEST_F(GUIElementTest, TheLayerDrawsByZAndHitsTheTopmostElementOutsideLayerTwo)
{
    // The element with the higher z is created first, so the expected order can only come from
    // sorting by z, not from creation.
    MakeTextureElement(100, 100, 2.0f, kGreen);
    MakeTextureElement(100, 100, 1.0f, kRed);
    GUITexture& ignored = MakeTextureElement(300, 300, 5.0f, ColorRGBAf(0, 0, 1, 1), 2);
    // Joined, but not yet in the set the hit test walks.
    EXPECT_EQ(m_Layer->HitTest(Vector2f(120, 120)), nullptr);

    // Rendering also applies the pending joins, which is why the same hit test succeeds from here
    // on.
    m_Layer->RenderGUILayer();
    ASSERT_EQ(m_Chunks.chunks.drawn.size(), 3u);
    EXPECT_EQ(m_Chunks.chunks.drawn[0].color.r, 255);  // z 1 first
    EXPECT_EQ(m_Chunks.chunks.drawn[1].color.g, 255);  // z 2 over it
    EXPECT_EQ(m_Chunks.chunks.drawn[2].color.b, 255);  // layer 2 draws

    // Both elements cover 100 to 164 on each axis, so (120, 120) lies in both and the green one at
    // z 2 must win.
    GUIElement* hit = m_Layer->HitTest(Vector2f(120, 120));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(static_cast<GUITexture*>(hit)->GetColor().g, 1.0f);
    // The point lies inside the blue element's 300 to 364 square. The layer skips it, yet the
    // element's own test below reports a hit, so the exclusion belongs to the layer and not to the
    // element.
    EXPECT_EQ(m_Layer->HitTest(Vector2f(320, 320)), nullptr);
    EXPECT_TRUE(ignored.HitTest(Vector2f(320, 320), m_Camera->GetScreenViewportRect(false)));
    // Right and top edges lie outside.
    EXPECT_EQ(m_Layer->HitTest(Vector2f(164, 120)), nullptr);
    // The left edge at 100 counts as inside, and 163.5 is still below the top edge at 164.
    EXPECT_NE(m_Layer->HitTest(Vector2f(100, 163.5f)), nullptr);

    // A camera over the left half: a point right of it hits nothing, though an element lies there.
    MakeTextureElement(500, 100, 0.0f, kRed);
    // The new element has to enter the set before the viewport shrinks; otherwise the miss below
    // would prove nothing about the viewport.
    m_Layer->RenderGUILayer();
    m_Camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(m_Layer->HitTest(Vector2f(520, 120)), nullptr);
    // Inside it the point is scaled to the window: 120 of 400 is 240 of 800.
    EXPECT_NE(m_Layer->HitTest(Vector2f(60, 120)), nullptr);

    // Disabled, it leaves at the next render.
    hit->SetEnabled(false);
    // The half-width viewport doubles x, so (60, 120) becomes (120, 120), where the green and red
    // elements are. Disabling alone does not yet take the green one out of the set.
    EXPECT_NE(m_Layer->HitTest(Vector2f(60, 120)), nullptr);
    m_Layer->RenderGUILayer();
    // The red element still lies at this spot, so the test asks for a different result and not for
    // a null one.
    EXPECT_NE(m_Layer->HitTest(Vector2f(60, 120)), hit);
}

TEST_F(GUIElementTest, ANewTextureDrawsAtHalfBrightnessOverItsInsetAtTheCameraCentre)
{
    GameObject& gameObject = MakeGameObject(Vector3f(0.5f, 0.5f, 0.0f));
    GUITexture* element = AddComponent<GUITexture>(gameObject);
    element->SetTexture(m_Texture);
    element->SetPixelInset(Rectf(-32.0f, -32.0f, 64.0f, 64.0f));
    // The game object was never activated, so the element is drawn by a direct call and not
    // through the layer.
    element->RenderGUIElement(m_Camera->GetScreenViewportRect(false));
    ASSERT_EQ(m_Chunks.chunks.drawn.size(), 1u);
    const DrawnChunk& chunk = m_Chunks.chunks.drawn[0];
    // Four columns by four rows of vertices, numbered row by row from the lower left.
    ASSERT_EQ(chunk.pixels.size(), 16u);  // the nine-slice grid, even without borders
    // The centre (400, 300) plus the inset's corner of -32 gives (368, 268), and 64 more on each
    // axis gives (432, 332).
    EXPECT_EQ(chunk.pixels.front(), Vector3f(368, 268, 0));
    EXPECT_EQ(chunk.pixels.back(), Vector3f(432, 332, 0));
    const ColorRGBA32 half = ColorRGBA32::FromColorRGBAf(ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(chunk.color, half);
    // Half of 255 is 127.5, so the tolerance accepts rounding to either side.
    EXPECT_NEAR(chunk.color.a, 127.5, 1.0);
    // Borders keep their pixels; without a texture nothing draws.
    const int border[4] = {4, 8, 2, 6};
    element->SetBorder(border);
    m_Chunks.chunks.drawn.clear();
    element->RenderGUIElement(m_Camera->GetScreenViewportRect(false));
    ASSERT_EQ(m_Chunks.chunks.drawn.size(), 1u);
    // Vertex 5 is the second column of the second row: 368 + 4 on the left and 268 + 6 at the
    // bottom. Vertex 10 is measured from the far corner: 432 - 8 and 332 - 2. The border order is
    // thus left, right, top, bottom.
    EXPECT_EQ(m_Chunks.chunks.drawn[0].pixels[5], Vector3f(372, 274, 0));
    EXPECT_EQ(m_Chunks.chunks.drawn[0].pixels[10], Vector3f(424, 330, 0));
    element->SetTexture(nullptr);
    m_Chunks.chunks.drawn.clear();
    element->RenderGUIElement(m_Camera->GetScreenViewportRect(false));
    EXPECT_TRUE(m_Chunks.chunks.drawn.empty());
}

TEST_F(GUIElementTest, PixelCorrectTextLandsOnWholePixels)
{
    GUIText& text = MakeText("AB", Vector3f(0.5f, 0.5f, 0.0f));
    // The origin is 400 + 0.6 and rounds up to 401, while the 0.4 below rounds down to 400.
    text.SetPixelOffset(Vector2f(0.6f, 0.0f));
    EXPECT_EQ(DrawnTextOrigin(text), Vector3f(401, 300, 0));
    text.SetPixelOffset(Vector2f(0.4f, 0.0f));
    EXPECT_EQ(DrawnTextOrigin(text), Vector3f(400, 300, 0));
    // Two 8-wide glyphs, 16 high lines: the rect covers them below the origin.
    EXPECT_EQ(text.GetScreenRect(Rectf()), Rectf(400, 300 - text.GetScreenRect(Rectf()).height, 16,
                                                 text.GetScreenRect(Rectf()).height));
    // The comparison above uses the rect's own height on both sides, so a zero height has to be
    // ruled out separately.
    EXPECT_GT(text.GetScreenRect(Rectf()).height, 0.0f);

    // A centred 31-wide text moves by 16, not 15.5.
    Font::CharacterInfos records;
    CharacterInfo wide;
    wide.index = 'W';
    // An odd width is needed here: half of 31 is 15.5, which is not a whole pixel, while an even
    // width would hide the rounding.
    wide.width = 31.0f;
    wide.vert = Rectf(0.0f, 0.0f, 31.0f, -10.0f);
    records.push_back(wide);
    Font* font = MakeStaticFont(records);
    font->SetFontSize(16);
    font->SetLineSpacing(16.0f);
    font->SetMaterial(PPtr<Material>(m_FontMaterial));
    GUIText& centred = MakeText("W", Vector3f(0.5f, 0.5f, 0.0f));
    centred.SetFont(PPtr<Font>(font));
    // The same text is measured before and after the alignment changes, so the difference holds
    // the alignment's shift alone.
    const float left = DrawnTextOrigin(centred).x;
    centred.SetAlignment(1);
    EXPECT_EQ(DrawnTextOrigin(centred).x - left, 16.0f);

    // An empty text draws nothing and covers nothing.
    text.SetText("");
    m_Chunks.chunks.drawn.clear();
    text.RenderGUIElement(m_Camera->GetScreenViewportRect(false));
    EXPECT_TRUE(m_Chunks.chunks.drawn.empty());
    EXPECT_EQ(text.GetScreenRect(Rectf()), Rectf());
}

TEST_F(GUIElementTest, TextWithoutAFontUsesTheBuiltInOneOrSaysWhatIsMissing)
{
    GUIText& text = MakeText("AB", Vector3f(0.5f, 0.5f, 0.0f));
    text.SetFont(PPtr<Font>());
    // Asking for the material triggers the search for the default font. The built-in resources
    // hold no "Arial.ttf" yet, so the result is null and the error is logged.
    EXPECT_EQ(text.GetMaterial(), nullptr);
    EXPECT_TRUE(LogContains("Couldn't load default font!"));
    // The missing font must also be survived while drawing: no chunk is produced.
    text.RenderGUIElement(m_Camera->GetScreenViewportRect(false));
    EXPECT_TRUE(m_Chunks.chunks.drawn.empty());

    // The font becomes available after a failed search, so that failure must not be remembered.
    m_Builtins.resources["Arial.ttf"] = m_Font;
    EXPECT_EQ(text.GetFont(), m_Font);
    EXPECT_EQ(text.GetMaterial(), m_FontMaterial);

    // A default font is usable only with a material. Without one GetFont returns null even though
    // the font itself is found.
    m_Font->SetMaterial(PPtr<Material>());
    EXPECT_EQ(text.GetFont(), nullptr);
    EXPECT_TRUE(LogContains("Couldn't load default font material!"));
}
