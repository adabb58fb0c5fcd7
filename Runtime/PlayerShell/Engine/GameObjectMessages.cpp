// The messages reach every game object through the scene's broadcast:
// "OnLevelWasLoaded" tells the scripts which level became current,
// "OnApplicationPause" and "OnApplicationFocus" follow the window, and
// "OnApplicationQuit" gives them a chance to cancel a quit. The engine's
// message record of the name is used, and its parameter type decides what the
// handlers receive.

#include "Runtime/PlayerShell/Engine/GameObjectMessages.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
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
} // namespace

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

// The loop passes a flag with every application message, but "OnApplicationQuit"
// takes none: its handlers get no argument and the flag is dropped.
void SendBoolMessageToAllGameObjects(const char* name, bool value)
{
    const ScriptMessage* message = FindListedMessage(name);
    const int parameter = message ? message->GetParameterClassID() : -1;
    if (parameter != kBoolMessageParameter && parameter != kNoMessageParameter)
    {
        ErrorString(Format("No engine message \"%s\" takes a boolean or nothing", name));
        return;
    }
    MessageData data;
    if (parameter == kBoolMessageParameter)
        data.SetBool(value);
    SendMessageToAllGameObjects(*message, data);
}
