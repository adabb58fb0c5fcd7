// The connection test against our tester's handlers on a test peer (the same
// ones ZarvoConnectionTester runs) and against a bare peer that never
// answers, on a calendar clock the test moves. The machine's addresses are a
// stand-in table: public unless a test says otherwise.

#include "Platform/Windows/WinNet.h"
#include "Runtime/Networking/Managers/ConnectionTester.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"
#include "Tools/NetworkServices/ConnectionTester/ConnectionTesterService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// The time in seconds that TestClock returns. It lives outside the fixture because SetClock takes
// a plain function pointer, which cannot reach a member.
int64_t s_Now = 1000;
int64_t TestClock()
{
    return s_Now;
}

struct LocalTester
{
    explicit LocalTester(ConnectionTesterOptions options = {})
    {
        EXPECT_TRUE(peer.Start(8, 8));
        // Made after the peer has started, and declared after it below, so it is also destroyed
        // before the peer it works on.
        service = std::make_unique<ConnectionTesterService>(*peer.Get(), options);
    }
    void Pump()
    {
        while (Packet* packet = peer->ReceiveIgnoreRPC())
        {
            // No reply list as with the master server's tables: the service was given the peer and
            // sends for itself.
            log.push_back(service->HandlePacket(*packet));
            peer->DeallocatePacket(packet);
        }
    }
    TestPeer peer;
    std::unique_ptr<ConnectionTesterService> service;
    std::vector<std::string> log;
};

class ConnectionTesterTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        // Set back for each test, as a test that moves the clock leaves it moved.
        s_Now = 1000;
        ConnectionTester::SetClock(&TestClock);
        SetIpAddressTableForTests(&m_Public);
        manager->SetDebugLevel(1);
    }
    void TearDown() override
    {
        // The base teardown runs while the test clock and the address table are still in place.
        // They are taken back afterwards.
        NetworkSessionTest::TearDown();
        manager = nullptr;
        ConnectionTester::SetClock(nullptr);
        // The table is a member of this fixture, so a pointer left behind would outlive it.
        SetIpAddressTableForTests(nullptr);
    }
    void UseTester(unsigned short port) { manager->SetConnectionTesterAddress(SystemAddress("127.0.0.1", port)); }
    int Status() { return manager->GetConnectionTesterStatus(); }
    // Without a tester the manager is updated alone, which serves the tests where nobody answers.
    bool RunUntilStatus(int status, LocalTester* tester = nullptr)
    {
        return RunFramesUntil([&] { return Status() == status; }, [&] {
            manager->NetworkUpdate();
            if (tester)
                tester->Pump();
        });
    }

    // An address from a range reserved for documentation. It is neither private nor loopback, so
    // the machine counts as public.
    std::vector<IPAddr> m_Public = {inet_addr("203.0.113.7")};
};
} // namespace

TEST_F(ConnectionTesterTest, APublicMachineWithoutAServerIsToldSoAtOnce)
{
    // Nobody listens on this port, so the result below must come from the address table and the
    // missing server alone.
    UseTester(UnusedPort());
    EXPECT_EQ(manager->TestConnection(false, false), 4);
    EXPECT_EQ(Status(), 4);
    EXPECT_EQ(manager->TestConnection(true, false), 4) << "a result stands until forced";
}

TEST_F(ConnectionTesterTest, TheTesterReachesARunningServer)
{
    LocalTester tester;
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    UseTester(tester.peer.Port());
    // -1 means that there is no result yet. The call starts the test, and the updates carry it on.
    EXPECT_EQ(manager->TestConnection(false, false), -1);
    ASSERT_TRUE(RunUntilStatus(2, &tester)) << ::testing::PrintToString(tester.log);
    // The tester has reached the server's port by now, which must not show up among the players.
    EXPECT_EQ(manager->GetConnectionCount(), 0) << "the tester is no player";
    EXPECT_NE(std::find_if(tester.log.begin(), tester.log.end(),
                           [](const std::string& line) { return line.rfind("reached 127.0.0.1:", 0) == 0; }),
              tester.log.end());
}

TEST_F(ConnectionTesterTest, ABlockedPortAndTheNATTypeComeBack)
{
    ConnectionTesterOptions blocked;
    blocked.reportBlocked = true;
    LocalTester tester(blocked);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    UseTester(tester.peer.Port());
    EXPECT_EQ(manager->TestConnection(false, false), -1);
    ASSERT_TRUE(RunUntilStatus(3, &tester));

    // Loopback translates nothing.
    LocalTester natTester;
    UseTester(natTester.peer.Port());
    EXPECT_EQ(Status(), -1) << "a new tester address voids the result";
    // The first argument asks for the NAT type, which needs no public address; the second would
    // force a new test.
    EXPECT_EQ(manager->TestConnection(true, false), -1);
    ASSERT_TRUE(RunUntilStatus(2, &natTester));
}

TEST_F(ConnectionTesterTest, NoAnswerTimesOutAndAFailedTestWaitsItsMinute)
{
    // A tester that accepts and never answers.
    TestPeer silent;
    ASSERT_TRUE(silent.Start(4, 4));
    UseTester(silent.Port());
    EXPECT_EQ(manager->TestConnection(true, false), -1);
    // The request has to arrive before the clock is moved, so that the timeout strikes a test that
    // is waiting for its answer.
    ASSERT_TRUE(RunFramesUntil([&] { return silent.Take(ID_NAT_TYPE_DETECTION_REQUEST, false).has_value(); },
                               [&] { manager->NetworkUpdate(); }));
    s_Now += ConnectionTester::kTestTimeoutSeconds + 1;
    manager->NetworkUpdate();
    EXPECT_EQ(Status(), -2) << "for one update";
    manager->NetworkUpdate();
    EXPECT_EQ(Status(), -1) << "then no result again";

    // A test that failed (the tester left): -2 without force, and forced until its minute has passed.
    EXPECT_EQ(manager->TestConnection(true, false), -1);
    ASSERT_TRUE(RunFramesUntil([&] { return silent.Take(ID_NAT_TYPE_DETECTION_REQUEST, false).has_value(); },
                               [&] { manager->NetworkUpdate(); }));
    // The 200 milliseconds let the peer tell the manager that it leaves, so this failure comes
    // from the lost connection. The clock has not moved.
    silent->Shutdown(200, 0, LOW_PRIORITY);
    ASSERT_TRUE(RunUntilStatus(-2));
    EXPECT_EQ(manager->TestConnection(true, false), -2);
    s_Now += 30;
    EXPECT_EQ(manager->TestConnection(true, true), -2);
    // 30 + 31 = 61 seconds since the failure, just past the minute; at 30 even a forced call got
    // the old result.
    s_Now += 31;
    EXPECT_EQ(manager->TestConnection(true, true), -1) << "a new test";
}
