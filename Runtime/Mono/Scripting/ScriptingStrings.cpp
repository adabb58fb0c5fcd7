/*
 * Copies a managed string into zero-terminated UTF-8 memory under the kMemString label, which
 * FreeUTF8Copy names again on release.
 */
#include "Runtime/Mono/Scripting/ScriptingStrings.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstring>

namespace Scripting
{
char* StringToUTF8Copy(ScriptingStringPtr string)
{
    const EngineString text = StringToEngineString(string);
    // The extra byte is for the terminator: "abc" takes 4 bytes.
    char* copy = static_cast<char*>(ZARVO_MALLOC(kMemString, text.size() + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FreeUTF8Copy(char* text)
{
    ZARVO_FREE(text, kMemString);
}
} // namespace Scripting
