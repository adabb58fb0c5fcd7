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
//
// Before the records the server runs with one player joined from
// kPlayerAddress, and the client is in session with kServerAddress.

#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <vector>

inline const SystemAddress kServerAddress("10.0.0.1", 7777);
inline const SystemAddress kPlayerAddress("10.0.0.2", 5000);
inline const SystemAddress kStrangerAddress("10.0.0.3", 6000);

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

inline void AppendRecord(std::vector<uint8_t>& input, uint8_t control, const std::vector<uint8_t>& packet)
{
    input.push_back(control);
    input.push_back(static_cast<uint8_t>(packet.size() > 255 ? 255 : packet.size()));
    input.insert(input.end(), packet.begin(), packet.begin() + (packet.size() > 255 ? 255 : packet.size()));
}
