/*
 * Searches walk the methods the runtime lists for a class, test name, parameter count and filter,
 * and wrap a match in a ScriptingMethodPtr; the hierarchy and class-name searches are built on the
 * single-class FindMethod. The static calls by name find their method first and then go through
 * InvokeStaticChecked, which holds the thread test and the exception logging for both. No result
 * is cached here, so a repeated search walks the class again.
 */
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Manager/MonoManager.h"

#include <cstring>

namespace
{
// The bits combine, and each can only reject: 5 (no static, no arguments) leaves instance methods
// without parameters, while 3 (no static, no instance) leaves nothing. The class-only bit is not
// tested here, because it steers the callers' walk over the base classes.
bool PassesFilter(MonoMethodSignature* signature, int filter)
{
    const bool isInstance = mono_signature_is_instance(signature) != 0;
    if ((filter & kMethodFilterNoStatic) && !isInstance)
        return false;
    if ((filter & kMethodFilterNoInstance) && isInstance)
        return false;
    if ((filter & kMethodFilterNoArguments) && mono_signature_get_param_count(signature) != 0)
        return false;
    return true;
}

bool IsOpenGeneric(MonoMethod* method)
{
    // A generic method definition still lacks its type arguments and cannot be invoked; an
    // inflated one has them and passes.
    return zarvo_mono_method_is_generic(method) && !zarvo_mono_method_is_inflated(method);
}
} // namespace

namespace Scripting
{
ScriptingMethodPtr FindMethod(ScriptingClassPtr klass, const char* name, int parameterCount, int filter)
{
    if (!klass)
        return ScriptingMethodPtr();
    void* iterator = nullptr;
    // The iterator must start at null; the runtime keeps its position there between calls and
    // returns null after the last method.
    while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
    {
        if (strcmp(mono_method_get_name(method), name) != 0)
            continue;
        MonoMethodSignature* signature = mono_method_signature(method);
        // A method without a signature is passed over with no log entry, and a later overload of
        // the same name can still match.
        if (!signature)
            continue;
        if (parameterCount != kAnyParameterCount &&
            static_cast<int>(mono_signature_get_param_count(signature)) != parameterCount)
            continue;
        if (IsOpenGeneric(method) || !PassesFilter(signature, filter))
            continue;
        return ScriptingMethodPtr(method);
    }
    return ScriptingMethodPtr();
}

ScriptingMethodPtr FindMethodInHierarchy(ScriptingClassPtr klass, const char* name, int filter)
{
    // The most derived match wins: if only the base class declares the method, the first pass
    // yields the null pair and the second finds it. A null class skips the loop.
    for (; klass; klass = mono_class_get_parent(klass))
    {
        ScriptingMethodPtr method = FindMethod(klass, name, kAnyParameterCount, filter);
        // With the class-only bit the first pass returns whatever it got, even the null pair.
        if (method || (filter & kMethodFilterClassOnly))
            return method;
    }
    return ScriptingMethodPtr();
}

ScriptingMethodPtr FindMethodByClassName(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName)
{
    return FindMethod(GetScriptingClass(assemblyName, nameSpace, className), methodName, kAnyParameterCount,
                      kMethodFilterNone);
}

ScriptingMethodPtr FindMethodByClassName(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName, int filter)
{
    return FindMethodInHierarchy(GetScriptingClass(assemblyName, nameSpace, className), methodName, filter);
}

ScriptingMethodPtr GetVirtualMethod(ScriptingObjectPtr object, const ScriptingMethodPtr& method)
{
    if (!object || !method)
        return ScriptingMethodPtr();
    // An override has its own handle, so a new reference is built from it instead of copying the
    // one passed in.
    return ScriptingMethodPtr(mono_object_get_virtual_method(object, method.method));
}

void CollectMethods(ScriptingClassPtr klass, int filter, dynamic_array<ScriptingMethodPtr>& methods)
{
    for (; klass; klass = mono_class_get_parent(klass))
    {
        void* iterator = nullptr;
        while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
        {
            MonoMethodSignature* signature = mono_method_signature(method);
            // Open generic methods are kept here, unlike in FindMethod, and an overridden method
            // is appended once for each class that declares it, the derived one first.
            if (signature && PassesFilter(signature, filter))
                methods.push_back(ScriptingMethodPtr(method));
        }
        if (filter & kMethodFilterClassOnly)
            break;
    }
}

void CollectMethodsOfClass(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& methods)
{
    void* iterator = nullptr;
    while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
    {
        // Building the reference logs a signature that cannot be loaded; the null pair it then
        // gives is left out of the list.
        ScriptingMethodPtr reference(method);
        if (reference)
            methods.push_back(reference);
    }
}

void CollectFieldsOfClass(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& fields)
{
    void* iterator = nullptr;
    while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
        fields.push_back(field);
}

ScriptingObjectPtr InvokeStaticChecked(MonoMethod* method, void** arguments, ScriptingObjectPtr* exception)
{
    if (!IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return nullptr;
    }
    ScriptingObjectPtr thrown = nullptr;
    // The target is null, so the method has to be static. The local slot reveals an exception even
    // when the caller passed no slot of its own.
    ScriptingObjectPtr result = RuntimeInvokeChecked(method, nullptr, arguments, &thrown);
    if (exception)
        *exception = thrown;
    if (thrown)
    {
        LogException(thrown, 0, EngineString());
        return nullptr;
    }
    return result;
}

ScriptingObjectPtr InvokeStaticMethodOfClass(ScriptingClassPtr klass, const char* methodName, void** arguments)
{
    // A null class takes the same error path as a missing method, which is why the message guards
    // the class name.
    MonoMethod* method = klass ? mono_class_get_method_from_name(klass, methodName, kAnyParameterCount) : nullptr;
    if (!method)
    {
        ErrorString(Format("Couldn't call method %s in class %s because it wasn't found.", methodName,
                           klass ? mono_class_get_name(klass) : "(null)"));
        return nullptr;
    }
    return InvokeStaticChecked(method, arguments, nullptr);
}

ScriptingObjectPtr InvokeStaticMethodByName(const char* className, const char* methodName, void** arguments)
{
    MonoManager* manager = GetScriptingManager();
    ScriptingMethodPtr method =
        manager ? manager->FindMethodInEngineNamespaces(className, methodName) : ScriptingMethodPtr();
    if (!method)
    {
        ErrorString(Format("Couldn't call method %s because the class %s or method couldn't be found.", methodName,
                           className));
        return nullptr;
    }
    return InvokeStaticChecked(method.method, arguments, nullptr);
}
} // namespace Scripting
