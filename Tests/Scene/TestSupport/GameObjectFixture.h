#pragma once
// The engine as far as game objects need it: the scene managers' start
// (class registry, the class initialisers that register message handlers),
// then the support matrix. Helpers build small scenes the way the engine does:
// objects from the class factory, reset, attached in order.

#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/GameObjectTestClasses.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <string>
#include <vector>

inline GameObject* NewGameObject(const char* name, bool active = true)
{
    GameObject* gameObject = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    if (active)
        gameObject->Activate();
    return gameObject;
}

template <class T>
T* NewComponent()
{
    T* component = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                           kCreateObjectDefault));
    component->Reset();
    return component;
}

template <class T>
T* AddComponent(GameObject& gameObject)
{
    T* component = NewComponent<T>();
    gameObject.AttachComponent(*component);
    return component;
}

inline TestRecorder* AddRecorder(GameObject& gameObject, const char* label)
{
    TestRecorder* recorder = NewComponent<TestRecorder>();
    recorder->label = std::string(label);  // not = label: g++ 12 -O3 warns wrongly of an overlap (-Wrestrict)
    gameObject.AttachComponent(*recorder);
    return recorder;
}

// Links child under parent the way a stored hierarchy does (no notification).
inline void LinkChild(Transform& parent, Transform& child)
{
    child.GetParentPtrInternal().SetObject(&parent);
    parent.GetChildrenInternal().push_back(LazyObjectPtr<Transform>(&child));
}

inline std::vector<std::string>& Events()
{
    return GameObjectTestEvents();
}

// Game objects and components own nothing of each other's: any order of destruction is safe.
inline void DestroyAllSceneObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, false);
    for (Object* object : objects)
        DestroyOneObject(object);
}

// Message IDs and handlers exist, the support matrix does not: for tests that register more handlers first.
class MessageRegistrationTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        Events().clear();
    }
    void TearDown() override { DestroyAllSceneObjects(); }
};

class GameObjectTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CapturedLog().clear();
        Events().clear();
    }
    void TearDown() override { DestroyAllSceneObjects(); }
};
