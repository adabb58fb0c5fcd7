#pragma once
// What every service program shares: its command line (the address and port
// it listens on, a cap on connections, --help), a peer listening there, a
// log line per request on standard output, and a stop on SIGINT or SIGTERM.
//
//   ServiceOptions options("ZarvoMasterServer", 23466, "Keeps the hosts of each game type.");
//   options.Add("--message", "TEXT", "sends TEXT (202) to every peer that connects", &message);
//   if (!options.Parse(argc, argv)) return options.ExitCode();
//   ServiceHost host(options);
//   if (!host.Start()) return 1;
//   host.Run([&](Packet& packet) { ... }, [&](double now) { ... });

#include "Platform/RakNet/RakNetTypes.h"

#include <functional>
#include <string>
#include <vector>

class RakPeerInterface;

class ServiceOptions
{
public:
    ServiceOptions(std::string program, unsigned short defaultPort, std::string summary);

    // An option with a value; the value lands in *target.
    void Add(const std::string& name, const std::string& valueName, const std::string& help, std::string* target);
    // A flag.
    void AddFlag(const std::string& name, const std::string& help, bool* target);
    // False when the program should stop at once (--help, or a bad command line, which is reported).
    bool Parse(int argc, char** argv);
    int ExitCode() const { return m_ExitCode; }

    const std::string& Program() const { return m_Program; }
    std::string host = "127.0.0.1";
    unsigned short port;
    unsigned short maxConnections = 1024;

private:
    struct Option
    {
        std::string name, valueName, help;
        std::string* value = nullptr;
        bool* flag = nullptr;
    };
    void PrintHelp() const;

    std::string m_Program;
    std::string m_Summary;
    std::vector<Option> m_Options;
    int m_ExitCode = 0;
};

class ServiceHost
{
public:
    explicit ServiceHost(const ServiceOptions& options);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Opens the socket; false (reported) when the address cannot be bound.
    bool Start();
    // Hands every packet to onPacket and calls onTick about every 10 ms with
    // the clock in seconds, until a signal asks the program to stop.
    void Run(const std::function<void(Packet&)>& onPacket, const std::function<void(double)>& onTick);
    // Ends Run after the current pass, as a signal does.
    void Stop();
    RakPeerInterface* Peer() const { return m_Peer; }
    static double Now();

private:
    const ServiceOptions& m_Options;
    RakPeerInterface* m_Peer;
};

// A line of the service's log: the time, then the text.
void ServiceLog(const std::string& text);
