#pragma once
// What scripts ask of the scene: objects of a type, the components of game
// objects (by type, by name, in children and parents), and destruction. The
// script API's internal calls convert their arguments and call these.
//
//   ScriptingArrayPtr found = FindAllObjectsOfType(systemType, kFindSceneObjects);
//   ScriptingObjectPtr body = Scripting::GetComponentOfType(gameObject, systemType);
//   Scripting::DestroyObjectFromScript(gameObject, 0.0f);   // gone at the next delayed-call pass

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class Component;
class GameObject;
class Object;

enum FindObjectsMode
{
    kFindObjectsIncludingAssets = 0,  // every live object but those hidden with hide flag 4
    kFindSceneObjects = 1,            // as 0, only objects of the scene
    kFindAllObjects = 2,              // every live object
};

// A managed array of the requested class holding the wrappers of the live
// objects of the type, in ascending instance-ID order; null (logged) for a
// null type or one that does not derive from the engine's Object.
ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr systemType, FindObjectsMode mode);

namespace Scripting
{
// Whether the component is one a search for the managed class finds: engine
// classes by native class derivation (Camera and Animation exactly), script
// classes and interfaces by the script instance's class.
bool ComponentMatchesClass(Component& component, ScriptingClassPtr klass);

// The first matching component's wrapper in component order, or null. A null
// type raises ArgumentException "Type cannot be null.".
ScriptingObjectPtr GetComponentOfType(GameObject& gameObject, ScriptingObjectPtr systemType);
ScriptingObjectPtr GetComponentOfClass(GameObject& gameObject, ScriptingClassPtr klass);
Component* FindComponentOfClass(GameObject& gameObject, ScriptingClassPtr klass);

struct ComponentQuery
{
    bool typedResult = false;      // the result's element class is the requested one, else Component
    bool recursive = false;        // descendants (depth first), or ancestors when upwards
    bool includeInactive = false;  // inactive game objects contribute too
    bool upwards = false;
};
// Appends the matching components of the walk to found; returns the result's
// element class (null without a class).
ScriptingClassPtr GetComponentsImplementation(GameObject& gameObject, ScriptingObjectPtr systemType,
                                              const ComponentQuery& query, dynamic_array<Component*>& found);
ScriptingArrayPtr GetComponentsAsArray(GameObject& gameObject, ScriptingObjectPtr systemType,
                                       const ComponentQuery& query);
// Makes a managed List<T> hold count results: its item array is replaced by a
// new one of exactly count elements when it is shorter, its size becomes
// count and its version advances. Returns the item array to fill from index 0.
// Anything but a List<T> raises ArgumentException.
ScriptingArrayPtr ResizeListForResults(ScriptingObjectPtr list, ScriptingClassPtr elementClass, size_t elementSize,
                                       size_t count);
// A managed List<T>'s item array and element count (at most the array's
// length); false (null, 0) for null or anything but a List<T>.
bool GetListItems(ScriptingObjectPtr list, ScriptingArrayPtr& items, size_t& size);
// Fills a managed List<T>; a null list raises ArgumentException "The results list cannot be null".
void GetComponentsIntoList(GameObject& gameObject, ScriptingObjectPtr systemType, ScriptingClassPtr elementClass,
                           const ComponentQuery& query, ScriptingObjectPtr list);
// By an engine class name or a script class name; null when nothing matches.
ScriptingObjectPtr GetComponentByName(GameObject& gameObject, const char* name);

// Destroys the object after delay seconds of game time (at the next
// delayed-call pass for 0). Without delay a behaviour, or a game object's
// behaviours and its direct children's, stop at once.
void DestroyObjectFromScript(InstanceID instanceID, float delay);
void DestroyObjectImmediateFromScript(Object* object);
// Frees a loaded asset at once (a stored one loads again when next used).
// Game objects, components and bundles are refused with an error: their
// hierarchy or loaded files would keep pointing at the freed object.
void UnloadAssetFromScript(Object* object);
} // namespace Scripting
