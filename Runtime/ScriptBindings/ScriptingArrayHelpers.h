#pragma once
// Managed arrays filled from engine data: values laid out with a stride (a
// vertex channel inside interleaved vertices), and lists of names.

#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A new array of count elements of klass, element i copied from
// source + i * stride (one block when the elements are contiguous); an empty
// array when source is null.
inline ScriptingArrayPtr StridedArray(ScriptingClassPtr klass, size_t elementSize, const void* source, size_t count,
                                      size_t stride)
{
    if (!source)
        count = 0;
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(klass, elementSize, count);
    if (!array || count == 0)
        return array;
    uint8_t* out = static_cast<uint8_t*>(Scripting::GetArrayElementAddress(array, elementSize, 0));
    const uint8_t* in = static_cast<const uint8_t*>(source);
    if (stride == elementSize)
    {
        std::memcpy(out, in, count * elementSize);
        return array;
    }
    for (size_t i = 0; i < count; ++i, in += stride, out += elementSize)
        std::memcpy(out, in, elementSize);
    return array;
}

// A new string array of the runtime's string class, one new string per name
// (any container of values with c_str()), in order. Null only when the runtime
// cannot make the array.
template <class Names>
ScriptingArrayPtr StringsToScriptingArray(const Names& names)
{
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(Scripting::GetCommonClasses().systemString,
                                                              sizeof(ScriptingObjectPtr), names.size());
    size_t i = 0;
    for (const auto& name : names)
    {
        if (!array)
            break;
        Scripting::SetArrayObjectElement(array, i++, reinterpret_cast<ScriptingObjectPtr>(Scripting::CreateString(name.c_str())));
    }
    return array;
}
