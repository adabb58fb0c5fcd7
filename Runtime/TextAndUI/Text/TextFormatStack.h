#pragma once
// The formats rich text opens and closes while a string is walked: each tag
// pushes a copy of the current format with its changes applied, each closing
// tag pops one.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/TextAndUI/Text/TextFormatChange.h"

#include <cstdint>
#include <vector>

struct TextFormat
{
    uint32_t style = 0;  // FontStyle bits
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int32_t size = 0;  // 0: the font's size
    int32_t material = 0;
    float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f;  // a quad's rectangle
};

class TextFormatStack
{
public:
    TextFormatStack(ColorRGBA32 color, int size, uint32_t style)
    {
        TextFormat format;
        format.color = color;
        format.size = size;
        format.style = style;
        m_Formats.push_back(format);
    }

    void Apply(const TextFormatChange& change)
    {
        if (change.flags & kFormatClosing)
        {
            if (!m_Formats.empty())
                m_Formats.pop_back();
            return;
        }
        TextFormat format = m_Formats.empty() ? TextFormat() : m_Formats.back();
        format.style |= change.flags & (kFormatBold | kFormatItalic);
        if (change.flags & kFormatColor)
            format.color = change.color;
        if (change.flags & kFormatSize)
            format.size = change.size;
        if (change.flags & kFormatMaterial)
            format.material = change.material;
        m_Formats.push_back(format);
    }

    // The current format; a stack closed past its first entry answers the plain format.
    const TextFormat& Top() const
    {
        static const TextFormat kPlain;
        return m_Formats.empty() ? kPlain : m_Formats.back();
    }
    size_t Depth() const { return m_Formats.size(); }

private:
    std::vector<TextFormat> m_Formats;
};
