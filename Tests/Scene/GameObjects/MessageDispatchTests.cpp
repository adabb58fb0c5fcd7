// Engine messages: IDs from the sorted names, delivery only to the classes
// that handle a message (their own handler, an ancestor's, or a fallback).

#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cstring>

// An ID is the position of the message in the sorted list of names, counted from 0. OnTriggerEnter
// is 50 and the longer OnTriggerEnter2D follows as 51. Adding or renaming a message shifts the IDs
// of those that sort after it, and the numbers here have to follow.
TEST_F(GameObjectTest, MessageIDsFollowTheSortedNames)
{
    const struct
    {
        // A reference to the global message object, so the ID compared is the one assigned to the
        // object that senders use.
        const ScriptMessage& message;
        int id;
    } cases[] = {
        {kForceRecreateCollider, 0}, {kOnAnimatorIK, 1},        {kOnAnimatorMove, 2},      {kOnCollisionEnter, 12},
        {kOnTriggerEnter, 50},       {kOnTriggerEnter2D, 51},   {kOnTransformChanged, 47}, {kShiftLightmapIndex, 59},
        {kOnDestroyedComponent, -1},
    };
    const MessageDispatchTable& table = GetMessageDispatchTable();
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.message.GetMessageID(), c.id) << c.message.GetName();
        // A message with ID -1 has no entry in the table, so there is no name to look up.
        if (c.id >= 0)
        {
            EXPECT_STREQ(table.GetMessageName(c.id), c.message.GetName());
            EXPECT_EQ(table.FindMessageID(c.message.GetName()), c.id);
        }
    }
    // Sixty messages have the IDs 0 to 59; ShiftLightmapIndex, with 59, is the last.
    EXPECT_EQ(table.GetMessageCount(), 60);
    EXPECT_EQ(table.FindMessageID("OnDestroyedComponent"), -1);
    EXPECT_EQ(table.GetMessageParameterClassID(kOnTriggerEnter.GetMessageID()), ClassID(Collider));
}

TEST_F(GameObjectTest, OnlyClassesThatHandleAMessageReceiveIt)
{
    // The order of adding fixes the component indices: Transform 0, recorder 1, box collider 2,
    // silent component 3. The expected events below follow the same order.
    GameObject* go = NewGameObject("Crate");
    AddComponent<Transform>(*go);
    AddRecorder(*go, "recorder");
    TestBoxCollider* box = AddComponent<TestBoxCollider>(*go);
    AddComponent<TestSilentComponent>(*go);
    Events().clear();

    MessageData data;
    data.SetObject(box, ClassID(Collider));
    go->SendMessage(kOnTriggerEnter, data);
    // The box collider registered nothing itself: it inherits the collider's handler.
    EXPECT_EQ(Events(), std::vector<std::string>({"OnTriggerEnter BoxCollider"}));

    Events().clear();
    go->SendMessage(kOnLayersChanged, data);
    EXPECT_EQ(Events(), std::vector<std::string>({"OnLayersChanged recorder", "OnLayersChanged BoxCollider"}));

    const MessageDispatchTable& table = GetMessageDispatchTable();
    // A class for which no handler is registered must answer false for every message of the table.
    for (int id = 0; id < table.GetMessageCount(); ++id)
        EXPECT_FALSE(table.HasMessageCallback(ClassID(WorldParticleCollider), id)) << table.GetMessageName(id);
    EXPECT_TRUE(go->WillHandleMessage(kOnTriggerEnter));
    EXPECT_FALSE(go->WillHandleMessage(kOnTriggerExit));

    // Sending to one object tests its own class.
    Events().clear();
    table.SendToObject(*box, kOnTriggerEnter, data);
    // Index 3 is the silent component, which handles nothing. Two sends therefore leave one event,
    // that of the box.
    table.SendToObject(go->GetComponentAtIndex(3), kOnTriggerEnter, data);
    EXPECT_EQ(Events(), std::vector<std::string>({"OnTriggerEnter BoxCollider"}));
}

TEST_F(GameObjectTest, AFallbackReceivesOnlyMessagesForScripts)
{
    GameObject* go = NewGameObject("Scripted");
    AddComponent<Transform>(*go);
    TestFallbackComponent* script = AddComponent<TestFallbackComponent>(*go);
    Events().clear();

    // A fallback hears a message only if its options mark it for scripts. Of the three messages
    // sent, only kOnBecameVisible does, so a single event is left.
    MessageData data;
    go->SendMessage(kOnBecameVisible, data);    // options 1
    go->SendMessage(kOnTransformChanged, data); // options 0
    go->SendMessage(kOnLayersChanged, data);    // options 0
    EXPECT_EQ(Events(), std::vector<std::string>({"fallback OnBecameVisible Pipeline"}));

    EXPECT_TRUE(go->WillHandleMessage(kOnBecameVisible));
    // The fallback is asked at the time of the call: changing this flag changes the answer of
    // WillHandleMessage without building the table again.
    script->hasMethods = false;
    EXPECT_FALSE(go->WillHandleMessage(kOnBecameVisible));
    EXPECT_FALSE(go->WillHandleMessage(kOnTransformChanged));
}

TEST_F(MessageRegistrationTest, AHandlerWithAnotherParameterTypeIsRefused)
{
    // ParticleAnimator (12) and Rigidbody (54) have no code here: handlers need only a class ID.
    RegisterMessageCallback(ClassID(ParticleAnimator), kOnDidAddComponent, [](Object*, int, MessageData&) {},
                            ClassID(GameObject));
    RegisterMessageCallback(ClassID(Rigidbody), kOnDidAddComponent, [](Object*, int, MessageData&) {},
                            ClassID(Component));
    // The log line and the table are checked after this build. The handler for class 12 declared
    // GameObject (1) where the message has Component (2), which gives "1 != 2"; the handler for
    // class 54 agrees and is kept. The handlers are empty because nothing is sent.
    BuildMessageDispatchSupport();

    const MessageDispatchTable& table = GetMessageDispatchTable();
    const int id = kOnDidAddComponent.GetMessageID();
    EXPECT_FALSE(table.HasMessageCallback(ClassID(ParticleAnimator), id));
    EXPECT_TRUE(table.HasMessageCallback(ClassID(Rigidbody), id));
    EXPECT_TRUE(LogContains("The message: OnDidAddComponent in the class with classID: 12 uses a parameter type that "
                            "is different from the message's parameter type: 1 != 2."));
}

TEST_F(MessageRegistrationTest, ConflictingDefinitionsKeepTheFirst)
{
    // AssignMessageIDs is not handed these two objects, yet finds them: constructing a
    // ScriptMessage is enough to make it known. They are static so that they stay valid after the
    // test has returned.
    static ScriptMessage first("ZTestConflict", ScriptMessage::kSendToScripts, 0);
    static ScriptMessage second("ZTestConflict", 0, kIntMessageParameter);
    // Clears what was logged so far, so that both complaints must come from AssignMessageIDs.
    CapturedLog().clear();

    MessageDispatchTable table;
    table.AssignMessageIDs();
    EXPECT_TRUE(LogContains("There are conflicting options of the message: ZTestConflict"));
    EXPECT_TRUE(LogContains("There are conflicting definitions of the message: ZTestConflict. The parameter of one "
                            "message has to be the same across all definitions of that message."));
    const int id = table.FindMessageID("ZTestConflict");
    ASSERT_EQ(id, 60);  // sorts after every engine message
    // The first definition's options win, but both objects receive the same ID, so either of them
    // can be used to send.
    EXPECT_EQ(table.GetMessage(id).GetOptions(), ScriptMessage::kSendToScripts);
    EXPECT_EQ(first.GetMessageID(), 60);
    EXPECT_EQ(second.GetMessageID(), 60);
}

TEST_F(MessageRegistrationTest, ClassIDsOutsideTheTablesAreRefused)
{
    RegisterMessageCallback(-3, kOnLayersChanged, [](Object*, int, MessageData&) {}, 0);
    RegisterMessageCallback(ClassRegistry::kMaxClassID + 1, kOnLayersChanged, [](Object*, int, MessageData&) {}, 0);
    EXPECT_TRUE(LogContains("Message handlers cannot be registered for the class ID -3."));
    BuildMessageDispatchSupport();

    const MessageDispatchTable& table = GetMessageDispatchTable();
    // Covers negative IDs, the first one past the table, one far past it and one above the
    // permitted maximum. Each query has to answer false without reading outside the bits.
    for (int classID : {-3, -1, table.GetClassCount(), 5000, ClassRegistry::kMaxClassID + 1})
        EXPECT_FALSE(table.HasMessageCallback(classID, kOnLayersChanged.GetMessageID())) << classID;
    // -1 is also the ID of a message that is in no table, such as kOnDestroyedComponent, so it has
    // to be a valid question with the answer false.
    EXPECT_FALSE(table.HasMessageCallback(ClassID(Collider), -1));
    EXPECT_FALSE(table.HasMessageCallback(ClassID(Collider), table.GetMessageCount()));
}

TEST_F(MessageRegistrationTest, AnyClassHandlingAMessageIsItsRowOfBits)
{
    RegisterMessageCallback(ClassID(Rigidbody), kOnDidAddComponent, [](Object*, int, MessageData&) {},
                            ClassID(Component));
    BuildMessageDispatchSupport();

    MessageDispatchTable& table = GetMessageDispatchTable();
    // Rows start at any bit of a word: each must agree with its own classes' bits, whole words and ends alike.
    for (int id = 0; id < table.GetMessageCount(); ++id)
    {
        // The slow answer, one class at a time, serves as the reference for the query on the whole
        // row.
        bool any = false;
        for (int classID = 0; classID < table.GetClassCount(); ++classID)
            any = any || table.HasMessageCallback(classID, id);
        EXPECT_EQ(table.HasAnyMessageCallback(id), any) << table.GetMessageName(id);
    }
    const int id = kOnDidAddComponent.GetMessageID();
    EXPECT_TRUE(table.HasAnyMessageCallback(id));
    // Rigidbody is the only class that handles this message, so clearing its single bit empties
    // the row and setting it again fills it.
    table.SetMessageCallbackSupported(ClassID(Rigidbody), id, false);
    EXPECT_FALSE(table.HasAnyMessageCallback(id));
    table.SetMessageCallbackSupported(ClassID(Rigidbody), id, true);
    EXPECT_TRUE(table.HasAnyMessageCallback(id));
    EXPECT_FALSE(table.HasAnyMessageCallback(-1));
    EXPECT_FALSE(table.HasAnyMessageCallback(table.GetMessageCount()));
}
