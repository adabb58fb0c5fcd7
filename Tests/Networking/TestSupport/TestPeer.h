#pragma once
// A bare transport peer on 127.0.0.1 for tests: it stands for the other end
// of a session (a client that speaks the engine's messages by hand, a server
// that answers them) and waits for what arrives.
//
//   TestPeer client;
//   ASSERT_TRUE(client.Start(2, 0));
//   client->Connect("127.0.0.1", port, nullptr, 0);
//   auto accepted = client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED);

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Tests/TestSupport/WaitFor.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The command line of a test program whose peers (a network manager's) bind 127.0.0.1 only.
inline void BindPeersToLoopback(const char* program)
{
    static const char* arguments[] = {nullptr, "-network-bind-ip", "127.0.0.1"};
    arguments[0] = program;
    SetupArgv(3, arguments);
}

// A UDP port on 127.0.0.1 that nobody listens on: the system's choice, let go again.
inline unsigned short UnusedPort()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound ? ntohs(address.sin_port) : 0;
}

struct Received
{
    std::vector<uint8_t> data;
    SystemAddress from;
    RakNetGUID guid;
    // The sender's clock the transport used for a leading timestamp.
    RakNet::RemoteClock senderClock;

    // The first byte, or the one after a timestamp.
    uint8_t Identifier() const
    {
        if (data.size() > 9 && data[0] == ID_TIMESTAMP)
            return data[9];
        return data.empty() ? 0 : data[0];
    }
};

class TestPeer
{
public:
    TestPeer() : m_Peer(RakNetworkFactory::GetRakPeerInterface()) {}
    ~TestPeer() { RakNetworkFactory::DestroyRakPeerInterface(m_Peer); }
    RakPeerInterface* operator->() { return m_Peer; }
    RakPeerInterface* Get() { return m_Peer; }

    bool Start(unsigned short connections, unsigned short incoming)
    {
        SocketDescriptor socket(0, "127.0.0.1");
        if (!m_Peer->Startup(connections, 1, &socket, 1))
            return false;
        m_Peer->SetMaximumIncomingConnections(incoming);
        return true;
    }
    unsigned short Port() const { return m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port; }
    SystemAddress Address() const { return SystemAddress("127.0.0.1", Port()); }

    // The next packet with that identifier (others wait in Seen()); none when
    // the limit passed. A message behind a timestamp counts by the identifier after it.
    std::optional<Received> WaitFor(uint8_t identifier, bool runCalls = true)
    {
        std::optional<Received> found;
        const bool arrived = ::WaitFor([&] {
            found = Take(identifier, runCalls);
            return found.has_value();
        });
        return arrived ? found : std::nullopt;
    }
    // The packet with that identifier if it arrived by now (others wait in
    // Seen()); for waits that also run something else, such as a manager's frames.
    std::optional<Received> Take(uint8_t identifier, bool runCalls = true)
    {
        for (auto it = m_Seen.begin(); it != m_Seen.end(); ++it)
            if (it->Identifier() == identifier)
            {
                Received found = *it;
                m_Seen.erase(it);
                return found;
            }
        while (Packet* packet = runCalls ? m_Peer->Receive() : m_Peer->ReceiveIgnoreRPC())
        {
            Received r{std::vector<uint8_t>(packet->data, packet->data + packet->length), packet->systemAddress,
                       packet->guid, packet->senderClock};
            m_Peer->DeallocatePacket(packet);
            if (r.Identifier() == identifier)
                return r;
            m_Seen.push_back(r);
        }
        return std::nullopt;
    }
    // Takes every packet waiting now into Seen() (running the calls among them).
    // (With runCalls false the remote calls among them are kept, not run.)
    void Pump(bool runCalls = true)
    {
        while (Packet* packet = runCalls ? m_Peer->Receive() : m_Peer->ReceiveIgnoreRPC())
        {
            m_Seen.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->length), packet->systemAddress,
                              packet->guid, packet->senderClock});
            m_Peer->DeallocatePacket(packet);
        }
    }
    std::vector<Received>& Seen() { return m_Seen; }
    bool HasSeen(uint8_t identifier) const
    {
        return std::any_of(m_Seen.begin(), m_Seen.end(), [&](const Received& r) { return r.Identifier() == identifier; });
    }

private:
    RakPeerInterface* m_Peer;
    std::vector<Received> m_Seen;
};


// Sends as the engine's messages go: high priority, reliable and ordered on channel 0.
inline bool SendBytes(TestPeer& from, const std::vector<uint8_t>& bytes, const SystemAddress& to)
{
    return from->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                      RELIABLE_ORDERED, 0, to, false);
}

inline bool SendMessage(TestPeer& from, const RakNet::BitStream& message, const SystemAddress& to)
{
    return from->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
}

// A remote call as it arrived (the transport's frame), when the packet is one.
inline std::optional<transport::RPCFrame> CallIn(const Received& received)
{
    transport::RPCFrame frame;
    if (received.Identifier() != ID_RPC || !transport::DecodeRPC(received.data.data(), received.data.size(), frame))
        return std::nullopt;
    return frame;
}

// The remote calls of that name among what the peer received.
inline int CountCalls(TestPeer& peer, const std::string& name)
{
    int count = 0;
    for (const Received& received : peer.Seen())
        if (auto frame = CallIn(received))
            count += std::string(frame->name, frame->nameLength) == name ? 1 : 0;
    return count;
}
