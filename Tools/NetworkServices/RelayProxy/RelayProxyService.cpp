#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace
{
// The engine's identifiers of the proxy (the session's message table).
constexpr uint8_t kProxyClientInit = 132;
constexpr uint8_t kProxyStateUpdate = 133;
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

void RelayProxyService::Wrap(const SystemAddress& client, const SystemAddress& server, const uint8_t* bytes,
                             size_t length)
{
    RakNet::BitStream out;
    out.Write(kProxyRelayed);
    out.Write(client);
    out.Write(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(length));
    m_Peer.Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
}

std::string RelayProxyService::Join(const Packet& packet)
{
    const SystemAddress& client = packet.systemAddress;
    const std::string from = client.ToString();
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    int32_t version = 0;
    SystemAddress server;
    if (!in.Read(version) || !in.Read(server))
        return std::string("malformed client join from ") + from;
    if (m_Ports.count(server) == 0)
        return std::string("refused a client join from ") + from + ": " + server.ToString() + " is no registered server";
    if (m_Clients.count(client) == 0 && m_Clients.size() >= kMaximumClients)
        return std::string("refused a client join from ") + from + ": too many clients";
    m_Clients[client] = server;
    RakNet::BitStream join;
    join.Write(static_cast<uint8_t>(131));
    join.Write(version);
    Wrap(client, server, join.GetData(), join.GetNumberOfBytesUsed());
    return std::string("client ") + from + " joins " + server.ToString();
}

std::string RelayProxyService::FromServer(const Packet& packet)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    SystemAddress receiver;
    if (!in.Read(receiver) || packet.length <= 7)
        return std::string("malformed relay message from ") + packet.systemAddress.ToString();
    auto client = m_Clients.find(receiver);
    if (client == m_Clients.end() || client->second != packet.systemAddress)
        return std::string("refused to relay for ") + packet.systemAddress.ToString() + " to " + receiver.ToString() +
               ": not its client";
    m_Peer.Send(reinterpret_cast<const char*>(packet.data + 7), static_cast<int>(packet.length - 7), HIGH_PRIORITY,
                RELIABLE_ORDERED, 0, receiver, false);
    return std::string();
}

std::string RelayProxyService::FromClient(const Packet& packet, const SystemAddress& server)
{
    const uint8_t* bytes = packet.data;
    size_t length = packet.length;
    if (bytes[0] == kProxyHeader)
    {
        RakNet::BitStream in(packet.data, packet.length, false);
        in.IgnoreBytes(1);
        SystemAddress receiver;
        if (!in.Read(receiver) || length <= 7 || receiver != server)
            return std::string("refused a relay message from ") + packet.systemAddress.ToString();
        bytes += 7;
        length -= 7;
    }
    else
    {
        // 133: a state update; the proxy takes the byte off.
        bytes += 1;
        length -= 1;
        if (length == 0)
            return std::string("empty state update from ") + packet.systemAddress.ToString();
    }
    Wrap(packet.systemAddress, server, bytes, length);
    return std::string();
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
            m_Clients.erase(sender);
            for (auto it = m_Clients.begin(); it != m_Clients.end();)
                it = it->second == sender ? m_Clients.erase(it) : std::next(it);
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
            return m_Connected.count(sender) ? Join(packet) : std::string("ignored a join from ") + sender.ToString();
        case kProxyHeader:
        case kProxyStateUpdate:
        {
            auto client = m_Clients.find(sender);
            if (client != m_Clients.end())
                return FromClient(packet, client->second);
            if (packet.data[0] == kProxyHeader && m_Ports.count(sender))
                return FromServer(packet);
            return std::string("ignored relay message ") + std::to_string(packet.data[0]) + " from " + sender.ToString();
        }
        default:
            return std::string("ignored message ") + std::to_string(packet.data[0]) + " from " + sender.ToString();
    }
}
