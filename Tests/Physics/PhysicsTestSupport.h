#pragma once
// The engine started as far as physics needs it: classes and their start-up
// (which starts the physics kit), the message support matrix, a time manager
// and a physics manager in their slots. Game objects are made the way scripts
// make them; Step runs the physics manager's fixed step.

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

// A component that reports the message bits scripts report for their
// collision handlers, and keeps the velocities "OnDidVelocityChange" brings;
// under the class ID of the world particle collider, whose own code is not
// linked here.
class InterestReporter : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(InterestReporter, Component, ClassID(WorldParticleCollider))
public:
    InterestReporter(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();
    uint32_t GetTransformChangeInterest() override { return bits; }
    uint32_t bits = 0;
    std::vector<Vector3f> velocities;
    // Receives the trigger, collision and joint-break messages when set.
    static inline void (*reportHandler)(InterestReporter& receiver, int messageID, MessageData& data) = nullptr;

protected:
    ~InterestReporter() override = default;
};

// Every root game object with its hierarchy, as a level unload destroys them.
inline void DestroyPhysicsSceneObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &objects, false);
    std::vector<InstanceID> roots;
    for (Object* object : objects)
    {
        auto* gameObject = static_cast<GameObject*>(object);
        Transform* transform = gameObject->GetTransformPtr();
        if (!transform || !transform->GetParent())
            roots.push_back(object->GetInstanceID());
    }
    for (InstanceID id : roots)
        if (auto* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id)))
            DestroyGameObjectHierarchy(*gameObject);
}

class PhysicsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneManagers();
        StartLogCapture();
        BuildMessageDispatchSupport();
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        physics = CreateManagerInSlot<PhysicsManager>(kManagerSlotPhysicsManager);
        CapturedLog().clear();
    }

    void TearDown() override { DestroyPhysicsSceneObjects(); }

    // An active game object at the position with the components after its Transform.
    template <class... Names>
    GameObject* Make(const char* name, const Vector3f& position, Names... components)
    {
        GameObject* gameObject = CreateGameObject(name, "Transform", components..., nullptr);
        gameObject->GetTransform().SetPosition(position);
        return gameObject;
    }

    template <class T>
    static T* Get(GameObject* gameObject)
    {
        return gameObject->QueryComponent<T>();
    }

    void Step(int steps = 1)
    {
        for (int i = 0; i < steps; ++i)
            physics->FixedUpdate();
    }

    // A static box collider whose top face is at y = 0.
    GameObject* Floor()
    {
        GameObject* floor = Make("Floor", Vector3f(0, -0.5f, 0), "BoxCollider");
        Get<BoxCollider>(floor)->SetSize(Vector3f(20, 1, 20));
        return floor;
    }

    static NxShape* ShapeOf(GameObject* gameObject) { return gameObject->QueryComponent<Collider>()->GetShape(); }

    TimeManager* time = nullptr;
    PhysicsManager* physics = nullptr;
};
