// ZarvoConnectionTester: tells a game whether others can reach it. See
// Tools/NetworkServices/README.md.

#include "Platform/RakNet/RakPeerInterface.h"
#include "Tools/NetworkServices/Common/ServiceHost.h"
#include "Tools/NetworkServices/ConnectionTester/ConnectionTesterService.h"

// ServiceOptions, the host and the tester are set up in that order, because each step needs the
// one before it.
int main(int argc, char** argv)
{
    ServiceOptions options("ZarvoConnectionTester", 10737,
                           "Connects back to a game's port to tell whether others reach it, and reports the address "
                           "translation it sees.");
    ConnectionTesterOptions testerOptions;
    options.AddFlag("--report-blocked", "answers every connect-back request with \"blocked\" (254; for tests)",
                    &testerOptions.reportBlocked);
    // Parse writes the flag through the pointer given to AddFlag, so it has to run before the
    // tester is built from testerOptions.
    if (!options.Parse(argc, argv))
        return options.ExitCode();
    ServiceHost host(options);
    if (!host.Start())
        return 1;
    // Created only once Start has succeeded, since it works on the host's peer.
    ConnectionTesterService tester(*host.Peer(), testerOptions);
    host.Run(
        [&](Packet& packet) {
            const std::string line = tester.HandlePacket(packet);
            // An empty line means there is nothing to log for this packet.
            if (!line.empty())
                ServiceLog(line);
        },
        [](double) {});
    return 0;
}
