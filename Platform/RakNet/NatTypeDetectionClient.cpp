/*
 * Sends one request packet through the attached peer and reports only whether Send accepted it;
 * nothing here waits for or reads the tester's answer.
 */
#include "Platform/RakNet/NatTypeDetectionClient.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace RakNet
{
bool NatTypeDetectionClient::DetectNATType(SystemAddress tester)
{
    if (!m_Peer)
        return false;
    BitStream out;
    out.Write(static_cast<uint8_t>(ID_NAT_TYPE_DETECTION_REQUEST));
    out.Write(m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS));
    return m_Peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, tester, false);
}
} // namespace RakNet
