#pragma once
// The entry-point table of the scripting runtime: one function pointer per
// entry point of MonoFunctionList.h, named as the runtime names the function,
// null until LoadMono resolves it and again after UnloadMono. Call them as
// functions once the runtime is loaded:
//
//   MonoClass* klass = mono_class_from_name(image, "ZarvoEngine", "Object");
//
// The engine never links the runtime library and never includes its headers:
// these pointers are the only way in. They have hidden visibility, so a library
// loaded later never binds its own calls of these names to the table, and a
// linker name of their own: the player also links GLib (through the dialogs'
// toolkit), whose g_free would otherwise meet the table's pointer of that name.

#include "Runtime/Mono/MonoTypes.h"

#include <cstddef>

#define MONO_FUNCTION(ret, name, params) \
    typedef ret(*name##_function) params; \
    extern __attribute__((visibility("hidden"))) name##_function name __asm__("ZarvoMonoEntry_" #name);
#include "Runtime/Mono/MonoFunctionList.h"

constexpr int kMonoFunctionCount = 210;

// The name of entry point index (0-based table order) and the address of its slot.
const char* GetMonoFunctionName(int index);
void** GetMonoFunctionSlot(int index);
// Sets every entry of the table to null.
void ClearMonoFunctions();
