#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"

PlayerLoopHooks& GetPlayerLoopHooks()
{
    static PlayerLoopHooks hooks;
    return hooks;
}

PlayerLoopSteps& GetPlayerLoopSteps()
{
    static PlayerLoopSteps steps;
    return steps;
}
