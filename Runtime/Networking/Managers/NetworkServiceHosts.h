#pragma once
// Where the session's peers bind and where the outside services live. Each
// service host is one setting, "127.0.0.1" (our own servers of
// Tools/NetworkServices on this machine) unless the player's command line
// names another:
//
//   -masterserver-host HOST        the master server            (port 23466)
//   -facilitator-host HOST         the NAT facilitator          (port 50005)
//   -connectiontester-host HOST    the connection tester        (port 10737)
//   -proxy-host HOST               the relay proxy              (port 10746)
//   -network-bind-ip ADDRESS       the local address every peer binds (every interface without it)
//   -network-local-ip-probe ADDRESS the address GetLocalIP's socket connects towards (198.51.100.1,
//                                  never sent to: a UDP connect only picks the route)
//
// A script's own address for a service (MasterServer.ipAddress, ...) wins
// over the default host.

#include "Runtime/CoreServices/Strings/EngineString.h"

struct SystemAddress;

enum NetworkService
{
    kMasterServerService = 0,
    kFacilitatorService = 1,
    kConnectionTesterService = 2,
    kProxyService = 3,
};

// The host the service is reached at while a script has set no address.
EngineString GetDefaultServiceHost(NetworkService service);
// An address of 0 takes the default host's (the port stays); false when that
// does not resolve (the address stays 0). A non-zero address is left alone.
bool ResolveServiceAddress(SystemAddress& address, NetworkService service);
// The local address peers bind ("" for every interface).
EngineString GetNetworkBindAddress();
// The address GetLocalIP asks the routing table about.
EngineString GetLocalIPProbeAddress();
