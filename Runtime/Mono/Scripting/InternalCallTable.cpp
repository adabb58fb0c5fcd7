/*
 * Hands each name and function pair to Mono in table order.
 */
#include "Runtime/Mono/Scripting/InternalCallTable.h"

#include "Runtime/Mono/MonoFunctions.h"

void RegisterInternalCalls(const InternalCall* calls, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        mono_add_internal_call(calls[i].name, calls[i].function);
}
