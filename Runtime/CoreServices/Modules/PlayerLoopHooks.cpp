/*
 * Function-local static storage gives every caller the same hook table.
 */
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"

PlayerLoopHooks& GetPlayerLoopHooks()
{
    static PlayerLoopHooks hooks;
    return hooks;
}
