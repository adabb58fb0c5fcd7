#pragma once
// Managed arrays filled from engine data laid out with a stride (a vertex
// channel inside interleaved vertices).

#include "Runtime/Mono/Scripting/ScriptingArrays.h"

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
