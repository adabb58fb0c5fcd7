/*
 * Splits a uniform array into separately named elements, writing each number straight into the
 * caller's name buffer.
 */
#include "Runtime/GraphicsDevice/OpenGL/GlslUniforms.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

void RegisterGlslUniformElements(char* name, char* nameEnd, int count, int location,
                                 const std::function<void(int location, const char* name)>& add)
{
    if (count <= 1)
    {
        add(location, name);
        return;
    }
    if (count > kMaxGlslUniformArraySize)
    {
        ErrorString("GLSL: array sizes larger than 99 not supported");
        count = kMaxGlslUniformArraySize;
    }
    for (int element = 0; element < count; ++element)
    {
        // Each pass overwrites the digits of the last, so a callback that keeps the name must copy
        // it: element 7 gives "B7", element 12 "B12".
        char* at = nameEnd;
        if (element >= 10)
            *at++ = static_cast<char>('0' + element / 10);
        *at++ = static_cast<char>('0' + element % 10);
        *at = '\0';
        add(location + element, name);
    }
}
