// Packets of the master-server protocol, both ways: replies (78, 79, 80, 200,
// 201, 202 and any other identifier) to the master-server client, requests
// (query, update, removal, comings and goings) to our master server's tables.
// The client's host list must hold only whole address texts; the tables must
// stay within their caps and answer only what decodes again.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/Networking/Managers/MasterServerInterface.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/NetworkServices/MasterServer/MasterServerTables.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/MasterServerPackets/MasterServerPackets.h"
#include "fuzz/NetworkDispatch/TransportDouble.h"

#include <cstring>
#include <map>

namespace
{
// Feeds fuzzed packets either to a master-server client or to the master server's tables, as the
// first input byte chooses. Both paths walk the same records of control byte, length byte and
// packet, and check their rules after each packet, so a break is caught at the packet that caused
// it. A broken rule traps, which the fuzzer sees as a crash. The client path swaps its own
// managers into the global slots and puts the earlier ones back at the end.
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template <class T>
T* NewManager(int classID)
{
    T* manager = static_cast<T*>(Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault));
    manager->Reset();
    manager->FinishLoading(kDefaultAwakeFromLoad);
    return manager;
}

// The packet points at the caller's bytes without copying them, so they must outlive its use. The
// guid follows from the port, so a sender keeps the same one: port 1000 gives 0x2000 + 1000 =
// 9192.
Packet PacketOf(const uint8_t* data, size_t length, const SystemAddress& from)
{
    Packet packet{};
    packet.systemAddress = from;
    packet.guid = RakNetGUID(0x2000 + from.port);
    packet.data = const_cast<uint8_t*>(data);
    packet.length = static_cast<unsigned>(length);
    packet.bitSize = static_cast<BitSize_t>(length * 8);
    return packet;
}

void RunClient(bool asServer, const uint8_t* data, size_t size)
{
    // Taken before the new managers go into the slots, so that the earlier ones can be put back.
    Object* previousNetwork = GetManagerFromSlot(kManagerSlotNetworkManager);
    Object* previousMaster = GetManagerFromSlot(kManagerSlotMasterServerInterface);
    NetworkManager* network = NewManager<NetworkManager>(ClassID(NetworkManager));
    MasterServerInterface* master = NewManager<MasterServerInterface>(ClassID(MasterServerInterface));
    SetManagerInSlot(kManagerSlotNetworkManager, network);
    SetManagerInSlot(kManagerSlotMasterServerInterface, master);
    master->SetIPAddress("10.1.0.1");
    if (asServer)
    {
        network->InitializeServer(4, 7777, false);
        master->RegisterHost("Arena", "Fuzz", "");
    }
    else
        master->QueryHostList("Arena");

    size_t at = 0;
    std::vector<uint8_t> bytes;
    // A record needs its two header bytes, so a single byte left at the end is ignored.
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        // A length beyond the input is cut to what is left: 200 with 10 bytes remaining gives a
        // packet of 10.
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        bytes.assign(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        // The master server's address may have moved (201): packets come from wherever it is now.
        Packet packet = PacketOf(bytes.data(), bytes.size(), master->GetMasterServerAddress());
        master->ProcessPacket(&packet);
        for (const HostData& host : master->GetHostList())
        {
            Require(!host.gameName.empty() && !host.guid.empty() && host.port != 0);
            // 15 characters is the longest dotted IPv4 text, as in 255.255.255.255. An embedded
            // zero byte would mean that padding had been kept as part of the address.
            for (const EngineString& ip : host.IP)
                Require(!ip.empty() && ip.size() <= 15 && ip.find('\0') == EngineString::npos);
        }
        if (control & kSweepControl)
        {
            network->NetworkUpdate();
            master->NetworkUpdate();
        }
    }
    (void)master->GetHostList();
    // Done while both managers are still in their slots; they are destroyed only after the slots
    // have been restored.
    master->UnregisterHost();
    SetManagerInSlot(kManagerSlotMasterServerInterface, previousMaster);
    SetManagerInSlot(kManagerSlotNetworkManager, previousNetwork);
    DestroyOneObject(master);
    DestroyOneObject(network);
}

void RunTables(const uint8_t* data, size_t size)
{
    MasterServerLimits limits;
    // The caps are small enough for a few records to reach them.
    limits.tables = 4;
    limits.rowsPerTable = 6;
    limits.rowsPerPeer = 3;
    MasterServerAnnouncements announcements;
    announcements.message = "hello";
    MasterServerTables tables(limits, announcements);
    std::vector<ServiceReply> replies;
    double now = 0;
    size_t at = 0;
    std::map<uint32_t, bool> connected;
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // Control values 0 and 3 both give the first peer, as 3 % 3 is 0.
        const SystemAddress& from = kPeerAddresses[(control & 3) % 3];
        Packet packet = PacketOf(data + at + 2, length, from);
        at += 2 + length;
        replies.clear();
        (void)tables.HandlePacket(packet, now, replies);
        // The clock moves by a fixed step per packet, so the same input gives the same times. The
        // sweep below already sees the advanced time.
        now += 7.5;
        for (const ServiceReply& reply : replies)
        {
            // A reply may go only to the peer whose packet is being handled.
            Require(!reply.bytes.empty() && reply.to == from);
            if (reply.bytes[0] == ID_DATABASE_QUERY_REPLY)
            {
                RakNet::BitStream in(const_cast<uint8_t*>(reply.bytes.data()), static_cast<unsigned>(reply.bytes.size()),
                                     false);
                // Skips the identifier byte tested above; the serialized table starts after it.
                in.IgnoreBytes(1);
                DataStructures::Table table;
                Require(TableSerializer::DeserializeTable(&in, &table));
            }
        }
        // The test is true for the first peer alone, so a sweep can meet both answers.
        if (control & kSweepControl)
            tables.Expire(now, [&](const SystemAddress& peer) { return peer == kPeerAddresses[0]; });
        Require(tables.TableCount() <= limits.tables);
        // Three peers with 3 rows each allow 9 rows over all tables together.
        Require(tables.RowCount() <= 3 * limits.rowsPerPeer);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    // Set before RunClient creates and starts its network manager.
    NetworkManager::SetPeerFactory(&TransportDouble::Make, &TransportDouble::Destroy);
    if (size == 0)
        return 0;
    // Once bit 0 picks the tables, the server bit is not looked at.
    if (data[0] & kTablesSelector)
        RunTables(data + 1, size - 1);
    else
        RunClient((data[0] & kServerSelector) != 0, data + 1, size - 1);
    return 0;
}
