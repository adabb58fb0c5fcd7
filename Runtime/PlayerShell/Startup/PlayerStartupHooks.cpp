#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"

PlayerStartupHooks& GetPlayerStartupHooks()
{
    // Constant-initialised, so modules may fill it from their static initialisers in any order.
    static PlayerStartupHooks hooks;
    return hooks;
}
