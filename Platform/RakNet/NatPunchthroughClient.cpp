/*
 * Tries to open a path to another peer by pinging it at an interval until a matching pong returns
 * or the attempts run out. A connect-at message from the facilitator creates an entry in
 * m_Punches, Update repeats its pings, and OnReceive turns the matching pong into a success
 * packet. An entry that runs out is removed by Update, which queues a failure packet that passes
 * back through OnReceive. m_Lock guards the tables and the facilitator address across these calls.
 */
#include "Platform/RakNet/NatPunchthroughClient.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

#include <vector>

namespace RakNet
{
// The tables are emptied whichever peer is passed, while the facilitator address stays set.
// OnShutdown does the reverse: it forgets the facilitator and keeps the peer.
void NatPunchthroughClient::OnDetach(RakPeerInterface* peer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (peer == m_Peer)
        m_Peer = nullptr;
    m_Punches.clear();
    m_QueuedFailures.clear();
}

void NatPunchthroughClient::OnShutdown(RakPeerInterface*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Punches.clear();
    m_QueuedFailures.clear();
    m_Facilitator = UNASSIGNED_SYSTEM_ADDRESS;
}

void NatPunchthroughClient::SetFacilitator(SystemAddress facilitator)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Facilitator = facilitator;
}

// No punch starts here; an entry appears only once the facilitator answers with ID_NAT_CONNECT_AT.
bool NatPunchthroughClient::OpenNAT(RakNetGUID target, SystemAddress facilitator)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Peer)
        return false;
    // Set before the send so that the facilitator's replies are accepted. It replaces an earlier
    // facilitator and stays set even if the send fails.
    m_Facilitator = facilitator;
    BitStream out;
    out.Write(static_cast<uint8_t>(ID_NAT_PUNCHTHROUGH_REQUEST));
    out.Write(target);
    return m_Peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, facilitator, false);
}

// Callers hold m_Lock. The next time counts from now rather than from the previous due time, so a
// late Update delays the remaining pings instead of sending them in a burst.
void NatPunchthroughClient::SendPunch(const SystemAddress& target, Punch& punch, RakNetTime now)
{
    ++punch.attempts;
    punch.next = now + kPunchIntervalMS;
    // The first false leaves the port out of the address text, as it is passed separately. The
    // second asks for an answer even from a peer that is not accepting connections.
    m_Peer->Ping(target.ToString(false), target.port, false, 0);
}

// With 20 attempts 100 ms apart, the first ping leaves at 0 ms from OnConnectAt and the twentieth
// at about 1900 ms. The failure follows at about 2000 ms, so the last ping also gets its full
// interval to be answered.
void NatPunchthroughClient::Update(RakPeerInterface* peer)
{
    std::vector<std::pair<SystemAddress, Punch>> failed;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (peer != m_Peer)
            return;
        const RakNetTime now = GetTime();
        for (auto it = m_Punches.begin(); it != m_Punches.end();)
        {
            Punch& punch = it->second;
            if (now < punch.next)
                ++it;
            else if (punch.attempts < kPunchAttempts)
            {
                SendPunch(it->first, punch, now);
                ++it;
            }
            else
            {
                failed.emplace_back(it->first, punch);
                // Counted before the packet is pushed, because OnReceive drops a failure that has
                // no count waiting.
                ++m_QueuedFailures[it->first];
                it = m_Punches.erase(it);
            }
        }
    }
    // Runs after the lock is released: OnReceive takes the same non-recursive mutex and would hang
    // if the push reached it while the lock was held.
    for (const auto& [target, punch] : failed)
    {
        BitStream out;
        out.Write(static_cast<uint8_t>(ID_NAT_PUNCHTHROUGH_FAILED));
        out.Write(punch.initiator);
        peer->PushBackPacket(out.GetData(), out.GetNumberOfBytesUsed(), target, punch.guid);
    }
}

// Called from OnReceive with m_Lock held. The message is consumed on every path, so the game does
// not see it.
PluginReceiveResult NatPunchthroughClient::OnConnectAt(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBytes(1);
    SystemAddress target;
    RakNetGUID guid;
    uint8_t initiator = 0;
    if (!in.Read(target) || !in.Read(guid) || !in.Read(initiator) || target.binaryAddress == 0 || target.port == 0)
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    // A full table turns away only new targets; one already listed may still restart its punch.
    if (m_Punches.size() >= kMaximumPunches && m_Punches.find(target) == m_Punches.end())
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    Punch& punch = m_Punches[target];
    // A repeated message for the same target starts over with the full number of attempts.
    punch = Punch();
    punch.guid = guid;
    punch.initiator = initiator != 0;
    SendPunch(target, punch, GetTime());
    return RR_STOP_PROCESSING_AND_DEALLOCATE;
}

PluginReceiveResult NatPunchthroughClient::OnReceive(RakPeerInterface* peer, Packet* packet)
{
    if (packet->length == 0)
        return RR_CONTINUE_PROCESSING;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (peer != m_Peer)
        return RR_CONTINUE_PROCESSING;
    // Without the first test, a packet carrying the unassigned address would count as the
    // facilitator's while none is set.
    const bool fromFacilitator = m_Facilitator != UNASSIGNED_SYSTEM_ADDRESS && packet->systemAddress == m_Facilitator;
    switch (packet->data[0])
    {
        case ID_NAT_PUNCHTHROUGH_REQUEST:
            // Only a facilitator takes requests.
            return RR_STOP_PROCESSING_AND_DEALLOCATE;
        case ID_NAT_CONNECT_AT:
            return fromFacilitator ? OnConnectAt(packet) : RR_STOP_PROCESSING_AND_DEALLOCATE;
        case ID_NAT_TARGET_NOT_CONNECTED:
        case ID_NAT_CONNECTION_TO_TARGET_LOST:
            // Nine bytes are the identifier and the 8-byte target GUID, so the caller can read the
            // GUID without checking the length.
            return fromFacilitator && packet->length >= 9 ? RR_CONTINUE_PROCESSING : RR_STOP_PROCESSING_AND_DEALLOCATE;
        case ID_NAT_PUNCHTHROUGH_FAILED:
        {
            // Ours (queued in Update) pass; the same identifier from the network does not.
            auto queued = m_QueuedFailures.find(packet->systemAddress);
            if (queued == m_QueuedFailures.end())
                return RR_STOP_PROCESSING_AND_DEALLOCATE;
            // Several failures may wait for one target: a count of 2 lets two packets through,
            // then the entry goes.
            if (--queued->second == 0)
                m_QueuedFailures.erase(queued);
            return RR_CONTINUE_PROCESSING;
        }
        // A genuine success is made in place from a pong below and does not enter through this
        // case.
        case ID_NAT_PUNCHTHROUGH_SUCCEEDED:
            return RR_STOP_PROCESSING_AND_DEALLOCATE;
        case ID_PONG:
        {
            // Address and GUID must both match; other pongs pass unchanged as ordinary ping
            // replies.
            auto punch = m_Punches.find(packet->systemAddress);
            if (punch == m_Punches.end() || punch->second.guid != packet->guid)
                return RR_CONTINUE_PROCESSING;
            // The result is written over the pong: one too short to hold it is
            // no pong of a peer and is dropped.
            if (packet->length < 2)
                return RR_STOP_PROCESSING_AND_DEALLOCATE;
            // The other end answered on the mapped path: the pong becomes the result.
            packet->data[0] = ID_NAT_PUNCHTHROUGH_SUCCEEDED;
            packet->data[1] = punch->second.initiator ? 1 : 0;
            packet->length = 2;
            packet->bitSize = 16;
            // Erased only after initiator has been read through the iterator. Later pongs from
            // this target then pass as plain pongs, so one punch reports success once.
            m_Punches.erase(punch);
            return RR_CONTINUE_PROCESSING;
        }
        default:
            return RR_CONTINUE_PROCESSING;
    }
}
} // namespace RakNet
