/*
 * Makes one-dimensional managed arrays, reads and writes their object elements, and finds the
 * element count field of the core library's generic list. Object access rests on
 * GetArrayObjectElementAddress: reads dereference the slot it computes, and writes pass that slot
 * to the collector's write barrier. FillArrayWithWrappers builds on that write path, and
 * GetListSizeField on IsSystemGenericList.
 */
#include "Runtime/Mono/Scripting/ScriptingArrays.h"

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"

#include <cstring>

namespace Scripting
{
ScriptingArrayPtr CreateScriptingArray(ScriptingClassPtr elementClass, size_t, size_t length)
{
    return mono_array_new(mono_domain_get(), elementClass, length);
}

ScriptingClassPtr GetArrayClass(ScriptingClassPtr elementClass, uint32_t rank)
{
    return mono_array_class_get(elementClass, rank);
}

ScriptingObjectPtr* GetArrayObjectElementAddress(ScriptingArrayPtr array, size_t index)
{
    return static_cast<ScriptingObjectPtr*>(GetArrayElementAddress(array, sizeof(ScriptingObjectPtr), index));
}

ScriptingObjectPtr GetArrayObjectElement(ScriptingArrayPtr array, size_t index)
{
    return *GetArrayObjectElementAddress(array, index);
}

void SetArrayObjectElement(ScriptingArrayPtr array, size_t index, ScriptingObjectPtr value)
{
    // A plain assignment could leave a generational collector unaware of the reference, so the
    // value might be reclaimed while the array still points at it.
    mono_gc_wbarrier_generic_store(GetArrayObjectElementAddress(array, index), value);
}

int32_t GetArrayElementSize(ScriptingClassPtr elementClass)
{
    return mono_class_array_element_size(elementClass);
}

int32_t GetArrayObjectElementSize(ScriptingArrayPtr array)
{
    return mono_array_element_size(mono_object_get_class(reinterpret_cast<ScriptingObjectPtr>(array)));
}

size_t FillArrayWithWrappers(ScriptingArrayPtr array, Object* const* objects, size_t count, size_t startIndex)
{
    const size_t length = GetArrayLength(array);
    size_t index = startIndex;
    // With length 5, startIndex 1 and count 2, elements 1 and 2 get wrappers, 3 and 4 become null,
    // and element 0 keeps its value. A null array has length 0, so neither loop runs.
    for (size_t i = 0; i < count && index < length; ++i, ++index)
        SetArrayObjectElement(array, index, ScriptingWrapperFor(objects[i]));
    for (; index < length; ++index)
        SetArrayObjectElement(array, index, nullptr);
    return count;
}

bool IsSystemGenericList(ScriptingClassPtr klass)
{
    // The image comparison keeps out a class of the same name from another assembly.
    return klass && strcmp(mono_class_get_name(klass), "List`1") == 0 &&
           mono_class_get_image(klass) == mono_get_corlib();
}

ScriptingFieldPtr GetListSizeField(ScriptingClassPtr klass)
{
    if (!IsSystemGenericList(klass))
        return nullptr;
    // The class library declares constants and statics among the fields; they
    // take no room in a list object.
    void* iterator = nullptr;
    int instanceFields = 0;
    while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
    {
        if ((mono_field_get_flags(field) & MONO_FIELD_ATTR_STATIC) == 0 && ++instanceFields == 2)
            return field;
    }
    return nullptr;
}
} // namespace Scripting
