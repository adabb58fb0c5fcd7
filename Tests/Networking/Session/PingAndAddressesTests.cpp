// Pings on the network manager's worker over a stand-in of the ICMP layer
// (and the kernel's own, where it lets this process ping), this machine's
// addresses over a stand-in of the address table, the sending address and
// name lookup. Only 127.0.0.1 is ever pinged.

#include "Platform/Windows/WinNet.h"
#include "Runtime/Networking/Core/Ping.h"
#include "Runtime/Networking/Managers/NetworkAddresses.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
std::atomic<int> s_InFlight{0};
std::atomic<int> s_MostInFlight{0};
std::atomic<int> s_Echoes{0};
std::atomic<bool> s_Release{true};

int AnsweringEcho(IPAddr)
{
    const int now = ++s_InFlight;
    int most = s_MostInFlight.load();
    while (now > most && !s_MostInFlight.compare_exchange_weak(most, now))
    {
    }
    // Held until the test lets it go: the second ping must wait for the first.
    while (!s_Release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++s_Echoes;
    --s_InFlight;
    return 3;
}

int SilentEcho(IPAddr)
{
    ++s_Echoes;
    return -1;
}

IPAddr Address(const char* dotted)
{
    return inet_addr(dotted);
}

class PingTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        s_InFlight = 0;
        s_MostInFlight = 0;
        s_Echoes = 0;
        s_Release = true;
    }
    void TearDown() override
    {
        s_Release = true;
        // The manager joins its worker; only then may the stand-in go.
        NetworkSessionTest::TearDown();
        manager = nullptr;
        SetIcmpLayerForTests(nullptr);
    }
};
} // namespace

TEST_F(PingTest, AnAnsweredEchoMakesThePingDoneWithItsTime)
{
    IcmpLayerForTests layer;
    layer.echo = &AnsweringEcho;
    SetIcmpLayerForTests(&layer);
    Ping* ping = new Ping("127.0.0.1");
    manager->PingWrapper(ping);
    ASSERT_TRUE(UpdateUntil([&] { return ping->GetIsDone(); }));
    EXPECT_EQ(ping->GetTime(), 3);
    EXPECT_EQ(ping->GetIP(), "127.0.0.1");
    ping->Release();
}

TEST_F(PingTest, NoAnswerOrNoIcmpLeavesThePingNotDone)
{
    IcmpLayerForTests layer;
    layer.echo = &SilentEcho;
    SetIcmpLayerForTests(&layer);
    Ping* silent = new Ping("127.0.0.1");
    manager->PingWrapper(silent);
    ASSERT_TRUE(UpdateUntil([&] {
        return CountLogEntries(LogType_Error,
                               "Ping: Error performing ICMP transmission. Possibly because of a timeout\n") == 1;
    }));
    EXPECT_FALSE(silent->GetIsDone());
    EXPECT_EQ(silent->GetTime(), -1);
    silent->Release();

    layer.open = false;
    Ping* refused = new Ping("127.0.0.1");
    manager->PingWrapper(refused);
    ASSERT_TRUE(UpdateUntil([&] { return CountLogEntries(LogType_Error, "Ping: Error creating icmp handle\n") == 1; }));
    EXPECT_FALSE(refused->GetIsDone());
    EXPECT_EQ(refused->GetTime(), -1);
    refused->Release();

    // A name is never looked up: a ping takes dotted addresses only.
    layer.open = true;
    Ping* named = new Ping("localhost");
    manager->PingWrapper(named);
    ASSERT_TRUE(UpdateUntil([&] { return CountLogEntries(LogType_Error, "Ping: 'localhost' is not an IPv4 address") == 1; }));
    EXPECT_FALSE(named->GetIsDone());
    named->Release();
}

TEST_F(PingTest, TwoPingsOfOneFrameRunOneAfterTheOther)
{
    IcmpLayerForTests layer;
    layer.echo = &AnsweringEcho;
    SetIcmpLayerForTests(&layer);
    s_Release = false;
    Ping* first = new Ping("127.0.0.1");
    Ping* second = new Ping("127.0.0.1");
    manager->PingWrapper(first);
    manager->PingWrapper(second);
    EXPECT_EQ(manager->GetQueuedPingCount(), 1u);
    UpdateFrames(3);
    EXPECT_EQ(manager->GetQueuedPingCount(), 1u) << "the worker is busy with the first";
    s_Release = true;
    ASSERT_TRUE(UpdateUntil([&] { return first->GetIsDone() && second->GetIsDone(); }));
    EXPECT_EQ(s_MostInFlight.load(), 1);
    // The script may drop its reference while the worker still holds one.
    first->Release();
    second->Release();
}

TEST_F(PingTest, TheKernelsOwnIcmpPingsLoopbackOrSaysItMayNot)
{
    Ping* ping = new Ping("127.0.0.1");
    manager->PingWrapper(ping);
    ASSERT_TRUE(UpdateUntil([&] {
        return ping->GetIsDone() || CountLogEntries(LogType_Error, "Ping: Error creating icmp handle\n") == 1;
    }));
    if (ping->GetIsDone())
    {
        EXPECT_GE(ping->GetTime(), 0);
    }
    else
    {
        EXPECT_EQ(ping->GetTime(), -1);
    }
    ping->Release();
}

TEST(LocalAddresses, ThePublicAddressTestJudgesTheLastAddress)
{
    struct Case
    {
        std::vector<IPAddr> table;
        bool isPublic;
    } cases[] = {
        {{Address("127.0.0.1"), Address("192.168.1.10")}, false},
        {{Address("192.168.1.10"), Address("203.0.113.7")}, true},
        {{Address("203.0.113.7"), Address("192.168.1.10")}, false},
        {{Address("127.0.0.1")}, false},
        {{Address("10.1.2.3"), Address("172.20.0.1"), Address("169.254.9.9")}, false},
        {{Address("172.32.0.1")}, true},
    };
    for (const Case& c : cases)
    {
        SetIpAddressTableForTests(&c.table);
        EXPECT_EQ(HavePublicAddress(), c.isPublic) << c.table.size();
    }
    SetIpAddressTableForTests(nullptr);
}

TEST(LocalAddresses, TheListSkipsLoopbackAndStopsAtTen)
{
    std::vector<IPAddr> table = {Address("127.0.0.1")};
    for (int i = 1; i <= 12; ++i)
        table.push_back(Address(("10.0.0." + std::to_string(i)).c_str()));
    SetIpAddressTableForTests(&table);
    char addresses[kMaximumLocalAddresses][kLocalAddressLength];
    EXPECT_EQ(GetIPs(addresses), 10);
    EXPECT_STREQ(addresses[0], "10.0.0.1");
    EXPECT_STREQ(addresses[9], "10.0.0.10");
    SetIpAddressTableForTests(nullptr);
    // The machine's own table has at least its loopback address, which the list leaves out.
    EXPECT_GE(GetIPs(addresses), 0);
}

TEST(LocalAddresses, TheSendingAddressAndNameLookup)
{
    StartLogCapture();
    const char* toLoopback[] = {"NetworkingTests", "-network-bind-ip", "127.0.0.1", "-network-local-ip-probe",
                                "127.0.0.1"};
    SetupArgv(5, toLoopback);
    EXPECT_EQ(GetLocalIP(), "127.0.0.1");
    // No route a UDP socket may take (a broadcast it may not send to): as without a network.
    const char* nowhere[] = {"NetworkingTests", "-network-bind-ip", "127.0.0.1", "-network-local-ip-probe",
                             "255.255.255.255"};
    SetupArgv(5, nowhere);
    EXPECT_EQ(GetLocalIP(), "0.0.0.0");
    EXPECT_EQ(CountLogEntries(LogType_Error, "GetLocalIP: Error during connect, "), 1);
    BindPeersToLoopback("NetworkingTests");

    EXPECT_EQ(DNSLookup("localhost"), "127.0.0.1");
    EXPECT_EQ(DNSLookup("no-such-host.invalid"), "");
    EXPECT_EQ(CountLogEntries(LogType_Error, "DNSLookup: Error looking up no-such-host.invalid (9003)\n"), 1);
}
