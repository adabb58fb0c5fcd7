#pragma once
// The relay proxy's answers over its peer, apart from the program: a game
// server's registration (136 and its version) is answered with 136, the
// proxy's version (32 bits) and a relay port (16 bits) of its own range, or
// port 0 when none is free. A server keeps its port until it leaves.
//
//   RelayProxyService proxy(*peer, {27000, 64});
//   std::string line = proxy.HandlePacket(*packet);   // one log line per request
//
// Registrations count only from connected peers, one port each. The
// password a peer must give is the peer's own (SetIncomingPassword).
// Relaying clients' traffic (132, 134, 135) is not served yet: it is logged
// and ignored.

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

private:
    std::string Register(const Packet& packet);
    uint16_t FreePort() const;

    RakPeerInterface& m_Peer;
    RelayProxyOptions m_Options;
    std::set<SystemAddress> m_Connected;
    std::map<SystemAddress, uint16_t> m_Ports;
    std::set<uint16_t> m_Taken;
};
