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
//   control bit 5     the packet's sender has no measured clock; else its
//                     clock runs kSenderClockAhead ms ahead of this process's,
//   control bit 6     or, with this bit, kWrappedClockAhead (their clock wrapped past 2^64)
//
// Before the records the server runs with one player joined from
// kPlayerAddress and the stranger's address as its relay proxy's, and the client is in session with kServerAddress. Both
// have views with the scene identifiers of kObservedKinds (a transform in
// the delta mode, a rigid body unreliably, an animation, a light, a view that
// observes nothing) and one of the player's own batch (kPlayerViewID), know
// the remote procedure "Ping", and list one prefab (kPrefabGUIDWords: a view
// on its root and one on a child) for network instantiation.

#include "Platform/RakNet/RakNetTypes.h"
#include "fuzz/FuzzSupport/FuzzRecords.h"

#include <cstdint>
#include <vector>

inline const SystemAddress kServerAddress("10.0.0.1", 7777);
inline const SystemAddress kPlayerAddress("10.0.0.2", 5000);
inline const SystemAddress kStrangerAddress("10.0.0.3", 6000);

// The four words of the prefab's GUID.
constexpr uint32_t kPrefabGUIDWords[4] = {0xC0FFEE00u, 1, 2, 3};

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
constexpr uint8_t kUnmeasuredClock = 32;
constexpr uint8_t kWrappedClock = 64;
constexpr uint64_t kSenderClockAhead = 5000;
constexpr uint64_t kWrappedClockAhead = uint64_t(0) - 5000;

