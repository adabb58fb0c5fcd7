#pragma once
// Finding managed methods by name and shape, and the static calls the engine
// makes by name.
//
//   ScriptingMethodPtr awake = Scripting::FindMethodInHierarchy(klass, "Awake", kMethodFilterNoStatic);
//   Scripting::InvokeStaticMethodOfClass(klass, "Init", nullptr);

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

// Filter bits of the method searches.
enum MethodFilter
{
    kMethodFilterNone = 0,
    kMethodFilterNoStatic = 1,     // reject static methods
    kMethodFilterNoInstance = 2,   // reject instance methods
    kMethodFilterNoArguments = 4,  // reject methods with parameters
    kMethodFilterClassOnly = 8,    // search the class alone, not its base classes
};

constexpr int kAnyParameterCount = -1;

namespace Scripting
{
// The first method of the class, in the runtime's order, with exactly that
// name and (unless kAnyParameterCount) that many parameters that passes the
// filter; open generic methods are never found. Null pair when none (or for a
// null class).
ScriptingMethodPtr FindMethod(ScriptingClassPtr klass, const char* name, int parameterCount, int filter);
// FindMethod with any parameter count on the class, then on each base class
// in turn (the class alone with kMethodFilterClassOnly).
ScriptingMethodPtr FindMethodInHierarchy(ScriptingClassPtr klass, const char* name, int filter);
// The class by assembly, namespace and name (scripting manager), then
// FindMethod with any count and no filter.
ScriptingMethodPtr FindMethodByClassName(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName);
// The same through FindMethodInHierarchy with the filter.
ScriptingMethodPtr FindMethodByClassName(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName, int filter);
// The method the object's class runs for a virtual or interface method.
ScriptingMethodPtr GetVirtualMethod(ScriptingObjectPtr object, const ScriptingMethodPtr& method);

// Appends every method of the class (and of its bases, without
// kMethodFilterClassOnly) that passes the filter.
void CollectMethods(ScriptingClassPtr klass, int filter, dynamic_array<ScriptingMethodPtr>& methods);
// The class's own methods, respectively fields, in the runtime's order.
void CollectMethodsOfClass(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& methods);
void CollectFieldsOfClass(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& fields);

// Invokes a static method with the argument pointers after the
// thread-attachment test ("Thread is not attached to scripting runtime",
// nothing called). A thrown exception is logged, stored in the slot (when
// given) and the result is null.
ScriptingObjectPtr InvokeStaticChecked(MonoMethod* method, void** arguments, ScriptingObjectPtr* exception);
// The static method of that name (any parameter count) of the class; a missing
// one logs "Couldn't call method m in class c because it wasn't found.".
ScriptingObjectPtr InvokeStaticMethodOfClass(ScriptingClassPtr klass, const char* methodName, void** arguments);
// The static method of a class found by name in the engine's namespaces; a
// missing one logs "Couldn't call method m because the class c or method couldn't be found.".
ScriptingObjectPtr InvokeStaticMethodByName(const char* className, const char* methodName, void** arguments);
} // namespace Scripting
