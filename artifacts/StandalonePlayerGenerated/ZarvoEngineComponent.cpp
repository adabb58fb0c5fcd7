/*
 * Implements the script calls on an object's name and on components. Apart from get_gameObject,
 * the component calls go from the managed object to its native component and on to the game object
 * through AttachedGameObject, which raises if there is none. Searching, tag lookup and message
 * sending are then left to ScriptingGameObjects, which the game object bindings share.
 * RegisterComponentBindings publishes the functions through two parallel tables.
 */
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineGameObject.h"

namespace
{
// Object

ScriptingStringPtr Object_get_name(ScriptingObjectPtr self)
{
    return Scripting::CreateString(Scripting::GetEngineObjectOrRaise(self)->GetName());
}

void Object_set_name(ScriptingObjectPtr self, ScriptingStringArg name)
{
    // Resolved before the text is copied: a raise does not return, so a copy made earlier would
    // never be freed.
    Object* object = Scripting::GetEngineObjectOrRaise(self);
    char* text = Scripting::StringToUTF8Copy(name.string);
    object->SetName(text);
    Scripting::FreeUTF8Copy(text);
}

// Component

// The component's game object, for the calls that cannot do without one.
GameObject& AttachedGameObject(ScriptingObjectPtr self)
{
    GameObject* gameObject = Scripting::GetEngineObjectOrRaise<Component>(self)->GetGameObjectPtr();
    if (!gameObject)
        Scripting::RaiseZarvoException("The component is not attached to any game object!");
    return *gameObject;
}

ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(AttachedGameObject(self).GetTransformPtr());
}

ScriptingObjectPtr Component_GetComponent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    GameObject& gameObject = AttachedGameObject(self);
    return Scripting::ScriptingWrapperFor(
        ScriptingGameObjects::GetComponentOfType(gameObject, Scripting::ClassFromSystemType(type)));
}

// Shared by both array calls, which differ only in the element class of the result. With
// typedArray the array is of the requested class, otherwise of the general component class, though
// the contents are the same.
ScriptingArrayPtr ComponentsOfType(ScriptingObjectPtr self, ScriptingObjectPtr type, bool typedArray)
{
    GameObject& gameObject = AttachedGameObject(self);
    ScriptingClassPtr klass = Scripting::ClassFromSystemType(type);
    dynamic_array<Component*> found;
    // Not recursive, so only this game object is searched. It is the root of the search and
    // therefore examined even when inactive, whatever the includeInactive argument says.
    ScriptingGameObjects::GetComponentsOfType(gameObject, klass, false, true, found);
    return ScriptingGameObjects::ComponentArray(typedArray ? klass : Scripting::GetCommonClasses().component, found);
}

ScriptingArrayPtr Component_GetComponents(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    return ComponentsOfType(self, type, false);
}

ScriptingArrayPtr Component_GetComponentsWithCorrectReturnType(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    return ComponentsOfType(self, type, true);
}

ScriptingBool Component_get_active(ScriptingObjectPtr self)
{
    return AttachedGameObject(self).IsActiveInHierarchy();
}

void Component_set_active(ScriptingObjectPtr self, ScriptingBool active)
{
    // Reads and writes use different states: get_active reports the state in the hierarchy, while
    // this sets the object's own flag. Switching off is passed on every time; switching on is
    // skipped if the object is already active in the hierarchy.
    GameObject& gameObject = AttachedGameObject(self);
    if (!active)
        gameObject.SetActive(false);
    else if (!gameObject.IsActiveInHierarchy())
        gameObject.SetActive(true);
}

ScriptingStringPtr Component_get_tag(ScriptingObjectPtr self)
{
    // Raises instead of returning an empty string when the tag number has no name.
    return ScriptingGameObjects::GetTagName(AttachedGameObject(self));
}

void Component_set_tag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    GameObject& gameObject = AttachedGameObject(self);
    // TagFromScriptName returns 0 or more or else raises, so the cast never turns a -1 into 65535.
    gameObject.SetTag(static_cast<uint16_t>(ScriptingGameObjects::TagFromScriptName(tagName)));
}

ScriptingBool Component_CompareTag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    GameObject& gameObject = AttachedGameObject(self);
    // An undefined tag name raises here; false only means that the tag exists and the object
    // carries another one.
    return gameObject.GetTag() == ScriptingGameObjects::TagFromScriptName(tagName);
}

// The reach is 0 for this game object alone, 1 for it and its ancestors, and 2 for it and its
// descendants. The text copy lasts until delivery is over, and without a text nothing is sent.
void SendWithReach(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int reach)
{
    GameObject& gameObject = AttachedGameObject(self);
    char* text = Scripting::StringToUTF8Copy(methodName);
    if (text)
        ScriptingGameObjects::SendScriptMessage(gameObject, text, value, reach);
    Scripting::FreeUTF8Copy(text);
}

void Component_SendMessageUpwards(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                                  int)
{
    SendWithReach(self, methodName, value, 1);
}

void Component_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int)
{
    SendWithReach(self, methodName, value, 0);
}

void Component_BroadcastMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                                int)
{
    SendWithReach(self, methodName, value, 2);
}

// Does not go through AttachedGameObject, so a component without a game object does not raise the
// "not attached" exception here; the null pointer goes to ScriptingWrapperFor instead.
ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(Scripting::GetEngineObjectOrRaise<Component>(self)->GetGameObjectPtr());
}

// Paired by position with s_ComponentFunctions, so a new call goes into the same place in both
// tables, with nullptr kept last.
const char* const s_ComponentNames[] = {
    "ZarvoEngine.Object::get_name",
    "ZarvoEngine.Object::set_name",
    "ZarvoEngine.Component::get_transform",
    "ZarvoEngine.Component::get_gameObject",
    "ZarvoEngine.Component::GetComponent",
    "ZarvoEngine.Component::GetComponents",
    "ZarvoEngine.Component::GetComponentsWithCorrectReturnType",
    "ZarvoEngine.Component::get_active",
    "ZarvoEngine.Component::set_active",
    "ZarvoEngine.Component::get_tag",
    "ZarvoEngine.Component::set_tag",
    "ZarvoEngine.Component::CompareTag",
    "ZarvoEngine.Component::SendMessageUpwards",
    "ZarvoEngine.Component::SendMessage",
    "ZarvoEngine.Component::BroadcastMessage",
    nullptr,
};

const void* const s_ComponentFunctions[] = {
    NativeFunction(Object_get_name),
    NativeFunction(Object_set_name),
    NativeFunction(Component_get_transform),
    NativeFunction(Component_get_gameObject),
    NativeFunction(Component_GetComponent),
    NativeFunction(Component_GetComponents),
    NativeFunction(Component_GetComponentsWithCorrectReturnType),
    NativeFunction(Component_get_active),
    NativeFunction(Component_set_active),
    NativeFunction(Component_get_tag),
    NativeFunction(Component_set_tag),
    NativeFunction(Component_CompareTag),
    NativeFunction(Component_SendMessageUpwards),
    NativeFunction(Component_SendMessage),
    NativeFunction(Component_BroadcastMessage),
};

// Compares lengths only: fifteen functions against sixteen names with the terminator. A swapped
// pair would still compile and bind a name to the wrong function.
static_assert(sizeof(s_ComponentNames) / sizeof(s_ComponentNames[0]) ==
              sizeof(s_ComponentFunctions) / sizeof(s_ComponentFunctions[0]) + 1);
} // namespace

// The functions above have internal linkage, so scripts can reach them only after this has run.
void RegisterComponentBindings()
{
    RegisterInternalCallTable(s_ComponentNames, s_ComponentFunctions);
}
