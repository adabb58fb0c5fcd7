#pragma once
// ConnectionTester: whether this machine can host a game others reach, as an
// outside connection tester sees it (ours: Tools/NetworkServices'
// ZarvoConnectionTester, 127.0.0.1:10737 unless told otherwise). The plain
// test asks the tester to connect back to the game's own peer; the NAT test
// asks it which address translation it sees. The network manager owns it,
// polls it every frame and keeps its last status.
//
//   status = tester.RunTest(natTest);   // -1: under way
//   ... every frame: status = tester.Update();
//
// Statuses: -2 error, -1 none yet or running, 2 reachable (or no address
// translation), 3 the public port is blocked, 4 a public address but no
// server running, 5 to 8 the NAT types (port restricted, symmetric, full
// cone, address restricted). Main thread only.

#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <memory>

class RakPeerInterface;
namespace RakNet
{
class NatTypeDetectionClient;
}

class ConnectionTester
{
public:
    static constexpr unsigned short kDefaultPort = 10737;
    // A test that took longer gives up.
    static constexpr int64_t kTestTimeoutSeconds = 60;

    explicit ConnectionTester(const SystemAddress& testerAddress);
    ~ConnectionTester();
    ConnectionTester(const ConnectionTester&) = delete;
    ConnectionTester& operator=(const ConnectionTester&) = delete;

    int RunTest(bool natTest);
    int Update();
    // The tester reached the game's peer (its address connected to it).
    void ReportTestSucceeded();
    void SetAddress(const SystemAddress& address);
    const SystemAddress& GetAddress() const { return m_Address; }
    RakPeerInterface* GetPeer() const { return m_Peer; }

    // The calendar clock in seconds (tests move their own).
    typedef int64_t (*ClockFunction)();
    static void SetClock(ClockFunction clock);

private:
    void StartTest();
    void Finish(int status);
    bool ResolveAddress();

    int m_Status;
    int m_TestState;  // 0 none, 1 NAT test, 2 public-address test
    RakPeerInterface* m_Peer;
    std::unique_ptr<RakNet::NatTypeDetectionClient> m_Detection;
    SystemAddress m_Address;
    int64_t m_StartTime;
};
