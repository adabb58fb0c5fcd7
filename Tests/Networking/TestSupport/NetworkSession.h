#pragma once
// A network manager in slot 13 of an engine started as far as game objects
// need, a game object that records the session's script messages, and the
// manager's frames run until what a test waits for has happened. Peers bind
// 127.0.0.1 only, on ports the system picks.
//
//   class MySessionTest : public NetworkSessionTest {};
//   TEST_F(MySessionTest, ...)
//   {
//       ASSERT_EQ(manager->InitializeServer(4, 0, false), 0);
//       TestPeer client;  ...
//       ASSERT_TRUE(UpdateUntil([&] { return Heard("OnPlayerConnected 1"); }));
//   }

#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GameObject;

// A server's initialisation reply for a client of that player ID, with those batches of 50.
inline ClientInitReply ReplyFor(int playerID, std::vector<uint32_t> batches = {})
{
    ClientInitReply reply;
    reply.clientPlayerID = playerID;
    reply.batchSize = 50;
    for (uint32_t batch : batches)
        reply.batches.push_back(batch);
    return reply;
}

// What the listener heard, in order: "OnPlayerConnected 1", "OnConnectedToServer".
std::vector<std::string>& HeardMessages();

// Listens to the session's messages for the test (under TextMesh's class ID:
// no text code is linked here).
class NetworkMessageListener : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(NetworkMessageListener, Component, ClassID(TextMesh))
public:
    NetworkMessageListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();
    // Runs inside each message after it is recorded.
    static std::function<void(const std::string&)>& OnMessage();

protected:
    ~NetworkMessageListener() override = default;
};

// Starts the engine (once per process), makes sure peers bind 127.0.0.1.
void StartNetworkEngine();

class NetworkSessionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the manager's frames (and pumps the peers given) until the condition holds.
    bool UpdateUntil(const std::function<bool()>& condition, std::vector<TestPeer*> peers = {});
    // Runs a few frames (for "nothing more happened" checks after an event that was waited for).
    void UpdateFrames(int count);
    bool Heard(const std::string& message) const;
    int CountHeard(const std::string& message) const;
    unsigned short ServerPort() const;

    // The manager connects as a client to a bare server, which answers its
    // 131 with the reply given; the client's address as the server sees it.
    SystemAddress ConnectToRawServer(TestPeer& server, const ClientInitReply& reply, const char* password = "");
    // A raw client that completed the transport connect to the manager's server (not yet the handshake).
    void ConnectRawClient(TestPeer& client);
    // The same, and its 131 answered by a 129, which it returns.
    std::vector<uint8_t> JoinRawClient(TestPeer& client);

    // From here on real time moves only when the test moves clock->now (a
    // time manager in its slot reads it).
    void StopTheClock();

    NetworkManager* manager = nullptr;
    GameObject* listener = nullptr;
    std::unique_ptr<ManualClock> clock;
    TimeManager* timeManager = nullptr;
};
