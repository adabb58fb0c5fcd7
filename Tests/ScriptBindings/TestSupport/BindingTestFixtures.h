#pragma once
// Fixtures of the bindings tests. Both run the scripts of the bindings' test
// assembly, compiled against the engine assembly, with the bindings registered.

#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

// A new, reset engine object of the class, remembered in made for the test to destroy.
template <class T>
T* MakeResetObject(std::vector<Object*>& made)
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    made.push_back(object);
    return object;
}

// The scripting runtime alone: the tests call the scripts' static methods.
class BindingRuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Image = LoadTestRuntime(m_Data, "BindingTestScripts.dll");
        ASSERT_NE(m_Image, nullptr);
        StartLogCapture();
    }

    std::string CallString(const char* className, const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(m_Image, className, method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, BINDING_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
};

// Script components on game objects of the test's own, with the real time and
// delayed-call managers; each test drives the script steps of its frames
// itself. The scripts trace their calls into InvokeTrace, which Take() empties.
class BindingScriptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGameObjectEngine();
        manager = StartScriptManager(m_Data, "BindingTestScripts.dll");
        ASSERT_NE(manager, nullptr);
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        calls = CreateManagerInSlot<DelayedCallManager>(kManagerSlotDelayedCallManager);
        StartLogCapture();
    }

    void TearDown() override
    {
        DestroyTestObjects();
        DestroyOneObject(calls);
        DestroyOneObject(time);
        DestroyOneObject(manager);
    }

    MonoBehaviour* AddScript(GameObject& gameObject, const char* className, int executionOrder = 0)
    {
        MonoBehaviour* behaviour = NewScriptBehaviour(*manager, className, executionOrder);
        gameObject.AttachComponent(*behaviour);
        return behaviour;
    }

    // For tests that build hierarchies: each test game object goes with the
    // scene's checked destroy, its children and their components with it.
    void DestroyTestHierarchies()
    {
        for (InstanceID id : TestObjects())
            if (GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id)))
                DestroyObjectImmediateChecked(gameObject, false);
    }

    // For tests whose scripts make game objects of their own: every root
    // goes with the scene's checked destroy, its children with it.
    static void DestroyAllHierarchies()
    {
        dynamic_array<InstanceID> gameObjects;
        Object::FindAllDerivedObjects(ClassID(GameObject), &gameObjects, true);
        for (InstanceID id : gameObjects)
        {
            GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id));
            Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
            if (gameObject && (!transform || !transform->GetParent()))
                DestroyObjectImmediateChecked(gameObject, false);
        }
    }

    // For tests whose scripts make assets (textures, meshes, materials): every
    // live object of these classes and the classes derived from them.
    static void DestroyObjectsOfClasses(std::initializer_list<int> classIDs)
    {
        for (int classID : classIDs)
        {
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::FindAllDerivedObjectPointers(classID, &objects, false);
            for (Object* object : objects)
                DestroyOneObject(object);
        }
    }

    std::string Take()
    {
        MonoObject* taken = InvokeStatic(manager->GetAssemblyImage(2), "InvokeTrace", "Take");
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(taken)).c_str();
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, BINDING_TEST_SCRIPTS}};
    MonoManager* manager = nullptr;
    TimeManager* time = nullptr;
    DelayedCallManager* calls = nullptr;
};

// How many captured log entries contain the text.
inline int CountLogged(const std::string& text)
{
    int count = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}
