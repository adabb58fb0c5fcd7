/*
 * Adds components to a game object under the engine's rules and decides whether one may be
 * removed. AddComponent works in two phases: CollectComponentsToAdd recursively checks the request
 * and its requirements without creating anything, then AddComponentInternal creates the collected
 * entries in order, requirements first. Two lists travel through the recursion: accepted holds
 * what has passed the basic checks so far, toAdd holds the creation order. Built-in rules come
 * from the class tables, script rules from ComponentScriptRules. The entry points by name and from
 * scripts all end in AddComponent, and the removal check reads the same requirements from the
 * other side.
 */
#include "Runtime/Scene/ComponentRules/AddComponent.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Scene/ComponentRules/ComponentRequirements.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <cstring>

namespace
{
const char kEnginePrefix[] = "ZarvoEngine.";
// sizeof counts the terminating zero as well, so 13 - 1 = 12 characters are compared and skipped.
constexpr size_t kEnginePrefixLength = sizeof(kEnginePrefix) - 1;

// Callers may pass null when they don't want the text, so messages go through here instead of
// writing to the pointer directly.
void SetError(EngineString* error, const EngineString& text)
{
    if (error)
        *error = text;
}

const char* ClassName(int classID)
{
    return ClassRegistry::GetClassName(classID).c_str();
}

bool IsComponentClass(int classID)
{
    return ClassRegistry::IsDerivedFrom(classID, ClassID(Component));
}

// An ID without class info counts as not abstract, so this test alone does not prove that a class
// exists.
bool IsAbstractClass(int classID)
{
    const ClassInfo* info = ClassRegistry::FindClassInfo(classID);
    return info && info->isAbstract;
}

// The managed class of a pending entry: its script class, else the class registered for its class ID.
ScriptClassHandle PendingManagedClass(const PendingComponent& pending)
{
    if (pending.scriptClass)
        return pending.scriptClass;
    return ComponentScriptRules::Get().GetManagedClassForClassID(pending.classID);
}

// Turns a null class or a null name into an empty string, because the result goes straight into %s
// arguments.
const char* ScriptClassName(ScriptClassHandle klass)
{
    const char* name = klass ? ComponentScriptRules::Get().GetClassName(klass) : nullptr;
    return name ? name : "";
}

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool AsciiEqualsIgnoreCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
    }
    // The loop ends at the first terminator, so this is true only when both strings end together:
    // "ab" against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}
} // namespace

// A script component has to be asked for its own script class, since its class ID says no more
// than MonoBehaviour. Built-in components are resolved through the class registered for their ID.
ScriptClassHandle GetComponentManagedClass(Component& component)
{
    ComponentScriptRules& rules = ComponentScriptRules::Get();
    if (component.IsDerivedFrom(ClassID(MonoBehaviour)))
        return rules.GetBehaviourScriptClass(component);
    return rules.GetManagedClassForClassID(component.GetClassID());
}

bool CanAddComponentOfClass(GameObject& gameObject, int classID)
{
    // The count includes components of derived classes, while the multiple-allowed test looks up
    // exactly this class ID.
    if (gameObject.CountComponentsDerivedFrom(classID) != 0 && !IsMultipleAllowed(classID))
        return false;
    return gameObject.FindConflictingComponent(classID) == nullptr;
}

// Built-in classes are tried before scripts, so a component class wins over a script with the same
// name. A built-in class that is not a component does not end the search: a run-time script of
// that name can still be added.
Component* AddComponentByName(GameObject& gameObject, const char* name, EngineString* error)
{
    if (!name)
        name = "";
    // The prefix match is case-sensitive. "ZarvoEngine.BoxCollider" becomes "BoxCollider", and the
    // shortened name is also what the script lookup and the error texts use.
    if (std::strncmp(name, kEnginePrefix, kEnginePrefixLength) == 0)
        name += kEnginePrefixLength;

    const int classID = ClassRegistry::FindClassID(name);
    if (classID >= 0 && IsComponentClass(classID))
        return AddComponent(gameObject, classID, nullptr, error);

    ComponentScriptRules& rules = ComponentScriptRules::Get();
    if (Object* script = rules.FindRuntimeScript(name))
        return AddComponent(gameObject, ClassID(MonoBehaviour), rules.GetScriptClass(*script), error);

    // Neither lookup gave something to add. A negative ID means the name is unknown to the
    // registry; otherwise the class exists but is no component.
    if (classID < 0)
        SetError(error, Format("Can't add component because class '%s' doesn't exist!", name));
    else
        SetError(error, Format("Can't add component because '%s' is not derived from Component.", name));
    return nullptr;
}

// On success the error text is not cleared, so callers must judge by the returned pointer and not
// by an empty string.
Component* AddComponent(GameObject& gameObject, int classID, ScriptClassHandle scriptClass, EngineString* error)
{
    PendingComponentList toAdd(kMemTempAlloc);
    PendingComponentList accepted(kMemTempAlloc);
    // Nothing has been created up to this point, so a refusal leaves the game object as it was and
    // the half-filled lists are simply dropped.
    if (!CollectComponentsToAdd(gameObject, classID, scriptClass, toAdd, accepted, error) || toAdd.empty())
        return nullptr;

    ComponentScriptRules& rules = ComponentScriptRules::Get();
    Component* last = nullptr;
    // Requirements stand before the components that need them, and the requested component is the
    // last entry. That is why the value left in last after the loop is the one to return.
    for (const PendingComponent& pending : toAdd)
    {
        Object* script = pending.scriptClass ? rules.FindRuntimeScriptByClass(pending.scriptClass) : nullptr;
        // Creation errors are gathered per component and appended, so a later component does not
        // overwrite the message of an earlier one.
        EngineString creationError;
        last = AddComponentInternal(pending.classID, gameObject, pending.scriptClass, script, &creationError);
        if (error && !creationError.empty())
            *error += creationError;
    }
    return last;
}

namespace
{
// Passes the result through and logs only when it is null. The error arrives by reference, so it
// shows the text written by the adding call in the same argument list, whatever the order in which
// the arguments are evaluated.
Component* LogScriptRefusal(GameObject& gameObject, Component* added, const EngineString& error)
{
    if (!added)
        LogMessage(error.c_str(), 0, __FILE__, __LINE__, kLogModeLog, gameObject.GetInstanceID(), 0);
    return added;
}
} // namespace

Component* AddComponentFromScript(GameObject& gameObject, const char* name)
{
    EngineString error;
    return LogScriptRefusal(gameObject, AddComponentByName(gameObject, name, &error), error);
}

Component* AddComponentFromScript(GameObject& gameObject, int classID, ScriptClassHandle scriptClass)
{
    EngineString error;
    return LogScriptRefusal(gameObject, AddComponent(gameObject, classID, scriptClass, &error), error);
}

// Checks one class, then recurses into what it requires. The class enters accepted before its
// requirements are visited and toAdd after them. For a HingeJoint on an object with just a
// Transform, accepted becomes HingeJoint, Rigidbody while toAdd becomes Rigidbody, HingeJoint. On
// false both lists may hold leftovers and must not be used.
bool CollectComponentsToAdd(GameObject& gameObject, int classID, ScriptClassHandle scriptClass,
                            PendingComponentList& toAdd, PendingComponentList& accepted, EngineString* error)
{
    const char* name = ClassName(classID);
    const char* gameObjectName = gameObject.GetName();

    if (!IsComponentClass(classID))
    {
        SetError(error, Format("Can't add component because '%s' is not derived from Component.", name));
        return false;
    }

    if (Component* existing = gameObject.FindConflictingComponent(classID))
    {
        SetError(error, Format("Can't add component '%s' to %s because it conflicts with the existing '%s' derived "
                               "component!",
                               name, gameObjectName, existing->GetClassName().c_str()));
        return false;
    }

    // Components of the same request are not attached yet, so the game object cannot report
    // conflicts among them. A script that requires Rigidbody and Rigidbody2D is stopped here: when
    // the second is checked, the first is already in accepted. Testing one direction is enough
    // because the conflict rules are entered both ways.
    const ClassIDList& conflicts = GetConflictingComponents(classID);
    for (const PendingComponent& pending : accepted)
    {
        for (int conflict : conflicts)
        {
            if (ClassRegistry::IsDerivedFrom(pending.classID, conflict))
            {
                SetError(error, Format("Can't add component '%s' to %s because it conflicts with the '%s' derived "
                                       "component!",
                                       name, gameObjectName, ClassName(conflict)));
                return false;
            }
        }
    }

    // Conflicts with attached components were ruled out above, so a refusal at this point means a
    // duplicate, which is what the message says.
    if (!CanAddComponentOfClass(gameObject, classID))
    {
        SetError(error, Format("Can't add component '%s' to %s because such a component is already added to the "
                               "game object!",
                               name, gameObjectName));
        return false;
    }

    // Both conditions are needed: a persistent object without the flag, or a flagged object that
    // is not persistent, can still be changed.
    if (gameObject.IsPersistent() && (gameObject.GetHideFlags() & kNotEditable) != 0)
    {
        SetError(error, Format("Can't add component '%s' to %s because the game object is a generated prefab and can "
                               "only be modified through an AssetPostprocessor.",
                               name, gameObjectName));
        return false;
    }

    // Mainly concerns the class asked for directly; abstract requirements are caught earlier by
    // CanAutoAddRequired, whose message lists the classes to choose from.
    if (IsAbstractClass(classID))
    {
        SetError(error, Format("Cannot add component of type '%s' because it is abstract. Add component of type that "
                               "is derived from '%s' instead.",
                               name, name));
        return false;
    }

    // Must happen before the requirements are visited. It lets a requirement that points back to
    // this class count as met; otherwise two classes requiring each other would recurse without
    // end.
    accepted.push_back(PendingComponent{classID, scriptClass});

    const ClassIDList& required = GetRequiredComponents(classID);
    for (int requiredID : required)
    {
        // An attached component of a derived class meets the requirement too.
        if (gameObject.CountComponentsDerivedFrom(requiredID) != 0)
            continue;
        bool alreadyAccepted = false;
        // The same test against the pending components keeps a class needed by several parts of
        // one request from being collected twice.
        for (const PendingComponent& pending : accepted)
        {
            if (ClassRegistry::IsDerivedFrom(pending.classID, requiredID))
            {
                alreadyAccepted = true;
                break;
            }
        }
        if (alreadyAccepted)
            continue;
        // The abstract check comes first so that the user gets the list of usable classes. The
        // recursion applies the full set of checks to the required class, and one refused
        // requirement refuses the whole request.
        if (!CanAutoAddRequired(gameObject, requiredID, error) ||
            !CollectComponentsToAdd(gameObject, requiredID, nullptr, toAdd, accepted, error))
            return false;
    }

    if (classID == ClassID(MonoBehaviour))
    {
        ComponentScriptRules& rules = ComponentScriptRules::Get();
        // The script object may be missing even when a managed class is given. The compile state
        // check is then skipped, while the rules declared on the managed class still apply.
        Object* script = scriptClass ? rules.FindRuntimeScriptByClass(scriptClass) : nullptr;
        if (script && !CheckScriptCanBeAdded(script, error))
            return false;

        ScriptClassHandle ruleClass = nullptr;
        ScriptClassHandle existingClass = nullptr;
        // Fills ruleClass and existingClass on refusal, and the two together select the message.
        if (!CheckSingleInstanceRule(gameObject, scriptClass, ruleClass, existingClass))
        {
            // Without a run-time script the managed class names the script.
            const char* scriptName = script ? script->GetName() : ScriptClassName(scriptClass);
            // Equal handles mean the attached script is itself the class that carries the rule.
            // Otherwise the rule comes from a shared base: with X and Y both derived from B,
            // adding X beside Y reports Y as already added and names B as the class allowed once.
            if (ruleClass == existingClass)
                SetError(error, Format("Can't add '%s' to %s because a '%s' is already added to the game object!",
                                       scriptName, gameObjectName, ScriptClassName(existingClass)));
            else
                SetError(error, Format("Can't add '%s' to %s because a '%s' is already added to the game object!\nA "
                                       "GameObject can only contain one '%s' component",
                                       scriptName, gameObjectName, ScriptClassName(existingClass),
                                       ScriptClassName(ruleClass)));
            return false;
        }

        // Runs after the single-instance check, so a refused script does not pull its requirements
        // into the lists.
        if (!AddScriptRequiredComponents(scriptClass, gameObject, toAdd, accepted, error))
            return false;
    }

    // Appended only after the requirements have appended themselves; creating in list order
    // depends on this.
    toAdd.push_back(PendingComponent{classID, scriptClass});
    return true;
}

// A concrete class can be created without asking. For an abstract one the choice belongs to the
// user, so this always fails and offers the derived classes as text such as 'A' or 'B'.
bool CanAutoAddRequired(GameObject& gameObject, int requiredClassID, EngineString* error)
{
    if (!IsAbstractClass(requiredClassID))
        return true;
    dynamic_array<int> concrete(kMemTempAlloc);
    ClassRegistry::CollectDerivedClassIDs(requiredClassID, concrete, true);
    EngineString list;
    for (size_t i = 0; i < concrete.size(); ++i)
    {
        if (i > 0)
            list += " or ";
        list += "'";
        list += ClassName(concrete[i]);
        list += "'";
    }
    SetError(error, Format("Adding component failed. Add required component of type %s to the game object '%s' first.",
                           list.c_str(), gameObject.GetName()));
    return false;
}

// Handles the requirements declared by a script class. These are managed types, so pending and
// attached components are compared by their managed classes and not by class IDs. A null script
// class declares nothing and succeeds.
bool AddScriptRequiredComponents(ScriptClassHandle scriptClass, GameObject& gameObject, PendingComponentList& toAdd,
                                 PendingComponentList& accepted, EngineString* error)
{
    if (!scriptClass)
        return true;
    ComponentScriptRules& rules = ComponentScriptRules::Get();
    dynamic_array<ScriptClassHandle> required(kMemTempAlloc);
    rules.GetRequiredComponentClasses(scriptClass, required);

    for (ScriptClassHandle type : required)
    {
        if (!type)
            continue;

        bool satisfied = false;
        // The script being added is already in accepted, so a requirement for its own class or one
        // of its bases is met by itself.
        for (const PendingComponent& pending : accepted)
        {
            ScriptClassHandle managed = PendingManagedClass(pending);
            if (managed && rules.IsSameOrSubclass(managed, type))
            {
                satisfied = true;
                break;
            }
        }
        // The satisfied flag in the loop condition skips the scan when a pending entry already
        // matched and ends it at the first attached match.
        for (int i = 0; !satisfied && i < gameObject.GetComponentCount(); ++i)
        {
            Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (component && IsComponentOfScriptType(*component, type))
                satisfied = true;
        }
        if (satisfied)
            continue;

        int chosenClass = -1;
        ScriptClassHandle chosenScript = nullptr;
        const char* nameSpace = rules.GetClassNamespace(type);
        const int engineClass = ClassRegistry::FindClassID(rules.GetClassName(type));
        // The namespace test keeps a user type that shares its name with a built-in component, but
        // lives in another namespace, from being taken for the built-in one.
        if (nameSpace && AsciiEqualsIgnoreCase(nameSpace, "ZarvoEngine") && engineClass >= 0 &&
            IsComponentClass(engineClass))
        {
            chosenClass = engineClass;
        }
        else
        {
            Object* script = rules.FindRuntimeScriptByClass(type);
            // A type that is neither a built-in component nor backed by a run-time script is
            // passed over, and the remaining requirements are still handled.
            if (!script)
                continue;
            chosenClass = ClassID(MonoBehaviour);
            chosenScript = rules.GetScriptClass(*script);
        }

        // Goes back into the full collection, so a required script brings its own requirements
        // with it, again ahead of itself in toAdd.
        if (!CanAutoAddRequired(gameObject, chosenClass, error) ||
            !CollectComponentsToAdd(gameObject, chosenClass, chosenScript, toAdd, accepted, error))
            return false;
    }
    return true;
}

// State 0 means the script can be added; other values select a message. The order of the tests
// matters: a file name mismatch (-3) is reported even for an editor script, while an editor script
// in any other non-zero state gets the editor message instead of the one for its state.
bool CheckScriptCanBeAdded(Object* script, EngineString* error)
{
    if (!script)
    {
        SetError(error, "Can't add script behaviour because the script couldn't be found.");
        return false;
    }
    ComponentScriptRules& rules = ComponentScriptRules::Get();
    const int state = rules.GetScriptCompileState(*script);
    if (state == 0)
        return true;

    const char* name = script->GetName();
    const char* format;
    if (state == -3)
        format = "Can't add script behaviour %s. The scripts file name does not match the name of the class defined "
                 "in the script!";
    else if (rules.IsEditorScript(*script))
        format = "Can't add script behaviour %s because it is an editor script. To attach a script it needs to be "
                 "outside the 'Editor' folder.";
    else if (state == -1)
        format = "Script %s has not finished compilation yet. Please wait until compilation of the script has finished "
                 "and try again.";
    else if (state == -4)
        format = "Can't add script behaviour %s. The script class can't be abstract!";
    else if (state == -5)
        format = "Can't add script behaviour %s. The script can't be an interface!";
    else if (state == -6)
        format = "Can't add script behaviour %s. Generic MonoBehaviours are not supported!";
    else
        format = "Can't add script behaviour %s. The script needs to derive from MonoBehaviour!";
    // The format is chosen at run time, so each text above must keep exactly one %s for the script
    // name.
    SetError(error, Format(format, name));
    return false;
}

// Looks up the class in the script's hierarchy that forbids multiple instances, then searches the
// attached scripts for one of that class or derived from it. Without such a class the answer is
// true and both outputs are null.
bool CheckSingleInstanceRule(GameObject& gameObject, ScriptClassHandle scriptClass, ScriptClassHandle& ruleClass,
                             ScriptClassHandle& existingClass)
{
    ComponentScriptRules& rules = ComponentScriptRules::Get();
    ruleClass = scriptClass ? rules.GetParentTypeDisallowingMultipleInclusion(scriptClass) : nullptr;
    existingClass = nullptr;
    if (!ruleClass)
        return true;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (!ClassRegistry::IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID(MonoBehaviour)))
            continue;
        Component* behaviour = gameObject.GetComponentPtrAtIndex(i);
        // A behaviour may have no script class; it is then ignored.
        ScriptClassHandle klass = behaviour ? rules.GetBehaviourScriptClass(*behaviour) : nullptr;
        if (klass && rules.IsSameOrSubclass(klass, ruleClass))
        {
            existingClass = klass;
            return false;
        }
    }
    return true;
}

// Relies on the caller having run the rule checks. The order is fixed: create, attach, give a
// script component its script, reset, settle the transform, and finish loading last.
Component* AddComponentInternal(int classID, GameObject& gameObject, ScriptClassHandle scriptClass, Object* script,
                                EngineString* error)
{
    // A RectTransform may be added over a Transform: it takes the Transform's place below.
    if (classID == ClassID(Transform) && gameObject.FindComponentExactClass(ClassID(Transform)))
    {
        SetError(error, Format("Can't add a %s component because one is already added.", ClassName(classID)));
        return nullptr;
    }

    Object* created = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
    Component* component = dynamic_object_cast<Component>(created);
    if (!component)
    {
        // The object may exist without being a component. Nothing owns it yet, so it has to be
        // destroyed here.
        if (created)
            DestroyOneObject(created);
        SetError(error, Format("Can't add component because the component '%s' can't be produced.", ClassName(classID)));
        return nullptr;
    }

    component->Reset();
    gameObject.AttachComponent(*component);

    if (component->IsDerivedFrom(ClassID(MonoBehaviour)))
    {
        // The ID is read while the component is certainly alive. After the script call the pointer
        // may dangle, so it is only compared with the result of the ID lookup and not dereferenced
        // until they match.
        const InstanceID instanceID = component->GetInstanceID();
        ComponentScriptRules::Get().SetBehaviourScript(*component, script, scriptClass);
        // The script's own code ran and may have destroyed its component.
        if (Object::IDToPointer(instanceID) != component)
            return nullptr;
    }

    component->Reset();
    component->ResetForNewInstance();

    // Runs after attaching, because at that moment the object can hold both the old Transform and
    // the new RectTransform.
    if (classID == ClassID(Transform) || classID == ClassID(RectTransform))
        gameObject.EnsureSingleTransformFirst(classID == ClassID(Transform), true);

    component->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return component;
}

// A script component without a script class falls back to the built-in class name.
EngineString GetComponentDisplayName(Component& component)
{
    if (component.IsDerivedFrom(ClassID(MonoBehaviour)))
    {
        if (ScriptClassHandle klass = ComponentScriptRules::Get().GetBehaviourScriptClass(component))
            return Format("%s (Script)", ScriptClassName(klass));
    }
    return component.GetClassName();
}

// Also works for built-in components, through their registered managed class. A null on either
// side gives false.
bool IsComponentOfScriptType(Component& component, ScriptClassHandle scriptClass)
{
    ScriptClassHandle managed = GetComponentManagedClass(component);
    return managed && scriptClass && ComponentScriptRules::Get().IsSameOrSubclass(managed, scriptClass);
}

// Collects the names of components that need this one, and counts components of its kind. Removal
// is refused when there are dependents and no second component of the kind.
bool CanRemoveComponent(Component& component, EngineString& error)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    // A component that is not attached to a game object is refused without touching the error
    // text.
    if (!gameObject || gameObject->GetComponentIndex(&component) < 0)
        return false;

    if (component.GetClassID() == ClassID(Transform))
    {
        error = Format("Can't destroy Transform component of '%s'. If you want to destroy the game object, please call "
                       "'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                       gameObject->GetName());
        return false;
    }

    ComponentScriptRules& rules = ComponentScriptRules::Get();
    const int classID = component.GetClassID();
    const bool isBehaviour = component.IsDerivedFrom(ClassID(MonoBehaviour));
    ScriptClassHandle ownScript = isBehaviour ? rules.GetBehaviourScriptClass(component) : nullptr;

    EngineString dependents;
    int sameKind = 0;
    dynamic_array<ScriptClassHandle> required(kMemTempAlloc);
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component* other = gameObject->GetComponentPtrAtIndex(i);
        if (!other)
            continue;

        // Built-in requirements: the lists are sorted by class ID, so this is a binary search for
        // the ID of the component to be removed.
        if (ClassIDListContains(GetRequiredComponents(other->GetClassID()), classID))
        {
            if (!dependents.empty())
                dependents += ", ";
            dependents += other->GetClassName();
        }

        ScriptClassHandle otherScript =
            other->IsDerivedFrom(ClassID(MonoBehaviour)) ? rules.GetBehaviourScriptClass(*other) : nullptr;
        if (otherScript)
        {
            // The list is reused for the next script, so entries of the previous one must go
            // first.
            required.clear();
            rules.GetRequiredComponentClasses(otherScript, required);
            for (ScriptClassHandle type : required)
            {
                if (!type || !IsComponentOfScriptType(component, type))
                    continue;
                bool satisfiedElsewhere = false;
                for (int j = 0; j < gameObject->GetComponentCount() && !satisfiedElsewhere; ++j)
                {
                    Component* third = gameObject->GetComponentPtrAtIndex(j);
                    // Neither the component to be removed nor the dependent script itself may
                    // count as the replacement.
                    if (third && third != &component && third != other && IsComponentOfScriptType(*third, type))
                        satisfiedElsewhere = true;
                }
                if (!satisfiedElsewhere)
                {
                    if (!dependents.empty())
                        dependents += ", ";
                    dependents += Format("%s (Script)", ScriptClassName(otherScript));
                }
            }
        }

        // Scripts share the class ID of MonoBehaviour, so they are of one kind only when their
        // script classes are equal. Other components compare by exact class ID.
        if (isBehaviour ? (otherScript == ownScript && other->IsDerivedFrom(ClassID(MonoBehaviour)))
                        : other->GetClassID() == classID)
            ++sameKind;
    }

    // The count includes the component itself: 1 means it is the only one, 2 means another stays
    // behind and can serve the dependents.
    if (!dependents.empty() && sameKind <= 1)
    {
        error = Format("Can't remove %s because %s depends on it", GetComponentDisplayName(component).c_str(),
                       dependents.c_str());
        return false;
    }
    error.clear();
    return true;
}
