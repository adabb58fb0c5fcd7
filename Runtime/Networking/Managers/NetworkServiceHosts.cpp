#include "Runtime/Networking/Managers/NetworkServiceHosts.h"

#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

namespace
{
const char* const kServiceOptions[] = {"masterserver-host", "facilitator-host", "connectiontester-host", "proxy-host"};
} // namespace

EngineString GetDefaultServiceHost(NetworkService service)
{
    const EngineString host = GetCommandLineOptionValue(kServiceOptions[service]);
    return host.empty() ? EngineString("127.0.0.1") : host;
}

EngineString GetNetworkBindAddress()
{
    return GetCommandLineOptionValue("network-bind-ip");
}
