#pragma once
// TextLayoutGenerator: one laid-out string kept as a Mesh with the settings
// it was made with. A process-wide cache hands out the generator for a
// string and its settings, laying it out only the first time; a generator
// neither asked for nor drawn for more than 5 frames is released by the
// player loop's ReleaseUnusedTextLayoutGenerators.
//
//   TextLayoutGenerator* text = GetTextLayoutGenerator(UTF16String("Score"), font, 4, 3, 0, 4, 1, true, true,
//                                                      white, 0, 0);
//   Vector2f origin = text->GetTextOffset(rect);  // where the block goes in rect (anchor 4: centred)
//   text->Render(channels);                        // draws its mesh with the pass the caller set
//
// A generator belongs to the cache and is valid within the frame it was asked
// for. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

class Font;
class Mesh;
class Texture;
class ChannelAssignments;

// Anchor 9 of a request matches a generator whatever its anchor.
constexpr int kAnyTextAnchor = 9;
// Alignment 3 of a request takes the anchor's column.
constexpr int kAlignmentFromAnchor = 3;

class TextLayoutGenerator
{
public:
    TextLayoutGenerator() = default;
    ~TextLayoutGenerator();
    TextLayoutGenerator(const TextLayoutGenerator&) = delete;
    TextLayoutGenerator& operator=(const TextLayoutGenerator&) = delete;

    // Where the block's layout origin goes for the rectangle (by the anchor's column and row).
    Vector2f GetTextOffset(const Rectf& rect) const;
    // The caret in front of character index (clamped to the text).
    Vector2f GetCursorPosition(const Rectf& rect, int index) const;
    // The caret index nearest the point.
    int GetCursorIndexAtPosition(const Rectf& rect, Vector2f point) const;
    // Draws the mesh through the device's dynamic buffer with the pass the caller set.
    void Render(const ChannelAssignments& channels);
    // The font, or the default font when the reference does not resolve.
    Font* GetFont() const;
    // Lays the text out into the mesh with the settings (GetTextLayoutGenerator does this).
    void Generate();

    float wrapWidth = 0.0f;
    int anchor = 0;
    int alignment = 0;
    float lineSpacing = 1.0f;
    float tabSize = 4.0f;
    bool richText = true;
    PPtr<Font> font;
    int fontSize = 0;
    int fontStyle = 0;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    bool pixelCorrect = true;
    Rectf rect;
    UTF16String text;
    Mesh* mesh = nullptr;
    InstanceID meshID = 0;
    dynamic_array<Vector2f> cursorPositions{kMemDynamicArray};
    int lastUsedFrame = 0;
};

// font null: the default font (the built-in "Arial.ttf").
TextLayoutGenerator* GetTextLayoutGenerator(const UTF16String& text, Font* font, int anchor, int alignment,
                                            float wrapWidth, float tabSize, float lineSpacing, bool richText,
                                            bool pixelCorrect, ColorRGBA32 color, int fontSize, int fontStyle);
// A GUI content's text in a rectangle: word wrap at the rectangle's width, less
// an image's width beside the text (image position 0); null for image position 2 with word wrap.
TextLayoutGenerator* GetTextLayoutGeneratorForContent(const Rectf& rect, const UTF16String& text, Texture* image,
                                                      Font* font, int anchor, bool wordWrap, bool richText,
                                                      ColorRGBA32 color, int fontSize, int fontStyle,
                                                      int imagePosition);

// Each frame: generators unused for more than 5 frames go.
void ReleaseUnusedTextLayoutGenerators();
// Every generator goes (a font texture rebuild, unloading, shutdown).
void ClearTextLayoutGenerators();
int GetTextLayoutGeneratorCount();
// The built-in "Arial.ttf", looked up once; null when it is missing.
Font* GetDefaultTextFont();
