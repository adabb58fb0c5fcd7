#include "Runtime/Scene/Destruction/DestroyObject.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerLoading.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>

namespace
{
// The game object a walk down the hierarchy enters at child: only one whose
// own Transform child is. A stored game object may keep a second Transform
// (as prefabs are left), and walking into its owner from there would enter
// a game object already on the way down, without end.
GameObject* GameObjectBelow(Transform* child)
{
    GameObject* gameObject = child ? child->GetGameObjectPtr() : nullptr;
    return gameObject && gameObject->GetTransformPtr() == child ? gameObject : nullptr;
}

const char kDestroyedTwice[] =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
const char kGameObjectActivating[] = "Cannot destroy GameObject while it is being activated or deactivated.";

// A GameObject leaves its parent's child list, with the usual notifications.
void LeaveParent(Transform& transform)
{
    transform.RemoveFromParent(true);
}

// A persistent object is first detached from its file, so the store does not reload it.
void DetachFromFile(Object& object)
{
    if (!object.IsPersistent())
        return;
    if (ObjectStore* store = GetObjectStore())
        store->MakeObjectUnpersistent(object.GetInstanceID(), 1);
}

// The walk follows each game object's own Transform, but a damaged file can
// link a Transform the walk never reaches: a surviving parent listing a freed
// child, or a surviving child naming a freed parent. Those links are cut so the
// survivors become roots instead of pointing into freed memory.
void CutLinksLeavingDestruction(const DestructionArray& objects)
{
    dynamic_array<Object*> freed(kMemTempAlloc);
    freed.reserve(objects.size());
    for (Object* object : objects)
        freed.push_back(object);
    std::sort(freed.begin(), freed.end());
    auto isFreed = [&](Object* object) { return std::binary_search(freed.begin(), freed.end(), object); };

    for (Object* object : objects)
    {
        Transform* transform = object ? dynamic_object_cast<Transform>(object) : nullptr;
        if (!transform)
            continue;
        if (Transform* parent = transform->GetParent(); parent && !isFreed(parent))
        {
            parent->RemoveChild(transform);
            transform->GetParentPtrInternal().SetObject(nullptr);
        }
        Transform::TransformList& children = transform->GetChildrenInternal();
        for (size_t i = 0; i < children.size(); ++i)
        {
            Transform* child = children[i].Resolve();
            if (child && !isFreed(child) && child->GetParent() == transform)
                child->GetParentPtrInternal().SetObject(nullptr);
        }
    }
}

void DestroyComponent(Component& component, bool skipRemovalCheck)
{
    if (component.IsDerivedFrom(ClassID(MonoBehaviour)) &&
        ComponentScriptRules::Get().IsBehaviourBeingDestroyed(component))
    {
        ErrorString(kDestroyedTwice);
        return;
    }

    GameObject* gameObject = component.GetGameObjectPtr();
    if (!gameObject)
    {
        component.WillBeDestroyed();
        DestroyOneObject(&component);
        return;
    }

    const InstanceID instanceID = component.GetInstanceID();
    if (IsImmediateDestroyForbidden())
    {
        ErrorStringObject("Destroying components immediately is not permitted during physics trigger/contact, "
                          "animation event callbacks or OnValidate. You must use Destroy instead.",
                          instanceID);
        return;
    }
    if (gameObject->IsDestroying())
    {
        ErrorString(kDestroyedTwice);
        return;
    }
    if (gameObject->IsActivating())
    {
        ErrorStringObject("Cannot destroy Component while GameObject is being activated or deactivated.",
                          gameObject->GetInstanceID());
        return;
    }
    if (!skipRemovalCheck)
    {
        EngineString error;
        if (!CanRemoveComponent(component, error))
        {
            ErrorStringObject(error, instanceID);
            return;
        }
    }
    if (component.GetClassID() == ClassID(RectTransform))
    {
        ErrorStringObject(Format("Can't destroy RectTransform component of '%s'. If you want to destroy the game "
                                 "object, please call 'Destroy' on the game object instead. Destroying the "
                                 "RectTransform component is not allowed.",
                                 gameObject->GetName()),
                          instanceID);
        return;
    }

    // Callbacks below may destroy the component themselves; then there is nothing left to do.
    if (gameObject->IsActiveInHierarchy())
    {
        component.Deactivate(kWillDestroySingleComponentDeactivate);
        if (Object::IDToPointer(instanceID) != &component)
            return;
    }
    component.WillBeDestroyed();
    if (Object::IDToPointer(instanceID) != &component)
        return;

    // The callbacks may also have moved it to another game object.
    GameObject* owner = component.GetGameObjectPtr();
    const int index = owner ? owner->GetComponentIndex(&component) : -1;
    if (index >= 0)
        owner->DetachComponentAtIndex(index);
    else
        ErrorString("Component Removing internal failure");
    DestroyOneObject(&component);
}

void DestroyGameObject(GameObject& gameObject)
{
    if (IsImmediateDestroyForbidden())
    {
        ErrorStringObject("Destroying GameObjects immediately is not permitted during physics trigger/contact, "
                          "animation event callbacks or OnValidate. You must use Destroy instead.",
                          gameObject.GetInstanceID());
        return;
    }
    if (gameObject.IsDestroying())
    {
        ErrorString(kDestroyedTwice);
        return;
    }
    bool activating = gameObject.IsActivating();
    if (!activating)
    {
        Transform* transform = gameObject.GetTransformPtr();
        Transform* parent = transform ? transform->GetParent() : nullptr;
        GameObject* parentObject = parent ? parent->GetGameObjectPtr() : nullptr;
        activating = parentObject && parentObject->IsActivating();
    }
    if (activating)
    {
        ErrorStringObject(kGameObjectActivating, gameObject.GetInstanceID());
        return;
    }
    DestroyGameObjectHierarchy(gameObject);
}

// Level managers are torn down with the same rules as everything else.
void DestroyManagerChecked(Object* manager)
{
    DestroyObjectImmediateChecked(manager, false);
}

void InstallManagerDestruction()
{
    SetGameManagerDestroyFunction(&DestroyManagerChecked);
}

void RemoveManagerDestruction()
{
    SetGameManagerDestroyFunction(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_ManagerDestruction(InstallManagerDestruction, RemoveManagerDestruction);
} // namespace

void DestroyObjectImmediateChecked(Object* object, bool skipRemovalCheck)
{
    if (!object)
        return;
    if (Component* component = dynamic_object_cast<Component>(object))
    {
        DestroyComponent(*component, skipRemovalCheck);
        return;
    }
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(object))
    {
        DestroyGameObject(*gameObject);
        return;
    }
    if (object->IsDerivedFrom(ClassID(AssetBundle)))
    {
        ErrorStringObject("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy "
                          "an asset bundle.",
                          object->GetInstanceID());
        return;
    }
    DestroyOneObject(object);
}

void DestroyGameObjectHierarchy(GameObject& gameObject)
{
    gameObject.Deactivate(kWillDestroyGameObjectDeactivate);

    int count = 0;
    PrepareHierarchyForDestruction(gameObject, count);

    if (Transform* transform = gameObject.GetTransformPtr())
        LeaveParent(*transform);

    DestructionArray objects(kMemGarbageCollector);
    objects.reserve(static_cast<size_t>(count));
    CollectHierarchyForDestruction(gameObject, objects);
    CutLinksLeavingDestruction(objects);
    DestroyObjectArray(objects);
}

void PrepareHierarchyForDestruction(GameObject& gameObject, int& count)
{
    if (gameObject.IsActivating())
    {
        ErrorStringObject(kGameObjectActivating, gameObject.GetInstanceID());
        return;
    }
    gameObject.MarkForDestruction();
    count += gameObject.GetComponentCount() + 1;

    Transform* transform = gameObject.GetTransformPtr();
    if (!transform)
        return;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        if (GameObject* childObject = GameObjectBelow(transform->GetChild(i)))
            PrepareHierarchyForDestruction(*childObject, count);
    }
}

void CollectHierarchyForDestruction(GameObject& gameObject, DestructionArray& objects)
{
    Transform* transform = gameObject.GetTransformPtr();
    if (gameObject.IsActivating())
    {
        // The preparation left this subtree untouched, so it stays whole: its
        // objects never heard WillBeDestroyed, and freeing its children would
        // leave it pointing at them. It survives as a root.
        if (transform)
        {
            LeaveParent(*transform);
            transform->GetParentPtrInternal().SetObject(nullptr);
        }
        ErrorStringObject(kGameObjectActivating, gameObject.GetInstanceID());
        return;
    }

    if (transform)
    {
        // A surviving child leaves this list during the walk: walk a copy.
        dynamic_array<Transform*> children(kMemTempAlloc);
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
            children.push_back(transform->GetChild(i));
        for (Transform* child : children)
        {
            if (GameObject* childObject = GameObjectBelow(child))
                CollectHierarchyForDestruction(*childObject, objects);
        }
    }

    // The array grows when a callback attached objects after the count was
    // taken: nothing is written past its storage and nothing is left alive.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (!component)
            continue;
        DetachFromFile(*component);
        objects.push_back(component);
    }
    DetachFromFile(gameObject);
    objects.push_back(&gameObject);
}

void DestroyObjectArray(DestructionArray& objects)
{
    {
        ObjectIDMapAutoLock lock;
        for (Object* object : objects)
        {
            if (!object)
                continue;
            Object::UnregisterForDestruction(object);
            Object::DestructAndFree(object);
        }
    }
    objects.clear_dealloc();
}

void DestroyObjectsByInstanceID(const InstanceID* instanceIDs, int count)
{
    if (!instanceIDs || count <= 0)
        return;
    DestructionArray objects(kMemGarbageCollector);
    objects.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        if (Object* object = Object::IDToPointer(instanceIDs[i]))
            objects.push_back(object);
    }
    // An ID listed twice must not free its object twice.
    std::sort(objects.begin(), objects.end());
    objects.resize(static_cast<size_t>(std::unique(objects.begin(), objects.end()) - objects.begin()));
    DestroyObjectArray(objects);
}

void DelayedDestroyCallback(Object* object, void*)
{
    DestroyObjectImmediateChecked(object, false);
}
