// A level change and the engine's clean-up destroy game objects with the
// scene's rules, so that every component hears it is going and nothing is
// left pointing at a freed game object; children go with their root.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlayerShell/Engine/EngineHooks.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

namespace
{
void DestroyGameObjectImmediate(Object* gameObject)
{
    DestroyObjectImmediateChecked(gameObject, false);
}

bool HasParentTransform(Object* object)
{
    GameObject* gameObject = dynamic_object_cast<GameObject>(object);
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform && transform->GetParent();
}

struct FillSceneEngineHooks
{
    FillSceneEngineHooks()
    {
        EngineHooks& hooks = GetEngineHooks();
        if (!hooks.destroyGameObjectImmediate)
            hooks.destroyGameObjectImmediate = DestroyGameObjectImmediate;
        if (!hooks.hasParentTransform)
            hooks.hasParentTransform = HasParentTransform;
    }
} s_FillSceneEngineHooks;
} // namespace
