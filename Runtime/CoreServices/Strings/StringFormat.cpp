/*
 * Formats printf-style text in a stack buffer and joins plain strings. The formatting functions
 * share one helper that returns the length kept, so results are built from buffer and length
 * without searching for the terminator.
 */
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cstdio>
#include <cstring>

namespace
{
// Formats into buffer (kFormatBufferSize bytes); returns the length kept.
size_t FormatIntoBuffer(char* buffer, const char* format, va_list args)
{
    const int written = vsnprintf(buffer, kFormatBufferSize, format, args);
    // A negative result is a formatting error; the text becomes empty instead of whatever the
    // buffer holds.
    if (written < 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text needs, not what it wrote: a text of 12000
    // characters is cut to 10239 plus the terminator.
    return written >= kFormatBufferSize ? kFormatBufferSize - 1 : static_cast<size_t>(written);
}
} // namespace

EngineString FormatV(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    const size_t length = FormatIntoBuffer(buffer, format, args);
    return EngineString(buffer, length);
}

EngineString Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EngineString result = FormatV(format, args);
    va_end(args);
    return result;
}

TempString FormatTemp(const char* format, ...)
{
    // Formats directly instead of through FormatV, which would build an EngineString first.
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    const size_t length = FormatIntoBuffer(buffer, format, args);
    va_end(args);
    return TempString(buffer, length);
}

EngineString IntToString(int value)
{
    return Format("%i", value);
}

EngineString ConcatCStrings(const char* a, const char* b)
{
    const size_t lengthA = std::strlen(a);
    const size_t lengthB = std::strlen(b);
    EngineString result;
    result.reserve(lengthA + lengthB);
    result.append(a, lengthA);
    result.append(b, lengthB);
    return result;
}

EngineString ConcatStringAndCString(const EngineString& a, const char* b)
{
    const size_t lengthB = std::strlen(b);
    EngineString result;
    result.reserve(a.size() + lengthB);
    result.append(a);
    result.append(b, lengthB);
    return result;
}
