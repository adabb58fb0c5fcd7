/*
 * Stands in for a real peer by keeping everything in memory. Arrive and PushBackPacket append
 * copies to one queue, either receive call takes the oldest packet out, and the receiver gives it
 * back through DeallocatePacket. Startup and Shutdown switch one active flag, which sending,
 * connecting and pinging need but queueing and receiving do not. Incoming calls go another way:
 * HandleRPCPacket decodes the frame, finds the registered function by name and runs it before it
 * returns.
 */
#pragma once
// A transport peer that touches no network: what a manager sends is counted
// and dropped, what the fuzz input holds arrives as packets from the addresses
// it names, and remote procedure calls run through the real call framing.
// The NetworkDispatch target puts a server's and a client's manager on one each.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/RakPeerInterface.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>

class TransportDouble : public RakPeerInterface
{
public:
    static RakPeerInterface* Make() { return new TransportDouble(); }
    // The downcast is unchecked, so only a peer that came from Make may be passed; null does
    // nothing.
    static void Destroy(RakPeerInterface* peer) { delete static_cast<TransportDouble*>(peer); }

    ~TransportDouble() override
    {
        // Frees only packets nobody has received; one already handed out belongs to its receiver.
        for (Packet* packet : m_Arriving)
            DeallocatePacket(packet);
    }

    // A packet from the address, handed out by the next receive.
    void Arrive(const SystemAddress& from, const uint8_t* data, size_t length)
    {
        Packet* packet = new Packet();
        packet->systemAddress = from;
        // Comes from the port alone and must match GetGuidFromSystemAddress: port 4000 gives 4096
        // + 4000 = 8096 in both places.
        packet->guid = RakNetGUID(0x1000 + from.port);
        packet->length = static_cast<unsigned>(length);
        packet->bitSize = static_cast<BitSize_t>(length * 8);
        // An empty packet still owns one byte of storage while its length stays 0, and the copy is
        // skipped because data may then be null.
        packet->data = new unsigned char[length ? length : 1];
        if (length)
            std::memcpy(packet->data, data, length);
        // Copied on arrival, so a later change of senderClock reaches only packets queued after
        // it.
        packet->senderClock = senderClock;
        m_Arriving.push_back(packet);
    }

    // Successful sends and outgoing calls together; Shutdown does not reset it.
    size_t sent = 0;
    // The clock every arriving packet's sender has (not measured unless set).
    RakNet::RemoteClock senderClock;
    SystemAddress ownAddress = SystemAddress("10.0.0.9", 4000);

    bool Startup(unsigned short, int, SocketDescriptor*, unsigned, int) override
    {
        // A second start without a Shutdown between is refused and leaves the peer active.
        if (m_Active)
            return false;
        m_Active = true;
        return true;
    }
    void Shutdown(unsigned int, unsigned char, PacketPriority) override
    {
        // Packets still queued are dropped, so none of them turns up after a restart; registered
        // calls, the password and the count stay.
        m_Active = false;
        for (Packet* packet : m_Arriving)
            DeallocatePacket(packet);
        m_Arriving.clear();
    }
    bool IsActive() const override { return m_Active; }
    void InitializeSecurity() override {}
    void DisableSecurity() override {}
    void SetMaximumIncomingConnections(unsigned short) override {}
    void SetIncomingPassword(const char* data, int length) override
    {
        // Null data or a length of zero or less stores an empty password.
        m_Password.assign(data ? data : "", data && length > 0 ? static_cast<size_t>(length) : 0);
    }
    void GetIncomingPassword(char* data, int* length) override
    {
        // On entry *length is the buffer's capacity, on return the password's size. With 6 bytes
        // stored and room for 4, nothing is copied and *length becomes 6.
        if (data && *length >= static_cast<int>(m_Password.size()))
            std::memcpy(data, m_Password.data(), m_Password.size());
        *length = static_cast<int>(m_Password.size());
    }
    bool Connect(const char* host, unsigned short, const char*, int, unsigned, unsigned, unsigned, RakNetTime) override
    {
        // Only says the attempt was accepted. No packet is queued for the outcome, so a connection
        // result has to come in through Arrive.
        return m_Active && host != nullptr;
    }
    void CloseConnection(const SystemAddress, bool, unsigned char, PacketPriority) override {}
    bool IsConnected(const SystemAddress, bool, bool) override { return m_Active; }
    void SetTimeoutTime(RakNetTime, const SystemAddress) override {}
    void AddToBanList(const char*, RakNetTime) override {}
    void RemoveFromBanList(const char*) override {}
    void ClearBanList() override {}
    bool IsBanned(const char*) override { return false; }
    bool Send(const char* data, const int length, PacketPriority, PacketReliability, char, SystemAddress, bool) override
    {
        if (!m_Active || data == nullptr || length <= 0)
            return false;
        ++sent;
        return true;
    }
    bool Send(const RakNet::BitStream* stream, PacketPriority priority, PacketReliability reliability, char channel,
              SystemAddress to, bool broadcast) override
    {
        // The length is in whole bytes, so a stream with nothing written has length 0 and is
        // refused.
        return Send(reinterpret_cast<const char*>(stream->GetData()), static_cast<int>(stream->GetNumberOfBytesUsed()),
                    priority, reliability, channel, to, broadcast);
    }
    // Calls are not run here: a call packet comes out like any other, and the caller has to pass
    // it to HandleRPCPacket.
    Packet* Receive() override { return ReceiveIgnoreRPC(); }
    Packet* ReceiveIgnoreRPC() override
    {
        if (m_Arriving.empty())
            return nullptr;
        Packet* packet = m_Arriving.front();
        m_Arriving.pop_front();
        return packet;
    }
    void DeallocatePacket(Packet* packet) override
    {
        if (!packet)
            return;
        delete[] packet->data;
        delete packet;
    }
    // Registering a name again replaces its function.
    void RegisterAsRemoteProcedureCall(const char* name, RPCFunction function) override { m_Calls[name] = function; }
    bool RPC(const char* name, const RakNet::BitStream* stream, PacketPriority, PacketReliability, char, SystemAddress,
             bool, RakNetTime* timestamp) override
    {
        RakNet::BitStream out;
        // The order matters: an inactive peer encodes nothing, and only a call that could be
        // framed is counted. The encoded bits are then discarded.
        return m_Active && transport::EncodeRPC(name, stream, timestamp, out) && ++sent;
    }
    bool RPC(const char* name, const RakNet::BitStream* stream, PacketPriority, PacketReliability, char, SystemAddress,
             RakNetTime* timestamp, unsigned char, SystemAddress) override
    {
        RakNet::BitStream out;
        return m_Active && transport::EncodeRPC(name, stream, timestamp, out) && ++sent;
    }
    const char* HandleRPCPacket(const char* data, int length, SystemAddress sender) override
    {
        transport::RPCFrame frame;
        // The sign is tested before the cast, which would turn a negative length into a huge size.
        if (data == nullptr || length <= 0 ||
            !transport::DecodeRPC(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), frame))
            return "Received a malformed remote procedure call";
        // The copy gives the function a terminated, writable name; it lives in a member and holds
        // until the next call is handled.
        m_Name.assign(frame.name, frame.nameLength);
        auto found = m_Calls.find(m_Name);
        if (found == m_Calls.end())
            return "Received a call of a remote procedure that is not registered";
        RPCParameters parameters;
        // Points into the caller's packet, not a copy, so the arguments last only as long as that
        // packet.
        parameters.input = const_cast<unsigned char*>(frame.bits);
        parameters.numberOfBitsOfData = frame.bitCount;
        parameters.sender = sender;
        parameters.recipient = this;
        parameters.remoteTimestamp = frame.hasTimestamp ? frame.timestamp : 0;
        parameters.functionName = &m_Name[0];
        found->second(&parameters);
        // Null means the function ran; the errors above are string literals that nobody frees.
        return nullptr;
    }
    bool Ping(const char* host, unsigned short, bool, unsigned) override { return m_Active && host; }
    int GetLastPing(const SystemAddress) const override { return 1; }
    void SetOccasionalPing(bool) override {}
    SystemAddress GetInternalID(const SystemAddress address, const int) const override
    {
        return address == UNASSIGNED_SYSTEM_ADDRESS ? ownAddress : address;
    }
    SystemAddress GetExternalID(const SystemAddress) const override { return ownAddress; }
    RakNetGUID GetGuidFromSystemAddress(const SystemAddress input) const override
    {
        // The unassigned address stands for this peer. Its 0x99 lies below 0x1000, so it cannot
        // equal the value made from any port.
        return RakNetGUID(input == UNASSIGNED_SYSTEM_ADDRESS ? 0x99 : 0x1000 + input.port);
    }
    void PushBackPacket(const unsigned char* data, unsigned length, SystemAddress address, RakNetGUID) override
    {
        // Joins the end of the queue, and the given identifier is ignored in favour of the one
        // made from the address.
        Arrive(address, data, length);
    }
    void AttachPlugin(PluginInterface*) override {}
    void DetachPlugin(PluginInterface*) override {}

private:
    bool m_Active = false;
    std::deque<Packet*> m_Arriving;
    std::map<std::string, RPCFunction> m_Calls;
    std::string m_Password;
    std::string m_Name;
};
