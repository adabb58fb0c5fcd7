/*
 * Puts a network manager through its frames on the test's own thread while a listener component
 * writes down the script messages it receives. SetUp builds the engine, the listener and the
 * manager; a message then reaches Record through the dispatch table, which appends its text to one
 * process-wide list and calls the test's hook. The raw-peer helpers play the other end of a
 * session by hand, and they wait by running manager frames, since the manager advances only when
 * its update is called.
 */
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"
#include "Tests/TestSupport/Concat.h"

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>
#include <thread>

IMPLEMENT_CLASS_INIT_ONLY(NetworkMessageListener)

std::vector<std::string>& HeardMessages()
{
    static std::vector<std::string> heard;
    return heard;
}

std::function<void(const std::string&)>& NetworkMessageListener::OnMessage()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

namespace
{
// The parameter type decides the text: an int message with value 1 becomes "OnPlayerConnected 1",
// while a message of another type is recorded by its name alone.
void Record(Object*, int messageID, MessageData& data)
{
    std::string text = GetMessageDispatchTable().GetMessageName(messageID);
    if (data.type == kIntMessageParameter)
        text += Concat(" ", std::to_string(data.GetInt()));
    HeardMessages().push_back(text);
    // Runs after the push, so a hook that asks Heard already finds this message. The check is
    // needed because calling an empty std::function throws.
    if (NetworkMessageListener::OnMessage())
        NetworkMessageListener::OnMessage()(text);
}
} // namespace

void NetworkMessageListener::InitializeClass()
{
    const ScriptMessage* withPlayer[] = {&kOnServerInitialized,           &kOnPlayerConnected,
                                         &kOnPlayerDisconnected,          &kOnDisconnectedFromServer,
                                         &kOnFailedToConnect,             &kOnMasterServerEvent,
                                         &kOnFailedToConnectToMasterServer, &kOnDisconnectedFromMasterServer};
    for (const ScriptMessage* message : withPlayer)
        RegisterMessageCallback(ClassID(TextMesh), *message, &Record, kIntMessageParameter);
    RegisterMessageCallback(ClassID(TextMesh), kOnConnectedToServer, &Record, 0);
}

void StartNetworkEngine()
{
    BindPeersToLoopback("NetworkingTests");
    StartGameObjectEngine();
}

void NetworkSessionTest::SetUp()
{
    StartNetworkEngine();
    // The list and the hook are statics that outlive a test, so leftovers from an earlier one
    // would be counted here.
    HeardMessages().clear();
    NetworkMessageListener::OnMessage() = nullptr;
    listener = CreateGameObject("Listener", "Transform", nullptr);
    Component* component = static_cast<Component*>(Object::CreateByClassID(
        NetworkMessageListener::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    listener->AttachComponent(*component);
    manager = CreateManagerInSlot<NetworkManager>(kManagerSlotNetworkManager);
    StartLogCapture();
}

void NetworkSessionTest::TearDown()
{
    // Cleared before anything is destroyed: a hook may capture locals of the test body, which are
    // gone by now, and a message sent during the destruction below must not reach it.
    NetworkMessageListener::OnMessage() = nullptr;
    // The pointers can be null, as googletest runs TearDown even after a fatal failure in SetUp,
    // and timeManager is set only by StopTheClock.
    if (manager)
        DestroyOneObject(manager);
    if (listener)
        DestroyObjectImmediateChecked(listener, false);
    if (timeManager)
        DestroyOneObject(timeManager);
    clock.reset();
}

void NetworkSessionTest::StopTheClock()
{
    clock = std::make_unique<ManualClock>();
    timeManager = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
}

bool NetworkSessionTest::UpdateUntil(const std::function<bool()>& condition, std::vector<TestPeer*> peers)
{
    // Pumping moves a peer's packets into Seen(), where a later Take still finds them. It also
    // runs remote calls, so a peer whose calls must stay packets is left out of the list and read
    // by Take(..., false) in the condition.
    return RunFramesUntil(condition, [&] {
        manager->NetworkUpdate();
        for (TestPeer* peer : peers)
            peer->Pump();
    });
}

void NetworkSessionTest::UpdateFrames(int count)
{
    for (int i = 0; i < count; ++i)
    {
        manager->NetworkUpdate();
        // Gives the transport real time between frames; UpdateFrames(10) therefore lasts at least
        // 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool NetworkSessionTest::Heard(const std::string& message) const
{
    return CountHeard(message) > 0;
}

int NetworkSessionTest::CountHeard(const std::string& message) const
{
    // Compares whole texts: "OnPlayerConnected" does not match a recorded "OnPlayerConnected 1".
    return static_cast<int>(std::count(HeardMessages().begin(), HeardMessages().end(), message));
}

unsigned short NetworkSessionTest::ServerPort() const
{
    return static_cast<unsigned short>(manager->GetInternalPort());
}

void NetworkSessionTest::ConnectRawClient(TestPeer& client)
{
    ASSERT_TRUE(client.Start(2, 0));
    ASSERT_TRUE(client->Connect("127.0.0.1", ServerPort(), nullptr, 0));
    ASSERT_TRUE(UpdateUntil([&] { return client.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
}

std::vector<uint8_t> NetworkSessionTest::JoinRawClient(TestPeer& client)
{
    ConnectRawClient(client);
    // A failed ASSERT returns only from ConnectRawClient, so the failure has to be checked here
    // before sending on a missing connection.
    if (::testing::Test::HasFatalFailure())
        return {};
    RakNet::BitStream request;
    ClientInitRequest().Write(request);
    EXPECT_TRUE(client->Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, SystemAddress("127.0.0.1", ServerPort()),
                             false));
    std::optional<Received> reply;
    EXPECT_TRUE(UpdateUntil([&] {
        // Take removes the packet it returns, so it is kept outside the lambda; a second Take
        // would not find it again.
        reply = client.Take(ID_USER_CLIENT_INIT_REPLY, false);
        return reply.has_value();
    }));
    return reply ? reply->data : std::vector<uint8_t>();
}

SystemAddress NetworkSessionTest::ConnectToRawServer(TestPeer& server, const ClientInitReply& reply,
                                                     const char* password)
{
    EXPECT_TRUE(server.Start(4, 4));
    EXPECT_EQ(manager->ConnectToSingleIP("127.0.0.1", server.Port(), 0, password), kNetworkNoError);
    std::optional<Received> request;
    EXPECT_TRUE(UpdateUntil([&] {
        request = server.Take(ID_USER_CLIENT_INIT, false);
        return request.has_value();
    }));
    // EXPECT records a failure but carries on, so without this return a timeout would dereference
    // an empty optional below.
    if (!request)
        return UNASSIGNED_SYSTEM_ADDRESS;
    RakNet::BitStream out;
    reply.Write(out);
    EXPECT_TRUE(SendMessage(server, out, request->from));
    // Returns once the manager counts itself a client; a timeout is recorded as a failure, and the
    // address is returned either way.
    EXPECT_TRUE(UpdateUntil([&] { return manager->IsClient(); }));
    return request->from;
}
