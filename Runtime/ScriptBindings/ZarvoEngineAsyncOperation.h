#pragma once
// The managed face of an engine AsyncOperation: a ZarvoEngine.AsyncOperation
// (or a subclass: a bundle or resource request) whose first field holds the
// operation's address. The managed object owns one reference, which its
// finaliser (InternalDestroy) gives back.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class AsyncOperation;

// Takes over the caller's reference to the operation; no constructor runs.
// The class is AsyncOperation unless a subclass is given. Null for a null
// operation, and when no scripting manager knows the class (the reference is
// released then).
ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation, ScriptingClassPtr klass = nullptr);

// Stores a reference into the named field of a managed request (its path,
// type, bundle), through the runtime's write barrier; a field the class lacks
// is logged.
void SetManagedRequestField(ScriptingObjectPtr request, const char* field, ScriptingObjectPtr value);
