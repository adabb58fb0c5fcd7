#pragma once
// Game objects as scripts make them, and the class names of a component list.

#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <string>
#include <vector>

inline std::vector<std::string> ComponentClassNames(const GameObject& gameObject)
{
    std::vector<std::string> names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        names.push_back(ClassRegistry::GetClassName(gameObject.GetComponentClassIDAtIndex(i)).c_str());
    return names;
}

// "New Game Object"-style: active, a Transform only.
inline GameObject& MakeBareGameObject(const char* name)
{
    return *CreateGameObject(name, "Transform", nullptr);
}

// Destroys what a test left alive: every root game object with its hierarchy,
// then any other object, so the leak checker sees only real leaks.
inline void DestroyAllSceneObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &objects, true);
    dynamic_array<InstanceID> roots(kMemTempAlloc);
    for (Object* object : objects)
    {
        Transform* transform = static_cast<GameObject*>(object)->GetTransformPtr();
        if (!transform || !transform->GetParent())
            roots.push_back(object->GetInstanceID());
    }
    for (InstanceID id : roots)
        DestroyObjectImmediateChecked(Object::IDToPointer(id), true);
    objects.clear();
    Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, true);
    for (Object* object : objects)
        DestroyOneObject(object);
}

class SceneObjectsTest : public SceneTest
{
protected:
    void TearDown() override { DestroyAllSceneObjects(); }
};
