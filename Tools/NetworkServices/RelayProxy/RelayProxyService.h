#pragma once
// The relay proxy's answers over its peer, apart from the program: a game
// server's registration (136 and its version) is answered with 136, the
// proxy's version (32 bits) and a relay port (16 bits) of its own range, or
// port 0 when none is free. A server keeps its port until it leaves.
//
//   RelayProxyService proxy(*peer, {27000, 64});
//   std::string line = proxy.HandlePacket(*packet);   // one log line per request
//
// A client's 132 names a registered server (no other: this is no open
// relay); the proxy passes the join on as 131 inside 135 with the client's
// address and the connect password the client gave (a bit, then its length
// and bytes when set), which the server checks as its transport would. From
// then on a 134 from the server (final receiver: one of its clients) reaches
// that client without its head, and a client's 134 (final receiver: its
// server, or this proxy, which a relayed client takes for its server) or
// 133-headed state update reaches its server inside 135. A time that leads
// a relayed message is moved from its sender's clock into the proxy's (the
// receiver converts it from there, as from any time the proxy stamped); a
// time that is cut short, out of range or from a system whose clock is not
// known yet keeps the message here, with a line that says why. Registrations count
// only from connected peers, one port each; at most kMaximumClients are
// relayed. A relayed client that leaves (drops, closes, or joins another
// server) is announced to its server as 19 inside 135; a server that leaves
// takes its clients' connections along. The password a peer must give to
// connect here is the peer's own (SetIncomingPassword).

#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

class RakPeerInterface;

struct RelayProxyOptions
{
    uint16_t firstRelayPort = 27000;
    uint16_t relayPortCount = 64;
};

class RelayProxyService
{
public:
    static constexpr int32_t kVersion = 1;

    RelayProxyService(RakPeerInterface& peer, RelayProxyOptions options = {});
    std::string HandlePacket(const Packet& packet);
    size_t RegistrationCount() const { return m_Ports.size(); }
    size_t RelayedClientCount() const { return m_Clients.size(); }
    size_t ConnectedCount() const { return m_Connected.size(); }
    bool EverConnected() const { return m_EverConnected; }

private:
    static constexpr size_t kMaximumClients = 4096;
    std::string Register(const Packet& packet);
    std::string Join(const Packet& packet);
    std::string FromServer(const Packet& packet);
    std::string FromClient(const Packet& packet, const SystemAddress& server);
    std::string Leave(const SystemAddress& peer);
    void TellServerClientLeft(const SystemAddress& client, const SystemAddress& server);
    // Sends the bytes to the server inside 135. With stampedBy, a leading
    // time is moved into the proxy's clock first; null when sent, else why not.
    const char* Wrap(const SystemAddress& client, const SystemAddress& server, const uint8_t* bytes, size_t length,
                     const Packet* stampedBy = nullptr);
    uint16_t FreePort() const;

    RakPeerInterface& m_Peer;
    RelayProxyOptions m_Options;
    std::set<SystemAddress> m_Connected;
    bool m_EverConnected = false;
    std::map<SystemAddress, uint16_t> m_Ports;
    std::set<uint16_t> m_Taken;
    // Relayed client -> its server.
    std::map<SystemAddress, SystemAddress> m_Clients;
};
