/*
 * Turns a C++ exception into a managed one in two steps. The first, inside the catch, copies the
 * text and picks a fault; the second formats that text once the catch has ended. Both must run on
 * one thread, because the buffer is thread-local.
 */
#include "Runtime/ScriptBindings/ScriptCallGuard.h"

#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

#include <cstdio>
#include <typeinfo>

namespace
{
constinit thread_local char t_FaultText[512];
} // namespace

namespace Scripting
{
ScriptCallFault NoteScriptCallFault(const std::exception& exception)
{
    // The text from what() may die with the exception, hence the copy, cut to 511 characters plus
    // the terminator.
    std::snprintf(t_FaultText, sizeof(t_FaultText), "%s", exception.what());
    if (dynamic_cast<const std::bad_alloc*>(&exception))
        return ScriptCallFault::kOutOfMemory;
    if (dynamic_cast<const std::length_error*>(&exception) || dynamic_cast<const std::out_of_range*>(&exception) ||
        dynamic_cast<const std::invalid_argument*>(&exception))
        return ScriptCallFault::kArgument;
    return ScriptCallFault::kOther;
}

void RaiseScriptCallFault(ScriptCallFault fault)
{
    switch (fault)
    {
    case ScriptCallFault::kOutOfMemory:
        RaiseOutOfMemoryException("Out of memory: the call asked for more memory than the engine can allocate (%s)",
                                  t_FaultText);
    case ScriptCallFault::kArgument:
        RaiseArgumentException("The call's arguments ask for what cannot be made (%s)", t_FaultText);
    case ScriptCallFault::kOther:
        break;
    }
    RaiseManagedException("System", "Exception", "The engine failed the call (%s)", t_FaultText);
}
} // namespace Scripting
