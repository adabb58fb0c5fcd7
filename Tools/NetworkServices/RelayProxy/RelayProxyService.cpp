#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RemoteClock.h"

#include <algorithm>

namespace
{
// The engine's identifiers of the proxy (the session's message table).
constexpr uint8_t kProxyClientInit = 132;
constexpr uint8_t kProxyStateUpdate = 133;
constexpr uint8_t kProxyHeader = 134;
constexpr uint8_t kProxyRelayed = 135;
constexpr uint8_t kProxyInit = 136;

// Every process's clock starts with the process: a relayed message's time
// leaves here in the proxy's own clock, moved from the clock of the
// connection it came through, and its next receiver converts it with its
// own connection's offset to the proxy. Null when done or when the message
// has no time; else why it cannot be relayed.
const char* RestampRelayed(const Packet& packet, unsigned char* message, size_t length)
{
    const RakNet::RemoteClock::Conversion conversion =
        packet.senderClock.RewriteMessageTime(message, length, RakNet::GetTime());
    return conversion == RakNet::RemoteClock::kConverted ? nullptr : RakNet::RemoteClock::Describe(conversion);
}
} // namespace

RelayProxyService::RelayProxyService(RakPeerInterface& peer, RelayProxyOptions options)
    : m_Peer(peer), m_Options(options)
{
}

// Searches the range from its lowest port and returns the first one not taken, or 0 for none. It
// reserves nothing: the caller has to record the port. With 27000 taken, the next answer is 27001.
uint16_t RelayProxyService::FreePort() const
{
    for (uint32_t i = 0; i < m_Options.relayPortCount; ++i)
    {
        // Added up in 32 bits so that a range running past the last port is noticed: 65535 + 1
        // gives 65536 and ends the search instead of wrapping to 0.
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
    // Only the presence of the version is required; its value is not compared with kVersion.
    if (!in.Read(version))
        return std::string("malformed registration from ") + from;
    uint16_t port = 0;
    auto known = m_Ports.find(server);
    // A server that registers again gets the port it already has, so repeated registrations use up
    // no more of the range.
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
    // Sent even when port is 0, so the server learns that no port was free.
    m_Peer.Send(&answer, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
    if (port == 0)
        return std::string("registration from ") + from + ": no relay port free";
    return std::string("registration from ") + from + ": relay port " + std::to_string(port);
}

const char* RelayProxyService::Wrap(const SystemAddress& client, const SystemAddress& server, const uint8_t* bytes,
                                    size_t length, const Packet* stampedBy)
{
    RakNet::BitStream out;
    out.Write(kProxyRelayed);
    out.Write(client);
    out.Write(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(length));
    if (stampedBy != nullptr)
        if (const char* refused = RestampRelayed(*stampedBy, out.GetData() + 7, length))
            return refused;
    m_Peer.Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
    return nullptr;
}

void RelayProxyService::TellServerClientLeft(const SystemAddress& client, const SystemAddress& server)
{
    // The server holds the client as a player until it hears this: the
    // client's own connection ended here, not at the server.
    const uint8_t left = ID_DISCONNECTION_NOTIFICATION;
    Wrap(client, server, &left, 1);
}

// Handles both roles a peer can have, as a relayed client and as a registered server, since the
// packet does not say which one is ending.
std::string RelayProxyService::Leave(const SystemAddress& peer)
{
    m_Connected.erase(peer);
    std::string line = std::string(peer.ToString()) + " left";
    auto client = m_Clients.find(peer);
    if (client != m_Clients.end())
    {
        // Has to come before the erase, because the server's address is read from the entry.
        TellServerClientLeft(peer, client->second);
        line += ", told its server " + std::string(client->second.ToString());
        m_Clients.erase(client);
    }
    // A server's clients are closed with it: nothing they send could reach a game any more.
    size_t dropped = 0;
    for (auto it = m_Clients.begin(); it != m_Clients.end();)
    {
        if (it->second != peer)
        {
            ++it;
            continue;
        }
        m_Peer.CloseConnection(it->first, true, 0, LOW_PRIORITY);
        // erase returns the next entry, so the loop steps forward by itself only past clients it
        // keeps.
        it = m_Clients.erase(it);
        ++dropped;
    }
    if (dropped)
        line += ", closed its " + std::to_string(dropped) + " relayed client" + (dropped == 1 ? "" : "s");
    auto known = m_Ports.find(peer);
    if (known != m_Ports.end())
    {
        m_Taken.erase(known->second);
        m_Ports.erase(known);
    }
    return line;
}

// Checks the request in full before changing any state, so a malformed or refused join leaves an
// existing relay of this client as it was.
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
    // The connect password the client means for its server, which checks it.
    bool hasPassword = false;
    std::string password;
    // A join that ends before this bit counts as one without a password, not as malformed.
    if (in.Read(hasPassword) && hasPassword)
    {
        int32_t length = 0;
        // Compared with what is left in the packet before the resize, so a false length cannot
        // cause a huge allocation. A length of 5 needs 40 unread bits; the 64-bit product cannot
        // overflow.
        if (!in.Read(length) || length < 0 || uint64_t(length) * 8 > in.GetNumberOfUnreadBits())
            return std::string("malformed client join from ") + from;
        password.resize(static_cast<size_t>(length));
        if (!in.Read(password.data(), static_cast<unsigned>(length)))
            return std::string("malformed client join from ") + from;
    }
    if (m_Ports.count(server) == 0)
        return std::string("refused a client join from ") + from + ": " + server.ToString() + " is no registered server";
    auto relayed = m_Clients.find(client);
    // The limit holds for new clients only; one already relayed may join again or change servers
    // while the table is full.
    if (relayed == m_Clients.end() && m_Clients.size() >= kMaximumClients)
        return std::string("refused a client join from ") + from + ": too many clients";
    // A client that turns to another server has left the first one.
    if (relayed != m_Clients.end() && relayed->second != server)
        TellServerClientLeft(client, relayed->second);
    // Assigned after the old server was told, because until here relayed->second still names that
    // server.
    m_Clients[client] = server;
    RakNet::BitStream join;
    // The cast makes this one byte; a plain int would be written as four.
    join.Write(static_cast<uint8_t>(131));
    join.Write(version);
    join.Write(!password.empty());
    if (!password.empty())
    {
        join.Write(static_cast<int32_t>(password.size()));
        join.Write(password.data(), static_cast<unsigned>(password.size()));
    }
    // The password flag is a single bit, so the byte count is rounded up: without a password, 8 +
    // 32 + 1 bits go out as 6 bytes.
    Wrap(client, server, join.GetData(), join.GetNumberOfBytesUsed());
    std::fill(password.begin(), password.end(), '\0');
    return std::string("client ") + from + " joins " + server.ToString();
}

std::string RelayProxyService::FromServer(const Packet& packet)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    SystemAddress receiver;
    if (!in.Read(receiver) || packet.length <= 7)
        return std::string("malformed relay message from ") + packet.systemAddress.ToString();
    // An address's text lives in one buffer per thread: each is copied before the next.
    const auto refusal = [&](const char* why) {
        const std::string from = packet.systemAddress.ToString();
        return "refused to relay for " + from + " to " + receiver.ToString() + ": " + why;
    };
    auto client = m_Clients.find(receiver);
    if (client == m_Clients.end() || client->second != packet.systemAddress)
        return refusal("not its client");
    RakNet::BitStream out;
    out.Write(reinterpret_cast<const char*>(packet.data + 7), packet.length - 7);
    if (const char* refused = RestampRelayed(packet, out.GetData(), packet.length - 7))
        return refusal(refused);
    m_Peer.Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, receiver, false);
    // A server that refused the client's password has no player to hear of when it leaves.
    if (packet.length == 8 && packet.data[7] == ID_INVALID_PASSWORD)
    {
        m_Clients.erase(client);
        return std::string("client ") + receiver.ToString() + " refused by its server";
    }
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
        // A relayed client's server address is this proxy once it joined, so
        // the head names the proxy or the server; either way the message goes
        // to the client's own server and nowhere else.
        SystemAddress receiver;
        if (!in.Read(receiver) || length <= 7)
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
    if (const char* refused = Wrap(packet.systemAddress, server, bytes, length, &packet))
        return std::string("refused a relay message from ") + packet.systemAddress.ToString() + ": " + refused;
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
            m_EverConnected = true;
            return std::string("connection from ") + sender.ToString();
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
            return Leave(sender);
        case kProxyInit:
            return Register(packet);
        case kProxyClientInit:
            return m_Connected.count(sender) ? Join(packet) : std::string("ignored a join from ") + sender.ToString();
        case kProxyHeader:
        case kProxyStateUpdate:
        {
            // The client role is tried first, so a registered server that is itself a relayed
            // client has its 134 sent on to the server it joined.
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
