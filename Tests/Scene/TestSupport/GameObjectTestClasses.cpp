/*
 * Components that leave a trace of what the engine does to them. Message handlers and overridden
 * life-cycle methods each append a line to one shared list, so a test can compare both which calls
 * came and in what order. Handlers are registered in the InitializeClass methods, which must run
 * before the dispatch support is built from them.
 */
#include "Tests/Scene/TestSupport/GameObjectTestClasses.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"

IMPLEMENT_CLASS_INIT_ONLY(TestRecorder)
IMPLEMENT_CLASS_INIT_ONLY(TestCollider)
IMPLEMENT_CLASS(TestBoxCollider)
IMPLEMENT_CLASS(TestSilentComponent)
IMPLEMENT_CLASS_INIT_ONLY(TestFallbackComponent)
IMPLEMENT_CLASS(TestRectTransform)

std::vector<std::string>& GameObjectTestEvents()
{
    // Created on first use and shared by everything that records. It keeps its content between
    // tests, so fixtures clear it in SetUp.
    static std::vector<std::string> events;
    return events;
}

namespace
{
std::string Describe(Object* receiver)
{
    // Recorders are told apart by label; other receivers are known only by class name.
    if (TestRecorder* recorder = dynamic_object_cast<TestRecorder>(receiver))
        return recorder->label;
    return receiver->GetClassName().c_str();
}

void RecordMessage(Object* receiver, int messageID, MessageData&)
{
    GameObjectTestEvents().push_back(std::string(GetMessageDispatchTable().GetMessageName(messageID)) + " " +
                                     Describe(receiver));
}

// The prefix tells a message that arrived by the fallback route from one with a registered
// handler.
void RecordFallback(Object* receiver, int messageID, MessageData&)
{
    GameObjectTestEvents().push_back(std::string("fallback ") + GetMessageDispatchTable().GetMessageName(messageID) +
                                     " " + Describe(receiver));
}

bool FallbackCheck(Object* receiver, int, MessageData&)
{
    // The cast is unchecked, so this check may be registered only for a class ID whose receivers
    // are TestFallbackComponent objects.
    return static_cast<TestFallbackComponent*>(receiver)->hasMethods;
}
} // namespace

void TestRecorder::InitializeClass()
{
    RegisterMessageCallback(ClassID(TextMesh), kOnDidAddComponent, &RecordMessage, ClassID(Component));
    RegisterMessageCallback(ClassID(TextMesh), kOnLayersChanged, &RecordMessage, 0);
}

void TestRecorder::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObjectTestEvents().push_back("finish " + std::to_string(loadMode) + " " + label);
}

void TestRecorder::Deactivate(DeactivationMode mode)
{
    // Recorded before the callback runs, so events the callback causes come later in the list.
    GameObjectTestEvents().push_back("deactivate " + std::to_string(mode) + " " + label);
    if (onDeactivate)
        onDeactivate();
}

void TestRecorder::WillBeDestroyed()
{
    GameObjectTestEvents().push_back("will be destroyed " + label);
}

void TestCollider::InitializeClass()
{
    RegisterMessageCallback(ClassID(Collider), kOnTriggerEnter, &RecordMessage, ClassID(Collider));
    RegisterMessageCallback(ClassID(Collider), kOnLayersChanged, &RecordMessage, 0);
}

void TestFallbackComponent::InitializeClass()
{
    SetFallbackMessageHandler(ClassID(Pipeline), &RecordFallback, &FallbackCheck);
}
