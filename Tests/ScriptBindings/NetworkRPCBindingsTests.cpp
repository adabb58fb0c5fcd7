// Remote procedure calls and script state between scripts compiled against
// the engine assembly: a server's view with script components, calls made
// from C#, and a bare transport peer as the other player. Peers bind
// 127.0.0.1 only.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
class NetworkRPCBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        // Comes before the server start below, so that its socket is already bound to the loopback
        // address.
        BindPeersToLoopback("ScriptBindingsTests");
        BindingScriptsTest::SetUp();
        network = CreateManagerInSlot<NetworkManager>(kManagerSlotNetworkManager);
        caller = CreateGameObject("Caller", "Transform", "NetworkView", nullptr);
        view = caller->QueryComponent<NetworkView>();
        // A scene ID that is fixed here, so traces can spell it out: MakeScene(4, 0) prints as
        // "SceneID: 4 Level Prefix: 0".
        view->SetViewID(NetworkViewID::MakeScene(4, 0));
        AddScript(*caller, "RPCReceiver");
        // Two receivers on one object, so a call that both declare, such as Both, has to show up
        // twice in the trace.
        AddScript(*caller, "RPCSecondReceiver");
        // Port 0 lets the system pick a free one, which Server() asks for later. If the start
        // fails, the test body is skipped but TearDown still runs.
        ASSERT_EQ(network->InitializeServer(4, 0, false), kNetworkNoError);
    }
    void TearDown() override
    {
        // Reverse of SetUp: the object with the view goes first, then the manager, and the script
        // runtime last.
        DestroyObjectImmediateChecked(caller, false);
        DestroyOneObject(network);
        BindingScriptsTest::TearDown();
    }
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "RPCCalls", method, arguments, count);
        // Void methods such as those that only send a call return null from Mono, which is read as
        // an empty string here.
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }
    SystemAddress Server() const { return SystemAddress("127.0.0.1", static_cast<unsigned short>(network->GetInternalPort())); }
    // A bare client through the whole handshake.
    void Join(TestPeer& client)
    {
        ASSERT_TRUE(client.Start(2, 0));
        ASSERT_TRUE(client->Connect("127.0.0.1", Server().port, nullptr, 0));
        // The transport connection comes first. Only once it is accepted is there a link on which
        // the engine's own init request can travel. Both waits pump NetworkUpdate, since the
        // server under test has no other loop to answer from.
        ASSERT_TRUE(RunFramesUntil([&] { return client.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); },
                                   [&] { network->NetworkUpdate(); }));
        RakNet::BitStream request;
        ClientInitRequest().Write(request);
        ASSERT_TRUE(SendMessage(client, request, Server()));
        ASSERT_TRUE(RunFramesUntil([&] { return client.Take(ID_USER_CLIENT_INIT_REPLY, false).has_value(); },
                                   [&] { network->NetworkUpdate(); }));
    }
    bool FramesUntil(const std::function<bool()>& condition)
    {
        // Each frame spent waiting also updates the manager, so a condition may wait for something
        // the manager itself has to send or receive.
        return RunFramesUntil(condition, [&] { network->NetworkUpdate(); });
    }

    NetworkManager* network = nullptr;
    GameObject* caller = nullptr;
    NetworkView* view = nullptr;
};

// Gives the first captured entry that contains the text, or an empty string if there is none. The
// search is case-sensitive and covers the whole captured log, so a text must be specific enough
// not to match an entry left by an earlier step.
std::string Logged(const std::string& text)
{
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find(text) != std::string::npos)
            return entry.text;
    return std::string();
}
} // namespace

TEST_F(NetworkRPCBindings, ACallToAllRunsHereFirstWithItsInformationFilledIn)
{
    Call("WithInfo");
    // TakeTrace hands over what the scripts recorded and clears it, so each check sees only the
    // calls made since the last one. No frame is run in between: the local call has to finish
    // inside Call.
    EXPECT_EQ(Call("TakeTrace"), "WithInfo 5 sender 0 view SceneID: 4 Level Prefix: 0 seconds True\n");
    Call("Both");
    EXPECT_EQ(Call("TakeTrace"), "First.Both 9\nSecond.Both 9\n");
    Call("LongText");
    EXPECT_EQ(Call("TakeTrace"), "Text 4095 xxx\n");
    int mode = 2;
    // Mono takes value-type arguments by address, so mode must outlive the call.
    void* arguments[] = {&mode};
    Call("Everything", arguments, 1);
    EXPECT_EQ(Call("TakeTrace"), "Everything 7 1.50 seven 1.00,2.00,3.00 1.00 SceneID: 4 Level Prefix: 0 0 [4,5,6] True\n");
}

TEST_F(NetworkRPCBindings, CallsThatDoNotFitTheirDeclarationAreRefusedBeforeTheyLeave)
{
    Call("TooMany");
    EXPECT_FALSE(Logged("Sending RPC 'Both' failed because the number of supplied parameters doesn't match the rpc "
                        "declaration. Expected 1 but got 2 parameters.")
                     .empty());
    Call("TwoTooFew");
    // A call two short gets the text with "rpc" in small letters, while the one that is one short,
    // below, gets "RPC". Since the search minds case, the two messages are told apart.
    EXPECT_FALSE(Logged("Sending RPC 'WithInfo' failed because the number of supplied parameters doesn't match the "
                        "rpc declaration. Expected 2 but got 0 parameters.")
                     .empty());
    Call("OneTooFew");
    EXPECT_FALSE(Logged("Sending RPC 'Both' failed because the number of supplied parameters doesn't match the RPC "
                        "declaration. Expected 1 but got 0 parameters.")
                     .empty());
    Call("OneByte");
    // Looked for in two halves, which leaves open the type text that stands between them.
    EXPECT_FALSE(Logged("Sending RPC failed because 'OneByte' parameter 0 (").empty());
    EXPECT_FALSE(Logged(") is not supported.").empty());
    Call("NotMarked");
    EXPECT_FALSE(Logged("RPC call failed because the function 'NotMarked' in 'RPCReceiver' does not have the RPC "
                        "attribute. You need to add the RPC attribute in front of the function declaration")
                     .empty());
    // None of them ran, here or anywhere.
    EXPECT_EQ(Call("TakeTrace"), "");
}

TEST_F(NetworkRPCBindings, ArgumentsTravelAsTheirTypesSayAndArriveAtTheScripts)
{
    TestPeer client;
    Join(client);
    Call("ThreeBytes");
    std::optional<Received> call;
    ASSERT_TRUE(FramesUntil([&] {
        call = client.Take(ID_RPC, false);
        return call.has_value();
    }));
    // Takes the packet apart into the call it carries, so that the size below counts the call's
    // own bits and not the whole packet. They add up to 75.
    auto frame = CallIn(*call);
    ASSERT_TRUE(frame);
    // The view (16 bits) and the mode (3), then the count (32) and the three bytes (24).
    EXPECT_EQ(frame->bitCount, 16u + 3u + 32u + 24u);

    // From the client: every supported type, then the same call cut short.
    RakNet::BitStream bits;
    WriteNetworkViewID(view->GetViewID(), bits);
    // The mode takes three bits, not a byte. Writing all eight would shift every argument behind
    // it.
    const uint8_t mode = kRPCModeServer;
    bits.WriteBits(&mode, 3, true);
    // False makes the packer write, true makes it read; the same Serialize calls serve both ways.
    // The order of calls below has to be the parameter order of Everything, as the trace shows:
    // -3, 0.25, far and so on to False.
    DeltaStatePacker packer(bits, false);
    int32_t i = -3, player = 1, count = 2, a0 = 8, a1 = 9;
    float f = 0.25f;
    EngineString s = "far";
    Vector3f v(0, 1, 0);
    Quaternionf q(0, 0, 0, 1);
    NetworkViewID id = NetworkViewID::MakeAllocated(60);
    bool b = false;
    packer.SerializeInt(i);
    packer.SerializeFloat(f, 0);
    packer.SerializeString(s);
    packer.SerializeVector3(v, 0);
    packer.SerializeQuaternion(q, 0);
    packer.SerializeViewID(id);
    packer.SerializeInt(player);
    packer.SerializeInt(count);
    // An int array travels as its element count and then its raw bytes: two ints of four bytes
    // make the 8 passed below, and arrive as [8,9].
    uint8_t elements[8];
    std::memcpy(elements, &a0, 4);
    std::memcpy(elements + 4, &a1, 4);
    packer.SerializeBytes(elements, 8);
    packer.SerializeBool(b);
    RakNetTime now = RakNet::GetTime();
    ASSERT_TRUE(client->RPC("Everything", &bits, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    std::string trace;
    ASSERT_TRUE(FramesUntil([&] {
        // Taking the trace clears it, so the text is kept here in the same step that finds it.
        trace += Call("TakeTrace");
        return !trace.empty();
    }));
    EXPECT_EQ(trace, "Everything -3 0.25 far 0.00,1.00,0.00 1.00 AllocatedID: 60 1 [8,9] False\n");

    RakNet::BitStream cut;
    WriteNetworkViewID(view->GetViewID(), cut);
    cut.WriteBits(&mode, 3, true);
    // Only 32 bits follow the view and the mode, so the arguments run out long before the final
    // bool.
    cut.Write(int32_t(5));
    ASSERT_TRUE(client->RPC("Everything", &cut, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    ASSERT_TRUE(FramesUntil([&] {
        return !Logged("Failed to invoke arriving RPC method because the parameters didn't match the function "
                       "declaration. 'Everything' of 'RPCReceiver'.")
                    .empty();
    }));
    // The refusal is for the whole call: the method must not run with the arguments that did
    // arrive.
    EXPECT_EQ(Call("TakeTrace"), "");
}

TEST_F(NetworkRPCBindings, AScriptViewSendsItsStateAndAKeptStreamIsEmptyAfterwards)
{
    view->SetStateSynchronization(kNetworkStateSyncUnreliable);
    MonoBehaviour* health = AddScript(*caller, "SerializedHealth");
    // The view sends the state of the component it observes, so the values read below come from
    // this script.
    view->SetObserved(health);
    TestPeer client;
    Join(client);
    std::optional<Received> state;
    ASSERT_TRUE(FramesUntil([&] {
        state = client.Take(ID_USER_ENGINE_STATE_DELTA, false);
        return state.has_value();
    }));
    // The false leaves the bytes uncopied, so state has to outlive this stream.
    RakNet::BitStream in(state->data.data(), static_cast<unsigned>(state->data.size()), false);
    StateUpdateHead head;
    ASSERT_TRUE(head.Read(in));
    DeltaStatePacker packer(in, true);
    int32_t value = 0;
    EngineString name;
    packer.SerializeInt(value);
    packer.SerializeString(name);
    // Asserted before the values, which mean nothing if a read failed.
    ASSERT_TRUE(packer.IsOk());
    EXPECT_EQ(value, 75);
    EXPECT_EQ(name, "Ranger");
    EXPECT_EQ(Call("Leftovers"), "CHECK_PTR True");

    // The same state arriving at a client's copy.
    network->Disconnect(0);
    // The roles swap here: the manager under test becomes the client, and a bare peer plays the
    // server, with its replies put together by hand.
    TestPeer server;
    ASSERT_TRUE(server.Start(4, 4));
    ASSERT_EQ(network->ConnectToSingleIP("127.0.0.1", server.Port(), 0, ""), kNetworkNoError);
    std::optional<Received> request;
    ASSERT_TRUE(FramesUntil([&] {
        // The request is kept because its sender address is where both the reply and the state
        // update go.
        request = server.Take(ID_USER_CLIENT_INIT, false);
        return request.has_value();
    }));
    ClientInitReply reply;
    // Player 0 is the server, so the client is given 1.
    reply.clientPlayerID = 1;
    RakNet::BitStream replyStream;
    reply.Write(replyStream);
    ASSERT_TRUE(SendMessage(server, replyStream, request->from));
    // The update must wait for this: until the reply is handled the manager is not yet a client.
    ASSERT_TRUE(FramesUntil([&] { return network->IsClient(); }));
    RakNet::BitStream update;
    StateUpdateHead sent;
    sent.identifier = ID_USER_ENGINE_STATE_DELTA;
    // The ID of the same local view, which still observes the health script, so the update has a
    // script to arrive at.
    sent.viewID = view->GetViewID();
    sent.Write(update);
    DeltaStatePacker writer(update, false);
    int32_t newHealth = 12;
    EngineString newName = "Scout";
    // Number first, then name, in the order the script's own state was read above.
    writer.SerializeInt(newHealth);
    writer.SerializeString(newName);
    ASSERT_TRUE(SendMessage(server, update, request->from));
    std::string trace;
    ASSERT_TRUE(FramesUntil([&] {
        trace = Call("HealthTrace");
        return !trace.empty();
    }));
    // The state is credited to player 0, the server, and not to the receiving client, 1.
    EXPECT_EQ(trace, "read 12 Scout from 0\n");
}
