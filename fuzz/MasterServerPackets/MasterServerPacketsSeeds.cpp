// Seeds: replies a client meets and requests a master server meets, written
// with the transport's table format and request records.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Tools/NetworkServices/MasterServer/MasterServerTables.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/MasterServerPackets/MasterServerPackets.h"

#include <cstring>
#include <string>

namespace
{
// Writes two client inputs and one input for the tables, each a selector byte followed by records
// added with AppendRecord. The host lists sent to the client are real replies, made by running a
// registration and a query through a MasterServerTables object, while other packets are spelled
// out byte by byte. Requests for the tables are serialized by the request types themselves. The
// order of records matters, since the target keeps its state from one packet to the next.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// A reply as our master server writes it: one registered host.
std::vector<uint8_t> HostListReply(const std::string& addresses)
{
    // A fresh set of tables for each call, so the reply can hold only the host registered here.
    MasterServerTables tables;
    DatabaseUpdateRowRequest update;
    update.tableName = "Arena";
    const char* names[] = {"Game name", "IP address", "Port"};
    for (int i = 0; i < 3; ++i)
    {
        DatabaseCellUpdate cell;
        std::strcpy(cell.columnName, names[i]);
        // The address is binary and set with an explicit length because it contains zero bytes, at
        // which a C string would end.
        cell.columnType = i == 0 ? DataStructures::Table::STRING
                                 : (i == 1 ? DataStructures::Table::BINARY : DataStructures::Table::NUMERIC);
        if (i == 0)
            cell.cellValue.Set("Lobby");
        else if (i == 1)
            cell.cellValue.Set(addresses.data(), static_cast<int>(addresses.size()));
        else
            cell.cellValue.Set(25000.0);
        update.cells.push_back(cell);
    }
    RakNet::BitStream request;
    update.Write(request);
    std::vector<uint8_t> bytes = Bytes(request);
    Packet packet{};
    packet.systemAddress = kPeerAddresses[0];
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    std::vector<ServiceReply> replies;
    // The row has to be stored before the query below can find it. Any replies to this update are
    // cleared so that replies[0] belongs to the query.
    tables.HandlePacket(packet, 1.0, replies);
    DatabaseQueryRequest query;
    query.tableName = "Arena";
    RakNet::BitStream queryStream;
    query.Write(queryStream);
    bytes = Bytes(queryStream);
    // The assignment to bytes may have moved its storage, so pointer and length are both set
    // again.
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    replies.clear();
    tables.HandlePacket(packet, 1.0, replies);
    // Without a reply the result is empty, and the record made from it carries an empty packet.
    return replies.empty() ? std::vector<uint8_t>() : replies[0].bytes;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = true;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& input) {
        ok &= WriteSeed(folder, name, input.data(), input.size());
    };

    // The same records go out twice, under selector 0 for the client and 2 for the client whose
    // network manager runs as a server.
    for (uint8_t selector : {uint8_t(0), kServerSelector})
    {
        std::vector<uint8_t> client = {selector};
        AppendRecord(client, kSweepControl, {ID_CONNECTION_REQUEST_ACCEPTED});
        // The explicit 16 keeps the padding: nine characters of address and seven zero bytes. The
        // next record has one byte more, an x after the zeros.
        AppendRecord(client, 0, HostListReply(std::string("127.0.0.1\0\0\0\0\0\0\0", 16)));
        AppendRecord(client, 0, HostListReply(std::string("127.0.0.1\0\0\0\0\0\0\0x", 17)));
        AppendRecord(client, 0, {ID_DATABASE_UNKNOWN_TABLE, 0, 5, 'A', 'r', 'e', 'n', 'a'});
        AppendRecord(client, 0, {ID_DATABASE_INCORRECT_PASSWORD});
        AppendRecord(client, 0, {200, 0, 0, 0, 7});
        // Read high byte first, the four bytes after 202 are 2, which matches the text "hi". In
        // the next record they are 2304, with the same two bytes behind them.
        AppendRecord(client, 0, {202, 0, 0, 0, 2, 'h', 'i'});
        AppendRecord(client, 0, {202, 0, 0, 9, 0, 'h', 'i'});
        RakNet::BitStream redirect;
        redirect.Write(static_cast<uint8_t>(201));
        redirect.Write(SystemAddress("10.1.0.9", 23466));
        redirect.Write(SystemAddress("10.1.0.9", 50005));
        // The target asks the client for its master server's address before each packet, so the
        // records after this one come from wherever the redirect has left it.
        AppendRecord(client, kSweepControl, Bytes(redirect));
        AppendRecord(client, kSweepControl, {ID_CONNECTION_LOST});
        AppendRecord(client, 0, {ID_DISCONNECTION_NOTIFICATION});
        AppendRecord(client, 0, {99, 1, 2});
        write(selector ? "client-as-server" : "client", client);
    }

    std::vector<uint8_t> tables = {kTablesSelector};
    AppendRecord(tables, 0, {ID_NEW_INCOMING_CONNECTION});
    // The peer number doubles as the control byte, so it selects the sender and leaves the sweep
    // bit clear. Peers 0 and 1 write to "Arena", peer 2 to "Race".
    for (uint8_t peer = 0; peer < 3; ++peer)
    {
        DatabaseUpdateRowRequest update;
        update.tableName = peer == 2 ? "Race" : "Arena";
        DatabaseCellUpdate cell;
        std::strcpy(cell.columnName, "Game name");
        cell.columnType = DataStructures::Table::STRING;
        cell.cellValue.Set("Host");
        update.cells.push_back(cell);
        RakNet::BitStream out;
        update.Write(out);
        AppendRecord(tables, peer, Bytes(out));
        // Sends the same cells again, this time naming row 1.
        update.hasRowId = true;
        update.rowId = 1;
        // Without the reset the second request would be appended to the first in one packet.
        out.Reset();
        update.Write(out);
        AppendRecord(tables, peer, Bytes(out));
    }
    DatabaseQueryRequest query;
    query.tableName = "Arena";
    query.columns = {0, 5, 12, 40};
    query.rowIds = {1, 2};
    RakNet::BitStream queryStream;
    query.Write(queryStream);
    AppendRecord(tables, 1, Bytes(queryStream));
    DatabaseRemoveRowRequest remove;
    remove.tableName = "Arena";
    remove.rowId = 1;
    RakNet::BitStream removeStream;
    remove.Write(removeStream);
    // The same removal comes from peer 1 and then from peer 0, so the second one meets the table
    // as the first left it.
    AppendRecord(tables, 1, Bytes(removeStream));
    AppendRecord(tables, 0, Bytes(removeStream));
    // The control byte is 4 | 2 = 6: peer 2 is the sender, and the tables are swept after the
    // packet. The next record sweeps with peer 0 as sender.
    AppendRecord(tables, kSweepControl | 2, {ID_CONNECTION_LOST});
    AppendRecord(tables, kSweepControl, {ID_DISCONNECTION_NOTIFICATION});
    write("tables", tables);
    return ok ? 0 : 1;
}
