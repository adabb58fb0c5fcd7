// ZarvoRelayProxy: gives game servers a relay port. See
// Tools/NetworkServices/README.md.

#include "Platform/RakNet/RakPeerInterface.h"
#include "Tools/NetworkServices/Common/ServiceHost.h"
#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    ServiceOptions options("ZarvoRelayProxy", 10746,
                           "Gives game servers a relay port and relays the clients that cannot reach them.");
    std::string password, firstPort = "27000", portCount = "64";
    bool exitWhenIdle = false;
    options.AddFlag("--exit-when-idle", "stops once every peer that connected has left (for tests and one-off runs)",
                    &exitWhenIdle);
    options.Add("--password", "TEXT", "servers and clients must give TEXT to connect", &password);
    options.Add("--first-relay-port", "PORT", "the first relay port handed out (27000)", &firstPort);
    options.Add("--relay-ports", "COUNT", "how many relay ports there are (64; 0: none, every answer is port 0)",
                &portCount);
    if (!options.Parse(argc, argv))
        return options.ExitCode();
    // Shared by both strtoul calls, so the first port's result has to be settled in firstOk before
    // the second call overwrites it.
    char* end = nullptr;
    const unsigned long first = std::strtoul(firstPort.c_str(), &end, 10);
    const bool firstOk = !firstPort.empty() && *end == 0 && first > 0 && first <= 0xFFFF;
    const unsigned long count = std::strtoul(portCount.c_str(), &end, 10);
    // strtoul reads empty text as 0 and leaves end on the terminator, which would pass for a valid
    // count of 0; hence the separate test for empty. "64x" fails because end stops at the x.
    if (!firstOk || portCount.empty() || *end != 0 || count > 0xFFFF)
    {
        ServiceLog("--first-relay-port takes a port (1 to 65535), --relay-ports a count (0 to 65535)");
        return 2;
    }
    ServiceHost host(options);
    if (!host.Start())
        return 1;
    // Without --password the peer's incoming password is left untouched.
    if (!password.empty())
        host.Peer()->SetIncomingPassword(password.c_str(), static_cast<int>(password.size()));
    // Both values were checked against 0xFFFF above, so the casts to 16 bits lose nothing.
    RelayProxyService proxy(*host.Peer(), {static_cast<uint16_t>(first), static_cast<uint16_t>(count)});
    host.Run(
        [&](Packet& packet) {
            const std::string line = proxy.HandlePacket(packet);
            if (!line.empty())
                ServiceLog(line);
        },
        [&](double) {
            // The connected count is also 0 before the first peer arrives, so EverConnected keeps
            // the proxy from stopping right after its start.
            if (exitWhenIdle && proxy.EverConnected() && proxy.ConnectedCount() == 0)
                host.Stop();
        });
    return 0;
}
