// Two real players in batch mode on 127.0.0.1: one starts a server, the other
// connects, plays a moment and leaves. Each side's script logs what it sees;
// both end by themselves.

#include "Tests/Networking/EndToEnd/NetworkGame.h"

namespace
{
// One script plays both sides of a plain session and logs each network callback with the prefix
// "Session". The client notes the network time on joining, waits until it has risen by 0.2, logs
// its clock and ping checks and disconnects. That disconnect ends both players, each through its
// own callback. The test then compares the two logs, down to the GUID each side reports for the
// client.
const char* const kSessionProbe = R"(using System;
using ZarvoEngine;
public class SessionProbe : MonoBehaviour {
    bool connected, ended;
    double connectedAt;
    void Start() {
        int port = int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT"));
        if (Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_ROLE") == "server")
            Debug.Log("Session start " + Network.InitializeServer(4, port, false));
        else
            Debug.Log("Session connect " + Network.Connect("127.0.0.1", port));
    }
    void OnServerInitialized(NetworkPlayer player) { Debug.Log("Session OnServerInitialized " + player); }
    void OnPlayerConnected(NetworkPlayer player) {
        Debug.Log("Session OnPlayerConnected " + player + " connections " + Network.connections.Length +
                  " ip " + player.ipAddress + " guid " + player.guid);
    }
    void OnPlayerDisconnected(NetworkPlayer player) {
        Debug.Log("Session OnPlayerDisconnected " + player);
        End();
    }
    void OnConnectedToServer() {
        Debug.Log("Session OnConnectedToServer player " + Network.player + " client " + Network.isClient +
                  " guid " + Network.player.guid);
        connected = true;
        connectedAt = Network.time;
    }
    void OnDisconnectedFromServer(NetworkDisconnection info) {
        Debug.Log("Session OnDisconnectedFromServer " + (int)info);
        End();
    }
    void OnFailedToConnect(NetworkConnectionError error) {
        Debug.Log("Session OnFailedToConnect " + error);
        End();
    }
    void Update() {
        if (!ended && Time.realtimeSinceStartup > 60) {
            Debug.Log("Session gave up");
            End();
        }
        // The client leaves once the session's clock has moved on.
        if (!connected || Network.time < connectedAt + 0.2)
            return;
        connected = false;
        NetworkPlayer server = Network.connections[0];
        Debug.Log("Session time rises " + (Network.time > connectedAt));
        Debug.Log("Session ping " + (Network.GetLastPing(server) == Network.GetAveragePing(server)) + " " +
                  (Network.GetLastPing(server) >= 0));
        Network.Disconnect();
    }
    void End() {
        ended = true;
        Application.Quit();
    }
}
)";

// The level needs a single object with the script and no NetworkView, since this session sends no
// calls or view state.
class NetworkSessionEndToEnd : public NetworkGameTest
{
protected:
    void Describe(NetworkGame& game) override
    {
        game.Script("SessionProbe", kSessionProbe);
        game.Object("Controller", {0, 0, 0}).Behaviour("SessionProbe");
    }
};
} // namespace

// Checks the server's account of the session first, then the client's, and ties them together by
// GUID.
TEST_F(NetworkSessionEndToEnd, AClientJoinsAServerAndLeavesIt)
{
    // A fatal assertion inside a helper returns from that helper alone. The macro stops the test
    // here as well, so no logs of a failed start are examined.
    ASSERT_NO_FATAL_FAILURE(RunSession());
    const std::string server = ServerLog();
    const std::string client = ClientLog();
    EXPECT_TRUE(Contains(server, "Session start NoError")) << server;
    EXPECT_TRUE(Contains(server, "Session OnServerInitialized 0")) << server;
    // Keeps the whole line, because the GUID after the prefix differs from run to run and is
    // compared below.
    const std::string connected = LineWith(server, "Session OnPlayerConnected 1 connections 1 ip 127.0.0.1 guid ");
    EXPECT_FALSE(connected.empty()) << server;
    EXPECT_TRUE(Contains(server, "Session OnPlayerDisconnected 1")) << server;

    EXPECT_TRUE(Contains(client, "Session connect NoError")) << client;
    const std::string joined = LineWith(client, "Session OnConnectedToServer player 1 client True guid ");
    // Fatal, unlike the check on the server's line, because the expected GUID is cut from this
    // one.
    ASSERT_FALSE(joined.empty()) << client;
    // The GUID the server saw is the one the client has.
    const std::string guid = joined.substr(joined.rfind(' ') + 1);
    // The GUID is the last word, so the text after the last space is taken. Were the server's line
    // empty, rfind would give npos, npos + 1 wraps to 0, and the comparison would fail without
    // throwing.
    EXPECT_EQ(connected.substr(connected.rfind(' ') + 1), guid);
    EXPECT_TRUE(Contains(client, "Session time rises True")) << client;
    // The first True says last and average ping agree, the second that the last ping is not
    // negative.
    EXPECT_TRUE(Contains(client, "Session ping True True")) << client;
    // The script casts the reason to int, so the log holds a number instead of the enum's name.
    EXPECT_TRUE(Contains(client, "Session OnDisconnectedFromServer 19")) << client;
    EXPECT_FALSE(Contains(server + client, "Session gave up"));
}
