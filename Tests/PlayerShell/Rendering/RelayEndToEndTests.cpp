// The demo's networked pair on 127.0.0.1, as scripts/run-demo.sh runs it: the
// player headless with graphics as the relay's server, a second one in batch
// mode as its client once the server listens. The server's Relay.png shows
// the lit beacon and the probe at the end of its flight; alone, the server
// saves the empty bay after waiting its 10 s for a client.

#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <thread>

namespace
{
class RelayRun : public PlayerEndToEnd
{
protected:
    void StartServer(unsigned short port)
    {
        m_DemoScreenshots = true;
        Start({"-screen-width", "320", "-screen-height", "240", "-relay-role", "server", "-relay-port",
               std::to_string(port), "-network-bind-ip", "127.0.0.1"});
    }
    std::string ServerLogPath() { return m_Folder / "ZarvoPlayer_Data/output_log.txt"; }

    // Pixels of the shot where red stands out (the probe) or green (the lit beacon), in a box.
    static int Count(const RenderedImage& shot, int x0, int x1, bool red)
    {
        int count = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const unsigned char* p = shot.At(x, y);
                const int main = red ? p[0] : p[1];
                const int other = red ? std::max(p[1], p[2]) : std::max(p[0], p[2]);
                count += main > 120 && main > other + 80 ? 1 : 0;
            }
        return count;
    }
};
} // namespace

TEST_F(RelayRun, TheServerShowsTheClientsProbeWhereItLanded)
{
    const unsigned short port = UnusedPort();
    ASSERT_NE(port, 0);
    StartServer(port);
    ASSERT_TRUE(WaitForText(ServerLogPath(), "RelayLink server listening on port")) << ReadFile(ServerLogPath());
    const std::string clientLog = m_Folder / "relay-client.log";
    const PlayerRun client = RunPlayer(m_Player, {"-batchmode", "-logfile", clientLog, "-relay-role", "client",
                                                  "-relay-port", std::to_string(port), "-network-bind-ip", "127.0.0.1"},
                                       {{"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")},
                                        {"XDG_CONFIG_HOME", m_Folder / "client-config"}});
    const int exitCode = WaitForExit();
    const std::string server = ReadFile(ServerLogPath());
    const std::string joined = ReadFile(clientLog);
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << server;
    EXPECT_TRUE(client.exited && client.exitCode == 0) << client.err << joined;

    EXPECT_TRUE(Contains(joined, "RelayLink client got Ack: beacon lit")) << joined;
    EXPECT_TRUE(Contains(joined, "RelayProbe landed at (4.0, 1.0, 0.0)")) << joined;
    EXPECT_TRUE(Contains(server, "RelayLink server hailed by player 1: probe away")) << server;
    EXPECT_TRUE(Contains(server, "RelayLink server: the probe arrived at (4.0, 1.0, 0.0)")) << server;
    RenderedImage shot;
    ASSERT_TRUE(ReadPng(m_Folder / "Relay.png", shot)) << server;
    ASSERT_EQ(shot.width, 320);
    // The camera looks down the bay: the beacon stands left of the middle, the probe landed right of it.
    EXPECT_GT(Count(shot, 60, 130, false), 100) << "the lit beacon";
    EXPECT_GT(Count(shot, 200, 290, true), 100) << "the probe at its last position";
    EXPECT_EQ(Count(shot, 0, 200, true), 0) << "no probe anywhere else";
}

TEST_F(RelayRun, AloneTheServerSavesTheEmptyBay)
{
    const unsigned short port = UnusedPort();
    ASSERT_NE(port, 0);
    StartServer(port);
    const int exitCode = WaitForExit();
    const std::string server = ReadFile(ServerLogPath());
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << server;
    EXPECT_TRUE(Contains(server, "RelayLink server: no client joined within 10 s")) << server;
    RenderedImage shot;
    ASSERT_TRUE(ReadPng(m_Folder / "Relay.png", shot)) << server;
    EXPECT_EQ(Count(shot, 0, shot.width, true), 0) << "no probe";
    EXPECT_EQ(Count(shot, 0, shot.width, false), 0) << "the beacon stays dark";
}
