#pragma once
// Opens a path through address-translating routers between this peer and
// another one (by GUID) that both reach a NAT facilitator. Attached to the
// game's own peer: the punch datagrams (unconnected pings) leave from its
// socket, so the router's mapping is the one the later connection uses.
//
//   RakNet::NatPunchthroughClient punch;
//   peer->AttachPlugin(&punch);
//   punch.SetFacilitator(facilitator);         // a server: so it may be punched to
//   punch.OpenNAT(serverGuid, facilitator);    // a client, once connected to it
//
// Results arrive as ordinary packets from Receive, with the target's address and GUID:
//   ID_NAT_TARGET_NOT_CONNECTED (69), ID_NAT_CONNECTION_TO_TARGET_LOST (71): from the facilitator, then the target GUID;
//   ID_NAT_PUNCHTHROUGH_FAILED (73): then one bit, set when this peer started the attempt;
//   ID_NAT_PUNCHTHROUGH_SUCCEEDED (74): byte 1 is 1 when this peer started it.
//
// The wire (ours): a client asks the facilitator with ID_NAT_PUNCHTHROUGH_REQUEST
// and the target GUID; the facilitator tells both ends ID_NAT_CONNECT_AT (the
// other end's address as it sees it, its GUID, a byte set for the end that
// asked). Each end then pings the other until a pong carrying the other's
// GUID comes back, or gives up after kPunchAttempts.
//
// Results that arrive from the network rather than from this plug-in are
// dropped, and the facilitator's messages count only from the facilitator.

#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace RakNet
{
class NatPunchthroughClient : public PluginInterface
{
public:
    static constexpr int kPunchAttempts = 20;
    static constexpr RakNetTime kPunchIntervalMS = 100;
    static constexpr size_t kMaximumPunches = 32;

    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override;
    void Update(RakPeerInterface* peer) override;
    PluginReceiveResult OnReceive(RakPeerInterface* peer, Packet* packet) override;
    void OnShutdown(RakPeerInterface* peer) override;

    // The facilitator whose messages this plug-in takes.
    void SetFacilitator(SystemAddress facilitator);
    // Asks the (connected) facilitator to open a path to target. False when
    // not attached or the request could not be sent.
    bool OpenNAT(RakNetGUID target, SystemAddress facilitator);

private:
    struct Punch
    {
        RakNetGUID guid;
        bool initiator = false;
        int attempts = 0;
        RakNetTime next = 0;
    };
    PluginReceiveResult OnConnectAt(Packet* packet);
    void SendPunch(const SystemAddress& target, Punch& punch, RakNetTime now);

    std::mutex m_Lock;
    RakPeerInterface* m_Peer = nullptr;
    SystemAddress m_Facilitator;
    std::map<SystemAddress, Punch> m_Punches;
    // Failures this plug-in queued, by target: only those pass as 73.
    std::map<SystemAddress, int> m_QueuedFailures;
};
} // namespace RakNet
