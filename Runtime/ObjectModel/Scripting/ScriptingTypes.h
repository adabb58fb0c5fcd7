#pragma once
// Handles of the scripting runtime as the engine below the scripting bridge
// sees them: opaque. Only the bridge knows how a managed object is laid out.

#include <cstdint>

// A managed object (for engine objects: the object's managed wrapper).
struct ScriptingObject;
typedef ScriptingObject* ScriptingObjectPtr;

// A GC handle of the scripting runtime; 0 is none.
typedef uint32_t ScriptingGCHandle;
