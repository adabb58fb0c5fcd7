#pragma once
// Strings across internal calls. A string argument arrives as one managed
// string reference, ScriptingStringArg; a string result is made with
// CreateString, never null (text the runtime refuses becomes "").
//
//   void Object_set_name(ScriptingObjectPtr self, ScriptingStringArg name)
//   {
//       Object* object = Scripting::GetEngineObjectOrRaise(self);
//       object->SetName(name.ToUTF8().c_str());
//   }
//   ScriptingStringPtr Object_get_name(ScriptingObjectPtr self)
//   {
//       return Scripting::CreateString(Scripting::GetEngineObjectOrRaise(self)->GetName());
//   }

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstddef>
#include <cstdint>

namespace Scripting
{
inline ScriptingStringPtr CreateString(const char* text)
{
    return StringFromUTF8(text);
}
inline ScriptingStringPtr CreateStringWithLength(const char* text, size_t length)
{
    return StringFromUTF8Length(text, length);
}
inline EngineString StringToUTF8(ScriptingStringPtr string)
{
    return StringToEngineString(string);
}
// A zero-terminated UTF-8 copy ("" for null) that the caller releases with FreeUTF8Copy.
char* StringToUTF8Copy(ScriptingStringPtr string);
void FreeUTF8Copy(char* text);
} // namespace Scripting

// A string argument of an internal call: exactly one managed string reference,
// so it is passed as the runtime passes the reference.
struct ScriptingStringArg
{
    ScriptingStringPtr string;

    // Helpers that take the reference itself accept the argument as it is.
    operator ScriptingStringPtr() const { return string; }
    bool IsNull() const { return string == nullptr; }
    // The length in UTF-16 units; 0 for null.
    int32_t Length() const { return string ? Scripting::GetStringLength(string) : 0; }
    // Null converts to "".
    EngineString ToUTF8() const { return Scripting::StringToEngineString(string); }
};
static_assert(sizeof(ScriptingStringArg) == sizeof(void*), "passed as the reference itself");
