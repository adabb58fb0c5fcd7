#pragma once
// The engine as far as the 2D world needs it: classes registered (which starts
// the 2D physics module), the message dispatch table built, a time manager
// and 2D physics settings in their slots. Helpers build game objects the way
// the engine does and step the world as the player loop's fixed step does.

#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

class Physics2DTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        m_Settings = CreateManagerInSlot<Physics2DSettings>(kManagerSlotPhysics2DSettings);
        CapturedLog().clear();
    }

    GameObject* NewGameObject(const char* name, const Vector3f& position = Vector3f(), bool active = true)
    {
        auto* gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->SetName(name);
        auto* transform = static_cast<Transform*>(
            Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AttachComponent(*transform);
        transform->SetPosition(position);
        if (active)
            gameObject->Activate();
        return gameObject;
    }

    // A component added as a script adds one: finished after it is attached.
    template <class T>
    T* Add(GameObject& gameObject)
    {
        auto* component =
            static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        gameObject.AttachComponent(*component);
        component->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return component;
    }

    Rigidbody2D* NewBody(const char* name, const Vector3f& position = Vector3f())
    {
        return Add<Rigidbody2D>(*NewGameObject(name, position));
    }

    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            GetPhysics2DManager()->Step();
    }

    // Reads stored data of another shape (old names, damaged values) into the
    // object through its type tree, as the object store reads a file.
    template <class Stored>
    static void ReadStored(Object& object, Stored& stored)
    {
        TypeTree tree;
        BuildValueTypeTree(stored, tree, Stored::GetTypeString());
        ByteVector bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueInto(stored, bytes));
        ReadObjectSafe(object, tree, bytes);
    }

    static Vector3f PositionOf(Component& component) { return component.GetGameObject().GetTransform().GetPosition(); }

    TimeManager* m_Time = nullptr;
    Physics2DSettings* m_Settings = nullptr;
};
