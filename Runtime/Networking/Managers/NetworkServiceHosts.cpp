/*
 * Reads the networking options from the command line, with built-in fallbacks for the service
 * hosts and the probe address, and fills in a service address that is still 0.
 */
#include "Runtime/Networking/Managers/NetworkServiceHosts.h"

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

namespace
{
// Indexed by NetworkService, so the order must follow the enum's values 0 to 3.
const char* const kServiceOptions[] = {"masterserver-host", "facilitator-host", "connectiontester-host", "proxy-host"};
} // namespace

EngineString GetDefaultServiceHost(NetworkService service)
{
    const EngineString host = GetCommandLineOptionValue(kServiceOptions[service]);
    return host.empty() ? EngineString("127.0.0.1") : host;
}

bool ResolveServiceAddress(SystemAddress& address, NetworkService service)
{
    if (address.binaryAddress != 0)
        return true;
    // Resolved into a temporary, so a failed lookup leaves the caller's address at 0, which keeps
    // meaning "not set".
    SystemAddress resolved(0u, address.port);
    if (!resolved.SetBinaryAddress(GetDefaultServiceHost(service).c_str()) || resolved.binaryAddress == 0)
        return false;
    address.binaryAddress = resolved.binaryAddress;
    return true;
}

EngineString GetNetworkBindAddress()
{
    return GetCommandLineOptionValue("network-bind-ip");
}

EngineString GetLocalIPProbeAddress()
{
    const EngineString probe = GetCommandLineOptionValue("network-local-ip-probe");
    return probe.empty() ? EngineString("198.51.100.1") : probe;
}
