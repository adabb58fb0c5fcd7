#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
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
    if (lhsNull || rhsNull)
        return lhsNull && rhsNull;
    return Scripting::GetInstanceIDField(lhs) == Scripting::GetInstanceIDField(rhs);
}

void DisableBehaviours(GameObject& gameObject)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(gameObject.GetComponentPtrAtIndex(i)))
            behaviour->SetEnabled(false);
    }
}

// The object goes after t seconds of game time through the delayed calls; one
// destroyed at the end of the frame stops updating at once.
void Object_Destroy(ScriptingObjectPtr object, float t)
{
    if (!IsApplicationPlaying())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you "
                    "really want to destroy something in edit mode. Since this will destroy objects permanently.");
        return;
    }
    const InstanceID instanceID = object ? Scripting::GetInstanceIDField(object) : 0;
    Object* target = instanceID != 0 ? Scripting::LookupObjectOfClass(instanceID, ClassID(Object)) : nullptr;
    if (!target)
        return;
    if (!(t > 0.0f))
    {
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(target))
            behaviour->SetEnabled(false);
        else if (GameObject* gameObject = dynamic_object_cast<GameObject>(target))
        {
            DisableBehaviours(*gameObject);
            if (Transform* transform = gameObject->GetTransformPtr())
            {
                for (int i = 0; i < transform->GetChildrenCount(); ++i)
                {
                    Transform* child = transform->GetChild(i);
                    if (GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr)
                        DisableBehaviours(*childObject);
                }
            }
        }
    }
    ScheduleObjectDestruction(target, t);
}

// A null reference or an object that is gone keeps nothing. Kept game objects
// take their whole hierarchy across the next level change.
void Object_DontDestroyOnLoad(ScriptingObjectPtr object)
{
    if (Object* engineObject = Scripting::GetEngineObject(object))
        DontDestroyOnLoad(engineObject);
}

const char* const s_ObjectNames[] = {
    "ZarvoEngine.Object::CompareBaseObjectsInternal",
    "ZarvoEngine.Object::Destroy",
    "ZarvoEngine.Object::DontDestroyOnLoad",
    nullptr,
};

const void* const s_ObjectFunctions[] = {
    NativeFunction(Object_CompareBaseObjectsInternal),
    NativeFunction(Object_Destroy),
    NativeFunction(Object_DontDestroyOnLoad),
};

static_assert(sizeof(s_ObjectNames) / sizeof(s_ObjectNames[0]) ==
              sizeof(s_ObjectFunctions) / sizeof(s_ObjectFunctions[0]) + 1);
} // namespace

void RegisterObjectBindings()
{
    RegisterInternalCallTable(s_ObjectNames, s_ObjectFunctions);
}
