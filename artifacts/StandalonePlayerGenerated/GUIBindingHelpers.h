#pragma once
// What the immediate-mode GUI's script calls share: the one GUI state they
// work on.

#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

// The GUI state exists from engine start-up to shutdown; a call outside that
// span is the script's error, not a crash.
inline GUIState& ScriptGUIState()
{
    GUIState* state = GetGUIStatePtr();
    if (!state)
        Scripting::RaiseZarvoException("The GUI is not running: its calls work only while the engine runs.");
    return *state;
}
