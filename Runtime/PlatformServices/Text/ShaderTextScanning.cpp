/*
 * Recognises array uniform names and steps through shader text by position, checking the bounds
 * before each character read.
 */
#include "Runtime/PlatformServices/Text/ShaderTextScanning.h"

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstring>

bool IsArrayUniformName(const char* name, size_t length, int arraySize, bool& endsWithIndex)
{
    // The length test comes first, so memcmp cannot start before the name; a bare "[0]" does not
    // count.
    endsWithIndex = name && length > 3 && std::memcmp(name + length - 3, "[0]", 3) == 0;
    return arraySize > 1 || endsWithIndex;
}

// For "a;\r\n\nb" position goes from 0 to 5, the "b". A ';' that ends the text gives false.
bool SkipToNextLine(size_t& position, const EngineString& text)
{
    const size_t size = text.size();
    while (position < size && text[position] != ';')
        ++position;
    if (position < size)
        ++position;
    while (position < size && (text[position] == '\r' || text[position] == '\n'))
        ++position;
    return position < size;
}

size_t SkipWhitespaceAndComments(size_t position, const EngineString& text)
{
    const size_t size = text.size();
    while (position < size)
    {
        const char c = text[position];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            ++position;
        else if (c == '#')
        {
            // Stops on the line break, which the outer loop then skips as white space.
            while (position < size && text[position] != '\n' && text[position] != '\r')
                ++position;
        }
        else
            break;
    }
    return position;
}
