/*
 * Keeps one shared hook set; setting replaces every entry, unset ones included.
 */
#include "Runtime/Mono/Manager/MonoManagerHooks.h"

namespace
{
MonoManagerHooks s_Hooks;
}

const MonoManagerHooks& GetMonoManagerHooks()
{
    return s_Hooks;
}

void SetMonoManagerHooks(const MonoManagerHooks& hooks)
{
    s_Hooks = hooks;
}
