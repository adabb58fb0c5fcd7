// Styles drawing, measuring and placing the text cursor, the native button,
// toggle and label, and GUI texture drawing, with a static test font and a
// device that keeps every drawn chunk.

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIMaterials.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Tests/TestSupport/TestBuiltinResources.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace
{
// Runs GUI styles, the native controls and GUI texture drawing against a null graphics device, so
// that layout can be checked as plain numbers. RunEvent puts one input event through the global
// GUI state and calls a control. What the control draws reaches ChunkRecorder through the device's
// dynamic vertex buffer, and the tests then read vertex positions and index counts from its drawn
// list. That list grows for the whole test, so a chunk's index depends on what was drawn before
// it. Hot control, keyboard focus and the changed flag live in the global state and carry over
// from one event to the next.
struct DrawnChunk
{
    std::vector<GUITextureVertex> vertices;
    int indices;
};

// Lends memory for every chunk and keeps the GUI-texture chunks drawn.
class ChunkRecorder : public StreamingVertexBuffer
{
public:
    // Expects the order GetChunk, ReleaseChunk, DrawChunk: the stride kept here decides later how
    // the bytes are read. Each call refills the same two vectors, so pointers lent for an earlier
    // chunk must no longer be used.
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override
    {
        m_ChunkStride = GetDefaultVertexStride(channelMask);
        m_ChunkRenderMode = renderMode;
        m_Vertices.assign(size_t(m_ChunkStride) * size_t(maxVertices), 0);
        // The extra element keeps the vector from being empty, so data() gives a usable pointer
        // even when no indices are asked for.
        m_Indices.assign(size_t(maxIndices) + 1, 0);
        *outVertices = m_Vertices.data();
        *outIndices = m_Indices.data();
        return true;
    }
    void ReleaseChunk(int vertices, int indices) override
    {
        // The counts really filled in, which may be below the maximum asked for. DrawChunk copies
        // just this many vertices.
        m_ChunkVertices = vertices;
        m_ChunkIndices = indices;
    }
    void DrawChunk(const ChannelAssignments&) override
    {
        DrawnChunk chunk{{}, m_ChunkIndices};
        // The stride is the sole test for GUI texture vertices. A chunk with another stride is
        // still recorded, with its index count but an empty vertex list, so drawn.size() counts
        // each DrawChunk call.
        if (m_ChunkStride == int(sizeof(GUITextureVertex)))
        {
            const auto* first = reinterpret_cast<const GUITextureVertex*>(m_Vertices.data());
            // Copied out because the next GetChunk overwrites the shared memory.
            chunk.vertices.assign(first, first + m_ChunkVertices);
        }
        drawn.push_back(chunk);
    }
    std::vector<DrawnChunk> drawn;

private:
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
};

class ChunkDevice : public GfxDeviceNull
{
public:
    StreamingVertexBuffer& GetDynamicVBO() override { return chunks; }
    ChunkRecorder chunks;
};

// A fixed screen size, so that clipping does not depend on the machine's display.
class Screen640 : public ScreenManagerInterface
{
public:
    int GetWidth() const override { return 640; }
    int GetHeight() const override { return 480; }
};

class GUIStyleTest : public FontTest
{
protected:
    // The base set-up runs first, then device and screen, then the event queue and GUI manager.
    // The shaders and the default font must be in place before a test draws or measures, since the
    // styles made in the tests set no font of their own.
    void SetUp() override
    {
        FontTest::SetUp();
        SetGfxDevice(&m_Chunks);
        ScreenManagerInterface::Install(&m_Screen);
        InitGUIEventQueue();
        InitGUIManager();
        for (const char* name : {"Internal-GUITextureClip.shader", "Internal-GUITextureClipText.shader",
                                 "Internal-GUITexture.shader", "Internal-GUITextureBlit.shader"})
        {
            auto* shader = static_cast<Shader*>(MakeObject(ClassID(Shader)));
            shader->SetScript(EngineString(UniqueTexturedShaderText("GUI").c_str()));
            // Keyed by file name, the way a builtin resource is asked for.
            m_Shaders.resources[name] = shader;
        }
        BuiltinResourceServices::Install(&m_Shaders);
        m_Font = MakePrintableAsciiFont();
        GUIStyle::SetDefaultFont(m_Font);
        // With this background m_Style draws one quad even for empty content. The label test
        // counts chunks on that basis.
        m_Style.m_Normal.background = PPtr<Texture2D>(MakeTexture(8, 8));
    }
    // The builtin resources and the screen are uninstalled because the pointers handed over in
    // SetUp lead to members that end with the fixture.
    void TearDown() override
    {
        GUIStyle::SetDefaultFont(nullptr);
        ClearTextLayoutGenerators();
        CleanupGUIManager();
        CleanupGUIEventQueue();
        BuiltinResourceServices::Install(nullptr);
        ScreenManagerInterface::Install(nullptr);
        // The shaders go before the shader system they were made in.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            DestroyOneObject(*it);
        m_Made.clear();
        CleanupShaderSystem();
        FontTest::TearDown();
    }

    // The object is noted in m_Made and TearDown destroys it, newest first, so callers must not
    // destroy it themselves. They cast the result unchecked, so the class ID has to match the type
    // they cast to.
    Object* MakeObject(int classID)
    {
        Object* object = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
        object->Reset();
        m_Made.push_back(object);
        return object;
    }
    Texture2D* MakeTexture(int width, int height)
    {
        auto* texture = static_cast<Texture2D*>(MakeObject(ClassID(Texture2D)));
        texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1);
        return texture;
    }

    // One event through the GUI, as an OnGUI call sees it.
    template <class Body>
    void RunEvent(int type, Vector2f mouse, Body body, uint16_t character = 0)
    {
        // This is the global state, not a fresh one. A mouse up finds the hot control that an
        // earlier mouse down left here.
        GUIState& state = GetGUIState();
        InputEvent event;
        event.m_Type = type;
        event.m_MousePosition = mouse;
        event.m_Character = character;
        state.SetEvent(event);
        // The clip opens before the GUI state and closes after it. Both clip calls take the
        // state's current event rather than the local one, as that is the event a control reads
        // and marks as used.
        state.m_Clip.BeginOnGUI(state.GetCurrentEvent());
        state.BeginOnGUI(m_Object);
        body(state);
        state.EndOnGUI();
        state.m_Clip.EndOnGUI(state.GetCurrentEvent());
    }

    ChunkDevice m_Chunks;
    Screen640 m_Screen;
    TestBuiltinResources m_Shaders;
    // The same per-object state serves each RunEvent of a test, so a control called in the same
    // place can be recognised by its ID in later events.
    ObjectGUIState m_Object;
    Font* m_Font = nullptr;
    GUIStyle m_Style;
};

GUIContent Text(const char* text)
{
    GUIContent content;
    content.text = UTF16String(text);
    return content;
}
} // namespace

// The four flags are, in order, hovered, pressed, on and keyboard focus. Addresses are compared,
// not values, because the chosen state is returned as a reference into the style.
TEST_F(GUIStyleTest, OnlyStatesWithABackgroundAreChosen)
{
    GUIState& state = GetGUIState();
    GUIStyle style;
    Texture2D* image = MakeTexture(4, 4);
    style.m_Normal.background = PPtr<Texture2D>(image);
    // A text colour alone does not make a state eligible: the first focus check below still gets
    // the hover look, although the focused state already has its red text.
    style.m_Focused.textColor = ColorRGBAf(1, 0, 0, 1);
    // Hovered without a hover background: the normal look, text colour included.
    EXPECT_EQ(&style.GetGUIStyleState(state, true, false, false, false), &style.m_Normal);
    // Keyboard focus without a focus background borrows the hover look, mouse or not.
    style.m_Hover.background = PPtr<Texture2D>(image);
    EXPECT_EQ(&style.GetGUIStyleState(state, false, false, false, true), &style.m_Hover);
    style.m_Focused.background = PPtr<Texture2D>(image);
    EXPECT_EQ(&style.GetGUIStyleState(state, false, false, false, true), &style.m_Focused);
    // Pressed while over it.
    style.m_Active.background = PPtr<Texture2D>(image);
    EXPECT_EQ(&style.GetGUIStyleState(state, true, true, false, false), &style.m_Active);
    // Pressed but no longer hovered falls back to normal, even though the active state has a
    // background by now.
    EXPECT_EQ(&style.GetGUIStyleState(state, false, true, false, false), &style.m_Normal);
    // A disabled toggle that is on: on-normal when it has a background, else normal.
    state.m_Enabled = false;
    style.m_OnHover.background = PPtr<Texture2D>(image);
    // While disabled, hovering is ignored: on-hover has a background here and is still passed
    // over. The same flags choose it once the GUI is enabled again.
    EXPECT_EQ(&style.GetGUIStyleState(state, true, false, true, false), &style.m_Normal);
    style.m_OnNormal.background = PPtr<Texture2D>(image);
    EXPECT_EQ(&style.GetGUIStyleState(state, true, false, true, false), &style.m_OnNormal);
    state.m_Enabled = true;
    EXPECT_EQ(&style.GetGUIStyleState(state, true, false, true, false), &style.m_OnHover);
}

TEST_F(GUIStyleTest, ContentIsClippedOnlyWhenItOverflowsAndClippingIsOn)
{
    const Rectf content(10, 10, 100, 20), visible(0, 0, 640, 480);
    // Values no real clip would have, so the checks on x and width prove that the call wrote them.
    Rectf clip(-1, -1, -1, -1);
    m_Style.m_TextClipping = 1;
    // The content is exactly as large as its rect, 100 by 20, and that does not count as overflow.
    EXPECT_EQ(m_Style.CalcContentClip(content, Vector2f(100, 20), visible, clip), GUIStyle::kContentNotClipped);
    m_Style.m_ContentOffset = Vector2f(5, 0);
    // One unit too wide, 101 against 100, is enough to clip. The clip is the content rect moved by
    // the content offset: x is 10 + 5 = 15, and the width stays 100 because 15 to 115 lies within
    // the visible rect.
    EXPECT_EQ(m_Style.CalcContentClip(content, Vector2f(101, 20), visible, clip), GUIStyle::kContentClipped);
    EXPECT_EQ(clip.x, 15.0f);
    EXPECT_EQ(clip.width, 100.0f);
    // Moves the content to x = 710, past the visible right edge at 640, so nothing of it is left
    // to show.
    m_Style.m_ContentOffset = Vector2f(700, 0);
    EXPECT_EQ(m_Style.CalcContentClip(content, Vector2f(101, 20), visible, clip), GUIStyle::kContentHidden);
    m_Style.m_TextClipping = 0;
    // The same overflow at the same place: with clipping off, not even content outside the visible
    // rect is reported as hidden.
    EXPECT_EQ(m_Style.CalcContentClip(content, Vector2f(101, 20), visible, clip), GUIStyle::kContentNotClipped);
}

TEST_F(GUIStyleTest, ControlsAboveTheVisibleRectAreNotDrawnButThoseBesideItAre)
{
    RunEvent(kEventRepaint, Vector2f(0, 0), [&](GUIState& state) {
        state.m_Clip.Push(state.GetCurrentEvent(), Rectf(100, 100, 200, 100), Vector2f(), Vector2f(), false);
        // Spans y from -50 to -30, wholly above the pushed group, whose own coordinates start at
        // 0.
        IMGUI::GUILabel(state, Rectf(0, -50, 40, 20), GUIContent(), m_Style);
        EXPECT_TRUE(m_Chunks.chunks.drawn.empty());
        // Spans x from -300 to -260, wholly left of the group, yet it is drawn: being out of view
        // sideways does not make a control skip its drawing.
        IMGUI::GUILabel(state, Rectf(-300, 10, 40, 20), GUIContent(), m_Style);
        ASSERT_EQ(m_Chunks.chunks.drawn.size(), 1u);
        // Six indices are the two triangles of the background; the empty content adds no chunk.
        EXPECT_EQ(m_Chunks.chunks.drawn[0].indices, 6);
        // The vertex keeps the group's local coordinate. Had the group's origin at 100 been added,
        // this would be -200.
        EXPECT_EQ(m_Chunks.chunks.drawn[0].vertices[0].position.x, -300.0f);
        state.m_Clip.Pop(state.GetCurrentEvent());
    });
}

TEST_F(GUIStyleTest, ButtonsReportAClickReleasedInsideAndSpaceWithTheKeyboardFocus)
{
    const Rectf rect(10, 10, 100, 30);
    const GUIContent content = Text("OK");
    bool clicked = false;
    // Overwrites clicked on each event, so every check below speaks of the latest event alone.
    auto button = [&](GUIState& state) { clicked = IMGUI::GUIButton(state, rect, content, m_Style); };
    GUIState& state = GetGUIState();

    RunEvent(kEventMouseDown, Vector2f(20, 20), button);
    // The press makes the button the hot control, which is how the test learns its ID for the
    // keyboard and toggle parts below.
    const int id = state.GetHotControl();
    EXPECT_NE(id, 0);
    EXPECT_EQ(state.GetCurrentEvent().m_Type, kEventUsed);
    RunEvent(kEventMouseUp, Vector2f(20, 20), button);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(state.m_Changed);
    EXPECT_EQ(state.GetHotControl(), 0);

    // Pressed inside, released outside: no click, the hot control is given back.
    RunEvent(kEventMouseDown, Vector2f(20, 20), button);
    // The rect ends at x = 110, so 200 is outside it.
    RunEvent(kEventMouseUp, Vector2f(200, 20), button);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(state.GetHotControl(), 0);
    // A press beside it takes nothing.
    RunEvent(kEventMouseDown, Vector2f(200, 20), button);
    EXPECT_EQ(state.GetHotControl(), 0);

    // Character 32 is the space. Without the keyboard focus the button ignores it.
    RunEvent(kEventKeyDown, Vector2f(0, 0), button, 32);
    EXPECT_FALSE(clicked);
    // Works because the button gets the same ID in this event as in the first mouse down.
    state.m_KeyboardControl = id;
    RunEvent(kEventKeyDown, Vector2f(0, 0), button, 32);
    EXPECT_TRUE(clicked);

    bool value = true;
    // The toggle returns the new value and keeps none itself, so the result is fed back in with
    // the next event. The value flips on the release, not on the press.
    auto toggle = [&](GUIState& s) { value = IMGUI::GUIToggle(s, rect, id, value, content, m_Style); };
    RunEvent(kEventMouseDown, Vector2f(20, 20), toggle);
    EXPECT_TRUE(value);
    RunEvent(kEventMouseUp, Vector2f(20, 20), toggle);
    EXPECT_FALSE(value);
}

TEST_F(GUIStyleTest, GUITexturesAreAQuadWithoutBordersAndANineSliceGridWithThem)
{
    GUITextureGeometry geometry;
    const ColorRGBA32 white(255, 255, 255, 255);
    BuildGUITextureGeometry(Rectf(10, 20, 30, 40), 16, 16, Rectf(0, 0, 1, 1), 0, 0, 0, 0, white, geometry);
    EXPECT_EQ(geometry.vertexCount, 4);
    EXPECT_EQ(geometry.indexCount, 6);  // 2 triangles
    // The first row is the rect's bottom edge, at the source's bottom.
    EXPECT_EQ(geometry.vertices[0].position.y, 60.0f);
    EXPECT_EQ(geometry.vertices[0].uv.y, 0.0f);
    // The four numbers after the source rect are borders, the second being the right one. A single
    // border is enough to switch to the full grid of 4 x 4 vertices and 3 x 3 cells with 6 indices
    // each, 54 in all, including cells of zero size.
    BuildGUITextureGeometry(Rectf(10, 20, 30, 40), 16, 16, Rectf(0, 0, 1, 1), 0, 4, 0, 0, white, geometry);
    EXPECT_EQ(geometry.vertexCount, 16);
    EXPECT_EQ(geometry.indexCount, 54);  // 18 triangles
    // Vertex 2 is the third column, where the right border starts: 10 + 30 - 4 = 36. In the 16
    // texel wide source that is 1 - 4/16 = 0.75.
    EXPECT_EQ(geometry.vertices[2].position.x, 36.0f);
    EXPECT_FLOAT_EQ(geometry.vertices[2].uv.x, 0.75f);

    DrawGUITexture(Rectf(0, 0, 8, 8), nullptr, Rectf(0, 0, 1, 1), 0, 0, 0, 0, white);
    EXPECT_TRUE(m_Chunks.chunks.drawn.empty());
    EXPECT_TRUE(LogContains("DrawGUITexture: texture is null"));

    // Stored padded to 128 x 64, only its own texels show.
    Texture2D* padded = MakeTexture(100, 60);
    padded->SetLightmapFormat(6);
    padded->UploadTexture(false);
    ASSERT_EQ(padded->GetGLWidth(), 128);
    ASSERT_EQ(padded->GetGLHeight(), 64);
    // The part of the stored size that holds the texture's own texels: 100 / 128 = 0.78125 and 60
    // / 64 = 0.9375.
    const Vector2f scale = GetGUITextureScale(*padded);
    EXPECT_FLOAT_EQ(scale.x, 0.78125f);
    EXPECT_FLOAT_EQ(scale.y, 0.9375f);
    DrawGUITexture(Rectf(0, 0, 100, 60), padded, Rectf(0, 0, 1, 1), 0, 0, 0, 0, white);
    // A count of one also shows that the call with the null texture drew nothing.
    ASSERT_EQ(m_Chunks.chunks.drawn.size(), 1u);
    EXPECT_EQ(m_Chunks.chunks.drawn[0].indices, 6);
    // The default material draws it with that scale, in every start of the engine in this process.
    Material* material = GetDefaultGUITextureMaterial();
    ASSERT_NE(material, nullptr);
    // Reads what the draw above left on the material, so it has to come after DrawGUITexture.
    EXPECT_FLOAT_EQ(material->GetTextureScale(FastPropertyName("_MainTex")).x, 0.78125f);
    EXPECT_FLOAT_EQ(material->GetTextureScale(FastPropertyName("_MainTex")).y, 0.9375f);
}

TEST_F(GUIStyleTest, SizesAddThePaddingAndWrappedTextsMayNarrowTo32)
{
    GUIState& state = GetGUIState();
    GUIStyle style;
    style.m_Padding = RectOffset{4, 4, 2, 2};
    const Vector2f empty = style.CalcSize(state, GUIContent());
    // No text has no width, so just the left and right padding remain, 4 + 4. The height still
    // counts one line of 16.
    EXPECT_EQ(empty.x, 8.0f);
    EXPECT_EQ(empty.y, 16.0f + 4.0f);  // the font's line height
    const Vector2f word = style.CalcSize(state, Text("abcd"));
    // Each character of the test font advances by 8, so four take 32.
    EXPECT_EQ(word.x, 32.0f + 8.0f);

    const std::string long37(37, 'x');  // 296 wide
    float minimum = 0, maximum = 0;
    style.CalcMinMaxWidth(Text(long37.c_str()), minimum, maximum);
    // Without word wrap the text cannot narrow, and the minimum is its full width.
    EXPECT_EQ(minimum, 296.0f + 8.0f);
    style.m_WordWrap = true;
    style.CalcMinMaxWidth(Text(long37.c_str()), minimum, maximum);
    // The text is one word of 37 characters with no place to break, yet the minimum drops to 32
    // plus padding. The maximum stays the unwrapped width.
    EXPECT_EQ(minimum, 32.0f + 8.0f);
    EXPECT_EQ(maximum, 296.0f + 8.0f);

    // The width passed in includes the padding of 8. Of the remaining 20, two characters use 16
    // and a third would need 24. The next check shows that an exact fit counts as fitting.
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(UTF16String("abcd"), 8.0f + 20.0f), 2);
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(UTF16String("abcd"), 8.0f + 32.0f), 4);
    // A character the font cannot advance over.
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(UTF16String("ab\x01"), 100.0f), -1);
}

TEST_F(GUIStyleTest, SelectionsCoverTheirLinesAndACursorStaysInsideAFullRect)
{
    GUIState& state = GetGUIState();
    GUIStyle style;
    // As wide as four characters of 8, so each line below fills the rect exactly.
    const Rectf rect(0, 0, 32, 100);
    std::vector<Rectf> rects;
    // From the middle of line 1 to the start of line 3: the rest of line 1 and line 2.
    style.CalcSelectionRects(state, rect, Text("aaaa\nbbbb\ncccc"), 2, 10, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, 16.0f);
    EXPECT_EQ(rects[0].width, 16.0f);
    EXPECT_EQ(rects[1].x, 0.0f);
    EXPECT_EQ(rects[1].y, rects[0].y + 16.0f);
    // Ending inside line 3 adds its part.
    style.CalcSelectionRects(state, rect, Text("aaaa\nbbbb\ncccc"), 2, 11, rects);
    EXPECT_EQ(rects.size(), 3u);

    // An empty selection yields the cursor, one unit wide. After four characters it would stand at
    // x = 32, the right edge, and is pulled back to 31 to stay inside. The single result also
    // shows that the call replaces the rects of the call before.
    style.CalcSelectionRects(state, rect, Text("abcd"), 4, 4, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x, 31.0f);
    EXPECT_EQ(rects[0].width, 1.0f);
}

TEST_F(GUIStyleTest, ImagesAndTextGoWhereTheStylePlacesThem)
{
    GUIContent content = Text("ab");  // 16 wide
    // The label is 32 high, so the square image shrinks from 64 to 32 and keeps its proportions;
    // the width of 200 leaves ample room.
    content.image = MakeTexture(64, 64);
    GUIStyle style;  // image left, upper left, no padding
    RunEvent(kEventRepaint, Vector2f(0, 0),
             [&](GUIState& state) { IMGUI::GUILabel(state, Rectf(0, 0, 200, 32), content, style); });
    // The text's chunk, then the image scaled to 32 x 32.
    ASSERT_EQ(m_Chunks.chunks.drawn.size(), 2u);
    const DrawnChunk& image = m_Chunks.chunks.drawn[1];
    ASSERT_EQ(image.vertices.size(), 4u);
    EXPECT_EQ(image.vertices[0].position.x, 0.0f);
    EXPECT_EQ(image.vertices[3].position.x, 32.0f);
    EXPECT_EQ(image.vertices[0].position.y, 32.0f);
}
