#pragma once
// A managed method as the engine keeps it: the runtime's method handle,
// whether its signature is an instance signature and how many parameters it
// takes, read once when the reference is made so that calls never ask the
// runtime again. The null pair means "no
// method".
//
//   ScriptingMethodPtr update = Scripting::FindMethod(klass, "Update", 0, kMethodFilterNoStatic);
//   if (update) ...

#include "Runtime/Mono/MonoTypes.h"

#include <cstdint>

struct ScriptingMethodPtr
{
    MonoMethod* method = nullptr;
    bool isInstance = false;
    // Of the signature, in the second word beside isInstance (the pair stays
    // two words); -1 for the null pair.
    int16_t parameterCount = -1;

    ScriptingMethodPtr() = default;
    // A reference to a method whose signature the runtime can produce. When it
    // cannot (the method's types failed to load), the loader's error is logged
    // and the null pair results. A null handle gives the null pair silently.
    explicit ScriptingMethodPtr(MonoMethod* handle);

    bool IsNull() const { return method == nullptr; }
    explicit operator bool() const { return method != nullptr; }
    bool operator==(const ScriptingMethodPtr& other) const
    {
        return method == other.method && isInstance == other.isInstance;
    }
    bool operator!=(const ScriptingMethodPtr& other) const { return !(*this == other); }
};
static_assert(sizeof(ScriptingMethodPtr) == 2 * sizeof(void*), "a method reference is two words");
