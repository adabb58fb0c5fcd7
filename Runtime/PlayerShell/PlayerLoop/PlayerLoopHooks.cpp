/*
 * Builds the one hook table on first use, so static initialisers can reach it in any order.
 */
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopHooks.h"

PlayerLoopHooks& GetPlayerLoopHooks()
{
    static PlayerLoopHooks hooks;
    return hooks;
}
