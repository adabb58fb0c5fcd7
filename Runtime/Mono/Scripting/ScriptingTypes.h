#pragma once
// The engine's names for the scripting runtime's handles.

#include "Runtime/Mono/MonoTypes.h"

typedef MonoObject* ScriptingObjectPtr;
typedef MonoString* ScriptingStringPtr;
typedef MonoArray* ScriptingArrayPtr;
typedef MonoClass* ScriptingClassPtr;
typedef MonoType* ScriptingTypePtr;
typedef MonoClassField* ScriptingFieldPtr;
typedef MonoException* ScriptingExceptionPtr;

// A managed bool as it crosses an internal call: one byte, nonzero is true.
typedef uint8_t ScriptingBool;
