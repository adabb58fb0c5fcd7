#pragma once
// The everyday calls from engine code into the scripting runtime. Three rules
// hold for all of them:
//  - managed code runs only on a thread the runtime knows: a call from any other
//    thread logs "Thread is not attached to scripting runtime" and runs nothing;
//  - a managed string made here is never null: text the runtime refuses (invalid
//    UTF-8, for one) becomes the empty string;
//  - short ASCII managed strings are read without the runtime's help.
//
//   MonoObject* exception = nullptr;
//   MonoObject* result = Scripting::RuntimeInvokeChecked(method, nullptr, args, &exception);
//   if (exception) Scripting::LogException(exception, 0, "");

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstddef>
#include <cstdint>

namespace Scripting
{
// Invokes method on target (null for a static method) with the argument
// pointers. The exception slot receives a thrown exception or null; with no
// slot, a thrown exception is logged. Null when the method returns nothing,
// threw, or the thread is not attached (the slot is then left as it was).
ScriptingObjectPtr RuntimeInvokeChecked(MonoMethod* method, ScriptingObjectPtr target, void** arguments,
                                        ScriptingObjectPtr* exception);
// Whether the calling thread may run managed code.
bool IsCurrentThreadAttached();

// Runs the parameterless constructor that the object's own class declares
// (base classes are not searched). The slot receives the exception, or null
// when none was thrown or there is no such constructor.
void InvokeDefaultConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception);
// The same for a possibly null object; an exception is logged, and the object is used as constructed.
void RunDefaultConstructor(ScriptingObjectPtr object);

// New managed strings in the current domain.
ScriptingStringPtr StringFromUTF8(const char* text);
ScriptingStringPtr StringFromUTF8Length(const char* text, size_t length);
ScriptingStringPtr StringFromEngineString(const EngineString& text);
ScriptingStringPtr StringFromUTF16(const char16_t* text);
// Empty for a null string or one the runtime cannot convert.
EngineString StringToEngineString(ScriptingStringPtr string);
// Reads the managed string's length and units in place.
int32_t GetStringLength(ScriptingStringPtr string);
const char16_t* GetStringChars(ScriptingStringPtr string);

// Multi-dimensional arrays of elementClass, without lower bounds.
ScriptingArrayPtr NewArray2D(size_t length0, size_t length1, ScriptingClassPtr elementClass);
ScriptingArrayPtr NewArray3D(size_t length0, size_t length1, size_t length2, ScriptingClassPtr elementClass);
// 0 for a null array.
uint32_t GetArrayLength(ScriptingArrayPtr array);
uint32_t GetArrayLengthNotNull(ScriptingArrayPtr array);
// Address of element index of an array whose elements are elementSize bytes.
void* GetArrayElementAddress(ScriptingArrayPtr array, size_t elementSize, size_t index);

// The managed System.Type of a class; null for a null class or one without a type.
ScriptingObjectPtr GetTypeObject(ScriptingClassPtr klass);
ScriptingClassPtr ClassOfType(ScriptingTypePtr type);
ScriptingClassPtr ClassOfField(ScriptingFieldPtr field);
bool IsPublicFieldFlags(uint32_t flags);
// True for a boxed bool holding true; false for null and anything else.
bool IsBoxedTrue(ScriptingObjectPtr object);
// Stores the native object's address in an engine-object wrapper.
void SetCachedPtr(ScriptingObjectPtr wrapper, void* nativeObject);
} // namespace Scripting

// Whether no unit is above 127.
bool IsAsciiUTF16(const char16_t* units, size_t count);
// Copies the low byte of each unit while the units are not above 127; false at the first that is.
bool CopyAsciiUTF16(char* destination, const char16_t* units, size_t count);
