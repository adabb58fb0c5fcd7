#pragma once
// What a remote procedure (as its last parameter) and a script's
// "OnSerializeNetworkView" learn of the message: when it was sent, by whom,
// for which view. The layout of the managed value type of the same name.

#include "Runtime/Networking/Core/NetworkViewID.h"

#include <cstdint>

struct NetworkMessageInfo
{
    double timestamp = -1.0;  // seconds of the network clock; -1 when the message carried none
    int32_t sender = -1;      // the sending player's index
    NetworkViewID viewID;
};
static_assert(sizeof(NetworkMessageInfo) == 24, "the managed NetworkMessageInfo: double, int, three ints");
