/*
 * Backs the script calls on game objects and holds the search, tag and message code in
 * ScriptingGameObjects that the component bindings use as well. A search turns a managed class
 * into a native class ID, filters the components by it and, for array results, wraps what it
 * found. Messages are delivered by instance ID rather than by pointer, because a receiving script
 * may destroy objects along the way. Calls on an existing game object resolve it through Self, and
 * two parallel tables bind the functions to their managed names.
 */
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineGameObject.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <algorithm>
#include <cstdio>

namespace ScriptingGameObjects
{
// Returns a tag of 0 or more or does not return at all, so callers may cast the result to an
// unsigned type unchecked. A null text counts as undefined, like an unknown name.
int TagFromScriptName(ScriptingStringPtr name)
{
    char* text = Scripting::StringToUTF8Copy(name);
    const int tag = text ? StringToTag(text) : -1;
    if (tag >= 0)
    {
        Scripting::FreeUTF8Copy(text);
        return tag;
    }
    // Raising does not return: nothing that needs freeing may be held by then.
    char shown[256];
    // The message needs the name after the heap copy is gone, so it moves to the stack first. A
    // name of more than 255 bytes is cut, and a missing one shows as empty.
    std::snprintf(shown, sizeof(shown), "%s", text ? text : "");
    Scripting::FreeUTF8Copy(text);
    Scripting::RaiseZarvoException("Tag: %s is not defined!", shown);
}

// An empty name means that the object's tag number is not defined, which is reported as an
// exception rather than as an empty tag.
ScriptingStringPtr GetTagName(GameObject& gameObject)
{
    const EngineString& name = TagToString(gameObject.GetTag());
    if (name.empty())
        Scripting::RaiseZarvoException("GameObject has undefined tag!");
    return Scripting::CreateString(name.c_str());
}

// Gives the native class ID by which components are filtered first, or -1 when no component can
// match. That is the case for a null class, a class without a native ID and one outside the
// Component family.
int SearchClassID(ScriptingClassPtr klass)
{
    if (!klass)
        return -1;
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // Script classes share one native ID, and an interface can only be implemented by a script, so
    // both map to MonoBehaviour. ComponentMatchesClass then tells them apart by managed class.
    if (Scripting::IsInterface(klass) || Scripting::IsSubclassOf(klass, common.monoBehaviour))
        return ClassID(MonoBehaviour);
    const int classID = Scripting::GetClassIDFromScriptingClass(klass);
    if (classID < 0 || !ClassRegistry::IsDerivedFrom(classID, ClassID(Component)))
        return -1;
    return classID;
}

// Expects nativeClassID to come from SearchClassID for the same klass. Native classes are settled
// by the ID alone; klass is consulted only for scripts.
bool ComponentMatchesClass(Component& component, ScriptingClassPtr klass, int nativeClassID)
{
    if (nativeClassID < 0 || !component.IsDerivedFrom(nativeClassID))
        return false;
    if (nativeClassID != ClassID(MonoBehaviour))
        return true;
    // The cast holds because IsDerivedFrom has just confirmed the MonoBehaviour ID. A behaviour
    // without a managed instance has no class to compare and never matches.
    MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(component);
    ScriptingObjectPtr instance = behaviour.GetInstance();
    return instance && Scripting::IsSubclassOf(Scripting::GetObjectClass(instance), klass);
}

// Returns the first match in component order, or null. A class ID of -1 keeps the loop from
// starting, and empty component slots are passed over.
Component* GetComponentOfType(GameObject& gameObject, ScriptingClassPtr klass)
{
    const int classID = SearchClassID(klass);
    for (int i = 0; classID >= 0 && i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component && ComponentMatchesClass(*component, klass, classID))
            return component;
    }
    return nullptr;
}

namespace
{
// Collects depth first: an object's own components, then the whole subtree of its first child,
// then that of the next. Callers see the results in this order.
void CollectMatching(GameObject& gameObject, ScriptingClassPtr klass, int classID, bool recursive,
                     bool includeInactive, bool isRoot, dynamic_array<Component*>& found)
{
    // The starting object is exempt from the activity test. If it is inactive and inactive objects
    // are excluded, its own components are still found, but its children, inactive in the
    // hierarchy with it, are not. Returning here also leaves out everything below an inactive
    // child.
    if (!isRoot && !includeInactive && !gameObject.IsActiveInHierarchy())
        return;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component && ComponentMatchesClass(*component, klass, classID))
            found.push_back(component);
    }
    // A search without recursion leaves transform null, which keeps the child loop from running.
    Transform* transform = recursive ? gameObject.GetTransformPtr() : nullptr;
    for (int i = 0; transform && i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChild(i);
        if (GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr)
            CollectMatching(*childObject, klass, classID, true, includeInactive, false, found);
    }
}
} // namespace

// Appends to found without clearing it, so the caller passes an empty list if it wants only these
// results. A class that cannot match leaves the list as it was.
void GetComponentsOfType(GameObject& gameObject, ScriptingClassPtr klass, bool recursive, bool includeInactive,
                         dynamic_array<Component*>& found)
{
    const int classID = SearchClassID(klass);
    if (classID >= 0)
        CollectMatching(gameObject, klass, classID, recursive, includeInactive, true, found);
}

// An empty list still asks for an array, of length 0, so that finding nothing differs from a null
// result, which means the array could not be created.
ScriptingArrayPtr ComponentArray(ScriptingClassPtr elementClass, const dynamic_array<Component*>& components)
{
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(elementClass, sizeof(ScriptingObjectPtr),
                                                              components.size());
    if (array)
        Scripting::FillArrayWithWrappers(array, reinterpret_cast<Object* const*>(components.data()),
                                         components.size());
    return array;
}

namespace
{
// False once a receiver destroyed the game object: nobody else hears the message.
bool DeliverTo(InstanceID gameObjectID, const char* methodName, ScriptingObjectPtr value)
{
    GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(gameObjectID));
    // An inactive object receives nothing but still counts as alive, so the result is true. Only a
    // missing object gives false.
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return gameObject != nullptr;
    // Receivers may add or remove components: walk a copy of the list.
    dynamic_array<InstanceID> receivers;
    // Only scripts can receive messages, so other components are left out. IDs are stored because
    // a pointer could dangle once the first receiver has run.
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (gameObject->GetComponentClassIDAtIndex(i) == ClassID(MonoBehaviour))
            if (Component* component = gameObject->GetComponentPtrAtIndex(i))
                receivers.push_back(component->GetInstanceID());
    for (InstanceID receiverID : receivers)
    {
        // Looked up afresh for each receiver: one that an earlier receiver destroyed is no longer
        // found and is skipped. A script added during delivery is not in the copy and does not
        // hear this message.
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(Object::IDToPointer(receiverID));
        if (!behaviour || !behaviour->GetInstance())
            continue;
        ScriptingMethodPtr method = behaviour->FindMethod(methodName);
        if (!method)
            continue;
        behaviour->InvokeMethodOrCoroutineChecked(method, value);
        // The script just called may have destroyed the game object, so its ID is checked before
        // going on. Activity is not tested again: a receiver that switches the object off does not
        // end this loop.
        if (!Object::IDToPointer(gameObjectID))
            return false;
    }
    return true;
}

// Delivers to the object first and then, depth first, to its descendants. If the object is gone
// after its own delivery, the branch below it is dropped.
void Broadcast(InstanceID gameObjectID, const char* methodName, ScriptingObjectPtr value)
{
    if (!DeliverTo(gameObjectID, methodName, value))
        return;
    // DeliverTo may have run scripts, so the object is looked up again before its transform is
    // read.
    GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(gameObjectID));
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    if (!transform)
        return;
    // The children are noted before any of them is called. One that is moved elsewhere meanwhile
    // is still called, one attached later is not, and a destroyed one ends in DeliverTo with
    // false.
    dynamic_array<InstanceID> children;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
        if (Transform* child = transform->GetChild(i))
            if (GameObject* childObject = child->GetGameObjectPtr())
                children.push_back(childObject->GetInstanceID());
    for (InstanceID childID : children)
        Broadcast(childID, methodName, value);
}
} // namespace

// Chooses the receivers by reach: 0 is the object alone, 2 the object and its descendants, and any
// other value the object and its ancestors. The value is handed to each receiver's method.
void SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr value, int reach)
{
    // From the first delivery on, the gameObject reference may be dead, so only its ID is passed
    // along.
    const InstanceID id = gameObject.GetInstanceID();
    if (reach == 2)
    {
        Broadcast(id, methodName, value);
        return;
    }
    if (reach == 0)
    {
        DeliverTo(id, methodName, value);
        return;
    }
    // The chain is complete before the first delivery, so a receiver that changes the hierarchy
    // does not change who is called. For C below B below A the order is C, B, A.
    dynamic_array<InstanceID> chain;
    for (Transform* t = gameObject.GetTransformPtr(); t; t = t->GetParent())
        if (GameObject* owner = t->GetGameObjectPtr())
            chain.push_back(owner->GetInstanceID());
    // Without a transform the walk finds nobody, and the message then goes to the object itself.
    if (chain.empty())
        chain.push_back(id);
    // The result is ignored on purpose of the walk: a target that has been destroyed does not keep
    // its former ancestors from being called.
    for (InstanceID target : chain)
        DeliverTo(target, methodName, value);
}
} // namespace ScriptingGameObjects

using namespace ScriptingGameObjects;

namespace
{
// Raises rather than returning null, so callers use the result unchecked. They call it before they
// create strings or arrays, because a raise does not return and would skip their clean-up.
GameObject* Self(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise<GameObject>(self);
}

// With exact, only a component of that very class is returned; otherwise one of a derived class
// will do as well, which a base class needs in order to find its concrete kinds.
ScriptingObjectPtr ClassShortcut(GameObject& gameObject, int classID, bool exact)
{
    return Scripting::ScriptingWrapperFor(exact ? gameObject.FindComponentExactClass(classID)
                                                : gameObject.FindComponentDerivedFrom(classID));
}

ScriptingObjectPtr GameObject_CreatePrimitive(int type)
{
    return Scripting::ScriptingWrapperFor(CreatePrimitive(type));
}

ScriptingObjectPtr GameObject_FindGameObjectWithTag(ScriptingStringPtr tagName)
{
    // An undefined tag raises before the search starts, so scripts can tell a misspelt tag from a
    // tag that no object carries.
    const int tag = TagFromScriptName(tagName);
    return Scripting::ScriptingWrapperFor(FindGameObjectWithTag(static_cast<uint16_t>(tag)));
}

ScriptingArrayPtr GameObject_FindGameObjectsWithTag(ScriptingStringPtr tagName)
{
    const int tag = TagFromScriptName(tagName);
    static dynamic_array<GameObject*> s_Found;  // reused between calls, main thread only
    // The list is static and still holds the pointers of the previous call, some of which may
    // since have died.
    s_Found.clear();
    FindGameObjectsWithTag(static_cast<uint16_t>(tag), s_Found);
    MonoManager* manager = GetScriptingManager();
    ScriptingClassPtr klass = manager ? manager->ClassIDToScriptingClass(ClassID(GameObject)) : nullptr;
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(klass, sizeof(ScriptingObjectPtr), s_Found.size());
    if (array)
        Scripting::FillArrayWithWrappers(array, reinterpret_cast<Object* const*>(s_Found.data()), s_Found.size());
    return array;
}

void GameObject_PlayAnimation(ScriptingObjectPtr, ScriptingObjectPtr)
{
    ErrorString("gameObject.PlayAnimation(); is not supported anymore. Use animation.Stop();");
}

// Only logs. The managed object is not resolved, so the call raises nothing even for a destroyed
// game object.
void GameObject_StopAnimation(ScriptingObjectPtr)
{
    ErrorString("gameObject.StopAnimation(); is not supported anymore. Use animation.Stop();");
}

// Here self is a managed object that has no native side yet, so it cannot go through Self. The
// native object is created first and then connected to it; if creation fails, self stays
// unconnected.
void GameObject_Internal_CreateGameObject(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // A null name is allowed and leads to the default name below.
    char* text = name ? Scripting::StringToUTF8Copy(name) : nullptr;
    GameObject* gameObject = CreateGameObject(text ? text : "New Game Object", "Transform", nullptr);
    Scripting::FreeUTF8Copy(text);
    if (gameObject)
        Scripting::ConnectScriptingWrapper(self, gameObject);
}

ScriptingObjectPtr GameObject_Find(ScriptingStringPtr name)
{
    char* text = Scripting::StringToUTF8Copy(name);
    // A null or empty name finds nothing and skips the search. The search yields a transform, from
    // which the result steps to the game object.
    Transform* found = text && text[0] != '\0' ? FindGameObjectByPath(text) : nullptr;
    Scripting::FreeUTF8Copy(text);
    return found ? Scripting::ScriptingWrapperFor(found->GetGameObjectPtr()) : nullptr;
}

ScriptingObjectPtr GameObject_GetComponent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    GameObject* gameObject = Self(self);
    return Scripting::ScriptingWrapperFor(GetComponentOfType(*gameObject, Scripting::ClassFromSystemType(type)));
}

// Tries the name in three ways: as a native component class, as a script known to the manager, and
// finally as the class name of a script already on this object.
ScriptingObjectPtr GameObject_GetComponentByName(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    GameObject* gameObject = Self(self);
    const EngineString className = Scripting::StringToUTF8(name);
    const int classID = ClassRegistry::FindClassID(className.c_str());
    // A name that belongs to a native component class is decided here, even if the object has no
    // such component. A script of the same name is then not considered.
    if (classID >= 0 && ClassRegistry::IsDerivedFrom(classID, ClassID(Component)))
        return Scripting::ScriptingWrapperFor(gameObject->FindComponentDerivedFrom(classID));
    ScriptingClassPtr target = nullptr;
    if (MonoManager* manager = GetScriptingManager())
        if (MonoScript* script = manager->FindRuntimeScript(className))
            target = script->GetClass();
    // Runs only if the manager did not supply a class, and stops at the first behaviour whose
    // class name fits.
    for (int i = 0; !target && i < gameObject->GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject->GetComponentPtrAtIndex(i)))
            if (behaviour->GetInstance() && behaviour->GetScriptClassName() == className)
                target = Scripting::GetObjectClass(behaviour->GetInstance());
    // The class, not the behaviour found above, is what gets searched for, so an earlier component
    // of a derived class can be the one returned.
    return target ? Scripting::ScriptingWrapperFor(GetComponentOfType(*gameObject, target)) : nullptr;
}

// The value is not stored, in keeping with get_isStatic, which answers false every time. Resolving
// self still makes a call on an invalid object raise.
void GameObject_set_isStatic(ScriptingObjectPtr self, ScriptingBool)
{
    Self(self);
}

ScriptingBool GameObject_get_isStatic(ScriptingObjectPtr self)
{
    // Called only for its exception; the result does not depend on the object.
    Self(self);
    return false;
}

ScriptingArrayPtr GameObject_GetComponentsInternal(ScriptingObjectPtr self, ScriptingObjectPtr type,
                                                   ScriptingBool useSearchTypeAsArrayType, ScriptingBool recursive,
                                                   ScriptingBool includeInactive, ScriptingBool reverse)
{
    GameObject* gameObject = Self(self);
    ScriptingClassPtr klass = Scripting::ClassFromSystemType(type);
    dynamic_array<Component*> found;
    GetComponentsOfType(*gameObject, klass, recursive, includeInactive, found);
    // Turns the whole list around, not each object's part. Components A1 and A2 on the root and B1
    // on its child are found as A1, A2, B1 and returned as B1, A2, A1.
    if (reverse)
        std::reverse(found.begin(), found.end());
    // Affects only the declared element type of the array; the components in it are the same
    // either way.
    ScriptingClassPtr elementClass = useSearchTypeAsArrayType ? klass : Scripting::GetCommonClasses().component;
    return ComponentArray(elementClass, found);
}

ScriptingObjectPtr GameObject_get_transform(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(Self(self)->GetTransformPtr());
}

// Each use defines one getter, GameObject_get_ followed by the name, which must also be listed in
// both tables below to be reachable from scripts.
#define ZARVO_GAMEOBJECT_SHORTCUT(Name, ClassNumber, Exact)                                                          \
    ScriptingObjectPtr GameObject_get_##Name(ScriptingObjectPtr self)                                              \
    {                                                                                                              \
        return ClassShortcut(*Self(self), ClassNumber, Exact);                                                     \
    }
// The last argument decides whether subclasses count: get_collider accepts class 56 or anything
// derived from it, while get_camera accepts only class 20 itself.
ZARVO_GAMEOBJECT_SHORTCUT(rigidbody, 54, false)
ZARVO_GAMEOBJECT_SHORTCUT(rigidbody2D, 50, true)
ZARVO_GAMEOBJECT_SHORTCUT(camera, 20, true)
ZARVO_GAMEOBJECT_SHORTCUT(light, 108, true)
ZARVO_GAMEOBJECT_SHORTCUT(animation, 111, true)
ZARVO_GAMEOBJECT_SHORTCUT(constantForce, 75, false)
ZARVO_GAMEOBJECT_SHORTCUT(renderer, 25, false)
ZARVO_GAMEOBJECT_SHORTCUT(audio, 82, false)
ZARVO_GAMEOBJECT_SHORTCUT(guiText, 132, false)
ZARVO_GAMEOBJECT_SHORTCUT(networkView, 148, false)
ZARVO_GAMEOBJECT_SHORTCUT(guiElement, 133, false)
ZARVO_GAMEOBJECT_SHORTCUT(guiTexture, 131, false)
ZARVO_GAMEOBJECT_SHORTCUT(collider, 56, false)
ZARVO_GAMEOBJECT_SHORTCUT(collider2D, 53, false)
ZARVO_GAMEOBJECT_SHORTCUT(hingeJoint, 59, false)
ZARVO_GAMEOBJECT_SHORTCUT(particleEmitter, 88, false)
ZARVO_GAMEOBJECT_SHORTCUT(particleSystem, 198, false)
#undef ZARVO_GAMEOBJECT_SHORTCUT

int GameObject_get_layer(ScriptingObjectPtr self)
{
    return static_cast<int>(Self(self)->GetLayer());
}

void GameObject_set_layer(ScriptingObjectPtr self, int layer)
{
    GameObject* gameObject = Self(self);
    // Tested while still signed, since -1 would become a huge number in the cast below. A layer
    // equal to kLayerCount is refused too, and a refused value leaves the current layer unchanged.
    if (layer < 0 || layer >= static_cast<int>(GameObject::kLayerCount))
    {
        ErrorString("A game object can only be in one layer. The layer needs to be in the range [0...31]");
        return;
    }
    gameObject->SetLayer(static_cast<uint32_t>(layer));
}

void GameObject_SetActive(ScriptingObjectPtr self, ScriptingBool active)
{
    Self(self)->SetActive(active);
}

// Reports the object's own flag, which can be true while an inactive parent keeps the object
// inactive in the hierarchy.
ScriptingBool GameObject_get_activeSelf(ScriptingObjectPtr self)
{
    return Self(self)->IsSelfActive();
}

// Also bound as get_active, whereas set_active writes the object's own flag. A script that sets
// active to true under an inactive parent therefore still reads false.
ScriptingBool GameObject_get_activeInHierarchy(ScriptingObjectPtr self)
{
    return Self(self)->IsActiveInHierarchy();
}

void GameObject_SetActiveRecursively(ScriptingObjectPtr self, ScriptingBool active)
{
    Self(self)->SetActiveRecursively(active);
}

ScriptingStringPtr GameObject_get_tag(ScriptingObjectPtr self)
{
    return GetTagName(*Self(self));
}

void GameObject_set_tag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    // Resolved first, so an invalid object is reported before an undefined tag name.
    GameObject* gameObject = Self(self);
    gameObject->SetTag(static_cast<uint16_t>(TagFromScriptName(tagName)));
}

ScriptingBool GameObject_CompareTag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    GameObject* gameObject = Self(self);
    // An undefined tag name raises instead of comparing as false, just as it does when a tag is
    // set.
    return gameObject->GetTag() == TagFromScriptName(tagName);
}

// Uses the reach codes of SendScriptMessage. The text copy is read at each delivery, so it may be
// freed only after the whole message has been sent; a null copy sends nothing.
void SendWithReach(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int reach)
{
    GameObject* gameObject = Self(self);
    char* text = Scripting::StringToUTF8Copy(methodName);
    if (text)
        SendScriptMessage(*gameObject, text, value, reach);
    Scripting::FreeUTF8Copy(text);
}

void GameObject_SendMessageUpwards(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                                   int)
{
    SendWithReach(self, methodName, value, 1);
}

void GameObject_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int)
{
    SendWithReach(self, methodName, value, 0);
}

void GameObject_BroadcastMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                                 int)
{
    SendWithReach(self, methodName, value, 2);
}

// The error text counts only when nothing was added; text left over from a successful add is
// dropped. The log entry carries the game object's ID, so it can be traced to that object.
ScriptingObjectPtr AddedOrLogged(GameObject& gameObject, Component* added, const EngineString& error)
{
    if (!added && !error.empty())
        ErrorStringObject(error, gameObject.GetInstanceID());
    return Scripting::ScriptingWrapperFor(added);
}

ScriptingObjectPtr GameObject_AddComponent(ScriptingObjectPtr self, ScriptingStringPtr className)
{
    // Comes before the two strings: if it raised while they existed, their destructors would not
    // run.
    GameObject* gameObject = Self(self);
    const EngineString name = Scripting::StringToUTF8(className);
    EngineString error;
    Component* added = AddComponentByName(*gameObject, name.c_str(), &error);
    return AddedOrLogged(*gameObject, added, error);
}

// A null type, or one that yields no class, returns null without a log entry. Other failures are
// logged by AddedOrLogged.
ScriptingObjectPtr GameObject_Internal_AddComponentWithType(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    GameObject* gameObject = Self(self);
    ScriptingClassPtr klass = type ? Scripting::ClassFromSystemType(type) : nullptr;
    if (!klass)
        return nullptr;
    EngineString error;
    Component* added = nullptr;
    // Scripts share a single native class ID, so the managed class has to be passed along to say
    // which script is meant. Other classes are identified by name alone.
    if (Scripting::IsSubclassOf(klass, Scripting::GetCommonClasses().monoBehaviour))
        added = AddComponent(*gameObject, ClassID(MonoBehaviour), reinterpret_cast<ScriptClassHandle>(klass), &error);
    else
        added = AddComponentByName(*gameObject, Scripting::GetClassName(klass), &error);
    return AddedOrLogged(*gameObject, added, error);
}

// Bound by position to s_GameObjectFunctions, with nullptr as the end mark. Some names share a
// function, so its entry appears twice over there: get_isStaticBatchable with get_isStatic,
// set_active with SetActive, and get_active with get_activeInHierarchy.
const char* const s_GameObjectNames[] = {
    "ZarvoEngine.GameObject::CreatePrimitive",
    "ZarvoEngine.GameObject::FindGameObjectWithTag",
    "ZarvoEngine.GameObject::PlayAnimation",
    "ZarvoEngine.GameObject::StopAnimation",
    "ZarvoEngine.GameObject::Internal_CreateGameObject",
    "ZarvoEngine.GameObject::FindGameObjectsWithTag",
    "ZarvoEngine.GameObject::Find",
    "ZarvoEngine.GameObject::GetComponent",
    "ZarvoEngine.GameObject::GetComponentByName",
    "ZarvoEngine.GameObject::set_isStatic",
    "ZarvoEngine.GameObject::get_isStatic",
    "ZarvoEngine.GameObject::get_isStaticBatchable",
    "ZarvoEngine.GameObject::GetComponentsInternal",
    "ZarvoEngine.GameObject::get_transform",
    "ZarvoEngine.GameObject::get_rigidbody",
    "ZarvoEngine.GameObject::get_rigidbody2D",
    "ZarvoEngine.GameObject::get_camera",
    "ZarvoEngine.GameObject::get_light",
    "ZarvoEngine.GameObject::get_animation",
    "ZarvoEngine.GameObject::get_constantForce",
    "ZarvoEngine.GameObject::get_renderer",
    "ZarvoEngine.GameObject::get_audio",
    "ZarvoEngine.GameObject::get_guiText",
    "ZarvoEngine.GameObject::get_networkView",
    "ZarvoEngine.GameObject::get_guiElement",
    "ZarvoEngine.GameObject::get_guiTexture",
    "ZarvoEngine.GameObject::get_collider",
    "ZarvoEngine.GameObject::get_collider2D",
    "ZarvoEngine.GameObject::get_hingeJoint",
    "ZarvoEngine.GameObject::get_particleEmitter",
    "ZarvoEngine.GameObject::get_particleSystem",
    "ZarvoEngine.GameObject::get_layer",
    "ZarvoEngine.GameObject::set_layer",
    "ZarvoEngine.GameObject::set_active",
    "ZarvoEngine.GameObject::SetActive",
    "ZarvoEngine.GameObject::get_activeSelf",
    "ZarvoEngine.GameObject::get_active",
    "ZarvoEngine.GameObject::get_activeInHierarchy",
    "ZarvoEngine.GameObject::SetActiveRecursively",
    "ZarvoEngine.GameObject::get_tag",
    "ZarvoEngine.GameObject::set_tag",
    "ZarvoEngine.GameObject::CompareTag",
    "ZarvoEngine.GameObject::SendMessageUpwards",
    "ZarvoEngine.GameObject::SendMessage",
    "ZarvoEngine.GameObject::BroadcastMessage",
    "ZarvoEngine.GameObject::AddComponent",
    "ZarvoEngine.GameObject::Internal_AddComponentWithType",
    nullptr,
};

// The repeated entries are needed: removing one would shift each later function to the wrong name.
const void* const s_GameObjectFunctions[] = {
    NativeFunction(GameObject_CreatePrimitive),
    NativeFunction(GameObject_FindGameObjectWithTag),
    NativeFunction(GameObject_PlayAnimation),
    NativeFunction(GameObject_StopAnimation),
    NativeFunction(GameObject_Internal_CreateGameObject),
    NativeFunction(GameObject_FindGameObjectsWithTag),
    NativeFunction(GameObject_Find),
    NativeFunction(GameObject_GetComponent),
    NativeFunction(GameObject_GetComponentByName),
    NativeFunction(GameObject_set_isStatic),
    NativeFunction(GameObject_get_isStatic),
    NativeFunction(GameObject_get_isStatic),
    NativeFunction(GameObject_GetComponentsInternal),
    NativeFunction(GameObject_get_transform),
    NativeFunction(GameObject_get_rigidbody),
    NativeFunction(GameObject_get_rigidbody2D),
    NativeFunction(GameObject_get_camera),
    NativeFunction(GameObject_get_light),
    NativeFunction(GameObject_get_animation),
    NativeFunction(GameObject_get_constantForce),
    NativeFunction(GameObject_get_renderer),
    NativeFunction(GameObject_get_audio),
    NativeFunction(GameObject_get_guiText),
    NativeFunction(GameObject_get_networkView),
    NativeFunction(GameObject_get_guiElement),
    NativeFunction(GameObject_get_guiTexture),
    NativeFunction(GameObject_get_collider),
    NativeFunction(GameObject_get_collider2D),
    NativeFunction(GameObject_get_hingeJoint),
    NativeFunction(GameObject_get_particleEmitter),
    NativeFunction(GameObject_get_particleSystem),
    NativeFunction(GameObject_get_layer),
    NativeFunction(GameObject_set_layer),
    NativeFunction(GameObject_SetActive),
    NativeFunction(GameObject_SetActive),
    NativeFunction(GameObject_get_activeSelf),
    NativeFunction(GameObject_get_activeInHierarchy),
    NativeFunction(GameObject_get_activeInHierarchy),
    NativeFunction(GameObject_SetActiveRecursively),
    NativeFunction(GameObject_get_tag),
    NativeFunction(GameObject_set_tag),
    NativeFunction(GameObject_CompareTag),
    NativeFunction(GameObject_SendMessageUpwards),
    NativeFunction(GameObject_SendMessage),
    NativeFunction(GameObject_BroadcastMessage),
    NativeFunction(GameObject_AddComponent),
    NativeFunction(GameObject_Internal_AddComponentWithType),
};

// Holds for 47 functions and 48 names with the terminator. It cannot notice a wrong order, so a
// new entry has to be placed with care in both tables.
static_assert(sizeof(s_GameObjectNames) / sizeof(s_GameObjectNames[0]) ==
              sizeof(s_GameObjectFunctions) / sizeof(s_GameObjectFunctions[0]) + 1);
} // namespace

// Until this has run, the names in the table have no native function behind them.
void RegisterGameObjectBindings()
{
    RegisterInternalCallTable(s_GameObjectNames, s_GameObjectFunctions);
}
