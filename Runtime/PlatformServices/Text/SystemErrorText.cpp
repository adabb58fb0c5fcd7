/*
 * Fetches the system's message for an error code as UTF-16 and converts it to UTF-8, falling back
 * to a text with the number when either step yields nothing.
 */
#include "Runtime/PlatformServices/Text/SystemErrorText.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include <cstdio>

EngineString GetSystemErrorText(uint32_t errorCode)
{
    WCHAR* message = nullptr;
    // IGNORE_INSERTS leaves marks such as %1 in the message as they are, since no arguments are
    // passed.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    EngineString text;
    if (length > 0 && message)
        ConvertUTF16toUTF8(message, text);
    if (message)
        LocalFree(message);
    if (text.empty())
    {
        char buffer[100];
        // Printed as signed, so 0x80004005 appears as -2147467259.
        std::snprintf(buffer, sizeof(buffer), "Unknown error [%i]", static_cast<int>(errorCode));
        text = buffer;
    }
    return text;
}
