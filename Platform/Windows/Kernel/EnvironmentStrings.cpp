/*
 * Expands %NAME% references from the process environment into a caller's buffer. The text is built
 * in full first, so the needed size is known whether or not it fits.
 */
#include "Platform/Windows/WinEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <string>

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size)
{
    if (!source || (!destination && size > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string expanded;
    const char* position = source;
    while (*position)
    {
        if (*position != '%')
        {
            expanded += *position++;
            continue;
        }
        const char* close = strchr(position + 1, '%');
        if (!close)
        {
            // An unpaired percent sign is kept, along with the rest of the text.
            expanded += position;
            break;
        }
        const std::string name(position + 1, close);
        const char* value = name.empty() ? nullptr : getenv(name.c_str());
        if (value)
        {
            expanded += value;
            position = close + 1;
        }
        else
        {
            // The closing "%" may open the next variable.
            expanded += '%';
            expanded += name;
            // With A unset and B set to x, "%A%B%" becomes "%Ax".
            position = close;
        }
    }
    // Counts the terminator. When this exceeds size, the buffer is left untouched and the caller
    // can retry with the returned size.
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (needed <= size)
        memcpy(destination, expanded.c_str(), needed);
    return needed;
}
