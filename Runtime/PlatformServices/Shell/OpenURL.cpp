/*
 * Checks an address against a short list of schemes and hands it to the Windows shell as UTF-16.
 * OpenURL calls IsOpenableURL first, so a refused address is logged and never reaches the shell.
 */
#include "Runtime/PlatformServices/Shell/OpenURL.h"

#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

bool IsOpenableURL(const EngineString& url)
{
    const size_t colon = url.find(':');
    if (colon == EngineString::npos)
        return false;
    const EngineString scheme = ToLower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return false;
    for (char c : url)
    {
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would count
        // as below 0x20; as unsigned values they are 0x80 or more and pass.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

void OpenURL(const EngineString& url)
{
    // A script's address must not open local files or start programs through
    // other schemes (file:, javascript:, custom handlers).
    if (!IsOpenableURL(url))
    {
        ErrorString(Format("OpenURL: refused to open '%s': only http, https and mailto addresses are opened",
                           url.c_str()));
        return;
    }
    WideString wideURL;
    ConvertUTF8toUTF16(url.data(), static_cast<int>(url.size()), wideURL);
    HINSTANCE result = ShellExecuteW(nullptr, u"open", wideURL.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a number in the form of a handle: values above 32 mean success, the
    // others are error codes.
    const int code = static_cast<int>(reinterpret_cast<intptr_t>(result));
    if (code <= 32)
        PrintConsole("OpenURL failed with error %i\n", code);
}
