/*
 * Searches backwards from length and returns a pointer into the caller's text.
 */
#include "Runtime/PlatformServices/Files/PathTail.h"

const char* GetPathTail(const char* text, size_t length)
{
    for (size_t i = length; i > 0; --i)
    {
        if (text[i - 1] == '/')
            return text + i;
    }
    return text;
}
