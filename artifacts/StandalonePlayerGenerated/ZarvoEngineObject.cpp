/*
 * Serves the script calls on engine objects in general: comparing, destroying, cloning, naming,
 * hiding and finding them. Managed references are resolved to native objects first; cloning and
 * the hide flags raise when that fails, while Destroy and DontDestroyOnLoad quietly do nothing.
 * Destroy switches behaviours off before it schedules the destruction, and both find calls share
 * one search that differs only in whether stored assets count. Native results go back to scripts
 * as wrappers, strings or managed arrays.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Instantiation/CloneObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Scripts see a destroyed object as null: its wrapper lost its native pointer
// and its instance ID finds nothing.
ScriptingBool Object_CompareBaseObjectsInternal(ScriptingObjectPtr lhs, ScriptingObjectPtr rhs)
{
    const bool lhsNull = Scripting::IsNullOrDestroyed(lhs);
    const bool rhsNull = Scripting::IsNullOrDestroyed(rhs);
    // With one side null the two are equal only if the other is null too, so two different
    // destroyed objects compare equal.
    if (lhsNull || rhsNull)
        return lhsNull && rhsNull;
    // Identity is the instance ID and not the wrapper's address, so two wrappers with the same ID
    // are the same object to scripts.
    return Scripting::GetInstanceIDField(lhs) == Scripting::GetInstanceIDField(rhs);
}

void DisableBehaviours(GameObject& gameObject)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        // Components that are no Behaviour come back null from the cast and are passed over, since
        // they have no enabled state to clear here.
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(gameObject.GetComponentPtrAtIndex(i)))
            behaviour->SetEnabled(false);
    }
}

// The object goes after t seconds of game time through the delayed calls; one
// destroyed at the end of the frame stops updating at once.
void Object_Destroy(ScriptingObjectPtr object, float t)
{
    // Outside play mode the call only logs and leaves the object alone.
    if (!IsApplicationPlaying())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you "
                    "really want to destroy something in edit mode. Since this will destroy objects permanently.");
        return;
    }
    // The ID is read from the managed object and looked up afresh. An ID of 0 skips the lookup, so
    // a null reference ends at the test below without an error.
    const InstanceID instanceID = object ? Scripting::GetInstanceIDField(object) : 0;
    Object* target = instanceID != 0 ? Scripting::LookupObjectOfClass(instanceID, ClassID(Object)) : nullptr;
    if (!target)
        return;
    // The negated test sends zero, negative and NaN delays down the immediate path. With a delay
    // such as 2 seconds nothing is disabled here, and the object keeps running until its time
    // comes.
    if (!(t > 0.0f))
    {
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(target))
            behaviour->SetEnabled(false);
        else if (GameObject* gameObject = dynamic_object_cast<GameObject>(target))
        {
            DisableBehaviours(*gameObject);
            // A game object without a transform has no children to visit, but its own behaviours
            // are already disabled by then.
            if (Transform* transform = gameObject->GetTransformPtr())
            {
                // This loop visits direct children only; it does not descend into their children.
                for (int i = 0; i < transform->GetChildrenCount(); ++i)
                {
                    Transform* child = transform->GetChild(i);
                    if (GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr)
                        DisableBehaviours(*childObject);
                }
            }
        }
    }
    // Reached with or without a delay: the code above only disables behaviours, and the
    // destruction itself is left to the scheduler.
    ScheduleObjectDestruction(target, t);
}

// A null reference or an object that is gone keeps nothing. Kept game objects
// take their whole hierarchy across the next level change.
void Object_DontDestroyOnLoad(ScriptingObjectPtr object)
{
    if (Object* engineObject = Scripting::GetEngineObject(object))
        DontDestroyOnLoad(engineObject);
}

// The flag that lets a script destroy assets is taken and not needed: the
// destruction rules refuse what must not go.
void Object_DestroyImmediate(ScriptingObjectPtr object, ScriptingBool)
{
    DestroyObjectImmediateChecked(Scripting::GetEngineObject(object), false);
}

ScriptingStringPtr Object_ToString(ScriptingObjectPtr object)
{
    // The lookup is the one that does not raise, unlike that of the clone calls. The text stays in
    // a local so that its characters remain valid while the managed string is made.
    const EngineString text = ObjectToString(Scripting::GetEngineObject(object));
    return Scripting::CreateString(text.c_str());
}

// The copy carries the "(Clone)" suffix from the cloning itself.
ScriptingObjectPtr Object_Internal_CloneSingle(ScriptingObjectPtr self)
{
    Object* original = Scripting::GetEngineObjectOrRaise(self);
    return Scripting::ScriptingWrapperFor(CloneObject(*original));
}

ScriptingObjectPtr Object_Internal_InstantiateSingle(ScriptingObjectPtr self, const Vector3f* position,
                                                     const Quaternionf* rotation)
{
    Object* original = Scripting::GetEngineObjectOrRaise(self);
    // Both pointers are dereferenced without a test, so the caller has to supply a position and a
    // rotation.
    return Scripting::ScriptingWrapperFor(InstantiateObject(*original, *position, *rotation));
}

int Object_get_hideFlags(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise(self)->GetHideFlags();
}

void Object_set_hideFlags(ScriptingObjectPtr self, int flags)
{
    Scripting::GetEngineObjectOrRaise(self)->SetHideFlags(static_cast<HideFlags>(flags));
}

// Scene mode leaves out objects stored in asset files.
ScriptingArrayPtr FindObjectsOfType(ScriptingObjectPtr type, bool sceneOnly)
{
    // A null type and a type without a class end in the same error. Bad types return null, whereas
    // a valid type with no matches goes on to an array of length 0.
    ScriptingClassPtr klass = type ? Scripting::ClassFromSystemType(type) : nullptr;
    if (!klass)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    const int classID = Scripting::GetClassIDFromScriptingClass(klass);
    // A negative class ID means that the managed class has no engine class to search by.
    if (classID < 0)
    {
        const EngineString typeName = Scripting::GetTypeName(Scripting::GetClassType(klass));
        ErrorString(Format("FindAllObjectsOfType: The type has to be derived from ZarvoEngine.Object. Type is %s.",
                           typeName.c_str()));
        return nullptr;
    }
    // The search by native class gives candidates only; the loop below narrows them down before
    // the array is sized.
    dynamic_array<Object*> candidates;
    Object::FindAllDerivedObjectPointers(classID, &candidates, true);
    dynamic_array<Object*> found;
    for (Object* object : candidates)
    {
        if (sceneOnly && object->IsPersistent())
            continue;
        // Script types share the one native MonoBehaviour class, so the class ID alone would also
        // return components of unrelated scripts. The managed class of each instance decides, and
        // a component without an instance is left out because it has no class to test.
        if (classID == ClassID(MonoBehaviour))
        {
            ScriptingObjectPtr instance = static_cast<MonoBehaviour*>(object)->GetInstance();
            if (!instance || !Scripting::IsSubclassOf(Scripting::GetObjectClass(instance), klass))
                continue;
        }
        found.push_back(object);
    }
    // Created after filtering so that its length is exactly the number of matches, with room for
    // one object reference per element. If creation fails, the fill is skipped and null is
    // returned.
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(klass, sizeof(ScriptingObjectPtr), found.size());
    if (array)
        Scripting::FillArrayWithWrappers(array, found.data(), found.size());
    return array;
}

ScriptingArrayPtr Object_FindObjectsOfType(ScriptingObjectPtr type)
{
    return FindObjectsOfType(type, true);
}

ScriptingArrayPtr Object_FindObjectsOfTypeIncludingAssets(ScriptingObjectPtr type)
{
    return FindObjectsOfType(type, false);
}

const char* const s_ObjectNames[] = {
    "ZarvoEngine.Object::CompareBaseObjectsInternal",
    "ZarvoEngine.Object::Destroy",
    "ZarvoEngine.Object::DestroyObject",
    "ZarvoEngine.Object::DestroyImmediate",
    "ZarvoEngine.Object::ToString",
    "ZarvoEngine.Object::Internal_CloneSingle",
    "ZarvoEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle",
    "ZarvoEngine.Object::get_hideFlags",
    "ZarvoEngine.Object::set_hideFlags",
    "ZarvoEngine.Object::FindObjectsOfType",
    "ZarvoEngine.Object::FindSceneObjectsOfType",
    "ZarvoEngine.Object::FindObjectsOfTypeIncludingAssets",
    "ZarvoEngine.Object::DontDestroyOnLoad",
    nullptr,
};

// Object_Destroy and Object_FindObjectsOfType are each listed twice because two script names lead
// to each of them; dropping a repeat would shift the later functions against their names.
const void* const s_ObjectFunctions[] = {
    NativeFunction(Object_CompareBaseObjectsInternal),
    NativeFunction(Object_Destroy),
    NativeFunction(Object_Destroy),
    NativeFunction(Object_DestroyImmediate),
    NativeFunction(Object_ToString),
    NativeFunction(Object_Internal_CloneSingle),
    NativeFunction(Object_Internal_InstantiateSingle),
    NativeFunction(Object_get_hideFlags),
    NativeFunction(Object_set_hideFlags),
    NativeFunction(Object_FindObjectsOfType),
    NativeFunction(Object_FindObjectsOfType),
    NativeFunction(Object_FindObjectsOfTypeIncludingAssets),
    NativeFunction(Object_DontDestroyOnLoad),
};

// The names are one longer for their closing null, so an entry added to just one table stops the
// build.
static_assert(sizeof(s_ObjectNames) / sizeof(s_ObjectNames[0]) ==
              sizeof(s_ObjectFunctions) / sizeof(s_ObjectFunctions[0]) + 1);
} // namespace

void RegisterObjectBindings()
{
    RegisterInternalCallTable(s_ObjectNames, s_ObjectFunctions);
}
