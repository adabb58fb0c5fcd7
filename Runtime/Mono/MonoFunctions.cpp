/*
 * Expands MonoFunctionList.h twice, first to define each entry point's pointer as null and then to
 * build a table of names and slot addresses, so both follow the list's order and the loader can
 * fill the pointers by index.
 */
#include "Runtime/Mono/MonoFunctions.h"

#define MONO_FUNCTION(ret, name, params) name##_function name = nullptr;
#include "Runtime/Mono/MonoFunctionList.h"

namespace
{
struct MonoFunctionEntry
{
    const char* name;
    void** slot;
};

#define MONO_FUNCTION(ret, name, params) {#name, reinterpret_cast<void**>(&name)},
const MonoFunctionEntry kMonoFunctions[] = {
#include "Runtime/Mono/MonoFunctionList.h"
};

static_assert(sizeof(kMonoFunctions) / sizeof(kMonoFunctions[0]) == kMonoFunctionCount,
              "the loader resolves exactly the runtime's 208 entry points and our extensions");
} // namespace

const char* GetMonoFunctionName(int index)
{
    // An index outside 0 to kMonoFunctionCount - 1 gives null.
    return index >= 0 && index < kMonoFunctionCount ? kMonoFunctions[index].name : nullptr;
}

void** GetMonoFunctionSlot(int index)
{
    return index >= 0 && index < kMonoFunctionCount ? kMonoFunctions[index].slot : nullptr;
}

void ClearMonoFunctions()
{
    for (const MonoFunctionEntry& entry : kMonoFunctions)
        *entry.slot = nullptr;
}
