#pragma once
// Messages to scripts by method name: the script API's SendMessage,
// BroadcastMessage and SendMessageUpwards. Each script component of an active
// game object whose script has an instance method of that name is called with
// the optional value as its argument (converted to the parameter where it can
// be); a returned enumerator runs as a coroutine. Each returns whether any
// method was called.
//
//   SendMessageToScripts(*gameObject, "OnHit", boxedDamage);

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class GameObject;

// The game object's own script components, in component order; a receiver
// that destroys the game object ends the walk.
bool SendMessageToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value);
// The game object, then its descendants depth first in child order.
bool BroadcastMessageToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value);
// The game object, then each ancestor up to the root.
bool SendMessageUpwardsToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value);
