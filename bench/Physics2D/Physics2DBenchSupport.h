#pragma once
// What the 2D benchmarks share: the engine started once as the player starts
// it for the 2D world, and components attached as a loaded level attaches them.

#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

inline void StartPhysics2DEngine()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    CreateManagerInSlot<Physics2DSettings>(kManagerSlotPhysics2DSettings);
}

template <class T>
T* Attach(GameObject& gameObject)
{
    T* component = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    gameObject.AttachComponent(*component);
    return component;
}
