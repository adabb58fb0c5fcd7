// Network views against bare peers: initial states and updates of each
// observed kind, scope, the two modes, groups, and states from peers that
// have no business sending them. Real time stands still; a state pass runs
// when a test moves the clock on.

#include "Platform/RakNet/BitStream.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"
#include "Tests/Networking/TestSupport/ObservedStandIns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// One end of a view's state as a bare peer keeps it: the stored state of the
// delta mode, and the transform's values read or written through it.
struct TransformState
{
    // The defaults are those of an untouched transform: the tests expect position (0, 0, 0)
    // wherever a state was refused.
    Vector3f position{0, 0, 0};
    Quaternionf rotation{0, 0, 0, 1};
    Vector3f scale{1, 1, 1};
    // The last state in packed form, which the next delta is read or written against. Sender and
    // receiver have to hold the same bytes here; empty means that no state has gone before.
    dynamic_array<uint8_t> stored{kMemNetwork};

    // One function serves both directions, as the packer either fills the values or writes them.
    // The order is the wire format: position, rotation, scale, or 3 + 4 + 3 = 10 floats.
    void Serialize(DeltaStatePacker& packer)
    {
        packer.SerializeVector3(position, 0.00001f);
        packer.SerializeQuaternion(rotation, 0.0001f);
        packer.SerializeVector3(scale, 0.00001f);
    }
    // Reads a state update (after its head) as a receiver of that mode does; false when it did not read whole.
    bool Read(RakNet::BitStream& in, bool delta, bool initial)
    {
        // A whole state is packed against nothing, so whatever an earlier one left behind must not
        // serve as its base.
        if (initial)
            stored.clear();
        // The packer needs the old state as its base while it collects the new one, hence two
        // buffers. They are swapped after Serialize, and in plain mode `stored` is neither used
        // nor changed.
        dynamic_array<uint8_t> next(kMemNetwork);
        DeltaStatePacker packer = delta ? DeltaStatePacker(in, &next, stored.data(), stored.size(), true)
                                        : DeltaStatePacker(in, true);
        Serialize(packer);
        if (delta)
            stored.swap(next);
        return packer.IsOk();
    }
    // The update as a sender of that mode writes it, into `out`.
    const RakNet::BitStream& Write(const NetworkViewID& viewID, uint8_t identifier, bool delta)
    {
        // The stream is a member and is reused, so the reference returned below holds this update
        // until the next Write on the same object.
        out.Reset();
        StateUpdateHead head;
        head.identifier = identifier;
        head.viewID = viewID;
        head.Write(out);
        // Despite its name, the DELTA identifier marks the whole first state and UPDATE the ones
        // that follow. Dropping the base here matches what Read does for an initial state.
        if (identifier == ID_USER_ENGINE_STATE_DELTA)
            stored.clear();
        dynamic_array<uint8_t> next(kMemNetwork);
        DeltaStatePacker packer = delta ? DeltaStatePacker(out, &next, stored.data(), stored.size(), false)
                                        : DeltaStatePacker(out, false);
        Serialize(packer);
        // What was just written becomes the base of the next update, whether or not the receiver
        // accepts it.
        if (delta)
            stored.swap(next);
        return out;
    }
    // Handed out by reference from Write, so it has to live as long as the state object.
    RakNet::BitStream out;
};

// Leaves the stream at the first state value, so callers go on reading from there. Some tests call
// it for that effect alone.
StateUpdateHead HeadOf(RakNet::BitStream& in)
{
    StateUpdateHead head;
    EXPECT_TRUE(head.Read(in));
    return head;
}

// The server or client under test is the manager, and the peers at the other end read and write
// the states by hand through TransformState. Time moves in StatePass alone, so a test decides when
// states are sent. SendMarker and UntilMarker belong together: the first closes a round of
// sending, the second collects it.
class NetworkViewTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        StopTheClock();
    }
    void TearDown() override
    {
        // MakeView puts each object in this list, and the components added by Observe hang on the
        // same objects, so the tests clean up nothing themselves.
        for (GameObject* gameObject : m_Objects)
            DestroyObjectImmediateChecked(gameObject, false);
        NetworkSessionTest::TearDown();
    }

    // A game object with a view observing its Transform.
    NetworkView* MakeView(const char* name, const NetworkViewID& viewID, int mode = kNetworkStateSyncReliableDeltaCompressed)
    {
        GameObject* gameObject = CreateGameObject(name, "Transform", "NetworkView", nullptr);
        m_Objects.push_back(gameObject);
        NetworkView* view = gameObject->QueryComponent<NetworkView>();
        view->SetStateSynchronization(mode);
        view->SetViewID(viewID);
        return view;
    }
    template <class T>
    T* Observe(NetworkView& view)
    {
        T* component = static_cast<T*>(
            Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        // Attached before it is observed, so that the view is pointed at a component that already
        // belongs to its object.
        view.GetGameObjectPtr()->AttachComponent(*component);
        view.SetObserved(component);
        return component;
    }
    Transform& TransformOf(NetworkView& view) { return view.GetGameObjectPtr()->GetTransform(); }

    // One state pass: the send interval passed.
    void StatePass()
    {
        clock->now += 1.0;
        manager->NetworkUpdate();
    }
    // A reliable marker from the server's manager to a client: what the
    // server sent it before arrives before it.
    void SendMarker(const SystemAddress& to)
    {
        // This marker differs from the one in the routing tests. It is ordered against reliable
        // messages on channel 0; a state sent unreliably has no such promise.
        const char marker[] = {static_cast<char>(ID_USER_PACKET_ENUM + 91)};
        ASSERT_TRUE(manager->GetPeer()->Send(marker, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false));
    }
    // What the peer received up to the marker, the marker excluded.
    std::vector<Received> UntilMarker(TestPeer& peer)
    {
        EXPECT_TRUE(peer.WaitFor(ID_USER_PACKET_ENUM + 91, false).has_value());
        std::vector<Received> before;
        // The swap empties the peer's list, so the next check starts from nothing and does not
        // count these packets again.
        before.swap(peer.Seen());
        return before;
    }

    InstallStandInModules modules;
    std::vector<GameObject*> m_Objects;
};

int CountIdentifier(const std::vector<Received>& packets, uint8_t identifier)
{
    int count = 0;
    for (const Received& packet : packets)
        count += packet.Identifier() == identifier ? 1 : 0;
    return count;
}

TEST_F(NetworkViewTest, ANewPlayerGetsOneWholeStateThenChangesAndOutOfScopeNothing)
{
    manager->SetDebugLevel(1);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    NetworkView* view = MakeView("Cube", NetworkViewID::MakeScene(1, 0));
    TransformOf(*view).SetLocalPosition(Vector3f(1, 2, 3));
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    // Scope indexes start at 0 and players at 1, so player 2 is logged as scope index 1.
    ASSERT_TRUE(view->SetScope(2, false));
    EXPECT_TRUE(LogContains("Scope index 1 is now out of scope for SceneID: 1 Level Prefix: 0"));

    StatePass();
    TransformState received;
    auto initial = first.WaitFor(ID_USER_ENGINE_STATE_DELTA, false);
    ASSERT_TRUE(initial);
    // The last argument tells the stream not to copy the bytes, so `initial` has to stay alive
    // while `in` is read.
    RakNet::BitStream in(initial->data.data(), static_cast<unsigned>(initial->data.size()), false);
    EXPECT_EQ(HeadOf(in).viewID, NetworkViewID::MakeScene(1, 0));
    // The same `received` is used again for the update further down, because this read stores the
    // base which that one needs.
    ASSERT_TRUE(received.Read(in, true, true));
    EXPECT_EQ(received.position, Vector3f(1, 2, 3));

    // Just x changes, from 1 to 4. The view then sends an UPDATE, and read against the stored
    // state it has to give (4, 2, 3), with y and z as they were.
    TransformOf(*view).SetLocalPosition(Vector3f(4, 2, 3));
    StatePass();
    SendMarker(manager->GetPlayerAddress(1));
    const std::vector<Received> later = UntilMarker(first);
    ASSERT_EQ(CountIdentifier(later, ID_USER_ENGINE_STATE_UPDATE), 1);
    EXPECT_EQ(CountIdentifier(later, ID_USER_ENGINE_STATE_DELTA), 0);
    // The first packet in the list is taken to be the update. The cast is there because the
    // stream's constructor takes a non-const pointer; the bytes are not written to.
    RakNet::BitStream update(const_cast<uint8_t*>(later[0].data.data()), static_cast<unsigned>(later[0].data.size()),
                             false);
    EXPECT_EQ(HeadOf(update).identifier, ID_USER_ENGINE_STATE_UPDATE);
    ASSERT_TRUE(received.Read(update, true, false));
    EXPECT_EQ(received.position, Vector3f(4, 2, 3));

    // Out of scope: neither kind.
    SendMarker(manager->GetPlayerAddress(2));
    const std::vector<Received> outOfScope = UntilMarker(second);
    EXPECT_EQ(CountIdentifier(outOfScope, ID_USER_ENGINE_STATE_DELTA), 0);
    EXPECT_EQ(CountIdentifier(outOfScope, ID_USER_ENGINE_STATE_UPDATE), 0);

    // A newcomer on the scope index of one who left starts with a whole state.
    first->CloseConnection(SystemAddress("127.0.0.1", ServerPort()), true);
    // The server has to have let player 1 go before the next peer joins, otherwise the newcomer
    // would get a fresh scope index and the test would show nothing.
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnPlayerDisconnected 1"); }));
    TestPeer third;
    JoinRawClient(third);
    StatePass();
    // The transform has not moved since the last pass, so a whole state can arrive only if the
    // view forgot that this index had already been served.
    EXPECT_TRUE(third.WaitFor(ID_USER_ENGINE_STATE_DELTA, false).has_value());
}

TEST_F(NetworkViewTest, AStillTransformSendsNothingReliablyAndEverythingUnreliably)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    NetworkView* delta = MakeView("Delta", NetworkViewID::MakeScene(1, 0));
    NetworkView* unreliable = MakeView("Unreliable", NetworkViewID::MakeScene(2, 0), kNetworkStateSyncUnreliable);
    TransformOf(*unreliable).SetLocalPosition(Vector3f(7, 8, 9));
    TestPeer client;
    JoinRawClient(client);
    StatePass();
    // Two waits, one for each view: the first state carries the DELTA identifier in the unreliable
    // mode too.
    ASSERT_TRUE(client.WaitFor(ID_USER_ENGINE_STATE_DELTA, false).has_value());
    ASSERT_TRUE(client.WaitFor(ID_USER_ENGINE_STATE_DELTA, false).has_value());

    for (int pass = 0; pass < 3; ++pass)
    {
        StatePass();
        // Every value again, plain: the head, then ten floats.
        auto update = client.WaitFor(ID_USER_ENGINE_STATE_UPDATE, false);
        ASSERT_TRUE(update);
        RakNet::BitStream in(update->data.data(), static_cast<unsigned>(update->data.size()), false);
        const StateUpdateHead head = HeadOf(in);
        EXPECT_EQ(head.viewID, unreliable->GetViewID());
        // 3 + 4 + 3 values of 32 bits make 320 bits. The exact count shows that plain mode adds
        // nothing between the values, such as a flag for what changed.
        EXPECT_EQ(in.GetNumberOfUnreadBits(), 10u * 32u);
        TransformState values;
        ASSERT_TRUE(values.Read(in, false, false));
        EXPECT_EQ(values.position, Vector3f(7, 8, 9));
    }
    // The delta view sent nothing after its first state.
    SendMarker(manager->GetPlayerAddress(1));
    // The waits above took out the unreliable view's updates. Had the delta view sent anything
    // during the three passes, it would still be in this list.
    for (const Received& packet : UntilMarker(client))
    {
        RakNet::BitStream in(const_cast<uint8_t*>(packet.data.data()), static_cast<unsigned>(packet.data.size()), false);
        EXPECT_NE(HeadOf(in).viewID, delta->GetViewID());
    }
}

TEST_F(NetworkViewTest, AClientAppliesStatesOnlyAfterAWholeOneAndOnlyFromItsServer)
{
    TestPeer server;
    // The hand-written reply makes the manager player 1 and gives it ID batch 2.
    const SystemAddress client = ConnectToRawServer(server, ReplyFor(1, {2}));
    NetworkView* view = MakeView("Cube", NetworkViewID::MakeScene(3, 0));
    // Batches hold 50 IDs, so batch 2 starts at 2 * 50 = 100 and this view counts as the client's
    // own. The check below guards that, since the last part of the test depends on it.
    NetworkView* own = MakeView("Mine", NetworkViewID::MakeAllocated(100));
    ASSERT_TRUE(manager->WasViewIdAllocatedByMe(own->GetViewID()));

    TransformState sent;
    sent.position = Vector3f(5, 0, 0);
    // An update before any whole state.
    ASSERT_TRUE(SendMessage(server, sent.Write(view->GetViewID(), ID_USER_ENGINE_STATE_UPDATE, true), client));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("no initial state has ever been sent. Ignoring message.\n"); }));
    EXPECT_EQ(TransformOf(*view).GetLocalPosition(), Vector3f(0, 0, 0));

    // The refused update left its values in `sent.stored`. Writing with the DELTA identifier
    // clears them, so that both ends start from an empty base.
    ASSERT_TRUE(SendMessage(server, sent.Write(view->GetViewID(), ID_USER_ENGINE_STATE_DELTA, true), client));
    ASSERT_TRUE(UpdateUntil([&] { return TransformOf(*view).GetLocalPosition() == Vector3f(5, 0, 0); }));
    // Position and scale change in one update, so both have to come through the delta against the
    // state before.
    sent.position = Vector3f(5, 6, 0);
    sent.scale = Vector3f(2, 2, 2);
    ASSERT_TRUE(SendMessage(server, sent.Write(view->GetViewID(), ID_USER_ENGINE_STATE_UPDATE, true), client));
    ASSERT_TRUE(UpdateUntil([&] { return TransformOf(*view).GetLocalPosition() == Vector3f(5, 6, 0); }));
    EXPECT_EQ(TransformOf(*view).GetLocalScale(), Vector3f(2, 2, 2));

    // A non-finite state is dropped whole.
    sent.position = Vector3f(1, std::numeric_limits<float>::quiet_NaN(), 0);
    // No log is awaited for this one. The message sent after it is, and by the time that is
    // handled this one has been too. `sent` now has the NaN in its stored state, so it is not used
    // again.
    ASSERT_TRUE(SendMessage(server, sent.Write(view->GetViewID(), ID_USER_ENGINE_STATE_UPDATE, true), client));
    // The client's own view is its own to say.
    TransformState forOwn;
    forOwn.position = Vector3f(9, 9, 9);
    ASSERT_TRUE(SendMessage(server, forOwn.Write(own->GetViewID(), ID_USER_ENGINE_STATE_DELTA, true), client));
    ASSERT_TRUE(UpdateUntil([&] {
        return LogContains("State update for an object this players owns has been received. Packet was ignored.");
    }));
    // Not even the finite x of 1 was taken over, so the state is dropped as a whole and not value
    // by value.
    EXPECT_EQ(TransformOf(*view).GetLocalPosition(), Vector3f(5, 6, 0));
    EXPECT_EQ(TransformOf(*own).GetLocalPosition(), Vector3f(0, 0, 0));
}

TEST_F(NetworkViewTest, AServerTakesAClientsStateOnlyForTheClientsOwnViews)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    const std::vector<uint8_t> replyBytes = JoinRawClient(client);
    // The stream reads the reply in place, so `replyBytes` has to outlive it.
    RakNet::BitStream replyStream(const_cast<uint8_t*>(replyBytes.data()), static_cast<unsigned>(replyBytes.size()),
                                  false);
    ClientInitReply reply;
    ASSERT_TRUE(reply.Read(replyStream));
    NetworkView* servers = MakeView("Server's", NetworkViewID::MakeScene(1, 0));
    // The first ID of the batch that the server's reply gave this client, worked out from the
    // reply so that the test does not depend on which batch it was.
    NetworkView* clients = MakeView("Client's", NetworkViewID::MakeAllocated(reply.batches[0] * 50));
    // The owner follows from the ID alone: nobody told the view who it belongs to.
    EXPECT_EQ(clients->GetOwnerAddress(), manager->GetPlayerAddress(1));

    const SystemAddress server("127.0.0.1", ServerPort());
    TransformState sent;
    sent.position = Vector3f(3, 3, 3);
    ASSERT_TRUE(SendMessage(client, sent.Write(servers->GetViewID(), ID_USER_ENGINE_STATE_DELTA, true), server));
    // Waiting for the refusal gives the position check below its meaning, since an unmoved
    // transform could also mean that the state had not arrived.
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("from player 1, which does not own it. Packet was ignored."); }));
    EXPECT_EQ(TransformOf(*servers).GetLocalPosition(), Vector3f(0, 0, 0));
    // The same values are accepted for the client's own view, so the refusal above was about the
    // owner and not the content. The DELTA identifier clears the stored state, which lets one
    // `sent` serve two views.
    ASSERT_TRUE(SendMessage(client, sent.Write(clients->GetViewID(), ID_USER_ENGINE_STATE_DELTA, true), server));
    ASSERT_TRUE(UpdateUntil([&] { return TransformOf(*clients).GetLocalPosition() == Vector3f(3, 3, 3); }));
}

TEST_F(NetworkViewTest, GroupsRunFromZeroTo31)
{
    NetworkView* view = MakeView("Cube", NetworkViewID::MakeScene(1, 0));
    view->SetGroup(7);
    // 32 is the first number past the range and -1 the last before it. Both are refused and not
    // clamped, so the group stays 7 instead of becoming 31 or 0.
    view->SetGroup(32);
    EXPECT_TRUE(LogContains("Groups must be between 0 and 31."));
    view->SetGroup(-1);
    EXPECT_EQ(view->GetGroup(), 7);
}

TEST_F(NetworkViewTest, AnObservedClassWithoutASynchronisationIsReportedBothWays)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    NetworkView* view = MakeView("Lamp", NetworkViewID::MakeScene(1, 0));
    Observe<StandInLight>(*view);
    TestPeer client;
    JoinRawClient(client);
    StatePass();
    // The message is checked in two parts, which leaves the text between them open.
    EXPECT_TRUE(LogContains("Network View synchronization of  "));
    EXPECT_TRUE(LogContains(" is not supported. Pack the state manually from a script."));

    // A state that arrives for it.
    TransformState sent;
    // The same manager now turns from server into client, so its own session has to end first. The
    // view stays and is used again.
    manager->Disconnect(0);
    TestPeer server;
    const SystemAddress address = ConnectToRawServer(server, ReplyFor(1));
    // The values do not matter: the state is turned away because of the observed class.
    ASSERT_TRUE(SendMessage(server, sent.Write(view->GetViewID(), ID_USER_ENGINE_STATE_DELTA, true), address));
    ASSERT_TRUE(UpdateUntil([&] {
        return LogContains("Network View synchronization error. Received packet but the observed class is not supported "
                           "as a synchronization type");
    }));
}

TEST_F(NetworkViewTest, BodiesAndAnimationsArriveAndNonFiniteOnesAreDropped)
{
    TestPeer server;
    const SystemAddress client = ConnectToRawServer(server, ReplyFor(1));
    NetworkView* bodyView = MakeView("Body", NetworkViewID::MakeScene(1, 0), kNetworkStateSyncUnreliable);
    StandInBody* body = Observe<StandInBody>(*bodyView);
    NetworkView* animationView = MakeView("Walker", NetworkViewID::MakeScene(2, 0), kNetworkStateSyncUnreliable);
    StandInAnimation* animation = Observe<StandInAnimation>(*animationView);
    // The packet carries no count of animation states, so the component must already have as many
    // as the two records sent below.
    animation->states.resize(2, AnimationStateSyncRecord{false, 0.0f, 0.0f});

    // Writes a body's state by hand in plain mode: position, rotation, velocity, angular velocity.
    // The identifier keeps the default of StateUpdateHead.
    auto sendBody = [&](const RigidbodyState& state) {
        RakNet::BitStream out;
        StateUpdateHead head;
        head.viewID = bodyView->GetViewID();
        head.Write(out);
        DeltaStatePacker packer(out, false);
        // The packer takes its values by non-const reference even when writing, hence the copy.
        RigidbodyState copy = state;
        packer.SerializeVector3(copy.position, 0);
        packer.SerializeQuaternion(copy.rotation, 0);
        packer.SerializeVector3(copy.velocity, 0);
        packer.SerializeVector3(copy.angularVelocity, 0);
        ASSERT_TRUE(SendMessage(server, out, client));
    };
    RigidbodyState state{Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(0, -1, 0), Vector3f(0, 0, 2)};
    sendBody(state);
    // Counting how often a state was set, not just comparing values, is what later proves that the
    // second body state was never applied.
    ASSERT_TRUE(UpdateUntil([&] { return body->statesSet == 1; }));
    EXPECT_EQ(body->state.position, Vector3f(1, 2, 3));
    EXPECT_EQ(body->state.angularVelocity, Vector3f(0, 0, 2));
    state.velocity.x = std::numeric_limits<float>::infinity();
    // Nothing is awaited here. The animation state sent next serves as the marker, and the count
    // of body states is checked once that has arrived.
    sendBody(state);

    RakNet::BitStream out;
    StateUpdateHead head;
    head.viewID = animationView->GetViewID();
    head.Write(out);
    DeltaStatePacker packer(out, false);
    // Each record is enabled, weight, time. Weight and time differ in both, so reading them in the
    // wrong order would give 1.0 where the test expects a time of 0.5.
    AnimationStateSyncRecord records[2] = {{true, 1.0f, 0.5f}, {false, 0.25f, 2.0f}};
    for (AnimationStateSyncRecord& record : records)
    {
        packer.SerializeBool(record.enabled);
        packer.SerializeFloat(record.weight, 0);
        packer.SerializeFloat(record.time, 0);
    }
    ASSERT_TRUE(SendMessage(server, out, client));
    ASSERT_TRUE(UpdateUntil([&] { return animation->statesSet == 1; }));
    EXPECT_TRUE(animation->states[0].enabled);
    EXPECT_EQ(animation->states[0].time, 0.5f);
    EXPECT_EQ(animation->states[1].weight, 0.25f);
    // The body's infinite state, sent before, changed nothing.
    EXPECT_EQ(body->statesSet, 1);
}

TEST_F(NetworkViewTest, ABodysStateTravelsFromTheServer)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    NetworkView* view = MakeView("Body", NetworkViewID::MakeScene(1, 0), kNetworkStateSyncUnreliable);
    StandInBody* body = Observe<StandInBody>(*view);
    // Each vector uses a different axis and length, so two fields swapped on the way would show in
    // the checks below.
    body->state = RigidbodyState{Vector3f(1, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(0, 2, 0), Vector3f(0, 0, 3)};
    TestPeer client;
    JoinRawClient(client);
    StatePass();
    auto initial = client.WaitFor(ID_USER_ENGINE_STATE_DELTA, false);
    ASSERT_TRUE(initial);
    RakNet::BitStream in(initial->data.data(), static_cast<unsigned>(initial->data.size()), false);
    // Called to move the stream past the head; the returned value is not needed.
    HeadOf(in);
    // The first state of an unreliable view comes under the DELTA identifier but is packed plain,
    // so it is read without a stored base.
    DeltaStatePacker packer(in, true);
    RigidbodyState arrived{};
    packer.SerializeVector3(arrived.position, 0);
    packer.SerializeQuaternion(arrived.rotation, 0);
    packer.SerializeVector3(arrived.velocity, 0);
    packer.SerializeVector3(arrived.angularVelocity, 0);
    // Checked before the values, as a packet that was too short would leave them meaningless.
    ASSERT_TRUE(packer.IsOk());
    EXPECT_EQ(arrived.position, Vector3f(1, 0, 0));
    EXPECT_EQ(arrived.velocity, Vector3f(0, 2, 0));
    EXPECT_EQ(arrived.angularVelocity, Vector3f(0, 0, 3));
}

TEST_F(NetworkViewTest, ADuplicateSceneIdentifierIsRepaired)
{
    manager->SetDebugLevel(1);
    MakeView("First", NetworkViewID::MakeScene(5, 0));
    NetworkView* second = MakeView("Second", NetworkViewID::MakeScene(5, 0));
    NetworkView* third = MakeView("Third", NetworkViewID::MakeScene(9, 0));
    // 9 is held by one view alone, so it comes back unchanged.
    EXPECT_EQ(manager->ValidateSceneViewID(*third, third->GetViewID()), NetworkViewID::MakeScene(9, 0));
    // The views hold 5, 5 and 9. The repaired ID is one past the highest, 9 + 1 = 10, and not the
    // first gap at 6.
    EXPECT_EQ(manager->ValidateSceneViewID(*second, second->GetViewID()), NetworkViewID::MakeScene(10, 0));
    EXPECT_TRUE(LogContains("Fixing invalid scene view ID SceneID: 5 Level Prefix: 0"));
    // An allocated ID is not valid for a view in a scene, so a scene ID is given instead. It is 10
    // once more: the call before returned its ID without setting it on the second view, so 9 is
    // still the highest.
    EXPECT_EQ(manager->ValidateSceneViewID(*third, NetworkViewID::MakeAllocated(3)), NetworkViewID::MakeScene(10, 0));
}
} // namespace
