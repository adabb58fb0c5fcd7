/*
 * One function-local static holds the table that callers share by reference.
 */
#include "Runtime/PlayerShell/Engine/EngineHooks.h"

EngineHooks& GetEngineHooks()
{
    static EngineHooks hooks;
    return hooks;
}
