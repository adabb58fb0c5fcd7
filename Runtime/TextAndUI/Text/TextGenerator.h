#pragma once
// TextGenerator: text laid out for the UI canvas into vertices, per-character
// caret positions and lines that a script reads and hands to a canvas
// renderer. Populate places the block in a rectangle of the given extents
// around a pivot, with y pointing up, and can search for the largest font
// size that fits (best fit):
//
//   TextGenerator gen;
//   TextGenerationSettings s;
//   s.font = font; s.extents = Vector2f(200, 50); s.pivot = Vector2f(0.5f, 0.5f);
//   TextGenerator::Populate(gen, "Score: 10", s);
//   for (const UIVertex& v : gen.vertices) ...

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/TextAndUI/Text/UIVertex.h"

class Font;

// Scripts' UICharInfo: the caret in front of a character (y up) and its advance.
struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth;
};
static_assert(sizeof(UICharInfo) == 12, "the managed UICharInfo's layout");

// Scripts' UILineInfo: a line's first character and its height, truncated.
struct UILineInfo
{
    int startCharIdx;
    int height;
};
static_assert(sizeof(UILineInfo) == 8, "the managed UILineInfo's layout");

// What a populate is asked for. Overflow modes: 0 keeps the text inside the
// extent in that direction (wrapping, respectively stopping), 1 lets it pass.
struct TextGenerationSettings
{
    Font* font = nullptr;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int fontSize = 0;  // 0: the font's own
    float lineSpacing = 1.0f;
    int fontStyle = 0;
    bool richText = true;
    bool bestFit = false;
    int minSize = 10;
    int maxSize = 40;
    int verticalOverflow = 0;
    int horizontalOverflow = 0;
    bool updateBounds = false;
    int anchor = 0;  // 0..8: rows upper, middle, lower; columns left, centre, right
    Vector2f extents = Vector2f(0.0f, 0.0f);
    Vector2f pivot = Vector2f(0.5f, 0.5f);  // fractions of the extents from the left and the bottom
    bool convertColors = false;
    bool allowVerticalOverflow = false;
};

struct TextGenerator
{
    TextGenerator();

    // Lays the text out; false (and populated false) without a font.
    static bool Populate(TextGenerator& gen, const char* utf8, const TextGenerationSettings& settings);
    // The font sizes the passes of the last populate used, in order (for tests and logs).
    const dynamic_array<int>& GetPassSizes() const { return passSizes; }

    dynamic_array<UIVertex> vertices;
    dynamic_array<UICharInfo> characters;
    dynamic_array<UILineInfo> lines;
    bool populated;
    float rectExtentsWidth;
    float rectExtentsHeight;
    int vertexCount;
    int fontSizeUsedForBestFit;
    dynamic_array<int> passSizes;
};

// What the layout does not write: at the origin, facing -z, opaque white.
UIVertex DefaultUIVertex();
