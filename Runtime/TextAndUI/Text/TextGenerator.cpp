/*
 * Lays a text out through TextLayout and moves the result into the requested rectangle. Without
 * best fit there is one pass; with it, passes at different scales search the allowed sizes, and
 * the last pass is the one whose output is kept. The layout works with y down and its lines set
 * against x = 0, so Populate then adds the anchor and pivot offsets and flips y for vertices and
 * carets alike.
 */
#include "Runtime/TextAndUI/Text/TextGenerator.h"

#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayout.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

UIVertex DefaultUIVertex()
{
    UIVertex v;
    v.position = Vector3f(0.0f, 0.0f, 0.0f);
    v.normal = Vector3f(0.0f, 0.0f, -1.0f);
    v.color = ColorRGBA32(255, 255, 255, 255);
    v.uv0 = Vector2f(0.0f, 0.0f);
    v.uv1 = Vector2f(0.0f, 0.0f);
    v.tangent = Vector4f(1.0f, 0.0f, 0.0f, -1.0f);
    return v;
}

TextGenerator::TextGenerator()
    : vertices(kMemDynamicArray), characters(kMemDynamicArray), lines(kMemDynamicArray), populated(false),
      rectExtentsWidth(0.0f), rectExtentsHeight(0.0f), vertexCount(0), fontSizeUsedForBestFit(0),
      passSizes(kMemDynamicArray)
{
}

namespace
{
float RoundPixel(float v)
{
    return std::floor(v + 0.5f);
}
} // namespace

bool TextGenerator::Populate(TextGenerator& gen, const char* utf8, const TextGenerationSettings& s)
{
    // Cleared first so that the early returns report failure; vertices, characters and lines then
    // still hold the previous result.
    gen.populated = false;
    gen.passSizes.clear();
    Font* font = s.font;
    if (!font)
        return false;
    if (!utf8)
        utf8 = "";
    const int minSize = s.minSize;
    const int maxSize = std::max(s.maxSize, minSize);
    const int alignment = s.anchor % 3;

    Vector2f layoutExtents = s.extents;
    if (s.horizontalOverflow == 1)
        layoutExtents.x = FLT_MAX;
    if (s.verticalOverflow == 1)
        layoutExtents.y = FLT_MAX;

    int size = s.fontSize != 0 ? s.fontSize : font->GetFontSize();
    if (s.bestFit)
    {
        size = std::max(std::min(size, maxSize), minSize);
        // Each pass scales the size it was asked for: from 0 nothing can be scaled.
        if (size <= 0)
            return false;
    }

    // Four vertices per byte are enough, as valid UTF-8 never has fewer bytes than UTF-16 code
    // units; the extra four belong to the final line end. The default fill matters because the
    // layout leaves normal, tangent and uv1 alone.
    const size_t vertexSlots = 4 * std::strlen(utf8) + 4;
    gen.vertices.resize(vertexSlots, DefaultUIVertex());
    const UTF16String text(utf8);

    // A binary search: lo rises to a size that fits, hi drops below one that does not. With limits
    // 10 and 40, start 20 and room up to 25, the passes are 20, 30, 25, 27, 26 and a last one at
    // 25, needed because the pass at 26 overwrote the vertices.
    int t = size, best = size, lo = minSize, hi = maxSize;
    float scale = 1.0f;
    bool last = false;
    std::optional<TextLayout> layout;
    for (;;)
    {
        layout.emplace(text, font, s.color, size, layoutExtents, s.richText, s.fontStyle, s.lineSpacing, alignment, 4,
                       true, scale, s.convertColors, s.allowVerticalOverflow, &gen.vertices);
        gen.passSizes.push_back(t);
        const bool ok = layout->Prepare() && layout->Run();
        if (!s.bestFit || last)
            break;
        if (ok)
            best = lo = t;
        else
            hi = t - 1;
        if (hi < lo)
            lo = hi = minSize;
        t = lo + (hi - lo + 1) / 2;
        // The layout shrinks the array to what the text needs, so the full size is restored before
        // the next pass.
        gen.vertices.resize(vertexSlots, DefaultUIVertex());
        if (hi == lo)
        {
            last = true;
            t = best;
        }
        // The base size stays fixed and the scale carries the change, so size tags inside the text
        // grow and shrink along: 25 from a base of 20 is 1.25.
        scale = float(t) / float(size);
    }
    gen.fontSizeUsedForBestFit = t;

    int anchor = s.anchor;
    // A block lower than one line cannot be placed by its middle or bottom.
    if (layoutExtents.y < layout->GetLineHeight())
        anchor %= 3;
    const int row = anchor / 3;

    const Rectf bounds = layout->GetBounds();
    gen.rectExtentsWidth = s.extents.x;
    gen.rectExtentsHeight = s.extents.y;
    if (s.updateBounds)
    {
        if (s.verticalOverflow == 1)
            gen.rectExtentsHeight = bounds.height;
        if (s.horizontalOverflow == 1)
            gen.rectExtentsWidth = bounds.width;
    }
    // The column picks the line x = 0 stands for: left edge, middle or right edge. The pivot then
    // becomes the origin. For h = 50, a middle row, a block 20 high and pivot 0.5, y is 15 - 25 =
    // -10, so the flipped block spans +10 to -10.
    const float w = gen.rectExtentsWidth, h = gen.rectExtentsHeight;
    float x = alignment == 0 ? 0.0f : alignment == 1 ? RoundPixel(w / 2.0f) : RoundPixel(w);
    x -= w * s.pivot.x;
    float y = row == 0 ? 0.0f : row == 1 ? RoundPixel((h - bounds.height) / 2.0f) : RoundPixel(h - bounds.height);
    y -= (1.0f - s.pivot.y) * h;

    for (UIVertex& v : gen.vertices)
    {
        v.position.x += x;
        v.position.y = -(v.position.y + y);
    }

    const dynamic_array<Vector2f>& cursors = layout->GetCursorPositions();
    const dynamic_array<float>& advances = layout->GetAdvances();
    gen.characters.resize_uninitialized(cursors.size());
    for (size_t i = 0; i < cursors.size(); ++i)
        gen.characters[i] = UICharInfo{Vector2f(cursors[i].x + x, -(cursors[i].y + y)),
                                       i < advances.size() ? advances[i] : 0.0f};
    const dynamic_array<int>& starts = layout->GetLineStarts();
    const dynamic_array<float>& heights = layout->GetLineHeights();
    gen.lines.resize_uninitialized(starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
        gen.lines[i] = UILineInfo{starts[i], i < heights.size() ? int(heights[i]) : 0};

    // Cuts off the slots the layout did not use; they were moved along with the rest above.
    gen.vertexCount = layout->GetVertexCount();
    gen.vertices.resize(size_t(gen.vertexCount), DefaultUIVertex());
    gen.populated = true;
    return true;
}
