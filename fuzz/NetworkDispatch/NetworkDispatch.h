#pragma once
// The NetworkDispatch target's input: records of a control byte, a length
// byte and that many packet bytes. Shared by the target and its seed program.
//
//   control bit 0     0: to the server's manager, 1: to the client's
//   control bits 1-2  the sender: the connected peer (the server's player,
//                     the client's server), an address nobody knows, the
//                     server's address, the connected player's address
//   control bit 3     run the manager's frame after this packet (the last
//                     record always runs both)
//   control bit 4     not a packet: remote-call arguments, read as a script's
//                     declaration would: a kind count, that many kinds
//                     (RPCParameterKind, an array's element kind in the high
//                     nibble), then the arguments' bits
//
// Before the records the server runs with one player joined from
// kPlayerAddress, and the client is in session with kServerAddress. Both
// have views with the scene identifiers of kObservedKinds (a transform in
// the delta mode, a rigid body unreliably, an animation, a light, a view that
// observes nothing) and one of the player's own batch (kPlayerViewID), and
// know the remote procedure "Ping".

#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <vector>

inline const SystemAddress kServerAddress("10.0.0.1", 7777);
inline const SystemAddress kPlayerAddress("10.0.0.2", 5000);
inline const SystemAddress kStrangerAddress("10.0.0.3", 6000);

// Scene identifiers 1 to 5 name the views of the observed kinds.
constexpr int kObservedKinds = 5;
// The allocated identifier of the player's first batch (batch 1 of size 50).
constexpr uint32_t kPlayerViewID = 50;

enum NetworkDispatchSender : uint8_t
{
    kFromPeer = 0,
    kFromStranger = 1,
    kFromServerAddress = 2,
    kFromPlayerAddress = 3,
};

inline uint8_t DispatchControl(bool toClient, NetworkDispatchSender sender, bool runFrame)
{
    return static_cast<uint8_t>((toClient ? 1 : 0) | (sender << 1) | (runFrame ? 8 : 0));
}
constexpr uint8_t kArgumentsRecord = 16;

inline void AppendRecord(std::vector<uint8_t>& input, uint8_t control, const std::vector<uint8_t>& packet)
{
    input.push_back(control);
    input.push_back(static_cast<uint8_t>(packet.size() > 255 ? 255 : packet.size()));
    input.insert(input.end(), packet.begin(), packet.begin() + (packet.size() > 255 ? 255 : packet.size()));
}
