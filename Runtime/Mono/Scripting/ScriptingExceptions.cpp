/*
 * Builds managed exceptions and throws them into the script that called the engine. The formatted
 * raises meet in RaiseNamed, which hands the exception to the runtime at once or, inside a script
 * call body, records its class and text in t_Pending and throws ScriptExceptionUnwind through the
 * C++ frames. RaiseException makes the same choice for a finished exception object, kept by a
 * collector handle meanwhile. RaisePendingException turns the record into the managed raise and
 * must run on the same thread, as the record is thread-local.
 */
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/ScriptCallScope.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Manager/MonoManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace
{
constexpr const char* kEngineAssemblyImageName = "ZarvoEngine";

// The exception a body raised while its frames unwind: made afterwards from
// its class and text, or an exception made elsewhere held by a handle (the
// collector does not see the unwinder's memory).
struct PendingRaise
{
    // The two names below are kept as pointers, not copies, so the caller's strings must outlive
    // the unwinding; string literals do.
    MonoImage* image = nullptr;
    const char* nameSpace = nullptr;
    const char* className = nullptr;
    // Nonzero means a finished exception waits behind the handle; 0 means the class and text above
    // and below describe it.
    uint32_t handle = 0;
    char message[Scripting::kExceptionMessageBufferSize] = {};
};
constinit thread_local PendingRaise t_Pending;

void FindEngineImage(void* assembly, void* userData)
{
    MonoImage** image = static_cast<MonoImage**>(userData);
    MonoImage* candidate = mono_assembly_get_image(static_cast<MonoAssembly*>(assembly));
    // The callback cannot stop the enumeration, so the first match is kept by testing that no
    // image has been found yet.
    if (!*image && candidate && strcmp(mono_image_get_name(candidate), kEngineAssemblyImageName) == 0)
        *image = candidate;
}

// The scripting manager's engine image; before there is one, the engine
// assembly as the runtime has it loaded.
MonoImage* EngineImage()
{
    // A manager that has no engine image yet falls through to the search as well. The result is
    // null when the assembly is not loaded, which RaiseNamed accepts.
    if (MonoManager* manager = GetScriptingManager())
        if (MonoImage* image = manager->GetEngineImage())
            return image;
    MonoImage* image = nullptr;
    mono_assembly_foreach(FindEngineImage, &image);
    return image;
}

[[noreturn]] void RaiseNamed(MonoImage* image, const char* nameSpace, const char* className, const char* message)
{
    // The runtime aborts the process when asked for a class it does not have.
    if (!image || !mono_class_from_name(image, nameSpace, className))
    {
        ErrorString(Format("Unable to find the exception class %s.%s; raising System.Exception instead", nameSpace,
                           className));
        image = mono_get_corlib();
        nameSpace = "System";
        className = "Exception";
    }
    if (IsInScriptCallBody())
    {
        t_Pending.image = image;
        t_Pending.nameSpace = nameSpace;
        t_Pending.className = className;
        // RaisePendingException looks at the handle first, so a leftover value would raise an
        // older exception instead of this one.
        t_Pending.handle = 0;
        // The text is copied because it may lie in the frame of RaiseFormattedV, which the
        // unwinding removes. Going through "%s" keeps percent signs in it from being read as a
        // format.
        std::snprintf(t_Pending.message, sizeof(t_Pending.message), "%s", message);
        throw Scripting::ScriptExceptionUnwind();
    }
    Scripting::RaiseException(mono_exception_from_name_msg(image, nameSpace, className, message));
}

// The attribute sits on a separate declaration because GCC refuses it on a definition. The 0 says
// that the values arrive as a va_list, so only the format string is checked.
[[noreturn]] void RaiseFormattedV(MonoImage* image, const char* nameSpace, const char* className, const char* format,
                                  va_list arguments) __attribute__((format(printf, 4, 0)));

[[noreturn]] void RaiseFormattedV(MonoImage* image, const char* nameSpace, const char* className, const char* format,
                                  va_list arguments)
{
    char message[Scripting::kExceptionMessageBufferSize];
    // A longer text is cut to 5,119 characters and the terminator.
    vsnprintf(message, sizeof(message), format, arguments);
    RaiseNamed(image, nameSpace, className, message);
}
} // namespace

// Forms the body of a variadic function whose last named parameter is called `format`, since
// va_start names it.
#define ZARVO_RAISE_FORMATTED(image, nameSpace, className)                 \
    va_list arguments;                                                     \
    va_start(arguments, format);                                           \
    RaiseFormattedV((image), (nameSpace), (className), format, arguments)

namespace Scripting
{
void RaiseException(ScriptingExceptionPtr exception)
{
    if (IsInScriptCallBody())
    {
        t_Pending.image = nullptr;
        // The handle is not pinned: the collector may move the exception, and
        // RaisePendingException asks the handle for its current address.
        t_Pending.handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(exception), 0);
        throw ScriptExceptionUnwind();
    }
#if defined(__SANITIZE_ADDRESS__)
    // The raise leaves the native frames up to the script without returning
    // through them; their stack must not stay marked as in use.
    __asan_handle_no_return();
#endif
    mono_raise_exception(exception);
    // The runtime never comes back from a raise.
    abort();
}

// Call it after the body has been left. RaiseException checks IsInScriptCallBody again, and within
// a body it would store the exception and unwind once more instead of reaching the runtime.
void RaisePendingException()
{
    if (t_Pending.handle != 0)
    {
        // The handle is cleared and freed before the raise because nothing after RaiseException
        // runs.
        const uint32_t handle = t_Pending.handle;
        t_Pending.handle = 0;
        MonoObject* exception = mono_gchandle_get_target(handle);
        mono_gchandle_free(handle);
        RaiseException(reinterpret_cast<ScriptingExceptionPtr>(exception));
    }
    RaiseException(mono_exception_from_name_msg(t_Pending.image, t_Pending.nameSpace, t_Pending.className,
                                                t_Pending.message));
}

void RaiseManagedException(const char* nameSpace, const char* className, const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), nameSpace, className);
}

void RaiseOutOfRangeException(const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), "System", "IndexOutOfRangeException");
}

void RaiseNullException(const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), "System", "NullReferenceException");
}

void RaiseArgumentException(const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), "System", "ArgumentException");
}

void RaiseOutOfMemoryException(const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), "System", "OutOfMemoryException");
}

void RaiseSecurityException(const char* format, ...)
{
    ZARVO_RAISE_FORMATTED(mono_get_corlib(), "System.Security", "SecurityException");
}

void RaiseZarvoException(const char* format, ...)
{
    // With no engine image, RaiseNamed logs the missing class and raises System.Exception with the
    // same text.
    ZARVO_RAISE_FORMATTED(EngineImage(), "ZarvoEngine", "ZarvoException");
}

void RaiseNullExceptionObject(ScriptingObjectPtr)
{
    RaiseNamed(mono_get_corlib(), "System", "NullReferenceException", "");
}

// Unlike the other raises it returns to the caller when the value is true, so it is not marked
// noreturn.
void RaiseNullIfFalse(bool value)
{
    if (!value)
        RaiseNamed(mono_get_corlib(), "System", "NullReferenceException", "(null)");
}
} // namespace Scripting
