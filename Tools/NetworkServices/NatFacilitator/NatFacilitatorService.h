#pragma once
// The NAT facilitator's answers over its peer, apart from the program: every
// peer connected to it is known by its GUID; a punch-through request
// (ID_NAT_PUNCHTHROUGH_REQUEST and a target GUID) from one of them tells both
// ends where the other is (ID_NAT_CONNECT_AT: the other's address as this
// facilitator sees it, its GUID, 1 for the end that asked), or answers
// ID_NAT_TARGET_NOT_CONNECTED with the GUID. A target that leaves while a
// punch to it is young is reported to the asker as
// ID_NAT_CONNECTION_TO_TARGET_LOST.
//
//   NatFacilitatorService facilitator(*peer);
//   std::string line = facilitator.HandlePacket(*packet, now);   // one log line per request
//
// Requests count only from connected peers; at most kMaximumPeers are known
// and kMaximumPending punches followed at once.

#include "Platform/RakNet/RakNetTypes.h"

#include <map>
#include <string>

class RakPeerInterface;
namespace RakNet
{
class BitStream;
}

class NatFacilitatorService
{
public:
    static constexpr size_t kMaximumPeers = 1024;
    static constexpr size_t kMaximumPending = 256;
    // How long a punch is followed for its target's leaving.
    static constexpr double kPendingSeconds = 10.0;

    explicit NatFacilitatorService(RakPeerInterface& peer);
    std::string HandlePacket(const Packet& packet, double now);
    size_t PeerCount() const { return m_Peers.size(); }
    size_t PendingCount() const { return m_Pending.size(); }

private:
    std::string Punch(const Packet& packet, double now);
    void TargetLeft(const SystemAddress& target);
    void Send(const SystemAddress& to, const RakNet::BitStream& stream);

    struct Pending
    {
        SystemAddress asker;
        RakNetGUID target;
        double started = 0;
    };
    RakPeerInterface& m_Peer;
    std::map<RakNetGUID, SystemAddress> m_Peers;
    std::map<SystemAddress, RakNetGUID> m_GuidOf;
    // Target address -> the punches to it.
    std::multimap<SystemAddress, Pending> m_Pending;
};
