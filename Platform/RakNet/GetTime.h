#pragma once
// The transport's clock: milliseconds since the process first asked, never
// going back. Timestamps that cross a connection (ID_TIMESTAMP, remote
// procedure calls) are converted to the receiver's clock on arrival.

#include "Platform/RakNet/RakNetTypes.h"

namespace RakNet
{
RakNetTime GetTime();
} // namespace RakNet
