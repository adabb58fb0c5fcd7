#pragma once
// Script objects that script code creates: ScriptableObject instances. Each is
// a native MonoBehaviour (class 114) made at run time whose script instance is
// the managed object.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class Object;

namespace Scripting
{
// ScriptableObject.CreateInstance(Type): a new script object of the type's
// class; its wrapper, null when no instance could be built.
ScriptingObjectPtr CreateScriptableObjectFromType(ScriptingObjectPtr systemType);
// ScriptableObject.CreateInstance(string): the same for the run-time script of
// that class name; logged and null when there is none, it is not a
// ScriptableObject class, or its class did not compile.
ScriptingObjectPtr CreateScriptableObject(const char* className);
// Run by ScriptableObject's constructor: a managed object made with "new"
// gets its native object (with a warning); one the engine made already has it.
void CreateNativeForManagedScriptableObject(ScriptingObjectPtr instance);
// Reset, reset for a new instance and finish loading as an object created at run time.
void InitializeNewScriptObject(Object* object);

// The component types a script class requires (RequireComponent), as a managed
// System.Type[]; null when it requires none or the query failed (logged).
ScriptingArrayPtr GetRequiredComponents(ScriptingClassPtr klass);
// The same for a MonoBehaviour's script class.
ScriptingArrayPtr GetRequiredComponentsOfBehaviour(Object* behaviour);
} // namespace Scripting
