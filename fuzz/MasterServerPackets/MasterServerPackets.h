#pragma once
// The MasterServerPackets target's input: a selector byte, then records of a
// control byte, a length byte and that many packet bytes.
//
//   selector bit 0   0: the master-server client (MasterServerInterface), 1:
//                    our master server's tables (ZarvoMasterServer's handlers)
//   selector bit 1   the client's network manager runs as a server (else a client)
//   control bits 0-1 the tables' sender: one of three peers
//   control bit 2    the tables sweep expired rows after this packet, the
//                    client runs its frame
//
// The client's packets come from its master server's address (kMasterAddress).

#include "Platform/RakNet/RakNetTypes.h"
#include "fuzz/FuzzSupport/FuzzRecords.h"

#include <cstdint>
#include <vector>

inline const SystemAddress kMasterAddress("10.1.0.1", 23466);
inline const SystemAddress kPeerAddresses[3] = {SystemAddress("10.1.0.2", 1000), SystemAddress("10.1.0.3", 2000),
                                                SystemAddress("10.1.0.4", 3000)};

constexpr uint8_t kTablesSelector = 1;
constexpr uint8_t kServerSelector = 2;
constexpr uint8_t kSweepControl = 4;

