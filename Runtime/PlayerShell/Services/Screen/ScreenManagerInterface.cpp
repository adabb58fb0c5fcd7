/*
 * Keeps the process's one screen manager pointer, null until set; replacing it frees nothing.
 */
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"

namespace
{
ScreenManagerInterface* s_ScreenManager = nullptr;
}

ScreenManagerInterface* GetScreenManagerInterface()
{
    return s_ScreenManager;
}

void SetScreenManagerInterface(ScreenManagerInterface* screenManager)
{
    s_ScreenManager = screenManager;
}
