#pragma once
// Equality of two managed wrappers of engine objects, as scripts see it (the
// backend of the scripts' object comparison). A wrapper counts as alive when it
// is not null and either still points at its native object, or its instance ID
// resolves to an object that is not a script component (a script component
// whose native side is gone stays dead). Two dead wrappers are equal; two live
// ones are equal when they name the same instance ID; dead and alive differ.

#include "Runtime/ObjectModel/Scripting/ScriptingTypes.h"

bool CompareManagedObjectReferences(ScriptingObjectPtr first, ScriptingObjectPtr second);
