// ZarvoNatFacilitator: helps a game and a server behind routers reach each
// other by GUID. See Tools/NetworkServices/README.md.

#include "Platform/RakNet/RakPeerInterface.h"
#include "Tools/NetworkServices/Common/ServiceHost.h"
#include "Tools/NetworkServices/NatFacilitator/NatFacilitatorService.h"

int main(int argc, char** argv)
{
    ServiceOptions options("ZarvoNatFacilitator", 50005,
                           "Tells a game and the server it asks for by GUID where the other is, so that both open "
                           "their routers to each other.");
    // Ends the program with the options' own exit code before any peer is started.
    if (!options.Parse(argc, argv))
        return options.ExitCode();
    ServiceHost host(options);
    if (!host.Start())
        return 1;
    // Holds on to the host's peer by reference, so the host is declared first and outlives it.
    NatFacilitatorService facilitator(*host.Peer());
    host.Run(
        [&](Packet& packet) {
            // The time passed in is what the facilitator measures the age of its punches against.
            const std::string line = facilitator.HandlePacket(packet, ServiceHost::Now());
            if (!line.empty())
                ServiceLog(line);
        },
        [](double) {});
    return 0;
}
