#pragma once
// Questions about managed classes, types, fields and methods, GC handles, and
// the mapping between managed classes and native class IDs. Most are one call
// of the runtime; names and results are the engine's.
//
//   ScriptingClassPtr klass = Scripting::GetObjectClass(wrapper);
//   int classID = Scripting::GetClassIDFromScriptingClass(klass);   // 114 for a ScriptableObject subclass

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

namespace Scripting
{
// ---- GC handles.
// A strong handle that keeps the object alive and pinned; 0 for a null object.
ScriptingGCHandle NewGCHandle(ScriptingObjectPtr object);
inline ScriptingGCHandle NewPinnedGCHandle(ScriptingObjectPtr object)
{
    return NewGCHandle(object);
}
// Handle 0 is none: freeing it does nothing, its target is null.
void FreeGCHandle(ScriptingGCHandle handle);
ScriptingObjectPtr GetGCHandleTarget(ScriptingGCHandle handle);

// ---- Classes.
const char* GetClassName(ScriptingClassPtr klass);
const char* GetClassNamespace(ScriptingClassPtr klass);
MonoImage* GetClassImage(ScriptingClassPtr klass);
const char* GetClassImageName(ScriptingClassPtr klass);
// True when the class is the base or derives from it, interfaces included.
bool IsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base);
ScriptingClassPtr GetParentClass(ScriptingClassPtr klass);
uint32_t GetClassFlags(ScriptingClassPtr klass);
int32_t GetClassInstanceSize(ScriptingClassPtr klass);
bool IsValueType(ScriptingClassPtr klass);
bool IsEnum(ScriptingClassPtr klass);
ScriptingTypePtr GetEnumBaseType(ScriptingClassPtr klass);
bool IsInterface(ScriptingClassPtr klass);
bool IsAbstract(ScriptingClassPtr klass);
bool IsGenericClass(ScriptingClassPtr klass);
ScriptingClassPtr GetClassFromName(MonoImage* image, const char* nameSpace, const char* className);

// ---- Fields.
ScriptingFieldPtr GetFieldFromName(ScriptingClassPtr klass, const char* name);
uint32_t GetFieldOffset(ScriptingFieldPtr field);
const char* GetFieldName(ScriptingFieldPtr field);
ScriptingTypePtr GetFieldType(ScriptingFieldPtr field);
uint32_t GetFieldFlags(ScriptingFieldPtr field);
ScriptingClassPtr GetFieldParent(ScriptingFieldPtr field);

// ---- Types.
ScriptingTypePtr GetClassType(ScriptingClassPtr klass);
// The runtime's element type code (MonoTypeEnum).
int GetTypeKind(ScriptingTypePtr type);
EngineString GetTypeName(ScriptingTypePtr type);
ScriptingClassPtr ClassFromType(ScriptingTypePtr type);
// The class a System.Type object stands for; null for null.
ScriptingClassPtr ClassFromSystemType(ScriptingObjectPtr systemType);
// The System.Type object of a class (GetTypeObject of the call layer).
ScriptingObjectPtr GetTypeObjectOfClass(ScriptingClassPtr klass);
inline ScriptingObjectPtr GetSystemTypeOfClass(ScriptingClassPtr klass)
{
    return GetTypeObjectOfClass(klass);
}

// ---- Objects.
ScriptingClassPtr GetObjectClass(ScriptingObjectPtr object);
// A new object of the class in the current domain, no constructor run.
ScriptingObjectPtr InstantiateObject(ScriptingClassPtr klass);

// ---- Methods.
const char* GetMethodName(MonoMethod* method);
// -1 when the runtime cannot produce the method's signature.
int GetMethodParameterCount(MonoMethod* method);
ScriptingTypePtr GetMethodReturnType(MonoMethod* method);
// Null past the last parameter.
ScriptingTypePtr GetMethodParameterType(MonoMethod* method, int index);
ScriptingClassPtr GetMethodClass(MonoMethod* method);

// ---- Attributes: whether the class, method or field carries an attribute of attributeClass.
bool ClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
bool MethodHasAttribute(MonoMethod* method, ScriptingClassPtr attributeClass);
bool FieldHasAttribute(ScriptingClassPtr klass, ScriptingFieldPtr field, ScriptingClassPtr attributeClass);

// ---- The runtime.
MonoDomain* GetCurrentDomain();
MonoImage* GetCoreLibrary();

// ---- Heap liveness walks (the runtime shim's).
MonoLivenessState* LivenessCalculationBegin(ScriptingClassPtr filter, uint32_t maxCount,
                                            MonoLivenessReportCallback callback, void* userData);
void LivenessCalculationEnd(MonoLivenessState* state);
void LivenessCalculationFromRoot(ScriptingObjectPtr root, MonoLivenessState* state);
void LivenessCalculationFromStatics(MonoLivenessState* state);

// ---- Classes the engine looks up by name (through the scripting manager).
// Null, silently, when there is no such class or no scripting manager.
ScriptingClassPtr GetScriptingClass(const char* assemblyName, const char* nameSpace, const char* className);
// The same; null is logged as "Unable to find type [assembly]namespace.class".
ScriptingClassPtr GetRequiredScriptingClass(const char* className, const char* assemblyName, const char* nameSpace);
// A method by name in a class looked up by name; the null pair is logged as
// "Unable to find method m in [assembly]namespace.class".
ScriptingMethodPtr GetRequiredMethod(const char* methodName, const char* className, const char* nameSpace,
                                     const char* assemblyName);

// ---- Native class IDs.
// The native class of a managed class: the class ID registered under the
// class's name (ScriptableObject counts as MonoBehaviour) when script and
// non-script agree on both sides, else that of the nearest base class that
// has one; -1 for a class that does not derive from ZarvoEngine.Object.
int GetClassIDFromScriptingClass(ScriptingClassPtr klass);

// "Unsupported enum type 'T' used for field 'f' in class 'C'" for an enum field
// whose underlying type script serialization does not support.
EngineString FormatUnsupportedEnumTypeMessage(ScriptingFieldPtr field);
} // namespace Scripting
