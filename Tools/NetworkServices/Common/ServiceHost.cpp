/*
 * Gives a network service its command line, its log and a main loop around one RakNet peer. Parse
 * fills the options, Start opens the socket with them, and Run then hands over packets and ticks
 * until a stop is asked for. The stop flag is shared by the whole process and is not cleared here,
 * so once it is set a later Run ends without a tick. Start has to succeed before Run is called.
 */
#include "Tools/NetworkServices/Common/ServiceHost.h"

#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RakSleep.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
// Set from a signal handler and read by the loop, so it has to be atomic.
std::atomic<bool> s_Stop{false};

// Sets the flag and nothing more, because logging or shutting down the peer is not allowed inside
// a signal handler. Run does the rest.
void OnSignal(int)
{
    s_Stop = true;
}

// Writes `port` only on success. "80x" fails because parsing stops at the x, and a number too
// large for long is clamped by strtol and then fails the range test. 0 is accepted.
bool ParsePort(const std::string& text, unsigned short& port)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it with `end` at the terminator, which
    // would pass as port 0.
    if (text.empty() || *end != 0 || value < 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}
} // namespace

// The time is UTC. The flush makes a line appear at once even when stdout is a pipe or a file.
void ServiceLog(const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

ServiceOptions::ServiceOptions(std::string program, unsigned short defaultPort, std::string summary)
    : port(defaultPort), m_Program(std::move(program)), m_Summary(std::move(summary))
{
}

// Keeps the pointer, so the target must live until Parse has run. Its value stays as it is when
// the option is not given, which makes it the default.
void ServiceOptions::Add(const std::string& name, const std::string& valueName, const std::string& help,
                         std::string* target)
{
    m_Options.push_back({name, valueName, help, target, nullptr});
}

// The non-null flag pointer is what makes Parse take this option without a value.
void ServiceOptions::AddFlag(const std::string& name, const std::string& help, bool* target)
{
    m_Options.push_back({name, "", help, nullptr, target});
}

// Prints the current values as defaults, so `--port 5000 --help` shows 5000.
void ServiceOptions::PrintHelp() const
{
    std::printf("Usage: %s [options]\n%s\n\n", m_Program.c_str(), m_Summary.c_str());
    std::printf("  --host ADDRESS         the local IPv4 address to listen on (default 127.0.0.1)\n");
    std::printf("  --port PORT            the UDP port to listen on (default %u)\n", port);
    std::printf("  --max-connections N    peers connected at once (default %u)\n", maxConnections);
    for (const Option& option : m_Options)
    {
        const std::string left = option.name + (option.valueName.empty() ? "" : " " + option.valueName);
        // The 22 columns line up with the fixed lines above; a longer name pushes its help text to
        // the right and is not cut.
        std::printf("  %-22s %s\n", left.c_str(), option.help.c_str());
    }
    std::printf("  --help                 this text\n\nStops on SIGINT or SIGTERM.\n");
}

// False means the program should end, with m_ExitCode 0 after the help text and 2 after a bad
// argument. Arguments are applied from left to right, so those before a bad one have already taken
// effect and a repeated option keeps its last value.
bool ServiceOptions::Parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // A built-in option at the end of the line, with no value after it, matches none of the
        // branches below and ends in the "missing value" message.
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h")
        {
            PrintHelp();
            m_ExitCode = 0;
            return false;
        }
        if (argument == "--host" && hasValue)
        {
            host = argv[++i];
            continue;
        }
        if (argument == "--port" && hasValue)
        {
            if (!ParsePort(argv[++i], port))
            {
                // `i` has already moved on, so argv[i] is the rejected value and not the option's
                // name.
                std::fprintf(stderr, "%s: the port %s is not a number from 0 to 65535\n", m_Program.c_str(), argv[i]);
                m_ExitCode = 2;
                return false;
            }
            continue;
        }
        if (argument == "--max-connections" && hasValue)
        {
            // ParsePort is used for its number check; it lets 0 through, so the lower bound is
            // tested here. The separate variable keeps a bad value out of maxConnections.
            unsigned short count = 0;
            if (!ParsePort(argv[++i], count) || count == 0 || count > 4000)
            {
                std::fprintf(stderr, "%s: --max-connections takes 1 to 4000\n", m_Program.c_str());
                m_ExitCode = 2;
                return false;
            }
            maxConnections = count;
            continue;
        }
        bool known = false;
        for (const Option& option : m_Options)
        {
            // The first registered option with this name decides. If it needs a value and none
            // follows, `known` stays false.
            if (option.name != argument)
                continue;
            if (option.flag)
            {
                *option.flag = true;
                known = true;
            }
            else if (hasValue)
            {
                *option.value = argv[++i];
                known = true;
            }
            break;
        }
        if (!known)
        {
            std::fprintf(stderr, "%s: unknown option or missing value: %s (see --help)\n", m_Program.c_str(),
                         argument.c_str());
            m_ExitCode = 2;
            return false;
        }
    }
    return true;
}

ServiceHost::ServiceHost(const ServiceOptions& options)
    : m_Options(options), m_Peer(RakNetworkFactory::GetRakPeerInterface())
{
}

// Shutdown may wait up to 100 ms so that connected peers can be told of the disconnection before
// the peer is destroyed.
ServiceHost::~ServiceHost()
{
    m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
}

// Milliseconds to seconds: 12500 becomes 12.5.
double ServiceHost::Now()
{
    return static_cast<double>(RakNet::GetTime()) / 1000.0;
}

bool ServiceHost::Start()
{
    SocketDescriptor socket(m_Options.port, m_Options.host.c_str());
    if (!m_Peer->Startup(m_Options.maxConnections, 10, &socket, 1))
    {
        std::fprintf(stderr, "%s: cannot listen on %s:%u (address not local, or port in use)\n",
                     m_Options.Program().c_str(), m_Options.host.c_str(), m_Options.port);
        return false;
    }
    // Startup alone sets how many connections there can be; RakNet lets no peer connect from
    // outside until this is set too.
    m_Peer->SetMaximumIncomingConnections(m_Options.maxConnections);
    // The address is asked of the peer after startup, so the log shows what it reports and not
    // what the options requested.
    const SystemAddress bound = m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
    ServiceLog(m_Options.Program() + " listening on " + bound.ToString());
    return true;
}

// May be called from within a callback: the packets already waiting are still handled and one more
// tick runs before the loop ends.
void ServiceHost::Stop()
{
    s_Stop = true;
}

void ServiceHost::Run(const std::function<void(Packet&)>& onPacket, const std::function<void(double)>& onTick)
{
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    while (!s_Stop)
    {
        bool any = false;
        // Empties the queue before the tick. A packet is given back right after its callback, so
        // onPacket must copy whatever it wants to keep.
        while (Packet* packet = m_Peer->ReceiveIgnoreRPC())
        {
            any = true;
            onPacket(*packet);
            m_Peer->DeallocatePacket(packet);
        }
        onTick(Now());
        // Sleeps only after a round without packets. Ticks come about every 10 ms when idle and at
        // uneven intervals under load, so onTick should go by the time it is given and not count
        // calls.
        if (!any)
            RakSleep(10);
    }
    ServiceLog(m_Options.Program() + " stopping");
}
