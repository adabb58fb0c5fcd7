#pragma once
// Scripts of the bindings' test assembly on game objects of the test's own,
// with the real time and delayed-call managers; each test drives the script
// steps of its frames itself. The scripts trace their calls into InvokeTrace,
// which Take() empties.

#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"

#include <gtest/gtest.h>

#include <string>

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
