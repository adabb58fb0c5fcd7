/*
 * Builds game objects from component names, assembles the primitive shapes on top of that, and
 * walks the scene to send messages or find components. The variadic functions pass their names
 * through AddComponentsFromList to AddComponentsByNameList, which logs a failure and goes on.
 * CreatePrimitive then sets mesh, collider and material through services that may have nothing to
 * give, so each result is tested before use. The collecting searches append to the caller's array
 * without clearing it and descend through Transforms, while the finding ones return the first
 * match or null.
 */
#include "Runtime/Scene/Creation/GameObjectCreation.h"

#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstdarg>

namespace
{
// Never cleared: the player is always playing (there is no editor mode to leave).
const bool s_IsApplicationPlaying = true;

// One shape: the new object's name, the collider class added by name, and the built-in mesh looked
// up for it.
struct PrimitiveDescription
{
    const char* name;
    const char* colliderName;
    const char* meshName;
};

// Indexed directly by PrimitiveType, so the rows must keep the enum's order: type 3 reads the
// fourth row, the Cube with its BoxCollider.
const PrimitiveDescription kPrimitives[] = {
    {"Sphere", "SphereCollider", "New-Sphere.fbx"},
    {"Capsule", "CapsuleCollider", "New-Capsule.fbx"},
    {"Cylinder", "CapsuleCollider", "New-Cylinder.fbx"},
    {"Cube", "BoxCollider", "Cube.fbx"},
    {"Plane", "MeshCollider", "New-Plane.fbx"},
    {"Quad", "MeshCollider", "Quad.fbx"},
};
constexpr int kPrimitiveCount = sizeof(kPrimitives) / sizeof(kPrimitives[0]);

// A GameObject with its name, finished; activated on request. Null only when memory ran out.
GameObject* MakeGameObject(const char* name, bool setHideFlags, HideFlags hideFlags, bool activate)
{
    GameObject* gameObject = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    if (!gameObject)
        return nullptr;
    if (setHideFlags)
        gameObject->SetHideFlags(hideFlags);
    gameObject->Reset();
    gameObject->SetName(name ? name : "");
    gameObject->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // Activation follows naming and finishing, but the callers add components only after this
    // returns, so with activate set they join an object that is already active.
    if (activate)
        gameObject->Activate();
    return gameObject;
}

// The list must end with a null pointer, because va_arg cannot tell where the arguments stop. A
// null first name ends the loop before any argument is read. The caller owns the va_list and must
// call va_end.
void AddComponentsFromList(GameObject& gameObject, const char* first, va_list rest)
{
    for (const char* name = first; name; name = va_arg(rest, const char*))
        AddComponentsByNameList(gameObject, &name, 1);
}

// Compares IDs for equality, so a derived class is passed over; the class ID is tested first, and
// a slot whose pointer is null is skipped.
void CollectExactClass(GameObject& gameObject, int classID, dynamic_array<Component*>& components)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (gameObject.GetComponentClassIDAtIndex(i) != classID)
            continue;
        if (Component* component = gameObject.GetComponentPtrAtIndex(i))
            components.push_back(component);
    }
}

GameObject* ChildGameObject(Transform& transform, int index)
{
    Transform* child = transform.GetChild(index);
    return child ? child->GetGameObjectPtr() : nullptr;
}
} // namespace

GameObject* CreateGameObject(const char* name, const char* componentName, ...)
{
    GameObject* gameObject = MakeGameObject(name, false, kHideFlagsNone, true);
    if (!gameObject)
        return nullptr;
    va_list rest;
    va_start(rest, componentName);
    AddComponentsFromList(*gameObject, componentName, rest);
    va_end(rest);
    return gameObject;
}

// With activate false the components are added to an object that has not been activated, and the
// caller has to activate it later.
GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, HideFlags hideFlags, const char* componentName,
                                          ...)
{
    GameObject* gameObject = MakeGameObject(name, true, hideFlags, activate);
    if (!gameObject)
        return nullptr;
    va_list rest;
    va_start(rest, componentName);
    AddComponentsFromList(*gameObject, componentName, rest);
    va_end(rest);
    return gameObject;
}

void AddComponentsByName(GameObject& gameObject, const char* componentName, ...)
{
    va_list rest;
    va_start(rest, componentName);
    AddComponentsFromList(gameObject, componentName, rest);
    va_end(rest);
}

void AddComponentsByNameList(GameObject& gameObject, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // A fresh string for each name, so one failure's text cannot show up in the next one's
        // error.
        EngineString error;
        if (!AddComponentByName(gameObject, names[i], &error))
            ErrorString(error);
    }
}

// Only a null name gets the default; an empty one is kept as it is.
GameObject* CreateScriptGameObject(const char* name)
{
    return CreateGameObject(name ? name : "New Game Object", "Transform", nullptr);
}

// FinishLoading comes last so that the object is finished with the values the two resets leave,
// not with the earlier ones.
void ResetAndFinishNewObject(Object& object)
{
    object.Reset();
    object.ResetForNewInstance();
    object.FinishLoading(kDefaultAwakeFromLoad);
}

GameObject* CreatePrimitive(int type)
{
    // The type is a plain int, so it is checked before it indexes the table: -1 and 6 both return
    // null.
    if (type < 0 || type >= kPrimitiveCount)
        return nullptr;
    const PrimitiveDescription& primitive = kPrimitives[type];
    // The collider is added while the filter has no mesh yet, which is why it is adjusted again
    // below.
    GameObject* created = CreateGameObject(primitive.name, "MeshFilter", primitive.colliderName, "MeshRenderer", nullptr);
    if (!created)
        return nullptr;
    GameObject& gameObject = *created;

    // Without the built-in resources the filter keeps an empty reference.
    Object* mesh = BuiltinResourceServices::Get().GetResource(ClassID(Mesh), primitive.meshName);
    if (Component* meshFilter = gameObject.FindComponentDerivedFrom(ClassID(MeshFilter)))
        MeshRendererServices::Get().SetSharedMesh(*meshFilter, mesh ? mesh->GetInstanceID() : 0);

    // The branch depends on the type alone: a capsule or cylinder gets a height of 2, and if its
    // collider or the physics module is absent the step is skipped rather than falling through to
    // the general reset.
    if (type == kPrimitiveCapsule || type == kPrimitiveCylinder)
    {
        Component* capsule = gameObject.FindComponentDerivedFrom(ClassID(CapsuleCollider));
        PhysicsModuleInterface* physics = GetPhysicsInterface();
        if (capsule && physics)
            physics->SetCapsuleColliderHeight(*capsule, 2.0f);
    }
    else if (Component* collider = gameObject.FindComponentDerivedFrom(ClassID(Collider)))
    {
        // Fitted again to the mesh just set.
        ResetAndFinishNewObject(*collider);
    }

    // Without a default material the renderer still gets a call, with instance ID 0 for material
    // index 0.
    Object* material = MaterialServices::Get().GetDefaultMaterial();
    if (Component* renderer = gameObject.FindComponentDerivedFrom(ClassID(Renderer)))
        MeshRendererServices::Get().SetMaterial(*renderer, material ? material->GetInstanceID() : 0, 0);
    return &gameObject;
}

// Works on a snapshot of the active objects, so one that a handler creates or activates during the
// loop gets no message from this call.
void SendMessageToAllGameObjects(const ScriptMessage& message, MessageData& data)
{
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &gameObjects, false);

    // Holds IDs instead of pointers, since a handler may free an object and leave a stored pointer
    // dangling; each ID is resolved again just before sending.
    dynamic_array<InstanceID> active(kMemTempAlloc);
    for (Object* object : gameObjects)
    {
        if (static_cast<GameObject*>(object)->IsActiveInHierarchy())
            active.push_back(object->GetInstanceID());
    }
    std::sort(active.begin(), active.end());
    // unique needs the sorted order, as it drops only adjacent repeats: 12, 7, 12 sorts to 7, 12,
    // 12 and is cut to 7, 12.
    active.resize(static_cast<size_t>(std::unique(active.begin(), active.end()) - active.begin()));

    for (InstanceID instanceID : active)
    {
        // Handlers may destroy or deactivate objects not reached yet.
        GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(instanceID));
        if (gameObject && gameObject->IsActiveInHierarchy())
            gameObject->SendMessage(message, data);
    }
}

void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, int classID,
                             dynamic_array<Component*>& components)
{
    // Guards only this object's own components; the walk goes on to the children either way, and
    // each child makes its own test.
    if (includeInactive || gameObject.IsActiveInHierarchy())
    {
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (!ClassRegistry::IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), classID))
                continue;
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                components.push_back(component);
        }
    }
    Transform* transform = gameObject.GetTransformPtr();
    if (!transform)
        return;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        if (GameObject* child = ChildGameObject(*transform, i))
            GetComponentsInChildren(*child, includeInactive, classID, components);
    }
}

// Ignores the active state, and asking for Collider does not return a BoxCollider, unlike
// GetComponentsInChildren, which accepts derived classes.
void GetComponentsOfExactClassInChildren(GameObject& gameObject, int classID, dynamic_array<Component*>& components)
{
    CollectExactClass(gameObject, classID, components);
    Transform* transform = gameObject.GetTransformPtr();
    if (!transform)
        return;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        if (GameObject* child = ChildGameObject(*transform, i))
            GetComponentsOfExactClassInChildren(*child, classID, components);
    }
}

Component* FindComponentInParents(GameObject& gameObject, int classID)
{
    // Starts at the object's own Transform, so the object itself is searched before its parent;
    // without a Transform the result is null, whatever other components it holds.
    for (Transform* transform = gameObject.GetTransformPtr(); transform; transform = transform->GetParent())
    {
        GameObject* owner = transform->GetGameObjectPtr();
        if (Component* found = owner ? owner->FindComponentExactClass(classID) : nullptr)
            return found;
    }
    return nullptr;
}

Component* FindComponentOfClassOrScript(GameObject& gameObject, int classID, Object* script)
{
    // Any class ID other than MonoBehaviour itself is answered by derivation, and the script
    // argument is then ignored.
    if (classID != ClassID(MonoBehaviour))
        return gameObject.FindComponentDerivedFrom(classID);

    ComponentScriptRules& rules = ComponentScriptRules::Get();
    ScriptClassHandle scriptClass = script ? rules.GetScriptClass(*script) : nullptr;
    // A missing script, or one without a managed class, finds nothing rather than matching the
    // first behaviour.
    if (!scriptClass)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (!ClassRegistry::IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID(MonoBehaviour)))
            continue;
        Component* behaviour = gameObject.GetComponentPtrAtIndex(i);
        // A behaviour without a cached managed object is passed over, even if its script class
        // would match.
        if (!behaviour || !behaviour->GetCachedScriptingObject())
            continue;
        ScriptClassHandle klass = rules.GetBehaviourScriptClass(*behaviour);
        if (klass && rules.IsSameOrSubclass(klass, scriptClass))
            return behaviour;
    }
    return nullptr;
}

// A script class Enemy in namespace Game on an object named Boss gives "Boss (Game.Enemy)", and
// without a namespace "Boss (Enemy)". A behaviour with no script class leaves the type empty,
// giving "Boss ()". Other objects use the engine prefix, as in "Cube (ZarvoEngine.BoxCollider)".
EngineString ObjectToString(Object* object)
{
    if (!object)
        return "null";
    EngineString type;
    if (object->GetClassID() == ClassID(MonoBehaviour))
    {
        ComponentScriptRules& rules = ComponentScriptRules::Get();
        ScriptClassHandle klass = rules.GetBehaviourScriptClass(*static_cast<Component*>(object));
        const char* name = klass ? rules.GetClassName(klass) : nullptr;
        const char* nameSpace = klass ? rules.GetClassNamespace(klass) : nullptr;
        if (nameSpace && *nameSpace)
            type = Format("%s.%s", nameSpace, name ? name : "");
        else
            type = name ? name : "";
    }
    else
    {
        type = Format("ZarvoEngine.%s", object->GetClassName().c_str());
    }
    return Format("%s (%s)", object->GetName(), type.c_str());
}

bool IsApplicationPlaying()
{
    return s_IsApplicationPlaying;
}

void OpenConsoleFile()
{
    const EngineString path = GetLogFilePath();
    if (path.empty())
    {
        ErrorString("OpenConsoleFile: the player writes no log file.");
        return;
    }
    // The path goes to the opener as one argument; it is never part of a command line.
    WideString widePath;
    ConvertToWindowsPath(path, widePath);
    HINSTANCE result = ShellExecuteW(nullptr, u"open", widePath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a value above 32 on success and an error code otherwise, such as 31
    // when no program is associated with the file type. The edit verb is then tried once, and its
    // result is not checked.
    if (reinterpret_cast<intptr_t>(result) <= 32)
        ShellExecuteW(nullptr, u"edit", widePath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
