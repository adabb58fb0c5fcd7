/*
 * Holds the single hook table that modules fill and window code reads.
 */
#include "Runtime/PlayerShell/Window/PlayerWindowHooks.h"

PlayerWindowHooks& GetPlayerWindowHooks()
{
    static PlayerWindowHooks hooks;
    return hooks;
}
