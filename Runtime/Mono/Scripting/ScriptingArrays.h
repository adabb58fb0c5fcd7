#pragma once
// Managed arrays and lists as internal calls fill and read them. Elements are
// read and written in place; an element's address is the array's element
// start plus index x element size, without a bounds check (the caller keeps
// the index below GetArrayLength). Object elements are stored through the
// runtime's write barrier, which its collector needs.
//
//   ScriptingArrayPtr array = Scripting::CreateScriptingArray(mono_get_int32_class(), sizeof(int), count);
//   *static_cast<int*>(Scripting::GetArrayElementAddress(array, sizeof(int), i)) = value;
//
// (Multi-dimensional arrays, lengths and element addresses of the call layer
// are in ScriptingCallLayer.h.)

#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstddef>
#include <cstdint>

class Object;

namespace Scripting
{
// A one-dimensional array of the class in the current domain (elementSize is
// informative only); null when the runtime cannot make it.
ScriptingArrayPtr CreateScriptingArray(ScriptingClassPtr elementClass, size_t elementSize, size_t length);
ScriptingClassPtr GetArrayClass(ScriptingClassPtr elementClass, uint32_t rank);

// Pointer-sized (object) elements.
ScriptingObjectPtr* GetArrayObjectElementAddress(ScriptingArrayPtr array, size_t index);
ScriptingObjectPtr GetArrayObjectElement(ScriptingArrayPtr array, size_t index);
void SetArrayObjectElement(ScriptingArrayPtr array, size_t index, ScriptingObjectPtr value);

// Bytes an element of the class takes in an array, respectively bytes per element of an array.
int32_t GetArrayElementSize(ScriptingClassPtr elementClass);
int32_t GetArrayObjectElementSize(ScriptingArrayPtr array);

// Stores the wrapper of objects[i] at element startIndex + i, then null into
// every element after them up to the array's length. Elements past the
// array's end are never written. Returns count.
size_t FillArrayWithWrappers(ScriptingArrayPtr array, Object* const* objects, size_t count, size_t startIndex = 0);

// Whether the class is the core library's System.Collections.Generic.List<T>.
bool IsSystemGenericList(ScriptingClassPtr klass);
// A generic list class's size field (its second instance field, after the
// item array); null for other classes.
ScriptingFieldPtr GetListSizeField(ScriptingClassPtr klass);
} // namespace Scripting
