// The session calls of Network, NetworkPlayer and NetworkViewID from scripts
// compiled against the engine assembly. Peers bind 127.0.0.1 only.

#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
class NetworkBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        BindPeersToLoopback("ScriptBindingsTests");
        BindingScriptsTest::SetUp();
        network = CreateManagerInSlot<NetworkManager>(kManagerSlotNetworkManager);
    }
    void TearDown() override
    {
        // Reverse of SetUp: the manager goes while the runtime that the base class tears down is
        // still up.
        DestroyOneObject(network);
        BindingScriptsTest::TearDown();
    }
    std::string Call(const char* method)
    {
        // The result is read as a string without a look at its type, so a method called through
        // here has to return one.
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "NetworkCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    NetworkManager* network = nullptr;
};
} // namespace

TEST_F(NetworkBindings, AServerSessionAsAScriptSeesIt)
{
    // The first view allocated prints 1 because 0 is what an unassigned ID prints. The last line
    // shows the script closing its own session, so TearDown finds the peer disconnected.
    EXPECT_EQ(Call("ServerSession"), "start NoError\n"
                                     "server True False Server\n"
                                     "player 0 connections 0\n"
                                     "port True guid True\n"
                                     "time rises True\n"
                                     "view AllocatedID: 1 mine True owner 0\n"
                                     "unassigned AllocatedID: 0 equal True differs True\n"
                                     "ping True\n"
                                     "after Disconnected -1\n");
}

TEST_F(NetworkBindings, SettingsKeepWhatScriptsSet)
{
    EXPECT_EQ(Call("Settings"), "30 250 Full False swordfish 3 0 []");
}

TEST_F(NetworkBindings, OddArgumentsAreAnsweredWithoutHarm)
{
    EXPECT_EQ(Call("OddArguments"),
              "CreateSocketOrThreadFailure CreateSocketOrThreadFailure EmptyConnectTarget EmptyConnectTarget "
              "IncorrectParameters IncorrectParameters AllocatedID: 1 0 -1");
    // Asked of the manager itself, not through the script: the failed starts and connects must not
    // leave a session half open.
    EXPECT_EQ(network->GetPeerType(), kDisconnected);
}
