#pragma once
// The NetworkServicePackets target's input: records of a control byte, a
// length byte and that many packet bytes.
//
//   control bit 0    0: to our connection tester's handlers, 1: to the
//                    connection-test client (ConnectionTester), from its tester
//   control bits 1-2 the handlers' sender: one of three peers
//   control bit 3    the client's test is started again (NAT test when bit 4)
//   control bit 5    to our NAT facilitator's handlers instead (sender: bits 1-2),
//                    to our relay proxy's with bit 6
//   control bit 6    with bit 0: to the punch-through plug-in, from the
//                    facilitator (from the second requester when bit 1)
//   control bit 7    to the relay proxy: the sender has no measured clock;
//                    else its clock runs kRequesterClockAhead ms ahead,
//   control bit 4    or, to the relay proxy, kWrappedRequesterClockAhead
//
// The peers are transport doubles: nothing leaves the process.

#include "Platform/RakNet/RakNetTypes.h"
#include "fuzz/FuzzSupport/FuzzRecords.h"

#include <cstdint>
#include <vector>

inline const SystemAddress kTesterAddress("10.2.0.1", 10737);
inline const SystemAddress kRequesters[3] = {SystemAddress("10.2.0.2", 1000), SystemAddress("10.2.0.3", 2000),
                                             SystemAddress("10.2.0.4", 3000)};
constexpr uint8_t kToClient = 1;
constexpr uint8_t kRestartTest = 8;
constexpr uint8_t kNatTest = 16;
constexpr uint8_t kToFacilitator = 32;
constexpr uint8_t kToPunch = 64;
constexpr uint8_t kToProxy = 64;
constexpr uint8_t kUnmeasuredRequesterClock = 128;
constexpr uint8_t kWrappedRequesterClock = 16;
constexpr uint64_t kRequesterClockAhead = 5000;
constexpr uint64_t kWrappedRequesterClockAhead = uint64_t(0) - 5000;

