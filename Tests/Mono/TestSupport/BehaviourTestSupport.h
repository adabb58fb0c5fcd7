#pragma once
// Game objects and behaviours for tests of the update lists and the script
// components: the engine started as far as game objects need (class registry,
// manager table, class callbacks, message dispatch), and a native behaviour
// class that joins the lists like a script component and records its calls.

#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <functional>
#include <string>
#include <vector>

inline void StartGameObjectEngine()
{
    StartSceneManagers();
    static bool postInitialized = false;
    if (!postInitialized)
    {
        ClassRegistry::RunPostInitializeCallbacks();
        postInitialized = true;
    }
    // The lists belong to Behaviour's class start-up; test programs that also
    // carry other implementations of the class IDs still get them.
    CreateBehaviourUpdateLists();
}

// The record of what the behaviours were called with, in order ("A.Update").
inline std::vector<std::string>& BehaviourCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

// A native behaviour under the Light class ID (no Light code is linked into
// these tests): in the Update, FixedUpdate and LateUpdate lists under its key.
class RecordingBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(RecordingBehaviour, Behaviour, ClassID(Light))
public:
    RecordingBehaviour(MemoryLabel label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_UpdateNode(this), m_FixedUpdateNode(this), m_LateUpdateNode(this)
    {
    }

    void Update() override { Record("Update"); }
    void FixedUpdate() override { Record("FixedUpdate"); }
    void LateUpdate() override { Record("LateUpdate"); }
    void AddToManager() override
    {
        GetUpdateList()->AddBehaviour(m_UpdateNode, executionOrder);
        GetFixedUpdateList()->AddBehaviour(m_FixedUpdateNode, executionOrder);
        GetLateUpdateList()->AddBehaviour(m_LateUpdateNode, executionOrder);
        BehaviourCalls().push_back(label + ".Add");
    }
    void RemoveFromManager() override
    {
        m_UpdateNode.RemoveFromList();
        m_FixedUpdateNode.RemoveFromList();
        m_LateUpdateNode.RemoveFromList();
        BehaviourCalls().push_back(label + ".Remove");
    }

    std::string label;
    int executionOrder = 0;
    // Runs inside Update after the call is recorded.
    std::function<void(RecordingBehaviour&)> onUpdate;

protected:
    ~RecordingBehaviour() override = default;

private:
    void Record(const char* what)
    {
        BehaviourCalls().push_back(label + "." + what);
        if (onUpdate && std::string(what) == "Update")
            onUpdate(*this);
    }

    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
};

// Objects the helpers below made; DestroyTestObjects destroys those still alive, newest first.
inline std::vector<InstanceID>& TestObjects()
{
    static std::vector<InstanceID> objects;
    return objects;
}

inline void DestroyTestObjects()
{
    while (!TestObjects().empty())
    {
        if (Object* object = Object::IDToPointer(TestObjects().back()))
            DestroyOneObject(object);
        TestObjects().pop_back();
    }
}

inline GameObject* NewGameObject(bool active = true)
{
    GameObject* gameObject = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    TestObjects().push_back(gameObject->GetInstanceID());
    gameObject->Reset();
    gameObject->FinishLoading(kDefaultAwakeFromLoad);
    if (active)
        gameObject->Activate();
    return gameObject;
}

inline RecordingBehaviour* AddRecordingBehaviour(GameObject& gameObject, const std::string& label,
                                                 int executionOrder = 0, bool enabled = true)
{
    RecordingBehaviour* behaviour = static_cast<RecordingBehaviour*>(
        Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
    TestObjects().push_back(behaviour->GetInstanceID());
    behaviour->Reset();
    behaviour->label = label;
    behaviour->executionOrder = executionOrder;
    if (!enabled)
        behaviour->SetEnabled(false);
    gameObject.AttachComponent(*behaviour);
    return behaviour;
}

// ---- Script components on the real scripting manager.

#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

// A script component of a class of the game assembly (namespace "MonoTests"),
// with a run-time script of the given execution order; made, not yet attached.
inline MonoBehaviour* NewScriptBehaviour(MonoManager& manager, const char* className, int executionOrder = 0)
{
    MonoScript* script = CreateMonoScriptForClass(TestClass(manager.GetAssemblyImage(2), className));
    EXPECT_NE(script, nullptr) << className;
    if (!script)
        return nullptr;
    TestObjects().insert(TestObjects().begin(), script->GetInstanceID());
    script->SetExecutionOrder(executionOrder);
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(
        Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject, kCreateObjectDefault));
    TestObjects().push_back(behaviour->GetInstanceID());
    behaviour->Reset();
    behaviour->SetScript(script);
    return behaviour;
}
