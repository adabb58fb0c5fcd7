// Shader source as stored in the game's data, through the scanners the
// OpenGL device runs over it: line by line, past white space and comments,
// and every word read as a uniform name.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Text/ShaderTextScanning.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    const EngineString text(reinterpret_cast<const char*>(data), size);
    size_t position = 0;
    for (size_t steps = 0; steps <= size; ++steps)
    {
        const size_t start = SkipWhitespaceAndComments(position, text);
        if (start > size)
            __builtin_trap();
        size_t end = start;
        while (end < size && text[end] != ';' && text[end] != ' ' && text[end] != '\n')
            ++end;
        bool endsWithIndex = false;
        IsArrayUniformName(text.c_str() + start, end - start, static_cast<int>(steps % 3), endsWithIndex);
        const size_t before = position;
        if (!SkipToNextLine(position, text))
            break;
        // Each step moves on, so a scan over any text ends.
        if (position <= before)
            __builtin_trap();
    }
    return 0;
}
