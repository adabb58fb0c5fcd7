/*
 * Laid-out text is kept in a process-wide list of generators, searched linearly by text and
 * settings, and a request with no match adds a new one. Generating runs a TextLayout over a
 * temporary vertex array, then copies vertices, per-material indices, bounds and caret positions
 * into the generator's mesh and fields. The placement and caret methods read those stored results,
 * so they need a finished Generate. Rendering streams the mesh into the device's dynamic buffer.
 * Requests and renders both stamp the current frame, and that stamp decides which generators are
 * released.
 */
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayout.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Position, colour and the first texture coordinate: 24 bytes a vertex.
constexpr uint32_t kTextChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
constexpr int kUnusedFramesKept = 5;
constexpr float kTabSizeOfContent = 16.0f;

// Holds the generators through unique_ptr, so growth of the vector moves only the owners and
// pointers already handed out stay valid until their generator is erased.
std::vector<std::unique_ptr<TextLayoutGenerator>>& Cache()
{
    static std::vector<std::unique_ptr<TextLayoutGenerator>> cache;
    return cache;
}

Font* s_DefaultFont = nullptr;
InstanceID s_DefaultFontID = 0;

// Without a time manager every stamp is 0, so generators do not age.
int CurrentFrame()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetFrameCount() : 0;
}

// The column, 0 to 2, of an anchor counted row by row: 5 gives 2. The added 3 keeps a negative
// anchor in range, as C++'s remainder takes its sign: -1 gives -1, then 2.
int AlignmentOfAnchor(int anchor)
{
    return ((anchor % 3) + 3) % 3;
}

// Halves round up, towards positive infinity: 2.5 becomes 3 and -2.5 becomes -2.
float RoundIf(bool round, float value)
{
    return round ? std::floor(value + 0.5f) : value;
}

// Render writes this struct straight into a chunk requested with kTextChannels, so its fields must
// stay in step with that mask: 12 + 4 + 8 bytes, without padding.
struct TextVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};
static_assert(sizeof(TextVertex) == 24, "the text mesh's vertex");
} // namespace

Font* GetDefaultTextFont()
{
    // The pointer alone could refer to a destroyed font. The ID lookup must still lead to the same
    // object, otherwise the resource is fetched again; a missing font is therefore looked up on
    // every call.
    if (s_DefaultFont && Object::IDToPointer(s_DefaultFontID) == s_DefaultFont)
        return s_DefaultFont;
    s_DefaultFont = static_cast<Font*>(BuiltinResourceServices::Get().GetResource(ClassID(Font), "Arial.ttf"));
    s_DefaultFontID = s_DefaultFont ? s_DefaultFont->GetInstanceID() : 0;
    return s_DefaultFont;
}

// Destroys the mesh only if its ID still resolves to it, since other code may already have
// destroyed it.
TextLayoutGenerator::~TextLayoutGenerator()
{
    if (mesh && Object::IDToPointer(meshID) == mesh)
        DestroyOneObject(mesh);
}

Font* TextLayoutGenerator::GetFont() const
{
    if (Font* resolved = font)
        return resolved;
    return GetDefaultTextFont();
}

void TextLayoutGenerator::Generate()
{
    Font* resolved = GetFont();
    // Declared before the layout, which keeps a pointer to it, so it is destroyed after the
    // layout.
    dynamic_array<UIVertex> vertices(kMemTempAlloc);
    // A lost font draws nothing but still gives a mesh.
    std::unique_ptr<TextLayout> layout;
    // The fraction of a tab size is dropped, so 4.7 counts as 4. Negative values and NaN fail both
    // comparisons and give 0, and the cap keeps the conversion to int within range.
    if (resolved)
    {
        // A stored or scripted tab size can be any float; the layout counts whole units.
        const int tabUnits = tabSize >= 0.0f && tabSize <= 1e6f ? int(tabSize) : (tabSize > 1e6f ? 1000000 : 0);
        // The height is FLT_MAX, so only the wrap width limits the text; that is why the results
        // of Prepare and Run are not checked.
        layout = std::make_unique<TextLayout>(text, resolved, color, fontSize, Vector2f(wrapWidth, FLT_MAX), richText,
                                              fontStyle, lineSpacing, alignment, tabUnits, pixelCorrect, 1.0f, true,
                                              false, &vertices);
        layout->Prepare();
    }

    // Prepare has to come first because it sets the character limit used here, and the bounds are
    // read after Run. Each quad takes six indices, with one extra quad for the final line break: a
    // limit of 10 reserves 66.
    if (layout)
    {
        // Material 0 holds nearly every triangle: room for the whole text at once.
        layout->GetIndices(0).reserve(6 * (size_t(layout->GetCharacterLimit()) + 1));
        layout->Run();
        rect = layout->GetBounds();
    }
    else
        rect = Rectf();

    // A living mesh is cleared and refilled; a missing or destroyed one is replaced, and its new
    // ID is recorded for later liveness checks.
    if (!mesh || Object::IDToPointer(meshID) != mesh)
    {
        mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        meshID = mesh ? mesh->GetInstanceID() : 0;
        if (!mesh)
        {
            // A program without the mesh class (a tool, a test) still measures and places cursors.
            cursorPositions.clear();
            if (layout)
                layout->TakeCursorPositions(cursorPositions);
            return;
        }
        mesh->Reset();
        mesh->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        mesh->SetHideFlags(kHideAndDontSave);
        mesh->MarkDynamic();
    }
    else
        mesh->Clear(true);

    // The array has the size Prepare gave it, which can exceed the number of vertices Run wrote.
    // The mesh is resized before the channel pointers are taken, as they point into its storage.
    const uint32_t vertexCount = uint32_t(vertices.size());
    mesh->ResizeVertices(vertexCount, kTextChannels);
    mesh->SetColorsSwizzled(GetGraphicsCaps().needsToSwizzleVertexColors);
    const StridedPointer positions = mesh->GetVertexBegin();
    const StridedPointer colors = mesh->GetColorBegin();
    const StridedPointer uvs = mesh->GetUvBegin(0);
    // The layout leaves vertices past its count unwritten, so they must not be copied; the second
    // loop zeroes them in the mesh.
    const uint32_t written = std::min(uint32_t(layout ? layout->GetVertexCount() : 0), vertexCount);
    const UIVertex* source = vertices.data();
    for (uint32_t v = 0; v < written; ++v)
    {
        positions.At<Vector3f>(v) = source[v].position;
        colors.At<ColorRGBA32>(v) = source[v].color;
        uvs.At<Vector2f>(v) = source[v].uv0;
    }
    // Quads the layout did not reach are degenerate at the origin.
    for (uint32_t v = written; v < vertexCount; ++v)
    {
        positions.At<Vector3f>(v) = Vector3f(0.0f, 0.0f, 0.0f);
        colors.At<ColorRGBA32>(v) = ColorRGBA32(0, 0, 0, 0);
        uvs.At<Vector2f>(v) = Vector2f(0.0f, 0.0f);
    }
    // Without a layout the mesh still has one submesh, left empty. A material without triangles
    // keeps its submesh too, so submesh m stays matched to material m.
    const int materials = layout ? layout->GetMaterialCount() : 1;
    mesh->SetSubMeshCount(uint32_t(materials), false);
    for (int m = 0; layout && m < materials; ++m)
    {
        const dynamic_array<uint16_t>& indices = layout->GetIndices(m);
        if (!indices.empty())
            mesh->SetIndices(indices.data(), uint32_t(indices.size()), uint32_t(m), kPrimitiveTriangles,
                             kMeshIndices16Bit);
    }
    // The box starts at the origin and grows to two opposite corners of the text, so it contains
    // the origin as well: a block at (5, 2) sized 100 by 20 gives 0..105 by 0..22.
    AABB bounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    bounds.Encapsulate(Vector3f(rect.x, rect.y, 0.0f));
    bounds.Encapsulate(Vector3f(rect.x + rect.width, rect.y + rect.height, 0.0f));
    mesh->SetBounds(bounds);
    mesh->SetChannelsDirty(kTextChannels, true);

    // Cleared even when there is no layout, so carets of an earlier generation do not survive; the
    // caret methods treat an empty array as a case of its own.
    cursorPositions.clear();
    if (layout)
        layout->TakeCursorPositions(cursorPositions);
}

// Horizontally the anchor only picks the area's left edge, middle or right edge, and the text's
// width is not subtracted. Vertically the block's height counts: in an area at y 10 and 100 high,
// a 20 high block in the middle row starts at 50.
Vector2f TextLayoutGenerator::GetTextOffset(const Rectf& area) const
{
    const int column = AlignmentOfAnchor(anchor);
    const int row = std::min(std::max(anchor, 0), 8) / 3;
    float x = area.x;
    if (column == 1)
        x = area.x + area.width / 2.0f;
    else if (column == 2)
        x = area.x + area.width;
    float y = area.y;
    if (row == 1)
        y = area.y + (area.height - rect.height) / 2.0f;
    else if (row == 2)
        y = area.y + area.height - rect.height;
    return Vector2f(RoundIf(pixelCorrect, x), RoundIf(pixelCorrect, y));
}

Vector2f TextLayoutGenerator::GetCursorPosition(const Rectf& area, int index) const
{
    if (cursorPositions.empty())
        return GetTextOffset(area);
    index = std::max(0, std::min(index, text.length));
    // Applies the 16-bit vertex limit: index 16382 needs vertices up to 65532 and passes, while
    // 16383 reaches 65536 and falls back to 16382.
    if (4 * int64_t(index) + 4 > 65535)
        index = kMaxLaidOutCharacters;
    index = std::min(index, int(cursorPositions.size()) - 1);
    return GetTextOffset(area) + cursorPositions[size_t(index)];
}

// A binary search over the carets, which run in reading order: first by line through y, then by x
// within the line. With carets at x 0, 10 and 20, a point at 14 lies between the midpoints 5 and
// 15 and gives index 1.
int TextLayoutGenerator::GetCursorIndexAtPosition(const Rectf& area, Vector2f point) const
{
    if (cursorPositions.empty())
        return 0;
    const Vector2f p = point - GetTextOffset(area);
    Font* resolved = GetFont();
    // Without a font the height is 0, so no caret's line can contain the point and the search ends
    // on the last caret at or above it.
    const float lineHeight = RoundIf(pixelCorrect, resolved ? resolved->GetLineSpacing(fontSize) : 0.0f);
    const int count = int(cursorPositions.size());
    int lo = 0, hi = count - 1;
    while (lo <= hi)
    {
        const int m = (lo + hi) / 2;
        const Vector2f& at = cursorPositions[size_t(m)];
        if (p.y - lineHeight >= at.y)
            lo = m + 1;
        else if (p.y < at.y)
            hi = m - 1;
        else
        {
            const int n = m + 1 < count ? m + 1 : m;
            // A neighbour on another line has no usable midpoint, so a distant x stands in for it.
            // The last caret is its own neighbour, which makes its own x the boundary.
            const float nextX = cursorPositions[size_t(n)].y == at.y ? cursorPositions[size_t(n)].x : 10000.0f;
            if (p.x > (at.x + nextX) / 2.0f)
                lo = m + 1;
            else
            {
                const int q = m > 0 ? m - 1 : 0;
                const float previousX = cursorPositions[size_t(q)].y == at.y ? cursorPositions[size_t(q)].x : -10000.0f;
                if (p.x >= (at.x + previousX) / 2.0f)
                    return m;
                hi = m - 1;
            }
        }
    }
    // The search ended between two carets and hi is the earlier one: the last caret for a point
    // below the text, and -1, turned into 0, for a point above it.
    return hi >= 0 ? hi : 0;
}

void TextLayoutGenerator::Render(const ChannelAssignments& channels)
{
    if (mesh && Object::IDToPointer(meshID) == mesh)
    {
        const uint32_t vertexCount = mesh->GetVertexCount();
        const std::vector<uint8_t>& indexBuffer = mesh->GetIndexBuffer();
        // The mesh stores its 16-bit indices as bytes. All submeshes are copied and drawn as one
        // chunk, with the single pass the caller set.
        const int indexCount = int(indexBuffer.size() / 2);
        StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
        void* vertexData = nullptr;
        uint16_t* indexData = nullptr;
        if (vertexCount && indexCount &&
            buffer.GetChunk(kTextChannels, int(vertexCount), indexCount, kChunkIndexedTriangles, &vertexData,
                            &indexData))
        {
            TextVertex* out = static_cast<TextVertex*>(vertexData);
            const StridedPointer positions = mesh->GetVertexBegin();
            const StridedPointer colors = mesh->GetColorBegin();
            const StridedPointer uvs = mesh->GetUvBegin(0);
            for (uint32_t v = 0; v < vertexCount; ++v)
                out[v] = TextVertex{positions.At<Vector3f>(v), colors.At<ColorRGBA32>(v), uvs.At<Vector2f>(v)};
            std::memcpy(indexData, indexBuffer.data(), size_t(indexCount) * 2);
            // The chunk is released with the counts actually written before it is drawn.
            buffer.ReleaseChunk(int(vertexCount), indexCount);
            buffer.DrawChunk(channels);
        }
    }
    // Stamped even when nothing was drawn, so text with an empty mesh stays cached while it is in
    // use.
    lastUsedFrame = CurrentFrame();
}

TextLayoutGenerator* GetTextLayoutGenerator(const UTF16String& text, Font* font, int anchor, int alignment,
                                            float wrapWidth, float tabSize, float lineSpacing, bool richText,
                                            bool pixelCorrect, ColorRGBA32 color, int fontSize, int fontStyle)
{
    if (!font)
        font = GetDefaultTextFont();
    bool warn = false;
    // Overrides are dropped before the search, so a request for size 20 on such a font finds the
    // generator stored with size 0. The warning waits until the search fails, which keeps repeated
    // requests from logging it again.
    if (font && !font->IsDynamic() && (fontSize != 0 || fontStyle != 0))
    {
        warn = true;
        fontSize = 0;
        fontStyle = 0;
    }
    // Resolved before the search so that equivalent requests share a generator: anchor 4 with
    // kAlignmentFromAnchor becomes alignment 1.
    if (alignment == kAlignmentFromAnchor && anchor >= 0 && anchor < kAnyTextAnchor)
        alignment = AlignmentOfAnchor(anchor);
    const InstanceID fontID = font ? font->GetInstanceID() : 0;
    for (const std::unique_ptr<TextLayoutGenerator>& cached : Cache())
    {
        TextLayoutGenerator& g = *cached;
        if (g.font.GetInstanceID() != fontID)
            continue;
        // A request for any anchor skips the alignment comparison as well.
        if (anchor != kAnyTextAnchor && (g.anchor != anchor || g.alignment != alignment))
            continue;
        if (g.wrapWidth != wrapWidth || g.tabSize != tabSize || g.lineSpacing != lineSpacing)
            continue;
        if (g.fontSize != fontSize || g.fontStyle != fontStyle || g.richText != richText ||
            g.pixelCorrect != pixelCorrect)
            continue;
        if (g.color.r != color.r || g.color.g != color.g || g.color.b != color.b || g.color.a != color.a)
            continue;
        // The text is compared last, after the cheaper settings have ruled out most candidates.
        if (!(g.text == text))
            continue;
        // Other code may have destroyed the mesh (unloading, a level's clean-up):
        // the text is laid out again into a new one rather than a dead one read.
        if (!g.mesh || Object::IDToPointer(g.meshID) != g.mesh)
            g.Generate();
        g.lastUsedFrame = CurrentFrame();
        return &g;
    }
    if (warn)
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
    auto generator = std::make_unique<TextLayoutGenerator>();
    generator->text = text;
    generator->font = font;
    // The request-only value 9 is not a position: GetTextOffset would clamp it into the bottom
    // row. Stored as 0, it places the block at the top left.
    generator->anchor = anchor == kAnyTextAnchor ? 0 : anchor;
    generator->alignment = alignment;
    generator->wrapWidth = wrapWidth;
    generator->tabSize = tabSize;
    generator->lineSpacing = lineSpacing;
    generator->richText = richText;
    generator->pixelCorrect = pixelCorrect;
    generator->color = color;
    generator->fontSize = fontSize;
    generator->fontStyle = fontStyle;
    generator->Generate();
    Cache().push_back(std::move(generator));
    return Cache().back().get();
}

TextLayoutGenerator* GetTextLayoutGeneratorForContent(const Rectf& rect, const UTF16String& text, Texture* image,
                                                      Font* font, int anchor, bool wordWrap, bool richText,
                                                      ColorRGBA32 color, int fontSize, int fontStyle,
                                                      int imagePosition)
{
    float wrapWidth = 0.0f;
    if (wordWrap)
    {
        if (imagePosition == 2)
            return nullptr;
        wrapWidth = rect.width;
        // The image's width is taken off at the scale that fits it in the rectangle, without
        // enlarging it. An 80 by 80 image in a 200 by 40 rectangle scales by 0.5 and leaves 160
        // for the text. The size checks also prevent a division by zero.
        if (imagePosition == 0 && image && image->GetDataWidth() > 0 && image->GetDataHeight() > 0)
        {
            const float width = float(image->GetDataWidth()), height = float(image->GetDataHeight());
            const float scale = std::min(std::max(std::min(rect.height / height, rect.width / width), 0.0f), 1.0f);
            wrapWidth -= std::floor(scale * width + 0.5f);
        }
    }
    return GetTextLayoutGenerator(text, font, anchor, kAlignmentFromAnchor, wrapWidth, kTabSizeOfContent, 1.0f, richText,
                                  true, color, fontSize, fontStyle);
}

void ReleaseUnusedTextLayoutGenerators()
{
    const int frame = CurrentFrame();
    auto& cache = Cache();
    // Runs backwards so that erasing an entry shifts only those already checked. A generator last
    // used in frame 10 is kept in frame 15 and released in frame 16.
    for (size_t i = cache.size(); i-- > 0;)
        if (frame - cache[i]->lastUsedFrame > kUnusedFramesKept)
            cache.erase(cache.begin() + long(i));
}

// Destroys the generators along with their living meshes, so pointers obtained from earlier
// requests must not be used afterwards.
void ClearTextLayoutGenerators()
{
    Cache().clear();
}

int GetTextLayoutGeneratorCount()
{
    return int(Cache().size());
}
