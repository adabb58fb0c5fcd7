/*
 * Introduces two connected peers to each other so that both can try to connect at the same time.
 * HandlePacket records each peer's GUID and address as it connects, Punch looks the target up by
 * GUID and sends each side the other's address, and the departure of a peer cleans up after it.
 * m_Peers (GUID to address) and m_GuidOf (address to GUID) mirror each other and are changed
 * together; m_Pending remembers recent introductions by target address so that an asker can be
 * told when its target leaves.
 */
#include "Tools/NetworkServices/NatFacilitator/NatFacilitatorService.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

NatFacilitatorService::NatFacilitatorService(RakPeerInterface& peer) : m_Peer(peer)
{
}

void NatFacilitatorService::Send(const SystemAddress& to, const RakNet::BitStream& stream)
{
    m_Peer.Send(&stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
}

// Checks the asker, the request, the target and the limit in that order. Only an unavailable
// target is answered with a packet; the other refusals show in the log alone.
std::string NatFacilitatorService::Punch(const Packet& packet, double now)
{
    const SystemAddress& asker = packet.systemAddress;
    const std::string from = asker.ToString();
    // The asker's GUID comes from this record, not from the request, and is passed on to the
    // target below.
    auto known = m_GuidOf.find(asker);
    if (known == m_GuidOf.end())
        return std::string("ignored a punch-through request from ") + from + ", which is not connected";
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    RakNetGUID target;
    if (!in.Read(target))
        return std::string("malformed punch-through request from ") + from;
    auto found = m_Peers.find(target);
    // A peer that asks for itself gets the same answer as for an unknown GUID.
    if (found == m_Peers.end() || found->second == asker)
    {
        RakNet::BitStream answer;
        answer.Write(static_cast<uint8_t>(ID_NAT_TARGET_NOT_CONNECTED));
        answer.Write(target);
        Send(asker, answer);
        return std::string("punch-through request from ") + from + ": " + target.ToString() + " is not connected";
    }
    // Drop what is too old before counting.
    for (auto it = m_Pending.begin(); it != m_Pending.end();)
        it = now - it->second.started > kPendingSeconds ? m_Pending.erase(it) : std::next(it);
    if (m_Pending.size() >= kMaximumPending)
        return std::string("refused a punch-through request from ") + from + ": too many under way";
    const SystemAddress& targetAddress = found->second;
    RakNet::BitStream toAsker;
    toAsker.Write(static_cast<uint8_t>(ID_NAT_CONNECT_AT));
    toAsker.Write(targetAddress);
    toAsker.Write(target);
    // The two messages have the same layout, with address and GUID swapped; this last byte tells
    // the sides apart, 1 for the asker and 0 for the target.
    toAsker.Write(static_cast<uint8_t>(1));
    RakNet::BitStream toTarget;
    toTarget.Write(static_cast<uint8_t>(ID_NAT_CONNECT_AT));
    toTarget.Write(asker);
    toTarget.Write(known->second);
    toTarget.Write(static_cast<uint8_t>(0));
    Send(targetAddress, toTarget);
    Send(asker, toAsker);
    // Keyed by the target's address, which is all TargetLeft has to search by. The entry stays
    // until it is too old or one of the two peers leaves.
    m_Pending.emplace(targetAddress, Pending{asker, target, now});
    return std::string("punch-through from ") + from + " to " + target.ToString() + " at " + targetAddress.ToString();
}

// Tells each asker still recorded for this target that it is gone, then forgets those entries.
// Without any, nothing is sent.
void NatFacilitatorService::TargetLeft(const SystemAddress& target)
{
    auto range = m_Pending.equal_range(target);
    for (auto it = range.first; it != range.second; ++it)
    {
        RakNet::BitStream lost;
        lost.Write(static_cast<uint8_t>(ID_NAT_CONNECTION_TO_TARGET_LOST));
        lost.Write(it->second.target);
        Send(it->second.asker, lost);
    }
    m_Pending.erase(range.first, range.second);
}

std::string NatFacilitatorService::HandlePacket(const Packet& packet, double now)
{
    if (packet.length == 0)
        return std::string();
    const SystemAddress& sender = packet.systemAddress;
    switch (packet.data[0])
    {
        case ID_NEW_INCOMING_CONNECTION:
        {
            // Checked before anything is recorded, so a refused peer leaves no trace in the maps
            // and its later departure finds nothing to remove.
            if (m_Peers.size() >= kMaximumPeers)
            {
                m_Peer.CloseConnection(sender, true, 0, LOW_PRIORITY);
                return std::string("refused ") + sender.ToString() + ": too many peers";
            }
            // If the address is already known, its former GUID is removed first; otherwise that
            // GUID would go on leading to a peer that has been replaced.
            auto previous = m_GuidOf.find(sender);
            if (previous != m_GuidOf.end())
                m_Peers.erase(previous->second);
            m_Peers[packet.guid] = sender;
            m_GuidOf[sender] = packet.guid;
            return std::string("connection from ") + sender.ToString() + " (" + packet.guid.ToString() + ")";
        }
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
        {
            auto known = m_GuidOf.find(sender);
            if (known != m_GuidOf.end())
            {
                auto peer = m_Peers.find(known->second);
                // The same GUID may have connected again from another address in the meantime. Its
                // entry then belongs to the newer connection and must survive the end of the old
                // one.
                if (peer != m_Peers.end() && peer->second == sender)
                    m_Peers.erase(peer);
                m_GuidOf.erase(known);
            }
            TargetLeft(sender);
            // TargetLeft covered the entries where the sender was the target; these are the ones
            // it asked for, and nobody is left to notify.
            for (auto it = m_Pending.begin(); it != m_Pending.end();)
                it = it->second.asker == sender ? m_Pending.erase(it) : std::next(it);
            return std::string(sender.ToString()) + " left";
        }
        case ID_NAT_PUNCHTHROUGH_REQUEST:
            return Punch(packet, now);
        default:
            return std::string("ignored message ") + std::to_string(packet.data[0]) + " from " + sender.ToString();
    }
}
