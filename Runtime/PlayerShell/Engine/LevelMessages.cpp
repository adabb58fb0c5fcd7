// The level messages reach every game object through the scene's broadcast:
// "OnLevelWasLoaded" tells the scripts which level became current. The slot
// names its message, so the engine's message record of that name is used.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <cstring>

namespace
{
const ScriptMessage* FindListedMessage(const char* name)
{
    for (const ScriptMessage* message = ScriptMessage::GetFirstListed(); message; message = message->GetNextListed())
        if (std::strcmp(message->GetName(), name) == 0)
            return message;
    return nullptr;
}

void SendIntMessageToAllGameObjects(const char* name, int value)
{
    const ScriptMessage* message = FindListedMessage(name);
    if (!message || message->GetParameterClassID() != kIntMessageParameter)
    {
        ErrorString(Format("No engine message \"%s\" takes an integer", name));
        return;
    }
    MessageData data;
    data.SetInt(value);
    SendMessageToAllGameObjects(*message, data);
}

struct FillLevelMessageSteps
{
    FillLevelMessageSteps()
    {
        PlayerLoopSteps& steps = GetPlayerLoopSteps();
        if (!steps.sendMessageToAllGameObjectsInt)
            steps.sendMessageToAllGameObjectsInt = SendIntMessageToAllGameObjects;
    }
} s_FillLevelMessageSteps;
} // namespace
