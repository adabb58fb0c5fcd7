#pragma once
// Shader property names that scripts pass as strings. Calls taking an integer
// get the FastPropertyName value itself (what Shader.PropertyToID returned).

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"

// The interned name; a null string gives the uninitialised name (-1).
inline FastPropertyName ScriptingStringToPropertyName(ScriptingStringPtr text)
{
    FastPropertyName name;
    if (!text)
        return name;
    char* utf8 = Scripting::StringToUTF8Copy(text);
    name.Init(utf8);
    Scripting::FreeUTF8Copy(utf8);
    return name;
}

// The value a script's property-name integer stands for.
inline FastPropertyName PropertyNameFromID(int32_t nameID)
{
    FastPropertyName name;
    name.index = nameID;
    return name;
}
