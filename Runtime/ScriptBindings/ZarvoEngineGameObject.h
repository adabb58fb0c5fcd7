#pragma once
// What the Component and GameObject bindings share: a game object's view that
// scripts reach from either side.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingObjectQueries.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class Component;
class GameObject;

namespace ScriptingGameObjects
{
// The tag value of a script's tag name; raises ZarvoException "Tag: <name> is
// not defined!" for a name the tag manager does not know.
int TagFromScriptName(ScriptingStringPtr name);
// The name of the game object's tag; raises ZarvoException when it has none.
ScriptingStringPtr GetTagName(GameObject& gameObject);

// The component walk of the calls' flags; reverse walks up to the root.
Scripting::ComponentQuery ComponentQueryOf(bool typedResult, bool recursive, bool includeInactive, bool reverse);

enum ScriptMessageReach
{
    kScriptMessageToGameObject,
    kScriptMessageUpwards,
    kScriptMessageBroadcast,
};
// A script's message by method name (see MonoBehaviourMessages.h).
void SendScriptMessage(GameObject& gameObject, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                       ScriptMessageReach reach);
} // namespace ScriptingGameObjects
