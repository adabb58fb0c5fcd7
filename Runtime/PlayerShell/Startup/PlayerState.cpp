/*
 * Holds the single PlayerState, built with its defaults on first use.
 */
#include "Runtime/PlayerShell/Startup/PlayerState.h"

PlayerState& GetPlayerState()
{
    static PlayerState state;
    return state;
}
