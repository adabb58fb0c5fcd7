#pragma once
// The networking log lines, gated by the network manager's debug level:
// errors while it is 0 or more, informational lines at 1 and above, full
// lines at 2 and above. Each takes the manager (or anything with
// GetDebugLevel) and a text.
//
//   NETWORK_ERROR(*this, "Failed to send client init to server.");
//   NETWORK_INFO(*this, Format("Set player ID to %d\n", m_PlayerID));

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#define NETWORK_ERROR(manager, text)              \
    do                                            \
    {                                             \
        if ((manager).GetDebugLevel() >= 0)       \
            ErrorString(text);                    \
    } while (0)

#define NETWORK_ERROR_OBJECT(manager, text, instanceID) \
    do                                                  \
    {                                                   \
        if ((manager).GetDebugLevel() >= 0)             \
            ErrorStringObject(text, instanceID);        \
    } while (0)

#define NETWORK_INFO(manager, text)         \
    do                                      \
    {                                       \
        if ((manager).GetDebugLevel() >= 1) \
            LogString(text);                \
    } while (0)

#define NETWORK_FULL(manager, text)         \
    do                                      \
    {                                       \
        if ((manager).GetDebugLevel() >= 2) \
            LogString(text);                \
    } while (0)
