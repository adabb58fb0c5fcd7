// The session calls of Network, NetworkPlayer and NetworkViewID from scripts
// compiled against the engine assembly. Peers bind 127.0.0.1 only.

#include "Runtime/Networking/Managers/MasterServerInterface.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/LogCapture.h"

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
        master = CreateManagerInSlot<MasterServerInterface>(kManagerSlotMasterServerInterface);
    }
    void TearDown() override
    {
        DestroyOneObject(master);
        SetManagerInSlot(kManagerSlotMasterServerInterface, nullptr);
        DestroyOneObject(network);
        BindingScriptsTest::TearDown();
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "NetworkCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    NetworkManager* network = nullptr;
    MasterServerInterface* master = nullptr;
};
} // namespace

TEST_F(NetworkBindings, AServerSessionAsAScriptSeesIt)
{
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
    EXPECT_EQ(network->GetPeerType(), kDisconnected);
}

TEST_F(NetworkBindings, TheMasterServerAndInstantiationAnswerWithoutASession)
{
    StartLogCapture();
    EXPECT_EQ(Call("MasterServerAndInstantiation"), "0 127.0.0.1 23999 0 True raises True 0");
    EXPECT_EQ(master->GetPort(), 23999);
    EXPECT_FALSE(master->GetOwnPeer()->IsActive()) << "nothing was asked of the master server";
    EXPECT_EQ(CountLogEntries(LogType_Error, "Empty game type given during host registration, aborting"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Empty game type given in QueryHostList(), aborting query."), 1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed Network.Instantiate because we are not connected."), 1);
}

TEST_F(NetworkBindings, APingKeepsItsTextUntilDestroyed)
{
    EXPECT_EQ(Call("PingCalls"), "127.0.0.1 False -1 [] Boolean True");
}
