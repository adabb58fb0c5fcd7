// The network manager's lifecycle and settings: starting a server, connecting,
// disconnecting, closing connections, security, groups, and its stored
// settings.

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
class NetworkLifecycleTest : public NetworkSessionTest
{
};

TEST_F(NetworkLifecycleTest, AServerOnATakenPortFailsAndStaysDisconnected)
{
    TestPeer holder;
    ASSERT_TRUE(holder.Start(2, 0));
    EXPECT_EQ(manager->InitializeServer(4, holder.Port(), false), kNetworkStartupFailed);
    EXPECT_TRUE(LogContains("Failed to initialize network interface. Is the listen port already in use?"));
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
    EXPECT_TRUE(HeardMessages().empty());
    // A port outside 0..65535 fails the same way, with a reason of its own.
    EXPECT_EQ(manager->InitializeServer(4, 70000, false), kNetworkStartupFailed);
    EXPECT_TRUE(LogContains("The listen port 70000 is not a port number"));
}

TEST_F(NetworkLifecycleTest, AServerIsPlayerZeroAndTellsScriptsAtOnce)
{
    manager->SetDebugLevel(1);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    EXPECT_TRUE(manager->IsServer());
    EXPECT_EQ(manager->GetPlayerID(), 0);
    EXPECT_TRUE(LogContains("Running as server. Player ID is 0."));
    EXPECT_EQ(HeardMessages(), std::vector<std::string>{"OnServerInitialized 0"});
    EXPECT_NE(ServerPort(), 0);
    for (int group = 0; group < 32; ++group)
        EXPECT_TRUE(manager->GetSendingGlobal(group));

    // Informational lines wait for level 1.
    manager->Disconnect(0);
    manager->SetDebugLevel(0);
    StartLogCapture();
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    EXPECT_FALSE(LogContains("Running as server."));
}

TEST_F(NetworkLifecycleTest, ConnectingToNoHostFailsWithoutAMessage)
{
    EXPECT_EQ(manager->ConnectToIPs({}, 25000, 0, ""), kNetworkEmptyConnectTarget);
    EXPECT_TRUE(LogContains("Empty host IP list given in Connect\n"));
    UpdateFrames(3);
    EXPECT_TRUE(HeardMessages().empty());
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
}

TEST_F(NetworkLifecycleTest, DisconnectEndsTheSessionAndTellsScripts)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    manager->SetLevelPrefix(3);
    manager->Disconnect(0);
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
    EXPECT_EQ(manager->GetPlayerID(), -1);
    EXPECT_EQ(manager->GetLevelPrefix(), 0);
    for (int group = 0; group < 32; ++group)
        EXPECT_FALSE(manager->GetSendingGlobal(group));
    EXPECT_EQ(HeardMessages(), (std::vector<std::string>{"OnServerInitialized 0", "OnDisconnectedFromServer 19"}));
    // Without a session there is nothing to tell.
    manager->Disconnect(0);
    EXPECT_EQ(CountHeard("OnDisconnectedFromServer 19"), 1);
}

TEST_F(NetworkLifecycleTest, SecurityStartsOnlyWhileThePeerIsStopped)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    manager->InitializeSecurity();
    EXPECT_TRUE(LogContains("You may not be connected when initializing security layer."));
    manager->Disconnect(0);
    StartLogCapture();
    manager->InitializeSecurity();
    EXPECT_FALSE(LogContains("You may not be connected"));
}

TEST_F(NetworkLifecycleTest, UnknownPlayersAreRefusedByName)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    manager->CloseConnection(5, true);
    manager->SetReceivingEnabled(5, 0, false);
    manager->SetSendingEnabled(5, 0, false);
    EXPECT_TRUE(LogContains("Couldn't close connection because the player is not connected."));
    EXPECT_TRUE(LogContains("SetReceivingEnabled failed because the player is not connected."));
    EXPECT_TRUE(LogContains("SetSendingEnabled failed because the player is not connected."));
    EXPECT_EQ(manager->GetPlayerAddress(5), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(manager->GetPort(5), 0);
    EXPECT_EQ(manager->GetIPAddress(5), "");
    EXPECT_EQ(manager->GetGUID(5), "0");
    EXPECT_EQ(manager->GetLastPing(5), -1);
}

TEST_F(NetworkLifecycleTest, GroupMasksTakeTheGroupModulo32)
{
    manager->SetDebugLevel(1);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    JoinRawClient(client);
    ASSERT_EQ(manager->GetConnectionCount(), 1);
    const SystemAddress address = manager->GetPlayerAddress(1);

    manager->SetReceivingEnabled(1, 33, false);
    EXPECT_FALSE(manager->MayReceiveFromPlayer(address, 1));
    EXPECT_TRUE(manager->MayReceiveFromPlayer(address, 0));
    EXPECT_TRUE(manager->MayReceiveFromPlayer(address, 2));
    manager->SetReceivingEnabled(1, 1, true);
    EXPECT_TRUE(manager->MayReceiveFromPlayer(address, 1));

    manager->SetSendingEnabled(1, 4, false);
    EXPECT_TRUE(LogContains("Disabling sending group 4 for player 1"));
    EXPECT_FALSE(manager->MaySendToPlayer(address, 4));
    manager->SetSendingEnabled(1, 4, true);
    EXPECT_TRUE(LogContains("Enabling sending group 4 for player 1"));
    EXPECT_TRUE(manager->MaySendToPlayer(address, 4));

    manager->SetSendingGlobal(35, false);
    EXPECT_FALSE(manager->GetSendingGlobal(3));
    EXPECT_TRUE(manager->GetSendingGlobal(2));

    EXPECT_FALSE(manager->MaySendToPlayer(SystemAddress("127.0.0.1", 9), 0));
    EXPECT_TRUE(LogContains("NetworkPlayer instance not found for address 127.0.0.1:9, probably not connected"));
}

TEST_F(NetworkLifecycleTest, ConnectionLimitAndPasswordGoToTheTransport)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    EXPECT_EQ(manager->GetMaxConnections(), 4);
    manager->SetMaxConnections(-1);
    EXPECT_EQ(manager->GetMaxConnections(), 0);

    EXPECT_FALSE(manager->IsPasswordProtected());
    manager->SetIncomingPassword("swordfish");
    EXPECT_TRUE(manager->IsPasswordProtected());
    EXPECT_EQ(manager->GetIncomingPassword(), "swordfish");
    manager->SetIncomingPassword("");
    EXPECT_FALSE(manager->IsPasswordProtected());
    EXPECT_EQ(manager->GetIncomingPassword(), "");
}

// The stored settings: the manager's own fields after GlobalGameManager's (none).
struct StoredNetworkManager
{
    int debugLevel = 2;
    float sendRate = 30.0f;
    std::map<GUID, PPtr<GameObject>> assetToPrefab;

    static const char* GetTypeString() { return "NetworkManager"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(debugLevel, "m_DebugLevel");
        transfer.Transfer(sendRate, "m_Sendrate");
        transfer.Transfer(assetToPrefab, "m_AssetToPrefab");
    }
};

template <bool kSwap>
ByteVector Write(StoredNetworkManager& stored)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(0);
    write.GetCache().Open(&memory);
    write.Transfer(stored, "Base");
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

template <bool kSwap>
void Read(NetworkManager& network, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<kSwap> read(0);
    read.GetCache().Open(&memory, 0, bytes.size());
    if constexpr (kSwap)
        network.TransferWithStreamedBinaryReadSwapped(read);
    else
        network.TransferWithStreamedBinaryRead(read);
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
}

template <bool kSwap>
void ExpectStoredSettingsRead(NetworkManager& network)
{
    StoredNetworkManager stored;
    stored.assetToPrefab[GUID(1, 2, 3, 4)] = PPtr<GameObject>::FromInstanceID(1234);
    stored.assetToPrefab[GUID(0xDEADBEEF, 0, 0, 9)] = PPtr<GameObject>::FromInstanceID(5678);
    Read<kSwap>(network, Write<kSwap>(stored));
    network.FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(network.GetDebugLevel(), 2);
    EXPECT_EQ(network.GetSendRate(), 30.0f);
    ASSERT_EQ(network.GetAssetToPrefab().size(), 2u);
    EXPECT_EQ(network.GetAssetToPrefab().at(GUID(0xDEADBEEF, 0, 0, 9)).GetInstanceID(), 5678);
    ASSERT_EQ(network.GetPrefabToAsset().size(), 2u);
    EXPECT_EQ(network.GetPrefabToAsset().at(1234), GUID(1, 2, 3, 4));
    EXPECT_EQ(network.GetPrefabToAsset().at(5678), GUID(0xDEADBEEF, 0, 0, 9));
}

TEST_F(NetworkLifecycleTest, StoredSettingsReadInBothByteOrdersAndWriteBackTheSame)
{
    ExpectStoredSettingsRead<false>(*manager);
    ExpectStoredSettingsRead<true>(*manager);

    ByteVector written(kMemTempAlloc);
    MemoryCacheWriter memory(written);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memory);
    manager->TransferWithStreamedBinaryWrite(write);
    ASSERT_TRUE(write.GetCache().FinishWriting());
    StoredNetworkManager stored;
    stored.assetToPrefab[GUID(1, 2, 3, 4)] = PPtr<GameObject>::FromInstanceID(1234);
    stored.assetToPrefab[GUID(0xDEADBEEF, 0, 0, 9)] = PPtr<GameObject>::FromInstanceID(5678);
    const ByteVector expected = Write<false>(stored);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size()));
}

TEST_F(NetworkLifecycleTest, QuittingResetsWhatScriptsChanged)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    manager->SetMinimumAllocatableViewIDs(500);
    manager->NetworkOnApplicationQuit();
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
    EXPECT_EQ(manager->GetMinimumAllocatableViewIDs(), 100);
    EXPECT_EQ(manager->GetMaxConnections(), 0);
    EXPECT_TRUE(Heard("OnDisconnectedFromServer 19"));
}
} // namespace
