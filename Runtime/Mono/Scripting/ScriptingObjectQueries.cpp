/*
 * Finds live objects and components for scripts, and destroys or unloads objects at their request.
 * For a search by managed class, MakeSearch translates the class once into a ComponentSearch and
 * Matches tests each component against it. Results leave as single wrappers, as new arrays, or
 * inside a script's own List, whose private fields are written directly. Depending on the entry
 * point, a bad type argument is logged, raised as a managed exception or answered with an empty
 * result.
 */
#include "Runtime/Mono/Scripting/ScriptingObjectQueries.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Mono/Serialization/ScriptFieldCommandBuilder.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

namespace
{
// The hide flag that keeps an object out of every search but the one for all objects.
constexpr uint32_t kHideFromSearches = 4;

// Persistent objects are never in the scene. GameObjects and components count while active in the
// hierarchy, and a component without a GameObject does not. Other objects that are not persistent,
// such as a material made at run time, count without further test.
bool IsInScene(Object& object)
{
    if (object.IsPersistent())
        return false;
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(&object))
        return gameObject->IsActiveInHierarchy();
    if (Component* component = dynamic_object_cast<Component>(&object))
    {
        // Tested before the GameObject, because the check below turns away a component that has
        // none.
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(component))
            if (behaviour->GetScriptType() == kScriptTypeScriptableObjectDerived)
                return true;
        GameObject* gameObject = component->GetGameObjectPtr();
        return gameObject && gameObject->IsActiveInHierarchy();
    }
    return true;
}

bool IncludedByMode(Object& object, FindObjectsMode mode)
{
    if (mode == kFindAllObjects)
        return true;
    // Tests one bit of the flags: 5 contains 4 and is hidden, 3 does not and goes on to the mode
    // test.
    if ((static_cast<uint32_t>(object.GetHideFlags()) & kHideFromSearches) != 0)
        return false;
    return mode != kFindSceneObjects || IsInScene(object);
}

// A search for a class: an engine class ID, or a script class (or interface)
// that only script components can match.
struct ComponentSearch
{
    // Below 0 the search matches nothing, which is how a null class ends up.
    int classID = -1;
    // When set, classID is that of MonoBehaviour and the script instance's class decides; when
    // null, classID alone decides.
    ScriptingClassPtr scriptClass = nullptr;
};

// A class the manager maps to a class ID is searched by that ID. One it does not map, such as a
// game's own script class, becomes the MonoBehaviour ID plus the class itself. Without a manager
// each class that is not null takes the second way.
ComponentSearch MakeSearch(ScriptingClassPtr klass)
{
    ComponentSearch search;
    if (!klass)
        return search;
    MonoManager* manager = GetScriptingManager();
    const int mapped = manager ? manager->ScriptingClassToClassID(klass) : -1;
    if (mapped >= 0)
        search.classID = mapped;
    else
    {
        search.classID = ClassID(MonoBehaviour);
        search.scriptClass = klass;
    }
    return search;
}

bool Matches(Component& component, const ComponentSearch& search)
{
    if (search.classID < 0)
        return false;
    if (search.scriptClass)
    {
        // The exact class ID is what makes the static_cast below valid.
        if (component.GetClassID() != ClassID(MonoBehaviour))
            return false;
        // The class is read from the live instance, so a script component whose instance has not
        // been built matches no script class.
        ScriptingObjectPtr instance = static_cast<MonoBehaviour&>(component).GetInstance();
        return instance && Scripting::IsSubclassOf(Scripting::GetObjectClass(instance), search.scriptClass);
    }
    // Cameras and animations are found by their exact class only.
    if (search.classID == ClassID(Camera) || search.classID == ClassID(Animation))
        return component.GetClassID() == search.classID;
    return component.IsDerivedFrom(search.classID);
}

void AppendMatching(GameObject& gameObject, const ComponentSearch& search, bool includeInactive,
                    dynamic_array<Component*>& found)
{
    // Skips only this object's components; AppendDescendants still goes on to the children.
    if (!includeInactive && !gameObject.IsActiveInHierarchy())
        return;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component && Matches(*component, search))
            found.push_back(component);
    }
}

// Walks depth first and leaves out gameObject itself, which the caller handles. With children A
// and B, and A1 below A, the order is A, A1, B. Each level of the hierarchy costs one level of
// recursion.
void AppendDescendants(GameObject& gameObject, const ComponentSearch& search, bool includeInactive,
                       dynamic_array<Component*>& found)
{
    Transform* transform = gameObject.GetTransformPtr();
    for (int i = 0; transform && i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChild(i);
        if (GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr)
        {
            AppendMatching(*childObject, search, includeInactive, found);
            AppendDescendants(*childObject, search, includeInactive, found);
        }
    }
}

// Gives null when the array cannot be created; a count of 0 asks for an empty array.
ScriptingArrayPtr WrapperArray(ScriptingClassPtr elementClass, Object* const* objects, size_t count)
{
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(elementClass, sizeof(ScriptingObjectPtr), count);
    if (array)
        Scripting::FillArrayWithWrappers(array, objects, count);
    return array;
}

// Raises on a null type and so does not return then. Call it before creating locals that need a
// destructor, since outside a script call body the raise does not unwind. The result can still be
// null, which callers must test.
ScriptingClassPtr RequireType(ScriptingObjectPtr systemType)
{
    if (!systemType)
        Scripting::RaiseArgumentException("Type cannot be null.");
    return Scripting::ClassFromSystemType(systemType);
}

void DisableBehaviours(GameObject& gameObject)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(gameObject.GetComponentPtrAtIndex(i)))
            behaviour->SetEnabled(false);
}
} // namespace

// The class ID gathers the candidates and the managed class of each wrapper decides at the end,
// because all script components share the MonoBehaviour ID. An invalid type is logged and gives
// null, while a valid type without matches asks for an empty array.
ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr systemType, FindObjectsMode mode)
{
    ScriptingClassPtr klass = systemType ? Scripting::ClassFromSystemType(systemType) : nullptr;
    if (!klass)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    const int classID = Scripting::GetClassIDFromScriptingClass(klass);
    if (classID < 0 || !ClassRegistry::FindClassInfo(classID))
    {
        const EngineString typeName = Scripting::GetTypeName(Scripting::GetClassType(klass));
        ErrorString(Format("FindAllObjectsOfType: The type has to be derived from ZarvoEngine.Object. Type is %s.",
                           typeName.c_str()));
        return nullptr;
    }
    dynamic_array<InstanceID> ids;
    Object::FindAllDerivedObjects(classID, &ids, true);
    dynamic_array<Object*> kept;
    for (InstanceID id : ids)
    {
        Object* object = Object::IDToPointer(id);
        // An ID that IDToPointer cannot resolve is dereferenced only when positive; others are
        // passed over. The result may still be null, hence the test that follows.
        if (!object && id > 0)
            object = PPtr<Object>::Dereference(id);
        if (!object || !IncludedByMode(*object, mode))
            continue;
        // A script component without an instance has no wrapper to hand out.
        if (object->GetClassID() == ClassID(MonoBehaviour) && !static_cast<MonoBehaviour*>(object)->GetInstance())
            continue;
        // Only native pointers are kept here; WrapperArray fills the array from them once the
        // number of matches is known.
        ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(object);
        if (wrapper && Scripting::IsSubclassOf(Scripting::GetObjectClass(wrapper), klass))
            kept.push_back(object);
    }
    return WrapperArray(klass, kept.data(), kept.size());
}

namespace Scripting
{
// Translates the class on every call, so a loop over components does better to call MakeSearch
// once, as FindComponentOfClass does.
bool ComponentMatchesClass(Component& component, ScriptingClassPtr klass)
{
    return Matches(component, MakeSearch(klass));
}

Component* FindComponentOfClass(GameObject& gameObject, ScriptingClassPtr klass)
{
    const ComponentSearch search = MakeSearch(klass);
    // A search that can match nothing ends before the first component. Otherwise the lowest index
    // wins when several components match.
    for (int i = 0; search.classID >= 0 && i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component && Matches(*component, search))
            return component;
    }
    return nullptr;
}

ScriptingObjectPtr GetComponentOfClass(GameObject& gameObject, ScriptingClassPtr klass)
{
    return ScriptingWrapperFor(FindComponentOfClass(gameObject, klass));
}

ScriptingObjectPtr GetComponentOfType(GameObject& gameObject, ScriptingObjectPtr systemType)
{
    ScriptingClassPtr klass = RequireType(systemType);
    // A type that yields no class gives null without an error, while a null type has already
    // raised in RequireType.
    return klass ? GetComponentOfClass(gameObject, klass) : nullptr;
}

// Appends the matches to found without clearing it and returns the element class for the result. A
// null type, or one that yields no class, returns null and leaves found as it was.
ScriptingClassPtr GetComponentsImplementation(GameObject& gameObject, ScriptingObjectPtr systemType,
                                              const ComponentQuery& query, dynamic_array<Component*>& found)
{
    ScriptingClassPtr klass = systemType ? ClassFromSystemType(systemType) : nullptr;
    if (!klass)
        return nullptr;
    const ComponentSearch search = MakeSearch(klass);
    AppendMatching(gameObject, search, query.includeInactive, found);
    // The object's own matches come first, then those of its parents, nearest first, or those of
    // its descendants. Without recursive, upwards has no effect.
    if (query.recursive && query.upwards)
    {
        for (Transform* parent = gameObject.GetTransformPtr() ? gameObject.GetTransformPtr()->GetParent() : nullptr;
             parent; parent = parent->GetParent())
            if (GameObject* owner = parent->GetGameObjectPtr())
                AppendMatching(*owner, search, query.includeInactive, found);
    }
    else if (query.recursive)
        AppendDescendants(gameObject, search, query.includeInactive, found);
    // For a Camera query this chooses between an array of Camera and one of Component holding the
    // same objects.
    return query.typedResult ? klass : GetCommonClasses().component;
}

ScriptingArrayPtr GetComponentsAsArray(GameObject& gameObject, ScriptingObjectPtr systemType,
                                       const ComponentQuery& query)
{
    dynamic_array<Component*> found;
    ScriptingClassPtr elementClass = GetComponentsImplementation(gameObject, systemType, query, found);
    // A null type thus asks for an empty Component array instead of raising as GetComponentOfType
    // does.
    if (!elementClass)
        elementClass = GetCommonClasses().component;
    // The cast reads Component pointers as Object pointers, which holds only while the Object base
    // lies at the start of Component.
    return WrapperArray(elementClass, reinterpret_cast<Object* const*>(found.data()), found.size());
}

// Makes the list hold count elements and returns its array for the caller to fill; old items are
// not copied. For 5 results an array of 8 is kept and one of 4 is replaced by a new one of exactly
// 5. The list must not be null, and until the caller fills the array a kept one still shows its
// old items.
ScriptingArrayPtr ResizeListForResults(ScriptingObjectPtr list, ScriptingClassPtr elementClass, size_t elementSize,
                                       size_t count)
{
    ScriptingClassPtr listClass = GetObjectClass(list);
    const ScriptListLayout layout = GetListLayout(listClass);
    ScriptingFieldPtr versionField = mono_class_get_field_from_name(listClass, "_version");
    if (!layout.items || !versionField)
        RaiseArgumentException("The results list must be a System.Collections.Generic.List");
    char* listData = reinterpret_cast<char*>(list);
    void* itemsAddress = listData + mono_field_get_offset(layout.items);
    ScriptingArrayPtr items = *static_cast<ScriptingArrayPtr*>(itemsAddress);
    const size_t length = items ? GetArrayLength(items) : 0;
    if (!items || length < count)
    {
        items = CreateScriptingArray(elementClass, elementSize, count);
        // The collector must learn that the list now refers to the new array. After a plain store,
        // a generational collection could miss the reference and free the array.
        mono_gc_wbarrier_generic_store(itemsAddress, reinterpret_cast<ScriptingObjectPtr>(items));
    }
    ManagedLayout::FieldAt<int32_t>(list, mono_field_get_offset(layout.size)) = static_cast<int32_t>(count);
    // List enumerators compare this number, so a foreach running over the list throws at its next
    // step instead of reading changed items.
    ++ManagedLayout::FieldAt<int32_t>(list, mono_field_get_offset(versionField));
    return items;
}

// False means a null list or a class without the expected fields. A list that has no array yet
// gives true with null items and size 0.
bool GetListItems(ScriptingObjectPtr list, ScriptingArrayPtr& items, size_t& size)
{
    items = nullptr;
    size = 0;
    if (!list)
        return false;
    const ScriptListLayout layout = GetListLayout(GetObjectClass(list));
    if (!layout.items || !layout.size)
        return false;
    items = ManagedLayout::FieldAt<ScriptingArrayPtr>(list, mono_field_get_offset(layout.items));
    // Limited below to the array's length: a stored 10 over an array of 4 gives 4, and a negative
    // value gives 0.
    const int32_t stored = ManagedLayout::FieldAt<int32_t>(list, mono_field_get_offset(layout.size));
    const size_t length = items ? GetArrayLength(items) : 0;
    // The size field is never trusted beyond the array it counts.
    size = stored > 0 ? std::min(size_t(stored), length) : 0;
    return true;
}

void GetComponentsIntoList(GameObject& gameObject, ScriptingObjectPtr systemType, ScriptingClassPtr elementClass,
                           const ComponentQuery& query, ScriptingObjectPtr list)
{
    // Must come before ResizeListForResults, which asks the list for its class without a null
    // test.
    if (!list)
        RaiseArgumentException("The results list cannot be null");
    dynamic_array<Component*> found;
    // The returned class is not needed, as the caller supplies the element class. A null type
    // finds nothing and so empties the list.
    GetComponentsImplementation(gameObject, systemType, query, found);
    if (!elementClass)
        elementClass = GetCommonClasses().component;
    // The array is sized first because filling writes into it; elementClass matters only if a new
    // array has to be made.
    ScriptingArrayPtr items = ResizeListForResults(list, elementClass, sizeof(ScriptingObjectPtr), found.size());
    // The slots after the found ones are cleared too.
    FillArrayWithWrappers(items, reinterpret_cast<Object* const*>(found.data()), found.size());
}

// Tries the name as an engine component class, then as a run-time script, then as the class name
// of a script component on this object. The first step that knows the name settles what is
// searched for.
ScriptingObjectPtr GetComponentByName(GameObject& gameObject, const char* name)
{
    if (!name)
        return nullptr;
    const int classID = ClassRegistry::FindClassID(name);
    // An engine class that is not a component does not end the search, so a script of the same
    // name can still be found.
    if (classID >= 0 && ClassRegistry::IsDerivedFrom(classID, ClassID(Component)))
    {
        // A known engine component class is answered here even when the object has none; scripts
        // of that name are not tried.
        Component* component = gameObject.FindComponentDerivedFrom(classID);
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(component))
            return behaviour->GetInstance();
        return ScriptingWrapperFor(component);
    }
    ScriptingClassPtr target = nullptr;
    if (MonoManager* manager = GetScriptingManager())
        if (MonoScript* script = manager->FindRuntimeScript(name))
            target = script->GetClass();
    if (!target)
    {
        if (name[0] == '\0')
            return nullptr;
        // The last script component of that class name decides; a game class in
        // a namespace answers to its full name and to its own.
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject.GetComponentPtrAtIndex(i)))
                if (behaviour->GetInstance() &&
                    (behaviour->GetScriptFullClassName() == name || behaviour->GetScriptClassName() == name))
                    target = GetObjectClass(behaviour->GetInstance());
    }
    if (!target)
        return nullptr;
    // The first instance of the target class or of a subclass is returned, which need not be the
    // one that supplied the target. With Boss, derived from Enemy, placed before an Enemy, the
    // name "Enemy" returns the Boss.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject.GetComponentPtrAtIndex(i)))
            if (ScriptingObjectPtr instance = behaviour->GetInstance())
                if (IsSubclassOf(GetObjectClass(instance), target))
                    return instance;
    return nullptr;
}

// Schedules the destruction for any delay, zero included, so the object still exists when this
// returns. A delay of 2.5 leaves its behaviours enabled in the meantime; zero or less disables
// them now.
void DestroyObjectFromScript(InstanceID instanceID, float delay)
{
    if (!IsApplicationPlaying())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you "
                    "really want to destroy something in edit mode. Since this will destroy objects permanently.");
        return;
    }
    // A NaN delay would sort anywhere in the delayed calls' queue and break its order.
    if (std::isnan(delay))
    {
        ErrorString("Destroy: the delay is not a number; the object is not destroyed.");
        return;
    }
    // An ID of 0 or one whose object is gone is ignored without a message, so a script may ask
    // twice for the same object.
    Object* target = instanceID != 0 ? PPtr<Object>::Dereference(instanceID) : nullptr;
    if (!target)
        return;
    if (delay <= 0.0f)
    {
        // Nothing of the object runs again before it goes at the next delayed-call pass.
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(target))
            behaviour->SetEnabled(false);
        else if (GameObject* gameObject = dynamic_object_cast<GameObject>(target))
        {
            DisableBehaviours(*gameObject);
            Transform* transform = gameObject->GetTransformPtr();
            for (int i = 0; transform && i < transform->GetChildrenCount(); ++i)
            {
                Transform* child = transform->GetChild(i);
                if (GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr)
                    DisableBehaviours(*childObject);
            }
        }
    }
    ScheduleObjectDestruction(target, delay);
}

// Has no play-mode test, unlike DestroyObjectFromScript, whose error message names
// DestroyImmediate for edit mode.
void DestroyObjectImmediateFromScript(Object* object)
{
    DestroyObjectImmediateChecked(object, false);
}

// Deletes the object during the call, with no delay or scheduling. Null is ignored, and the
// refused kinds are logged with the object as context and left untouched.
void UnloadAssetFromScript(Object* object)
{
    if (!object)
        return;
    // IsDerivedFrom covers subclasses too, so a Camera is refused as a Component.
    if (object->IsDerivedFrom(ClassID(GameObject)) || object->IsDerivedFrom(ClassID(Component)) ||
        object->IsDerivedFrom(ClassID(AssetBundle)))
    {
        ErrorStringObject("UnloadAsset may only be used on individual assets and can not be used on GameObject's / "
                          "Components or AssetBundles",
                          object->GetInstanceID());
        return;
    }
    Object::DeleteObjectLocked(object);
}
} // namespace Scripting
