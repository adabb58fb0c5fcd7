/*
 * Answers two kinds of request from connected games: whether a port can be reached from outside,
 * and what NAT type the requester seems to have. A reachability request starts a connection back
 * to the requester, whose outcome arrives later as a separate packet, so the two halves are joined
 * through m_Pending. HandlePacket is the one entry point: it sorts packets by their first byte,
 * passes requests to ConnectBack or NatType, and settles the pending attempts itself. What it
 * returns is text for the log, while the answers go straight out through the peer.
 */
#include "Tools/NetworkServices/ConnectionTester/ConnectionTesterService.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/NatTypeDetectionClient.h"
#include "Platform/RakNet/RakPeerInterface.h"

#include <algorithm>

namespace
{
// The engine's identifiers of the tester (the client's message table).
constexpr uint8_t kTesterRequest = 253;
constexpr uint8_t kPortBlocked = 254;
} // namespace

ConnectionTesterService::ConnectionTesterService(RakPeerInterface& peer, ConnectionTesterOptions options)
    : m_Peer(peer), m_Options(options)
{
}

void ConnectionTesterService::Answer(const SystemAddress& to, const uint8_t* bytes, int length)
{
    m_Peer.Send(reinterpret_cast<const char*>(bytes), length, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
}

// Starts a connect-back test and returns before its outcome is known. A refused or malformed
// request gets only a log line; the requester is sent nothing.
std::string ConnectionTesterService::ConnectBack(const Packet& packet)
{
    const SystemAddress& requester = packet.systemAddress;
    const std::string from = requester.ToString();
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    int32_t port = 0;
    // Only 1 to 65535 passes, so the later cast to unsigned short loses nothing: 70000 would
    // otherwise turn into 4464.
    if (!in.Read(port) || port <= 0 || port > 0xFFFF)
        return std::string("malformed test request from ") + from;
    const uint8_t blocked[] = {kPortBlocked};
    if (m_Options.reportBlocked)
    {
        Answer(requester, blocked, 1);
        return std::string("test request from ") + from + ": reported the port blocked (as the command line asks)";
    }
    // Back to the address the request came from, never one the request names.
    const SystemAddress target(requester.binaryAddress, static_cast<unsigned short>(port));
    // The map is keyed by target, so finding an attempt by its requester takes a scan over the
    // values.
    const bool asked = std::any_of(m_Pending.begin(), m_Pending.end(),
                                   [&](const auto& pending) { return pending.second == requester; });
    if (asked || m_Pending.size() >= kMaximumPending)
        return std::string("refused a test request from ") + from + ": " + (asked ? "one is under way" : "too many under way");
    // When Connect returns false the attempt did not start, so the requester is answered at once
    // and nothing is recorded as pending.
    if (!m_Peer.Connect(target.ToString(false), target.port, nullptr, 0, 0, 4, 500, 0))
    {
        Answer(requester, blocked, 1);
        return std::string("test request from ") + from + ": cannot connect to " + target.ToString() + ", reported blocked";
    }
    // The key must equal the address that the result packet will carry, because HandlePacket looks
    // the attempt up by its sender. A request from port 50000 that names port 25000 is stored
    // under the same IP with port 25000, and the value keeps port 50000 for the answer.
    m_Pending[target] = requester;
    return std::string("test request from ") + from + ": connecting back to " + target.ToString();
}

std::string ConnectionTesterService::NatType(const Packet& packet)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    SystemAddress reported;
    if (!in.Read(reported))
        return std::string("malformed NAT type request from ") + packet.systemAddress.ToString();
    // Equality covers the port as well as the IP, so a matching IP with a translated port still
    // counts as port restricted.
    const uint8_t type = reported == packet.systemAddress ? RakNet::NAT_TYPE_NONE : RakNet::NAT_TYPE_PORT_RESTRICTED;
    const uint8_t answer[] = {ID_NAT_TYPE_DETECTION_RESULT, type};
    Answer(packet.systemAddress, answer, 2);
    return std::string("NAT type request from ") + packet.systemAddress.ToString() + ": " +
           (type == RakNet::NAT_TYPE_NONE ? "none" : "port restricted");
}

std::string ConnectionTesterService::HandlePacket(const Packet& packet)
{
    if (packet.length == 0)
        return std::string();
    const SystemAddress& sender = packet.systemAddress;
    // Looked up before the switch because both outcomes of an attempt need it; for other packets
    // it is simply not used.
    auto pending = m_Pending.find(sender);
    switch (packet.data[0])
    {
        case ID_NEW_INCOMING_CONNECTION:
            return std::string("connection from ") + sender.ToString();
        case ID_CONNECTION_REQUEST_ACCEPTED:
            if (pending == m_Pending.end())
                return std::string("unexpected connection to ") + sender.ToString();
            // Reaching the port was the whole test, so the slot is freed and the connection
            // closed. No answer is sent on success.
            m_Pending.erase(pending);
            m_Peer.CloseConnection(sender, true, 0, LOW_PRIORITY);
            return std::string("reached ") + sender.ToString();
        case ID_CONNECTION_ATTEMPT_FAILED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_CONNECTION_BANNED:
        case ID_INVALID_PASSWORD:
        {
            if (pending == m_Pending.end())
                return std::string("a connection to ") + sender.ToString() + " failed";
            // Copied, not referenced: the erase below destroys the map entry, and the address is
            // still needed for the answer and the log line.
            const SystemAddress requester = pending->second;
            m_Pending.erase(pending);
            const uint8_t blocked[] = {kPortBlocked};
            Answer(requester, blocked, 1);
            return std::string("could not reach ") + sender.ToString() + ", reported blocked to " +
                   requester.ToString();
        }
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
            return std::string(sender.ToString()) + " left";
        case kTesterRequest:
            return ConnectBack(packet);
        case ID_NAT_TYPE_DETECTION_REQUEST:
            return NatType(packet);
        default:
            return std::string("ignored message ") + std::to_string(packet.data[0]) + " from " + sender.ToString();
    }
}
