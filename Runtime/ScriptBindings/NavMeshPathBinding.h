#pragma once
// What the navigation script calls that take a NavMeshPath share: the native
// path a managed NavMeshPath owns.

#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"

// A NavMeshPath owns its native path through the word after the object header.
inline NavMeshPath*& NativePath(ScriptingObjectPtr self)
{
    return ManagedLayout::FieldAt<NavMeshPath*>(self, ManagedLayout::kFirstFieldOffset);
}

// The path behind a managed one; a null path (or one already finalised)
// raises NullReferenceException "(null)".
inline NavMeshPath& PathOf(ScriptingObjectPtr path)
{
    NavMeshPath* native = path ? NativePath(path) : nullptr;
    if (!native)
        Scripting::RaiseNullException("(null)");
    return *native;
}
