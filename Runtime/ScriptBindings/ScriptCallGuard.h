#pragma once
// Every generated internal call runs its body through GuardScriptCall, in
// the script-call state of ScriptCallScope.h:
// - a raise in the body (the self and argument rules, ScriptingExceptions.h)
//   unwinds the body's frames, running their destructors, and is raised into
//   the script from here;
// - what the body asks the allocators for is sized by the script, so a
//   request that cannot be served fails without the out-of-memory report;
// - a C++ exception that leaves the body becomes the script's exception
//   instead of ending the process:
//
//   std::bad_alloc                                    System.OutOfMemoryException
//   std::length_error, out_of_range, invalid_argument System.ArgumentException
//   any other std::exception                          System.Exception
//
// Every raise comes after the catch has ended, once the body's frames are gone.

#include "Runtime/CoreServices/Threads/ScriptCallScope.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Scripting
{
enum class ScriptCallFault
{
    kOutOfMemory,
    kArgument,
    kOther,
};

// Raises the fault's exception with the text kept by NoteScriptCallFault.
[[noreturn]] void RaiseScriptCallFault(ScriptCallFault fault);
// Keeps the exception's text (in a per-thread buffer) for the raise.
ScriptCallFault NoteScriptCallFault(const std::exception& exception);

template <typename Body>
inline auto GuardScriptCall(Body&& body) -> decltype(body())
{
    using Result = decltype(body());
    const bool outer = SetInScriptCallBody(true);
    bool raised = false;
    ScriptCallFault fault = ScriptCallFault::kOther;
    try
    {
        if constexpr (std::is_void_v<Result>)
        {
            body();
            SetInScriptCallBody(outer);
            return;
        }
        else
        {
            Result result = body();
            SetInScriptCallBody(outer);
            return result;
        }
    }
    catch (const ScriptExceptionUnwind&)
    {
        raised = true;
    }
    catch (const std::exception& exception)
    {
        fault = NoteScriptCallFault(exception);
    }
    SetInScriptCallBody(outer);
    if (raised)
    {
        // A body called from another call's body: that one's frames go too.
        if (outer)
            throw ScriptExceptionUnwind();
        RaisePendingException();
    }
    RaiseScriptCallFault(fault);
}
} // namespace Scripting
