#pragma once
// Raising managed exceptions from internal calls: the error path of every call
// a script makes into the engine when the script is at fault.
//
//   if (index >= count)
//       Scripting::RaiseOutOfRangeException("Index %d is out of range", index);
//
// Each formats its message printf-style (cut at 5,120 bytes), builds the
// exception and throws it into the calling script. None returns. In the body
// of a generated internal call (ScriptCallScope.h) the raise first unwinds
// the body's C++ frames, running their destructors, as a C++ exception that
// the call's guard catches and turns into the managed raise
// (Runtime/ScriptBindings/ScriptCallGuard.h). Anywhere else the frames between
// the internal call and the script are left without unwinding, so a caller
// must not hold anything that needs a destructor (engine strings, locks,
// containers) when it raises. Only an internal call (a native function called
// by managed code) may raise.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

namespace Scripting
{
constexpr int kExceptionMessageBufferSize = 5120;

// An exception of the core library's namespace and class. A class the core
// library lacks is logged and raised as System.Exception with the same text.
[[noreturn]] void RaiseManagedException(const char* nameSpace, const char* className, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// System.IndexOutOfRangeException
[[noreturn]] void RaiseOutOfRangeException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.NullReferenceException
[[noreturn]] void RaiseNullException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.ArgumentException
[[noreturn]] void RaiseArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.OutOfMemoryException: a size the script asked for that the engine cannot allocate
[[noreturn]] void RaiseOutOfMemoryException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.Security.SecurityException
[[noreturn]] void RaiseSecurityException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// ZarvoEngine.ZarvoException of the engine assembly.
[[noreturn]] void RaiseZarvoException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.NullReferenceException with an empty message; the object is the one found missing.
[[noreturn]] void RaiseNullExceptionObject(ScriptingObjectPtr object = nullptr);
// System.NullReferenceException "(null)" when the value is false (a null pointer, 0).
void RaiseNullIfFalse(bool value);

// Throws an exception object made elsewhere into the calling script.
[[noreturn]] void RaiseException(ScriptingExceptionPtr exception);

// What a raise in a call's body throws through the body's frames; the guard
// catches it and calls RaisePendingException once they are gone.
struct ScriptExceptionUnwind
{
};
// Raises the exception the last raise of this thread's call body left pending.
[[noreturn]] void RaisePendingException();
} // namespace Scripting
