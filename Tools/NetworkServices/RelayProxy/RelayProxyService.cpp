#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace
{
// The engine's identifiers of the proxy (the session's message table).
constexpr uint8_t kProxyClientInit = 132;
constexpr uint8_t kProxyHeader = 134;
constexpr uint8_t kProxyRelayed = 135;
constexpr uint8_t kProxyInit = 136;
} // namespace

RelayProxyService::RelayProxyService(RakPeerInterface& peer, RelayProxyOptions options)
    : m_Peer(peer), m_Options(options)
{
}

uint16_t RelayProxyService::FreePort() const
{
    for (uint32_t i = 0; i < m_Options.relayPortCount; ++i)
    {
        const uint32_t port = static_cast<uint32_t>(m_Options.firstRelayPort) + i;
        if (port > 0xFFFF)
            break;
        if (port != 0 && m_Taken.count(static_cast<uint16_t>(port)) == 0)
            return static_cast<uint16_t>(port);
    }
    return 0;
}

std::string RelayProxyService::Register(const Packet& packet)
{
    const SystemAddress& server = packet.systemAddress;
    const std::string from = server.ToString();
    if (m_Connected.count(server) == 0)
        return std::string("ignored a registration from ") + from + ", which is not connected";
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    int32_t version = 0;
    if (!in.Read(version))
        return std::string("malformed registration from ") + from;
    uint16_t port = 0;
    auto known = m_Ports.find(server);
    if (known != m_Ports.end())
        port = known->second;
    else if ((port = FreePort()) != 0)
    {
        m_Ports[server] = port;
        m_Taken.insert(port);
    }
    RakNet::BitStream answer;
    answer.Write(kProxyInit);
    answer.Write(kVersion);
    answer.Write(port);
    m_Peer.Send(&answer, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
    if (port == 0)
        return std::string("registration from ") + from + ": no relay port free";
    return std::string("registration from ") + from + ": relay port " + std::to_string(port);
}

std::string RelayProxyService::HandlePacket(const Packet& packet)
{
    if (packet.length == 0)
        return std::string();
    const SystemAddress& sender = packet.systemAddress;
    switch (packet.data[0])
    {
        case ID_NEW_INCOMING_CONNECTION:
            m_Connected.insert(sender);
            return std::string("connection from ") + sender.ToString();
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
        {
            m_Connected.erase(sender);
            auto known = m_Ports.find(sender);
            if (known != m_Ports.end())
            {
                m_Taken.erase(known->second);
                m_Ports.erase(known);
            }
            return std::string(sender.ToString()) + " left";
        }
        case kProxyInit:
            return Register(packet);
        case kProxyClientInit:
        case kProxyHeader:
        case kProxyRelayed:
            return std::string("ignored relay message ") + std::to_string(packet.data[0]) + " from " +
                   sender.ToString() + ": relaying is not served yet";
        default:
            return std::string("ignored message ") + std::to_string(packet.data[0]) + " from " + sender.ToString();
    }
}
