// The master-server client against our master server's tables on a peer of
// the test (the same handlers ZarvoMasterServer runs), and against a bare
// peer that answers by hand where a reply must be malformed. Also the
// tables' own rules and the table format both ways.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/MasterServerInterface.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"
#include "Tools/NetworkServices/MasterServer/MasterServerTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// The size in use counts a partly filled last byte as a whole one, so a stream that ends between
// bytes keeps its last bits. The copy does not depend on the stream afterwards.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// Our master server's handlers on a peer of the test, pumped with the frames.
struct LocalMasterServer
{
    // A constructor cannot hold an ASSERT, which returns from its function, so a peer that fails
    // to start is reported and the test goes on.
    explicit LocalMasterServer(MasterServerAnnouncements announcements = {}) : tables({}, std::move(announcements))
    {
        EXPECT_TRUE(peer.Start(16, 16));
    }
    // Handles what has arrived and returns without waiting. A test therefore has to call it frame
    // after frame, which Run does for the servers it is given.
    void Pump()
    {
        while (Packet* packet = peer->ReceiveIgnoreRPC())
        {
            // Emptied for each packet, so that the loop below sends just what this packet led to
            // and no earlier answer goes out twice.
            replies.clear();
            // The time handed over is a constant 0.0, so row ages mean nothing here. Expiry is
            // tested on bare tables further down, with times the test picks.
            log.push_back(tables.HandlePacket(*packet, 0.0, replies));
            for (const ServiceReply& reply : replies)
                SendBytes(peer, reply.bytes, reply.to);
            // The packet belongs to the peer and goes back to it last, after the handler has read
            // it.
            peer->DeallocatePacket(packet);
        }
    }
    // Counts log lines that begin with the text: rfind with position 0 tries no other place.
    // "registered row" matches "registered row 1 of ..." but not a line that has those words
    // further in.
    int Count(const std::string& start) const
    {
        int count = 0;
        for (const std::string& line : log)
            count += line.rfind(start, 0) == 0 ? 1 : 0;
        return count;
    }
    TestPeer peer;
    MasterServerTables tables;
    std::vector<ServiceReply> replies;
    std::vector<std::string> log;
};

class MasterServerTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the lines below already use its manager.
        NetworkSessionTest::SetUp();
        master = CreateManagerInSlot<MasterServerInterface>(kManagerSlotMasterServerInterface);
        manager->SetDebugLevel(1);
    }
    // Takes things down in the reverse order of SetUp: the interface goes while the base fixture
    // still stands, then its slot is cleared so that the next test finds no destroyed object
    // there.
    void TearDown() override
    {
        if (master)
            DestroyOneObject(master);
        SetManagerInSlot(kManagerSlotMasterServerInterface, nullptr);
        NetworkSessionTest::TearDown();
    }
    // Has to come before RegisterHost or QueryHostList, so that their traffic goes to a peer of
    // this test on loopback.
    void UseMasterServer(unsigned short port)
    {
        master->SetIPAddress("127.0.0.1");
        master->SetPort(port);
    }
    // Both managers' frames and the servers' pumps, until the condition holds.
    bool Run(const std::function<bool()>& condition, std::vector<LocalMasterServer*> servers = {},
             std::vector<TestPeer*> peers = {})
    {
        // The lambdas capture by reference, which holds because RunFramesUntil has finished with
        // them when this returns. The managers go first in a frame, so the servers are pumped
        // after the requests of that frame were made.
        return RunFramesUntil(condition, [&] {
            manager->NetworkUpdate();
            master->NetworkUpdate();
            // A server left out of the list reads nothing and answers nothing, which lets a test
            // decide who takes part in a wait.
            for (LocalMasterServer* server : servers)
                server->Pump();
            for (TestPeer* peer : peers)
                peer->Pump(false);
        });
    }
    // A server of 4 connections registered with the local master server.
    void Register(LocalMasterServer& local, const char* comment = "bring snacks")
    {
        // The server must run before RegisterHost is called: without one the registration ends in
        // event 2 and sends nothing. A failed ASSERT leaves this helper, not the test that called
        // it.
        ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
        UseMasterServer(local.peer.Port());
        master->RegisterHost("Arena", "Friday night", comment);
        // Event 3 is the answer to the registration, so on return the row exists and the client
        // knows its identifier.
        ASSERT_TRUE(Run([&] { return Heard("OnMasterServerEvent 3"); }, {&local}));
    }
    // A bare master server: the client's query arrives, this reply goes back.
    void AnswerQueryWith(const std::vector<uint8_t>& reply)
    {
        TestPeer fake;
        ASSERT_TRUE(fake.Start(4, 4));
        // The fake has its own port, so the query cannot reach a LocalMasterServer. It lives just
        // for this call, and callers then check what the client kept from the reply.
        UseMasterServer(fake.Port());
        master->QueryHostList("Arena");
        std::optional<Received> query;
        ASSERT_TRUE(Run([&] {
            // The query is kept for its sender address, which the reply needs. Answering before it
            // arrives would leave no connection to send on.
            query = fake.Take(ID_DATABASE_QUERY_REQUEST, false);
            return query.has_value();
        }));
        ASSERT_TRUE(SendBytes(fake, reply, query->from));
        // Event 4 comes for a reply that does not decode as well, so this wait also serves the
        // tests with broken replies.
        ASSERT_TRUE(Run([&] { return Heard("OnMasterServerEvent 4"); }));
    }
    // A reply of one host row whose address cell holds these bytes.
    static std::vector<uint8_t> ReplyWithAddressCell(const std::string& addresses)
    {
        MasterServerTables tables;
        DataStructures::Table table;
        // Four filler columns stand where the master server keeps its own, so that the host cells
        // begin at index 4 as they do in a real table.
        for (int i = 0; i < 4; ++i)
            table.AddColumn(("own" + std::to_string(i)).c_str(), DataStructures::Table::NUMERIC);
        const DataStructures::Table::ColumnType types[8] = {
            DataStructures::Table::NUMERIC, DataStructures::Table::STRING, DataStructures::Table::NUMERIC,
            DataStructures::Table::NUMERIC, DataStructures::Table::NUMERIC, DataStructures::Table::BINARY,
            DataStructures::Table::NUMERIC, DataStructures::Table::STRING};
        // Name i lands in column 4 + i, so the types must follow the order of kHostCellNames. The
        // addresses are the sixth name and the one binary column, at index 9.
        for (int i = 0; i < 8; ++i)
            table.AddColumn(MasterServerTables::kHostCellNames[i], types[i]);
        table.AddColumn("guid", DataStructures::Table::STRING);
        DataStructures::Table::Row* row = table.AddRow(1);
        // Cell numbers are 4 plus the place in the name list: 5 is the game name (4 + 1), 9 the
        // addresses (4 + 5), and 12 the guid added after the eight. Cells 4, 8 and 11 stay empty.
        row->cells[5].Set("Lobby");
        row->cells[6].Set(2.0);
        row->cells[7].Set(9.0);
        // The length is passed along because address entries are padded with zero bytes, at which
        // a plain C string would end.
        row->cells[9].Set(addresses.data(), static_cast<int>(addresses.size()));
        row->cells[10].Set(25000.0);
        row->cells[12].Set("1234");
        RakNet::BitStream out;
        // The message id goes ahead of the table, as the first byte tells the client what kind of
        // answer it holds.
        out.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
        TableSerializer::SerializeTable(&table, &out);
        return Bytes(out);
    }

    MasterServerInterface* master = nullptr;
};
} // namespace

TEST_F(MasterServerTest, ARegistrationWithoutGameTypeNameOrServerTellsWhyAndSendsNothing)
{
    StopTheClock();
    // No server runs during this test, so the three calls also fix the order of the checks: game
    // type, then game name, then the server. Here the missing type is reported although the server
    // is missing too.
    master->RegisterHost("", "Friday night", "");
    EXPECT_EQ(HeardMessages(), std::vector<std::string>{"OnMasterServerEvent 0"});
    EXPECT_EQ(CountLogEntries(LogType_Error, "Empty game type given during host registration, aborting"), 1);
    // Moves past the 2 seconds in which a repeated registration is ignored, so that rule cannot
    // decide the next call. The clock stands still otherwise.
    clock->now += 3;
    master->RegisterHost("Arena", "", "");
    EXPECT_TRUE(Heard("OnMasterServerEvent 1"));
    clock->now += 3;
    master->RegisterHost("Arena", "Friday night", "");
    EXPECT_TRUE(Heard("OnMasterServerEvent 2"));
    EXPECT_EQ(CountLogEntries(LogType_Error, "It's not possible to register a host until it is running."), 1);
    // Three calls, three messages: a refusal stops at its first reason and raises one event.
    EXPECT_EQ(HeardMessages().size(), 3u);
    // Neither peer was even started, which shows that nothing went out on the network.
    EXPECT_FALSE(master->GetOwnPeer()->IsActive());
    EXPECT_FALSE(manager->GetPeer()->IsActive());
}

TEST_F(MasterServerTest, AServerRegistersOnceAndAClientFindsItUntilItUnregisters)
{
    StopTheClock();
    LocalMasterServer local;
    Register(local);
    // A second registration within 2 seconds sends nothing.
    master->RegisterHost("Arena", "Friday night", "bring snacks");
    EXPECT_EQ(local.Count("registered row"), 1);
    // Fresh tables number their rows from 1. The client takes this number from the reply and names
    // its row by it in later updates.
    EXPECT_EQ(master->GetHostIdentifier(), 1);
    EXPECT_TRUE(master->IsRegistered());
    EXPECT_EQ(CountLogEntries(LogType_Log, "Received identifier 1 from master server"), 1);

    master->QueryHostList("Arena");
    // QueryHostList just starts the request. The list fills when the reply is processed during a
    // later frame, and event 4 marks that moment.
    EXPECT_TRUE(master->GetHostList().empty()) << "no answer yet";
    ASSERT_TRUE(Run([&] { return Heard("OnMasterServerEvent 4"); }, {&local}));
    const std::vector<HostData> hosts = master->GetHostList();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].gameType, "Arena");
    EXPECT_EQ(hosts[0].gameName, "Friday night");
    // Both figures include the server's own player: nobody has joined, so 0 + 1 = 1, and 4
    // connections give a limit of 4 + 1 = 5.
    EXPECT_EQ(hosts[0].connectedPlayers, 1);
    EXPECT_EQ(hosts[0].playerLimit, 5);
    ASSERT_EQ(hosts[0].IP.size(), 1u);
    EXPECT_EQ(hosts[0].IP[0], "127.0.0.1");
    EXPECT_EQ(hosts[0].port, ServerPort());
    EXPECT_FALSE(hosts[0].passwordProtected);
    EXPECT_EQ(hosts[0].comment, "bring snacks");
    EXPECT_EQ(hosts[0].guid, manager->GetOwnGUID());

    master->UnregisterHost();
    // The identifier is dropped at once, before the master server has seen the removal.
    EXPECT_EQ(master->GetHostIdentifier(), -1);
    // Waits until the row is gone on the server. A query sent earlier could still be answered with
    // the old row.
    ASSERT_TRUE(Run([&] { return local.Count("removed row 1") == 1; }, {&local}));
    // The first query's event 4 is still in the list and would end the next wait before the second
    // answer arrives.
    HeardMessages().clear();
    master->QueryHostList("Arena");
    ASSERT_TRUE(Run([&] { return Heard("OnMasterServerEvent 4"); }, {&local}));
    EXPECT_TRUE(master->GetHostList().empty());
}

TEST_F(MasterServerTest, PeriodicUpdatesFollowTheUpdateRateAndStopAtZero)
{
    StopTheClock();
    LocalMasterServer local;
    // An empty comment counts as a change: every period sends an update.
    Register(local, "");
    // The clock is stopped, so this jump alone makes the period run out. The wait then pumps until
    // the server has logged the one update.
    clock->now += 11;
    ASSERT_TRUE(Run([&] { return local.Count("updated row 1") == 1; }, {&local}));
    EXPECT_EQ(CountLogEntries(LogType_Log, "Sent host update to master server with identifier 1"), 1);

    master->SetUpdateRate(0);
    // Nearly three times the 11 seconds that were enough before, so a rate of 0 that still sent
    // updates would show here.
    clock->now += 30;
    // What the server sent after this frame's update is handled by the time the marker query is answered.
    UpdateFrames(3);
    master->QueryHostList("Arena");
    ASSERT_TRUE(Run([&] { return Heard("OnMasterServerEvent 4"); }, {&local}));
    // Still the one update from before the rate was set to 0.
    EXPECT_EQ(local.Count("updated row 1"), 1);
}

TEST_F(MasterServerTest, ARedirectionSendsTheNextQueryToTheNewMasterServer)
{
    LocalMasterServer target;
    MasterServerAnnouncements announcements;
    announcements.redirect = true;
    announcements.redirectMaster = target.peer.Address();
    // Nobody listens at this address. It just has to turn up in the manager, which shows that a
    // redirection moves the facilitator along with the master server.
    announcements.redirectFacilitator = SystemAddress("127.0.0.1", 50005);
    announcements.message = "moving house";
    LocalMasterServer first(announcements);
    UseMasterServer(first.peer.Port());
    master->QueryHostList("Arena");
    // QueryHostList was called once. The first server answers it with the redirection, and the
    // client repeats the query to the target by itself, so both have to be pumped.
    ASSERT_TRUE(Run([&] { return target.Count("query from") == 1; }, {&first, &target}));
    EXPECT_EQ(master->GetMasterServerAddress(), target.peer.Address());
    EXPECT_EQ(manager->GetFacilitatorAddress(), SystemAddress("127.0.0.1", 50005));
    EXPECT_EQ(CountLogEntries(LogType_Log, "Message from master server: moving house"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Log, "Redirecting master server host list queries to"), 1);
    // The new master server has no such game: it says so.
    ASSERT_TRUE(Run([&] { return CountLogEntries(LogType_Error, "Unkown game type") == 1; }, {&target}));
}

TEST_F(MasterServerTest, MalformedRepliesLeaveTheRestOfTheListOrAnEmptyOne)
{
    // 17 bytes of addresses: the host stays, without addresses.
    AnswerQueryWith(ReplyWithAddressCell(std::string("127.0.0.1\0\0\0\0\0\0\0x", 17)));
    // The cell holds 9 characters, 7 zeros and an x: 9 + 7 + 1 = 17, which is no multiple of the
    // 16 bytes an entry takes.
    ASSERT_EQ(master->GetHostList().size(), 1u);
    // The first 16 bytes would make a whole entry, yet it is not used: a wrong size voids the
    // cell, not just its tail. The other cells of the row still count.
    EXPECT_TRUE(master->GetHostList()[0].IP.empty());
    EXPECT_EQ(master->GetHostList()[0].gameName, "Lobby");
    EXPECT_EQ(CountLogEntries(LogType_Error, "Malformed data inside IP information packet. Size was 17.000000"), 1);
}

TEST_F(MasterServerTest, AnAddressTextEndsInsideItsSixteenBytes)
{
    // No terminator in the first 16 bytes: the text is cut there, the next entry read on its own.
    AnswerQueryWith(ReplyWithAddressCell(std::string("1111111111111111", 16) + std::string("10.0.0.9\0\0\0\0\0\0\0\0", 16)));
    ASSERT_EQ(master->GetHostList().size(), 1u);
    const std::vector<EngineString> ip = master->GetHostList()[0].IP;
    // 16 + 16 = 32 bytes make two entries. The second begins at byte 16 wherever the first text
    // ends.
    ASSERT_EQ(ip.size(), 2u);
    EXPECT_EQ(ip[0], "111111111111111");
    EXPECT_EQ(ip[1], "10.0.0.9");
}

TEST_F(MasterServerTest, AReplyThatDoesNotDecodeEmptiesTheListAndStillTellsTheScripts)
{
    // 9 characters and 7 zeros fill one entry of 16 bytes, so the address cell is in order and the
    // cut below is the one thing wrong with this reply.
    std::vector<uint8_t> broken = ReplyWithAddressCell(std::string("127.0.0.1\0\0\0\0\0\0\0", 16));
    // Three bytes go from the end, so the message id and the start of the table still read well
    // and decoding fails late.
    broken.resize(broken.size() - 3);
    AnswerQueryWith(broken);
    // The row is not kept in part: a table that fails to decode gives no hosts.
    EXPECT_TRUE(master->GetHostList().empty());
    EXPECT_TRUE(Heard("OnMasterServerEvent 4"));
}

TEST_F(MasterServerTest, EveryOtherAnswerIsLoggedAndAMessageLongerThanItsPacketRefused)
{
    struct Case
    {
        // The whole packet, message id first. A text message carries its length in four bytes,
        // high byte first: 0, 0, 0, 2 announces the two letters that follow, while 0, 0, 1, 0
        // announces 256 with two present and must be refused.
        std::vector<uint8_t> bytes;
        LogType type;
        const char* line;
    } cases[] = {
        {{ID_DATABASE_INCORRECT_PASSWORD}, LogType_Error, "Incorrect master server password"},
        {{ID_MASTERSERVER_MSG, 0, 0, 0, 2, 'h', 'i'}, LogType_Log, "Message from master server: hi"},
        {{ID_MASTERSERVER_MSG, 0, 0, 1, 0, 'h', 'i'}, LogType_Error, "announces 256 bytes, more than it carries"},
        {{ID_MASTERSERVER_HOST_IDENTIFIER, 0, 0}, LogType_Error, "Ignored a malformed host identifier"},
        {{ID_MASTERSERVER_REDIRECT, 1, 2, 3}, LogType_Error, "Ignored a malformed redirection"},
        {{99}, LogType_Error, "Unknown message from master server (127.0.0.1:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        Packet packet{};
        packet.systemAddress = SystemAddress("127.0.0.1", 23466);
        // Packet wants a pointer it may write through, hence the cast. The bytes stay with the
        // case, which outlives the call, so nothing is to be deallocated.
        packet.data = const_cast<uint8_t*>(c.bytes.data());
        packet.length = static_cast<unsigned>(c.bytes.size());
        packet.bitSize = packet.length * 8;
        master->ProcessPacket(&packet);
        // The log is not emptied between cases, so a new case needs a text that no other case
        // logs.
        EXPECT_EQ(CountLogEntries(c.type, c.line), 1);
    }
    // The identifier message that was cut short must not have set a number.
    EXPECT_EQ(master->GetHostIdentifier(), -1);
}

// ---- The tables alone.

namespace
{
// The packet points into the vector and copies nothing, so the vector must outlive it and keep its
// size. Taking a non-const reference keeps temporaries out.
Packet PacketOf(std::vector<uint8_t>& bytes, const SystemAddress& from)
{
    Packet packet{};
    packet.systemAddress = from;
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    packet.bitSize = packet.length * 8;
    return packet;
}

// Builds the bytes of an update request. Without a row id it asks for a row for the sender, which
// registers one or updates the one it has in that table; with an id it names a certain row.
std::vector<uint8_t> UpdateFor(const char* table, std::optional<uint32_t> rowId, const char* name = "Host")
{
    DatabaseUpdateRowRequest request;
    request.tableName = table;
    request.hasRowId = rowId.has_value();
    request.rowId = rowId.value_or(0);
    DatabaseCellUpdate cell;
    std::strcpy(cell.columnName, "Game name");
    cell.columnType = DataStructures::Table::STRING;
    cell.cellValue.Set(name);
    request.cells.push_back(cell);
    // This cell aims at a column the server fills itself. The 99 must not arrive there, which the
    // ownership test checks in cell 0.
    DatabaseCellUpdate stray;
    std::strcpy(stray.columnName, "__Row ID");
    stray.cellValue.Set(99.0);
    request.cells.push_back(stray);
    RakNet::BitStream out;
    request.Write(out);
    return Bytes(out);
}
} // namespace

TEST(MasterServerTables, EachPeerWritesOnlyItsOwnRowsWithinTheCaps)
{
    MasterServerLimits limits;
    limits.rowsPerPeer = 2;
    MasterServerTables tables(limits);
    const SystemAddress alice("10.0.0.1", 1000), bob("10.0.0.2", 2000);
    std::vector<ServiceReply> replies;

    std::vector<uint8_t> add = UpdateFor("Arena", std::nullopt);
    Packet packet = PacketOf(add, alice);
    EXPECT_EQ(tables.HandlePacket(packet, 5.0, replies), "registered row 1 of \"Arena\" for 10.0.0.1:1000");
    ASSERT_EQ(replies.size(), 1u);
    // One byte of message id, then the row id in four bytes, high byte first: 0, 0, 0, 1 is row 1.
    EXPECT_EQ(replies[0].bytes, (std::vector<uint8_t>{200, 0, 0, 0, 1}));
    // The same peer again updates its row; the server's own columns stay its own.
    replies.clear();
    std::vector<uint8_t> again = UpdateFor("Arena", std::nullopt, "Renamed");
    packet = PacketOf(again, alice);
    EXPECT_EQ(tables.HandlePacket(packet, 6.0, replies), "updated row 1 of \"Arena\" for 10.0.0.1:1000");
    // An update is not answered, as the peer already knows its row.
    EXPECT_TRUE(replies.empty());
    const DataStructures::Table* table = tables.FindTable("Arena");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetRowCount(), 1u);
    EXPECT_EQ(table->GetRows()[0].cells[5].c, "Renamed");
    // Still the row's own number and not the 99 that the stray cell asked for.
    EXPECT_EQ(table->GetRows()[0].cells[0].i, 1.0);
    EXPECT_EQ(table->GetRows()[0].cells[1].c, "10.0.0.1:1000");
    // Cell 3 keeps the time given to HandlePacket, here 6.0 from the second packet and no longer
    // 5.0 from the first.
    EXPECT_EQ(table->GetRows()[0].cells[3].i, 6.0);

    // Another peer may neither update nor remove it.
    std::vector<uint8_t> steal = UpdateFor("Arena", 1u, "Mine now");
    // The request names row 1 outright, so what turns it away is the sender's address.
    packet = PacketOf(steal, bob);
    EXPECT_EQ(tables.HandlePacket(packet, 7.0, replies),
              "refused an update from 10.0.0.2:2000 of row 1, which is not its own");
    DatabaseRemoveRowRequest remove;
    remove.tableName = "Arena";
    remove.rowId = 1;
    RakNet::BitStream removeStream;
    remove.Write(removeStream);
    std::vector<uint8_t> removal = Bytes(removeStream);
    packet = PacketOf(removal, bob);
    EXPECT_EQ(tables.HandlePacket(packet, 7.0, replies),
              "refused the removal of row 1 by 10.0.0.2:2000: not a row of its own");
    EXPECT_EQ(tables.RowCount(), 1u);

    // A peer's rows are capped; its rows go when it leaves.
    for (const char* game : {"Race", "Chess"})
    {
        // Alice still has her Arena row. Race brings her to the cap of 2, and Chess would be the
        // third, so the count stays at 2.
        std::vector<uint8_t> more = UpdateFor(game, std::nullopt);
        packet = PacketOf(more, alice);
        tables.HandlePacket(packet, 8.0, replies);
    }
    EXPECT_EQ(tables.RowCount(), 2u);
    // The message id is enough, as the sender of the packet tells whose rows go, whatever tables
    // they are in.
    std::vector<uint8_t> left = {ID_CONNECTION_LOST};
    packet = PacketOf(left, alice);
    tables.HandlePacket(packet, 9.0, replies);
    EXPECT_EQ(tables.RowCount(), 0u);

    // A row of a peer no longer connected goes after the lifetime.
    std::vector<uint8_t> late = UpdateFor("Arena", std::nullopt);
    packet = PacketOf(late, bob);
    tables.HandlePacket(packet, 10.0, replies);
    // Bob's row was written at 10. At 69 it is 59 seconds old and stays; at 71 it is 61 seconds
    // old and may go, but not while the callback says that its peer is connected. The result is
    // the number of rows removed.
    EXPECT_EQ(tables.Expire(69.0, [](const SystemAddress&) { return false; }), 0u);
    EXPECT_EQ(tables.Expire(71.0, [](const SystemAddress&) { return true; }), 0u);
    EXPECT_EQ(tables.Expire(71.0, [](const SystemAddress&) { return false; }), 1u);
    // A table goes with its last row, so Arena and Race are both gone.
    EXPECT_EQ(tables.TableCount(), 0u);
}

TEST(MasterServerTables, QueriesAnswerTheTableAnUnknownOneOrAWrongPassword)
{
    MasterServerAnnouncements announcements;
    announcements.password = "sesame";
    MasterServerTables tables({}, announcements);
    std::vector<ServiceReply> replies;
    DatabaseQueryRequest query;
    query.tableName = "Arena";
    RakNet::BitStream queryStream;
    query.Write(queryStream);
    std::vector<uint8_t> bytes = Bytes(queryStream);
    Packet packet = PacketOf(bytes, SystemAddress("10.0.0.1", 1));
    tables.HandlePacket(packet, 0, replies);
    ASSERT_EQ(replies.size(), 1u);
    // The table does not exist either, but the password is checked first, so a peer without it
    // does not learn which games there are.
    EXPECT_EQ(replies[0].bytes[0], ID_DATABASE_INCORRECT_PASSWORD);

    query.password = "sesame";
    // Without the reset the second request would be written behind the first, and the handler
    // would read the old one again.
    queryStream.Reset();
    query.Write(queryStream);
    bytes = Bytes(queryStream);
    // The assignment above may have moved the vector's storage, so the packet is made anew to
    // point at it.
    packet = PacketOf(bytes, SystemAddress("10.0.0.1", 1));
    replies.clear();
    tables.HandlePacket(packet, 0, replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes[0], ID_DATABASE_UNKNOWN_TABLE);

    // Every cut of a request is refused as malformed.
    for (size_t cut = 1; cut < bytes.size(); ++cut)
    {
        std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        packet = PacketOf(shorter, SystemAddress("10.0.0.1", 1));
        replies.clear();
        EXPECT_EQ(tables.HandlePacket(packet, 0, replies).rfind("malformed query", 0), 0u) << cut;
        // A malformed request shows in the log line alone and gets no answer.
        EXPECT_TRUE(replies.empty());
    }
}

TEST(TableSerializer, ATableTravelsWholeAndEveryCutOfItIsRefused)
{
    DataStructures::Table table;
    table.AddColumn("n", DataStructures::Table::NUMERIC);
    table.AddColumn("s", DataStructures::Table::STRING);
    table.AddColumn("b", DataStructures::Table::BINARY);
    DataStructures::Table::Row* row = table.AddRow(7);
    row->cells[0].Set(2.5);
    row->cells[1].Set("text");
    // The length is needed here, since the data begins with a zero byte and would otherwise count
    // as empty text.
    row->cells[2].Set("\0\1\2", 3);
    // A row with no cell set, so the format must also carry cells that are absent.
    table.AddRow(9);
    RakNet::BitStream out;
    TableSerializer::SerializeTable(&table, &out);
    std::vector<uint8_t> bytes = Bytes(out);

    // With false the stream reads the vector in place, so the vector has to outlive it.
    RakNet::BitStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    DataStructures::Table back;
    ASSERT_TRUE(TableSerializer::DeserializeTable(&in, &back));
    ASSERT_EQ(back.GetRowCount(), 2u);
    ASSERT_EQ(back.GetColumnCount(), 3u);
    EXPECT_EQ(back.GetRows()[0].rowId, 7u);
    EXPECT_EQ(back.GetRows()[0].cells[0].i, 2.5);
    EXPECT_EQ(back.GetRows()[0].cells[1].c, "text");
    EXPECT_EQ(back.GetRows()[0].cells[2].c, std::string("\0\1\2", 3));
    EXPECT_TRUE(back.GetRows()[1].cells[1].isEmpty);

    // The last byte holds padding bits only when the row's present bits leave some.
    for (size_t cut = 0; cut + 1 < bytes.size(); ++cut)
    {
        RakNet::BitStream shorter(bytes.data(), static_cast<unsigned>(cut), false);
        DataStructures::Table partial;
        EXPECT_FALSE(TableSerializer::DeserializeTable(&shorter, &partial)) << cut;
        // A cut behind the first row must not leave that row in the table: a refused table comes
        // back without rows.
        EXPECT_EQ(partial.GetRowCount(), 0u);
    }
}
