#pragma once
// The connection tester's answers over its peer, apart from the program: a
// game's request (253, the port its game peer listens on) makes it connect
// back to the request's own address at that port, and a failed attempt is
// answered with 254; a NAT-type request (107) is answered with 108 and the
// type it sees (NAT_TYPE_NONE when the request comes from the address the
// requester reports, else NAT_TYPE_PORT_RESTRICTED: one address cannot tell
// the cone types apart).
//
//   ConnectionTesterService tester(*peer, options);
//   std::string line = tester.HandlePacket(*packet);   // one log line per request
//
// It connects back only to the address the request came from, at most one
// attempt per requester and kMaximumPending at once.

#include "Platform/RakNet/RakNetTypes.h"

#include <map>
#include <string>

class RakPeerInterface;

struct ConnectionTesterOptions
{
    // Answer every connect-back request with 254 (for tests).
    bool reportBlocked = false;
};

class ConnectionTesterService
{
public:
    static constexpr size_t kMaximumPending = 64;

    ConnectionTesterService(RakPeerInterface& peer, ConnectionTesterOptions options = {});
    std::string HandlePacket(const Packet& packet);
    size_t PendingCount() const { return m_Pending.size(); }

private:
    std::string ConnectBack(const Packet& packet);
    std::string NatType(const Packet& packet);
    void Answer(const SystemAddress& to, const uint8_t* bytes, int length);

    RakPeerInterface& m_Peer;
    ConnectionTesterOptions m_Options;
    // Connect-back target -> who asked.
    std::map<SystemAddress, SystemAddress> m_Pending;
};
