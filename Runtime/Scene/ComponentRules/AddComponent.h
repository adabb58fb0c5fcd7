#pragma once
// Adding and removing components with the engine's rules. Every way of adding
// a component (scripts by name or type, creation helpers, repairs) goes
// through AddComponent: it checks the built-in rules (ComponentRequirements.h)
// and the rules script classes declare, adds the missing required components
// first and the requested one last. A request is all or nothing as far as the
// rules go: every check runs before the first component is created.
//
//   EngineString error;
//   Component* joint = AddComponent(go, ClassID(HingeJoint), nullptr, &error);
//   // go now holds Transform, Rigidbody, HingeJoint; or joint is null and error says why
//   Component* box = AddComponentByName(go, "ZarvoEngine.BoxCollider", &error);
//   if (!CanRemoveComponent(*rigidbody, error)) ErrorString(error);
//
// Refusals are reported only through the error text (when one is given); the
// callers log or raise it. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Scene/ComponentRules/ComponentScriptRules.h"

class Component;
class GameObject;
class Object;

// One component of an adding request: its class and, for a script, its managed class.
struct PendingComponent
{
    int classID;
    ScriptClassHandle scriptClass;
};
typedef dynamic_array<PendingComponent> PendingComponentList;

// False when the game object already holds one (and the class is not
// multiple-allowed), or holds a component the class conflicts with.
bool CanAddComponentOfClass(GameObject& gameObject, int classID);

// By class name ("ZarvoEngine." prefix allowed) or script class name.
Component* AddComponentByName(GameObject& gameObject, const char* name, EngineString* error);
// The requested component (created last), or null.
Component* AddComponent(GameObject& gameObject, int classID, ScriptClassHandle scriptClass, EngineString* error);

// The native half of the script calls that add a component by name or type:
// a refusal is logged as a plain log entry with the game object's ID (the
// binding turns the result into the component's managed object).
Component* AddComponentFromScript(GameObject& gameObject, const char* name);
Component* AddComponentFromScript(GameObject& gameObject, int classID, ScriptClassHandle scriptClass);

// The rule checks of one request; appends what is to be created, required ones first.
bool CollectComponentsToAdd(GameObject& gameObject, int classID, ScriptClassHandle scriptClass,
                            PendingComponentList& toAdd, PendingComponentList& accepted, EngineString* error);
bool AddScriptRequiredComponents(ScriptClassHandle scriptClass, GameObject& gameObject, PendingComponentList& toAdd,
                                 PendingComponentList& accepted, EngineString* error);
// A required class can be added for the user only when it is concrete.
bool CanAutoAddRequired(GameObject& gameObject, int requiredClassID, EngineString* error);
bool CheckScriptCanBeAdded(Object* script, EngineString* error);
bool CheckSingleInstanceRule(GameObject& gameObject, ScriptClassHandle scriptClass, ScriptClassHandle& ruleClass,
                             ScriptClassHandle& existingClass);
// Creates and attaches one component without the rule checks.
Component* AddComponentInternal(int classID, GameObject& gameObject, ScriptClassHandle scriptClass, Object* script,
                                EngineString* error);

// Whether the component may be removed: not a Transform, and nothing on its
// game object depends on it (unless another component of its kind stays).
bool CanRemoveComponent(Component& component, EngineString& error);
// The class name, or for a script component "<script class> (Script)".
EngineString GetComponentDisplayName(Component& component);
// The component's managed class equals the class or derives from it.
bool IsComponentOfScriptType(Component& component, ScriptClassHandle scriptClass);

// The managed class of a component: its script class for a script, else the
// class registered for its class ID (null without scripting).
ScriptClassHandle GetComponentManagedClass(Component& component);
