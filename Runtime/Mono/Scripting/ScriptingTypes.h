#pragma once
// The engine's names for the scripting runtime's handles. ScriptingObjectPtr
// and ScriptingGCHandle are the same types as the object model's.

#include "Runtime/Mono/MonoTypes.h"

typedef MonoObject* ScriptingObjectPtr;
typedef MonoString* ScriptingStringPtr;
typedef MonoArray* ScriptingArrayPtr;
typedef MonoClass* ScriptingClassPtr;
typedef MonoType* ScriptingTypePtr;
typedef MonoClassField* ScriptingFieldPtr;
typedef MonoException* ScriptingExceptionPtr;
typedef uint32_t ScriptingGCHandle;

// A managed bool as it crosses an internal call: one byte, nonzero is true.
typedef uint8_t ScriptingBool;
