#pragma once
// What the Component and GameObject bindings share: a game object's view that
// scripts reach from either side.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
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

// Whether the component matches a managed type: engine types by native class
// derivation, script types (and interfaces) by the script instance's class.
bool ComponentMatchesClass(Component& component, ScriptingClassPtr klass, int nativeClassID);
// The native class ID a managed type searches for: the MonoBehaviour class for
// script types and interfaces, -1 when the type is no component type.
int SearchClassID(ScriptingClassPtr klass);
// The first matching component of the game object, or null.
Component* GetComponentOfType(GameObject& gameObject, ScriptingClassPtr klass);
// Every matching component of the game object (and its descendants when recursive).
void GetComponentsOfType(GameObject& gameObject, ScriptingClassPtr klass, bool recursive, bool includeInactive,
                         dynamic_array<Component*>& found);
// A managed array of the components' wrappers with that element class.
ScriptingArrayPtr ComponentArray(ScriptingClassPtr elementClass, const dynamic_array<Component*>& components);
// Delivers a message by method name to the script components of the game
// object (0), of it and its ancestors (1), or of it and its descendants (2).
void SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr value, int reach);
} // namespace ScriptingGameObjects
