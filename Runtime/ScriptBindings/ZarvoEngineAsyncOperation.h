#pragma once
// The managed face of an engine AsyncOperation: a ZarvoEngine.AsyncOperation
// whose first field holds the operation's address. The managed object owns one
// reference, which its finaliser (InternalDestroy) gives back.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class AsyncOperation;

// Takes over the caller's reference to the operation. Null for a null
// operation, and when no scripting manager knows the AsyncOperation class (the
// reference is released then).
ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation);
