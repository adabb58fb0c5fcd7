/*
 * Hands the format and the array of argument slots to the system's formatter and copies the text
 * it allocates into an engine string.
 */
#include "Runtime/PlatformServices/Text/FormatMessageString.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

EngineString FormatMessageStringWithArguments(const char* format, const uintptr_t* arguments, size_t)
{
    if (!format)
        return EngineString();
    char* message = nullptr;
    // With ALLOCATE_BUFFER the system writes the address of its own buffer into message, hence the
    // cast; LocalFree must release it. ARGUMENT_ARRAY makes it read plain slots instead of a
    // va_list.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       format, 0, 0, reinterpret_cast<LPSTR>(&message), 0,
                       reinterpret_cast<va_list*>(const_cast<uintptr_t*>(arguments)));
    EngineString result;
    if (message)
    {
        result.assign(message, length);
        LocalFree(message);
    }
    return result;
}
