// ZarvoMasterServer: the master server games register with and ask for
// hosts. See Tools/NetworkServices/README.md.

#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Tools/NetworkServices/Common/ServiceHost.h"
#include "Tools/NetworkServices/MasterServer/MasterServerTables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
bool ParseAddress(const std::string& text, SystemAddress& address)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon);
    const int port = std::atoi(text.c_str() + colon + 1);
    // The cast can wrap (70000 becomes 4464), but the test below looks at the uncast int, so such
    // an address is dropped before it is handed out.
    SystemAddress parsed(host.c_str(), static_cast<unsigned short>(port));
    if (port <= 0 || port > 65535 || parsed.binaryAddress == 0xFFFFFFFFu)
        return false;
    address = parsed;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    ServiceOptions options("ZarvoMasterServer", 23466,
                           "Keeps a table of hosts per game type: servers register and update their row, clients "
                           "ask for the hosts of a game type.");
    std::string message, redirect, facilitator, password;
    bool exitWhenIdle = false;
    options.AddFlag("--exit-when-idle", "stops once every peer that connected has left (for tests and one-off runs)",
                    &exitWhenIdle);
    options.Add("--password", "TEXT", "requests must carry this password (none by default)", &password);
    options.Add("--message", "TEXT", "tells every peer that connects this text (202; for tests)", &message);
    options.Add("--redirect", "HOST:PORT", "sends every peer that connects to another master server (201; for tests)",
                &redirect);
    options.Add("--facilitator", "HOST:PORT", "the facilitator a redirection names (default 127.0.0.1:50005)",
                &facilitator);
    if (!options.Parse(argc, argv))
        return options.ExitCode();

    MasterServerAnnouncements announcements;
    announcements.message = message;
    announcements.password = password;
    // The default goes in first; the --facilitator text, when given, replaces it below.
    announcements.redirectFacilitator = SystemAddress("127.0.0.1", 50005);
    if (!redirect.empty() && !ParseAddress(redirect, announcements.redirectMaster))
    {
        std::fprintf(stderr, "ZarvoMasterServer: --redirect takes a dotted address and a port (%s)\n", redirect.c_str());
        return 2;
    }
    if (!facilitator.empty() && !ParseAddress(facilitator, announcements.redirectFacilitator))
    {
        std::fprintf(stderr, "ZarvoMasterServer: --facilitator takes a dotted address and a port (%s)\n",
                     facilitator.c_str());
        return 2;
    }
    // Set from whether the option was given; by now a non-empty text has parsed, so redirectMaster
    // holds a real address whenever this is true.
    announcements.redirect = !redirect.empty();

    ServiceHost host(options);
    if (!host.Start())
        return 1;
    MasterServerTables tables(MasterServerLimits{}, announcements);
    std::vector<ServiceReply> replies;
    double lastSweep = 0;
    // Shared by both callbacks: the packet callback counts peers in and out, the idle one reads
    // the count.
    int connected = 0;
    // Without it --exit-when-idle would stop the server at once, as the count is also 0 before the
    // first peer arrives.
    bool anyJoined = false;
    host.Run(
        [&](Packet& packet) {
            if (packet.length > 0 && packet.data[0] == ID_NEW_INCOMING_CONNECTION)
            {
                ++connected;
                anyJoined = true;
            }
            else if (packet.length > 0 && (packet.data[0] == ID_DISCONNECTION_NOTIFICATION ||
                                           packet.data[0] == ID_CONNECTION_LOST))
                connected = std::max(0, connected - 1);
            // The vector is reused between packets; left uncleared, the answers to the last packet
            // would go out again.
            replies.clear();
            const std::string line = tables.HandlePacket(packet, ServiceHost::Now(), replies);
            if (!line.empty())
                ServiceLog(line);
            // Each reply names its own receiver, so one request can be answered with several
            // messages.
            for (const ServiceReply& reply : replies)
                host.Peer()->Send(reinterpret_cast<const char*>(reply.bytes.data()), static_cast<int>(reply.bytes.size()),
                                  HIGH_PRIORITY, RELIABLE_ORDERED, 0, reply.to, false);
        },
        [&](double now) {
            if (exitWhenIdle && anyJoined && connected == 0)
                host.Stop();
            // The sweep runs at most once a second, while the idle test above stays ahead of this
            // return and so runs on every call.
            if (now - lastSweep < 1.0)
                return;
            lastSweep = now;
            // The tables have no peer of their own here, so they ask through this callback whether
            // an address is still connected.
            const size_t expired =
                tables.Expire(now, [&](const SystemAddress& peer) { return host.Peer()->IsConnected(peer); });
            if (expired)
                ServiceLog("expired " + std::to_string(expired) + " rows");
        });
    return 0;
}
