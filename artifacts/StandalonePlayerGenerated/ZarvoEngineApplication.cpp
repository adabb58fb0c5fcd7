#include "Runtime/CoreServices/Strings/VersionString.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"
#include "artifacts/StandalonePlayerGenerated/ScriptLogCallback.h"

#include <cstdint>

namespace
{
int32_t Application_GetNumericZarvoVersion(ScriptingStringPtr version)
{
    return static_cast<int32_t>(ParseVersionString(Scripting::StringToEngineString(version).c_str()));
}

void Application_SetLogCallbackDefined(ScriptingBool defined, ScriptingBool threaded)
{
    SetLogCallbackDefined(defined != 0, threaded != 0);
}

// The player's message loop turns the request into its quit; a script's
// "OnApplicationQuit" may clear the flag again to cancel it.
void Application_Quit()
{
    if (InputManager* input = GetInputManager())
        input->SetQuitRequested(true);
}

const char* const s_ApplicationNames[] = {
    "ZarvoEngine.Application::GetNumericZarvoVersion",
    "ZarvoEngine.Application::SetLogCallbackDefined",
    "ZarvoEngine.Application::Quit",
    nullptr,
};

const void* const s_ApplicationFunctions[] = {
    NativeFunction(Application_GetNumericZarvoVersion),
    NativeFunction(Application_SetLogCallbackDefined),
    NativeFunction(Application_Quit),
};

static_assert(sizeof(s_ApplicationNames) / sizeof(s_ApplicationNames[0]) ==
              sizeof(s_ApplicationFunctions) / sizeof(s_ApplicationFunctions[0]) + 1);
} // namespace

void RegisterApplicationBindings()
{
    RegisterInternalCallTable(s_ApplicationNames, s_ApplicationFunctions);
}
