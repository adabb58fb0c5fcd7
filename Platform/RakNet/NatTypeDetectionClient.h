#pragma once
// Asks a connection tester which kind of address translation stands between
// this peer and it. The tester answers ID_NAT_TYPE_DETECTION_RESULT with the
// type (NATTypeDetectionResult) in byte 1, as an ordinary packet for the caller.
//
//   RakNet::NatTypeDetectionClient detection;
//   peer->AttachPlugin(&detection);
//   detection.DetectNATType(tester);   // connected to the tester first
//
// The request (ours): ID_NAT_TYPE_DETECTION_REQUEST, then this peer's own
// address as it knows it (48 bits, the transport's address form); a tester
// that sees the request come from that address reports NAT_TYPE_NONE.

#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

namespace RakNet
{
enum NATTypeDetectionResult
{
    NAT_TYPE_NONE = 0,
    NAT_TYPE_FULL_CONE = 1,
    NAT_TYPE_ADDRESS_RESTRICTED = 2,
    NAT_TYPE_PORT_RESTRICTED = 3,
    NAT_TYPE_SYMMETRIC = 4,
    NAT_TYPE_UNKNOWN = 5,
};

class NatTypeDetectionClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override
    {
        if (peer == m_Peer)
            m_Peer = nullptr;
    }
    // Sends the request to the connected tester; false when not attached or the send was refused.
    bool DetectNATType(SystemAddress tester);

private:
    RakPeerInterface* m_Peer = nullptr;
};
} // namespace RakNet
