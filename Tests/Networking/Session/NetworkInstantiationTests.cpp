// Network instantiation and destruction against bare peers: what a server
// sends and buffers when it instantiates, what it makes of a client's
// instantiation (and what it refuses), destruction both ways, and a client's
// own player objects. Prefabs are persistent game objects listed in the
// manager's prefab map; their clones' scripts are the bindings' tests'.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
const GUID kShip(0x11111111u, 2, 3, 4);
const GUID kRock(0x22222222u, 5, 6, 7);

// Collects the instantiation calls a peer has received, in the order Seen gives them. Everything
// seen so far is decoded anew on each call, so the result grows as the peer goes on receiving.
std::vector<NetworkInstantiateArguments> Instantiations(TestPeer& peer)
{
    std::vector<NetworkInstantiateArguments> found;
    for (const Received& received : peer.Seen())
        if (auto frame = CallIn(received))
            if (std::string(frame->name, frame->nameLength) == "__RPCNetworkInstantiate")
            {
                // Wraps the received bytes without copying them. BITS_TO_BYTES rounds up, so 13
                // bits give a stream of 2 bytes, or 16 bits; the write offset set next cuts it
                // back to 13 and keeps the padding from being read as arguments.
                RakNet::BitStream bits(const_cast<uint8_t*>(frame->bits), BITS_TO_BYTES(frame->bitCount), false);
                bits.SetWriteOffset(frame->bitCount);
                NetworkInstantiateArguments arguments;
                // EXPECT, because ASSERT can't be used in a function that returns a value. A
                // payload that fails to parse is still added, so the number of calls stays right.
                EXPECT_TRUE(arguments.Read(bits));
                found.push_back(arguments);
            }
    return found;
}

// The views of a clone's hierarchy in walk order (the root's, then its child's).
std::vector<NetworkView*> ViewsOf(GameObject& root)
{
    std::vector<NetworkView*> views;
    for (int i = 0; i < root.GetComponentCount(); ++i)
        if (NetworkView* view = dynamic_object_cast<NetworkView>(root.GetComponentPtrAtIndex(i)))
            views.push_back(view);
    Transform* transform = root.GetTransformPtr();
    // Depth first: an object's own views come before those of its children. The tests match this
    // order index by index against the view IDs in a message, so another walk would break them
    // even if it found the same views.
    for (int c = 0; transform && c < transform->GetChildrenCount(); ++c)
        if (GameObject* child = transform->GetChild(c)->GetGameObjectPtr())
            for (NetworkView* view : ViewsOf(*child))
                views.push_back(view);
    return views;
}

// Fixture for prefabs and their clones. Prefab lists a prefab in the manager, Instantiate clones
// it on the manager's side, and SendCall with Payload makes a raw client ask for the same by hand.
// Drain then settles what a client has received before its calls are counted.
class NetworkInstantiationTest : public NetworkSessionTest
{
protected:
    void TearDown() override
    {
        for (GameObject* made : m_Made)
            if (Object::IDToPointer(made->GetInstanceID()) == made)
                DestroyObjectImmediateChecked(made, true);
        NetworkSessionTest::TearDown();
    }

    // A prefab (not part of the scene) with views on its root and, past the
    // first, on a child; listed in the prefab map under its GUID.
    GameObject* Prefab(const char* name, const GUID& guid, int views)
    {
        // Made inactive, marked persistent, given its views and activated last, so that it is not
        // an active scene object at any stage.
        GameObject* prefab = CreateGameObjectWithHideFlags(name, false, kHideFlagsNone, "Transform", nullptr);
        prefab->SetIsPersistent(true);
        // The root gets at most one view: none for 0, one for 1, and also one for 3, where the
        // loop below puts the other two on the child.
        for (int i = 0; i < std::min(views, 1); ++i)
            AddComponentsByName(*prefab, "NetworkView", nullptr);
        if (views > 1)
        {
            GameObject* child = CreateGameObjectWithHideFlags("Turret", false, kHideFlagsNone, "Transform", nullptr);
            child->SetIsPersistent(true);
            for (int i = 1; i < views; ++i)
                AddComponentsByName(*child, "NetworkView", nullptr);
            child->GetTransformPtr()->SetParent(prefab->GetTransformPtr(), false);
            child->SetActive(true);
        }
        prefab->SetActive(true);
        m_Made.push_back(prefab);
        // The map is copied, extended and set as a whole, which keeps prefabs listed earlier. A
        // GUID used twice would point to the later prefab.
        NetworkManager::AssetToPrefab map = manager->GetAssetToPrefab();
        map[guid] = PPtr<GameObject>(prefab);
        manager->SetAssetToPrefab(map);
        return prefab;
    }
    GameObject* Instantiate(Object& prefab, int group = 0)
    {
        // The fixed position differs from the one in Payload, so a test can tell where a clone
        // came from. A refusal gives null, and nothing is then recorded for the teardown.
        Object* made = manager->Instantiate(prefab, Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), group);
        GameObject* clone = dynamic_object_cast<GameObject>(made);
        if (clone)
            m_Made.push_back(clone);
        return clone;
    }
    SystemAddress Server() const { return SystemAddress("127.0.0.1", ServerPort()); }
    // Waits for a marker the server sends now: what it sent before has arrived.
    void Drain(TestPeer& to, int playerID)
    {
        const char marker[] = {static_cast<char>(ID_USER_PACKET_ENUM + 92)};
        // Ordered delivery holds within one channel, so the marker vouches for what the server
        // sent reliably and in order on channel 0. A failed ASSERT leaves Drain but not the test
        // that called it.
        ASSERT_TRUE(manager->GetPeer()->Send(marker, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                             manager->GetPlayerAddress(playerID), false));
        ASSERT_TRUE(to.WaitFor(ID_USER_PACKET_ENUM + 92, false).has_value());
    }
    void SendCall(TestPeer& from, const char* name, const RakNet::BitStream& arguments)
    {
        RakNetTime now = RakNet::GetTime();
        ASSERT_TRUE(from->RPC(name, &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    }
    // A client's payload for the prefab, with the view IDs given.
    static RakNet::BitStream* Payload(RakNet::BitStream& out, const GUID& guid, std::vector<NetworkViewID> viewIDs,
                                      uint8_t componentIndex = NetworkInstantiateArguments::kGameObjectIndex)
    {
        // Write appends, so out should be a fresh stream for each call. The default componentIndex
        // stands for the game object itself rather than one of its components.
        NetworkInstantiateArguments payload;
        payload.prefab = guid;
        payload.componentIndex = componentIndex;
        payload.position = Vector3f(4, 5, 6);
        payload.rotation = Quaternionf(0, 0, 0, 1);
        for (const NetworkViewID& viewID : viewIDs)
            payload.viewIDs.push_back(viewID);
        payload.Write(out);
        return &out;
    }
    // The first allocated ID of the client's first batch (from its 129).
    NetworkViewID ClientID(const std::vector<uint8_t>& reply, uint32_t offset = 0)
    {
        RakNet::BitStream in(const_cast<uint8_t*>(reply.data()), static_cast<unsigned>(reply.size()), false);
        ClientInitReply parsed;
        EXPECT_TRUE(parsed.Read(in));
        EXPECT_FALSE(parsed.batches.empty());
        // With batch 3 of size 50 and an offset of 2 this is 3 * 50 + 2 = 152. The EXPECT above
        // doesn't stop the method, so an empty list is caught here again before its first element
        // is read; the ID is then 0.
        return NetworkViewID::MakeAllocated(parsed.batches.empty() ? 0 : parsed.batches[0] * parsed.batchSize + offset);
    }

    const std::vector<uint8_t>& ReplyOf(TestPeer& peer) { return m_Replies[&peer]; }

    // Objects for TearDown to destroy. Prefab and Instantiate add theirs; a clone the manager
    // makes for a peer's call has to be added by the test that finds it.
    std::vector<GameObject*> m_Made;
    std::map<TestPeer*, std::vector<uint8_t>> m_Replies;
};
} // namespace

TEST_F(NetworkInstantiationTest, WhileDisconnectedNothingIsMadeOrSent)
{
    GameObject* ship = Prefab("Ship", kShip, 1);
    EXPECT_EQ(Instantiate(*ship), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed Network.Instantiate because we are not connected."), 1);
    EXPECT_FALSE(manager->GetPeer()->IsActive());
}

TEST_F(NetworkInstantiationTest, AServerMakesThePrefabSendsItAndBuffersItForLaterPlayers)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer first;
    JoinRawClient(first);

    // A scene object, neither persistent nor in the prefab map, so other peers would have nothing
    // to make it from. The buffer holding one entry after the rock shows that this attempt left
    // none.
    GameObject* loose = CreateGameObject("Loose", "Transform", nullptr);
    m_Made.push_back(loose);
    EXPECT_EQ(Instantiate(*loose), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "The object Loose must be a prefab in the project view."), 1);

    // No views: a count of 0 and the unassigned ID as the call's.
    GameObject* rock = Prefab("Rock", kRock, 0);
    GameObject* rockClone = Instantiate(*rock, 3);
    ASSERT_NE(rockClone, nullptr);
    EXPECT_EQ(rockClone->GetTransformPtr()->GetPosition(), Vector3f(1, 2, 3));
    ASSERT_EQ(manager->GetRPCBuffer().size(), 1u);
    EXPECT_TRUE(manager->GetRPCBuffer()[0].viewID.IsUnassigned());
    EXPECT_EQ(manager->GetRPCBuffer()[0].group, 3);

    // Two views, on the root and on a child: fresh IDs of the server's own, in walk order.
    GameObject* ship = Prefab("Ship", kShip, 2);
    GameObject* shipClone = Instantiate(*ship);
    ASSERT_NE(shipClone, nullptr);
    const std::vector<NetworkView*> views = ViewsOf(*shipClone);
    ASSERT_EQ(views.size(), 2u);
    for (NetworkView* view : views)
    {
        EXPECT_FALSE(view->GetViewID().IsSceneID());
        EXPECT_EQ(manager->FindOwner(view->GetViewID()), 0);
        EXPECT_TRUE(view->GetListNode().IsInList());
    }
    EXPECT_NE(views[0]->GetViewID(), views[1]->GetViewID());
    ASSERT_EQ(manager->GetRPCBuffer().size(), 2u);
    // The call is filed under the first view of the walk, the root's, although the message lists
    // both IDs.
    EXPECT_EQ(manager->GetRPCBuffer()[1].viewID, views[0]->GetViewID());

    Drain(first, 1);
    std::vector<NetworkInstantiateArguments> sent = Instantiations(first);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].prefab, kRock);
    EXPECT_EQ(sent[0].group, 3);
    EXPECT_EQ(sent[0].viewIDs.size(), 0u);
    EXPECT_EQ(sent[1].prefab, kShip);
    EXPECT_EQ(sent[1].componentIndex, NetworkInstantiateArguments::kGameObjectIndex);
    ASSERT_EQ(sent[1].viewIDs.size(), 2u);
    EXPECT_EQ(sent[1].viewIDs[0], views[0]->GetViewID());
    EXPECT_EQ(sent[1].viewIDs[1], views[1]->GetViewID());
    EXPECT_EQ(sent[1].position, Vector3f(1, 2, 3));

    // A player who joins later gets both from the buffer.
    TestPeer later;
    JoinRawClient(later);
    Drain(later, 2);
    EXPECT_EQ(Instantiations(later).size(), 2u);
}

TEST_F(NetworkInstantiationTest, AServerMakesAClientsObjectOnlyFromThatClientsIdentifiers)
{
    manager->SetDebugLevel(1);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    GameObject* ship = Prefab("Ship", kShip, 2);
    TestPeer first, second;
    const std::vector<uint8_t> reply = JoinRawClient(first);
    JoinRawClient(second);
    ASSERT_FALSE(reply.empty());

    // The server's own identifier in a client's call: refused.
    RakNet::BitStream stolen;
    // IDs 1 and 2 lie in batch 0, which the server took for itself. The refused call must not be
    // buffered either, or later players would still get it.
    SendCall(first, "__RPCNetworkInstantiate",
             *Payload(stolen, kShip, {NetworkViewID::MakeAllocated(1), NetworkViewID::MakeAllocated(2)}));
    ASSERT_TRUE(UpdateUntil([&] { return CountLogEntries(LogType_Error, "is not one of its own") == 1; }));
    EXPECT_TRUE(manager->GetRPCBuffer().empty());

    // The client's own identifiers, one fewer than the server's prefab has views.
    RakNet::BitStream own;
    // One ID for two views: the mismatch is logged but doesn't stop the instantiation. IDs are
    // given out in walk order, so the root's view gets the client's and the child's stays
    // unassigned.
    SendCall(first, "__RPCNetworkInstantiate", *Payload(own, kShip, {ClientID(reply)}));
    ASSERT_TRUE(UpdateUntil([&] {
        return CountLogEntries(LogType_Error, "Network.Instantiate received non-matching number of view id's as "
                                              "contained in prefab") == 1;
    }));
    // The server made the clone: found by its view.
    NetworkView* found = manager->ViewIDToNetworkView(ClientID(reply));
    ASSERT_NE(found, nullptr);
    GameObject* clone = found->GetGameObjectPtr();
    m_Made.push_back(clone);
    const std::vector<NetworkView*> views = ViewsOf(*clone);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->GetViewID(), ClientID(reply));
    EXPECT_TRUE(views[1]->GetViewID().IsUnassigned());
    EXPECT_EQ(clone->GetTransformPtr()->GetPosition(), Vector3f(4, 5, 6));
    EXPECT_EQ(manager->FindOwner(views[0]->GetViewID()), 1);

    // Passed on to the other client and buffered under the caller.
    Drain(second, 2);
    // One, not two: the refused call was not passed on.
    ASSERT_EQ(Instantiations(second).size(), 1u);
    ASSERT_EQ(manager->GetRPCBuffer().size(), 1u);
    EXPECT_EQ(manager->GetRPCBuffer()[0].sender, 1);
    // Without the drain, finding nothing would prove nothing: a returned call might still be under
    // way.
    Drain(first, 1);
    EXPECT_EQ(Instantiations(first).size(), 0u) << "never back to the caller";

    // A component index equal to the prefab's component count is out of bounds.
    RakNet::BitStream outOfBounds;
    // The root has a Transform and a NetworkView, at 0 and 1, so the count of 2 is the first index
    // past the end. The ID is the client's own, so ownership is no reason to refuse the call and
    // the index is what stops it.
    SendCall(first, "__RPCNetworkInstantiate",
             *Payload(outOfBounds, kShip, {ClientID(reply)},
                      static_cast<uint8_t>(ship->GetComponentCount())));
    ASSERT_TRUE(UpdateUntil(
        [&] { return CountLogEntries(LogType_Error, "Network.Instantiate component index is out of bounds.") == 1; }));
}

TEST_F(NetworkInstantiationTest, DestructionGoesToEveryPeerAndOnlyAViewsOwnerMayAskForIt)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    GameObject* ship = Prefab("Ship", kShip, 1);
    TestPeer first, second;
    const std::vector<uint8_t> reply = JoinRawClient(first);
    m_Replies[&second] = JoinRawClient(second);

    // The server's own object: the client may not destroy it.
    GameObject* mine = Instantiate(*ship);
    ASSERT_NE(mine, nullptr);
    const NetworkViewID serverView = ViewsOf(*mine)[0]->GetViewID();
    RakNet::BitStream refused;
    NetworkDestroyArguments{serverView}.Write(refused);
    SendCall(first, "__RPCNetworkDestroy", refused);
    ASSERT_TRUE(UpdateUntil([&] { return CountLogEntries(LogType_Error, "the view is not its own") == 1; }));
    // Being in the list of views is what the test takes as alive; a destroyed view is taken off
    // it.
    EXPECT_TRUE(ViewsOf(*mine)[0]->GetListNode().IsInList());

    // The client's own object: destroyed here and passed on to the other client.
    RakNet::BitStream made;
    SendCall(first, "__RPCNetworkInstantiate", *Payload(made, kShip, {ClientID(reply)}));
    ASSERT_TRUE(UpdateUntil([&] { return manager->GetRPCBuffer().size() == 2; }));
    NetworkView* theirs = manager->ViewIDToNetworkView(ClientID(reply));
    ASSERT_NE(theirs, nullptr);
    m_Made.push_back(theirs->GetGameObjectPtr());
    RakNet::BitStream destroy;
    NetworkDestroyArguments{ClientID(reply)}.Write(destroy);
    SendCall(first, "__RPCNetworkDestroy", destroy);
    ASSERT_TRUE(UpdateUntil([&] { return !theirs->GetListNode().IsInList(); }));
    Drain(second, 2);
    // Also shows that the refused request was not passed on, which would have made this 2.
    EXPECT_EQ(CountCalls(second, "__RPCNetworkDestroy"), 1);

    // One client may not destroy another's object.
    const std::vector<uint8_t> secondReply = ReplyOf(second);
    RakNet::BitStream other;
    SendCall(second, "__RPCNetworkInstantiate", *Payload(other, kShip, {ClientID(secondReply)}));
    // Destroying the first client's object has not taken its buffered instantiation away: the
    // server's, the first client's and now the second's make 3.
    ASSERT_TRUE(UpdateUntil([&] { return manager->GetRPCBuffer().size() == 3; }));
    NetworkView* seconds = manager->ViewIDToNetworkView(ClientID(secondReply));
    ASSERT_NE(seconds, nullptr);
    m_Made.push_back(seconds->GetGameObjectPtr());
    RakNet::BitStream foreign;
    NetworkDestroyArguments{ClientID(secondReply)}.Write(foreign);
    SendCall(first, "__RPCNetworkDestroy", foreign);
    ASSERT_TRUE(UpdateUntil([&] { return CountLogEntries(LogType_Error, "the view is not its own") == 2; }));
    EXPECT_TRUE(seconds->GetListNode().IsInList());

    // The server destroys its own: every client hears of it.
    manager->DestroyDelayed(serverView);
    // The view leaves the list at once, while the object can still be walked; no update is needed
    // in between.
    EXPECT_FALSE(ViewsOf(*mine)[0]->GetListNode().IsInList());
    Drain(first, 1);
    Drain(second, 2);
    // The first client hears only of the server's object, since its own request isn't echoed to
    // it. The second hears of two, the first client's object and the server's.
    EXPECT_EQ(CountCalls(first, "__RPCNetworkDestroy"), 1);
    EXPECT_EQ(CountCalls(second, "__RPCNetworkDestroy"), 2);
}

TEST_F(NetworkInstantiationTest, AClientDestroysItsOwnPlayerObjectsOnly)
{
    manager->SetDebugLevel(1);
    GameObject* ship = Prefab("Ship", kShip, 2);
    TestPeer server;
    // This client is player 3 with batch 4, the IDs 200 to 249, from which the clone's two views
    // below take theirs.
    const SystemAddress serverSide = ConnectToRawServer(server, ReplyFor(3, {4}));
    ASSERT_TRUE(manager->IsClient());

    GameObject* clone = Instantiate(*ship);
    ASSERT_NE(clone, nullptr);
    for (NetworkView* view : ViewsOf(*clone))
        EXPECT_EQ(manager->FindOwner(view->GetViewID()), 3);
    ASSERT_TRUE(WaitFor([&] {
        server.Pump(false);
        return Instantiations(server).size() == 1;
    }));
    EXPECT_EQ(Instantiations(server)[0].viewIDs.size(), 2u);

    // The server's objects reach the client (a client takes no connection from anyone else).
    NetworkInstantiateArguments fromServer;
    // Group, component index and position are left at their defaults. IDs 1 and 2 are outside the
    // client's batch, and the client takes them as the server's.
    fromServer.prefab = kShip;
    fromServer.rotation = Quaternionf(0, 0, 0, 1);
    fromServer.viewIDs.push_back(NetworkViewID::MakeAllocated(1));
    fromServer.viewIDs.push_back(NetworkViewID::MakeAllocated(2));
    RakNet::BitStream made;
    fromServer.Write(made);
    RakNetTime now = RakNet::GetTime();
    ASSERT_TRUE(server->RPC("__RPCNetworkInstantiate", &made, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverSide, false,
                            &now));
    // Waits for the second ID, which belongs to the child's view: by then the root's has been
    // given as well. The object found is therefore the Turret child and not the root.
    ASSERT_TRUE(UpdateUntil([&] { return manager->ViewIDToNetworkView(NetworkViewID::MakeAllocated(2)) != nullptr; }));
    GameObject* theirs = manager->ViewIDToNetworkView(NetworkViewID::MakeAllocated(2))->GetGameObjectPtr();
    m_Made.push_back(theirs);
    EXPECT_EQ(manager->FindOwner(NetworkViewID::MakeAllocated(1)), 0);

    manager->DestroyPlayerObjects(1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "A client can only destroy his own player objects, 1 is a remote player"),
              1);
    manager->DestroyPlayerObjects(3);
    for (NetworkView* view : ViewsOf(*clone))
        EXPECT_FALSE(view->GetListNode().IsInList());
    EXPECT_TRUE(ViewsOf(*theirs)[0]->GetListNode().IsInList()) << "the server's object stays";
    // The root's destruction takes the child's view with it: one call.
    ASSERT_TRUE(WaitFor([&] {
        server.Pump(false);
        return CountCalls(server, "__RPCNetworkDestroy") >= 1;
    }));
    // With everything of player 3 already gone this is no error but a plain log entry, so the call
    // may be repeated.
    manager->DestroyPlayerObjects(3);
    EXPECT_EQ(CountLogEntries(LogType_Log, "No objects for the given player ID were deleted 3"), 1);
}
