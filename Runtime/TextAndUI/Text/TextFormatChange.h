#pragma once
// One recognised rich-text tag (RichTextParser.h makes them): where it stands
// in the text, how many code units it covers, and what it changes from there
// on. A closing change ends the innermost open one.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"

#include <cstdint>

enum TextFormatFlags : uint32_t
{
    kFormatBold = 0x1,
    kFormatItalic = 0x2,
    kFormatColor = 0x4,
    kFormatSize = 0x8,
    kFormatMaterial = 0x10,
    kFormatImage = 0x20,
    kFormatClosing = 0x8000,
};

struct TextFormatChange
{
    int32_t position = 0;  // of the tag's "<", in code units
    int32_t length = 0;    // code units the tag covers; 0 for a quad's implicit end
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int32_t size = 0;
    int32_t material = 0;
    float x = 0.0f;
    float y = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
    uint32_t flags = kFormatClosing;
};
