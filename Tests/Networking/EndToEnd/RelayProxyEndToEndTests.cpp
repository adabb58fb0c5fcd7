// Our relay proxy and two real players in batch mode on 127.0.0.1: the
// server registers with the proxy, the client joins it through the proxy
// alone (refused first for a wrong password), makes a probe whose view sends
// its moves, calls the server and is called back, then leaves. The server must see the state, the calls and
// the leaving, all through the proxy; the proxy stops once both have left.
// The three start seconds apart, so their clocks differ: every relayed time
// must reach its script in the receiver's own Network.time.

#include "Tests/Networking/EndToEnd/NetworkGame.h"

#include <regex>

namespace
{
const char* const kRelayed = R"(using System;
using System.Globalization;
using ZarvoEngine;
public class Relayed : MonoBehaviour {
    public static string role;
    public static bool probeArrived;
    bool ended, hello, thanked, playerLeft, retried;
    GameObject probe;
    int probeFrames;
    public static void Log(string text) { Debug.Log("Net " + role + " " + text); }
    public static string Seconds(double time) { return time.ToString("F3", CultureInfo.InvariantCulture); }
    // A message's time beside this peer's clock as it arrives.
    public static void LogStamp(string what, NetworkMessageInfo info) {
        Log("stamp " + what + " " + Seconds(info.timestamp) + " at " + Seconds(Network.time));
    }
    void Start() {
        role = Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_ROLE");
        Network.useProxy = true;
        Network.proxyIP = "127.0.0.1";
        Network.proxyPort = int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_PROXY_PORT"));
        int port = int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT"));
        if (role == "server") {
            Network.incomingPassword = "pw";
            Log("start " + Network.InitializeServer(4, port, false));
        } else
            Log("connect " + Network.Connect("127.0.0.1", port, "wrong"));
    }
    void OnServerInitialized(NetworkPlayer player) { Log("initialized as " + player); }
    void OnPlayerConnected(NetworkPlayer player) {
        Log("player joined " + player + " connections " + Network.connections.Length + " at " + Seconds(Network.time));
    }
    // The table lets the player go once its message was heard.
    void OnPlayerDisconnected(NetworkPlayer player) {
        Log("player left " + player);
        playerLeft = true;
    }
    void OnConnectedToServer() {
        probe = (GameObject)Network.Instantiate(Resources.Load("prefabs/probe"), new Vector3(1, 2, 3), Quaternion.identity, 0);
        Log("instantiated " + probe.networkView.viewID);
        Log("calling at " + Seconds(Network.time));
        networkView.RPC("Hello", RPCMode.Server, 7, "through the proxy");
    }
    void OnDisconnectedFromServer(NetworkDisconnection info) { End(); }
    // The server checks the password of a relayed client too: the first try is refused.
    void OnFailedToConnect(NetworkConnectionError error) {
        Log("failed " + error);
        if (retried) {
            End();
            return;
        }
        retried = true;
        Log("connect again " + Network.Connect("127.0.0.1", int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT")), "pw"));
    }
    [RPC]
    void Hello(int number, string text, NetworkMessageInfo info) {
        Log("hello " + number + " " + text + " from " + info.sender);
        LogStamp("call", info);
        hello = true;
        Answer(info.sender);
    }
    // The server answers once both the call and the probe's move came through.
    public static void ProbeArrived() {
        probeArrived = true;
        Relayed controller = GameObject.Find("Controller").GetComponent<Relayed>();
        controller.Answer(Network.connections[0]);
    }
    void Answer(NetworkPlayer player) {
        if (hello && probeArrived && !thanked) {
            thanked = true;
            networkView.RPC("Thanks", player, 11);
        }
    }
    [RPC]
    void Thanks(int number, NetworkMessageInfo info) {
        Log("thanks " + number + " from " + info.sender);
        LogStamp("call", info);
        Network.Disconnect();
    }
    void Update() {
        if (!ended && Time.realtimeSinceStartup > 90) {
            Log("gave up");
            End();
        }
        if (playerLeft) {
            playerLeft = false;
            Log("connections after the leaving " + Network.connections.Length);
            Network.Disconnect();
        }
        // The client moves its probe once made; its view carries the move to the server.
        if (probe != null && ++probeFrames == 3)
            probe.transform.position = new Vector3(4, 5, 6);
    }
    void End() {
        ended = true;
        Application.Quit();
    }
}

public class ProbeInfo : MonoBehaviour {
    bool arrived;
    int passes, stamps;
    // The probe's second view: a counter, sent whole every pass.
    void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info) {
        ++passes;
        stream.Serialize(ref passes);
        if (stream.isReading && stamps < 3) {
            ++stamps;
            Relayed.LogStamp("state", info);
        }
    }
    void OnNetworkInstantiate(NetworkMessageInfo info) {
        Relayed.Log("probe made by " + info.sender + " " + networkView.viewID + " " + transform.position);
        if (Relayed.role == "server")
            Relayed.LogStamp("instantiation", info);
    }
    void Update() {
        if (Relayed.role != "server" || arrived || (transform.position - new Vector3(4, 5, 6)).magnitude > 0.0001f)
            return;
        arrived = true;
        Relayed.Log("probe moved to " + transform.position);
        Relayed.ProbeArrived();
    }
}
)";

class RelayProxyEndToEnd : public NetworkGameTest
{
protected:
    void Describe(NetworkGame& game) override
    {
        game.Script("Relayed", kRelayed);
        game.Script("ProbeInfo", "");
        game.Object("Controller", {0, 0, 0})
            .Behaviour("Relayed")
            .Component(148, "NetworkView",
                       {{"m_Enabled", 1},
                        {"m_StateSynchronization", 0},
                        {"m_Observed", "@ControllerTransform"},
                        {"m_ViewID", {{"m_ID", 1}, {"m_Type", 1}}}});
        nlohmann::json& prefabs = game.FileObjects("resources.assets");
        prefabs.push_back({{"name", "probe"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Probe"},
                             {"m_IsActive", true},
                             {"m_Component",
                              {{4, "@probeTransform"},
                               {148, "@probeView"},
                               {148, "@stampView"},
                               {114, "@probeInfo"}}}}}});
        prefabs.push_back({{"name", "probeTransform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@probe"}}}});
        prefabs.push_back({{"name", "probeView"},
                           {"class", "NetworkView"},
                           {"fields",
                            {{"m_GameObject", "@probe"},
                             {"m_Enabled", 1},
                             {"m_StateSynchronization", 1},
                             {"m_Observed", "@probeTransform"}}}});
        prefabs.push_back({{"name", "stampView"},
                           {"class", "NetworkView"},
                           {"fields",
                            {{"m_GameObject", "@probe"},
                             {"m_Enabled", 1},
                             {"m_StateSynchronization", 2},
                             {"m_Observed", "@probeInfo"}}}});
        prefabs.push_back({{"name", "probeInfo"},
                           {"class", "MonoBehaviour"},
                           {"fields", {{"m_GameObject", "@probe"}, {"m_Enabled", 1}, {"m_Script", "@ProbeInfoScript"}}}});
        game.Manager("ResourceManager")["m_Container"] = {{"prefabs/probe", "@probe"}};
        game.Manager("NetworkManager")["m_AssetToPrefab"] = {{"00000000000000000000000000e3e3e3", "@probe"}};
        // The full log: the relayed join, state and leaving are its lines.
        game.Manager("NetworkManager")["m_DebugLevel"] = 2;
    }
};

// The proxy, the server and the client start this far apart.
constexpr int kClockGapMilliseconds = 3000;
// How far a converted time may miss: the error of two measured offsets on
// loopback, with room for a loaded machine, and well below the clocks' gaps.
constexpr double kClockSlackSeconds = 1.0;

// The times a player's script logged with "stamp": the message's and its own clock's on arrival.
struct Stamp
{
    std::string what;
    double time;
    double arrival;
};

std::vector<Stamp> Stamps(const std::string& log, const std::string& role)
{
    std::vector<Stamp> stamps;
    const std::regex line("Net " + role + " stamp (\\w+) (-?[0-9.]+) at ([0-9.]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        stamps.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3])});
    return stamps;
}

// The clock a line ends with, or -1 when the log has no such line.
double LoggedTime(const std::string& log, const std::string& text)
{
    std::smatch found;
    if (!std::regex_search(log, found, std::regex(text + " at ([0-9.]+)")))
        return -1;
    return std::stod(found[1]);
}

// Each stamp lies between a moment known to come before its sending and its arrival.
void ExpectStampsBetween(const std::vector<Stamp>& stamps, double earliest, const std::string& log)
{
    for (const Stamp& stamp : stamps)
    {
        EXPECT_GE(stamp.time, earliest - kClockSlackSeconds) << stamp.what << "\n" << log;
        EXPECT_LE(stamp.time, stamp.arrival + kClockSlackSeconds) << stamp.what << "\n" << log;
    }
}
} // namespace

TEST_F(RelayProxyEndToEnd, AClientRelayedByTheProxySendsStateAndCallsAndItsLeavingReachesTheServer)
{
    const unsigned short proxyPort = UnusedPort();
    ASSERT_NE(proxyPort, 0);
    m_ExtraEnvironment = {{"ZARVO_TEST_PROXY_PORT", std::to_string(proxyPort)}};
    const PlayerRun proxy =
        RunPlayersBesideService(ZARVO_RELAY_PROXY, {"--port", std::to_string(proxyPort), "--exit-when-idle"},
                                {{"server", "", "", kClockGapMilliseconds},
                                 {"client", "server", "Net server initialized as -2", kClockGapMilliseconds}});

    const std::string server = ServerLog();
    const std::string client = ClientLog();
    EXPECT_FALSE(Contains(server + client, "gave up")) << server << client;
    EXPECT_FALSE(Contains(server + client, "Exception")) << server << client;
    EXPECT_TRUE(Contains(server, "Net server initialized as -2")) << server;
    EXPECT_TRUE(Contains(server, "Successfully initialized relay service from proxy server. Using port 27000.")) << server;

    // The wrong password was refused by the server, through the proxy; the right one let the client in.
    EXPECT_TRUE(Contains(server, "Refused the proxied client 127.0.0.1:")) << server;
    EXPECT_TRUE(Contains(client, "The remote system is using a password and has refused our connection")) << client;
    EXPECT_TRUE(Contains(client, "Net client failed InvalidPassword")) << client;
    EXPECT_TRUE(Contains(client, "Net client connect again NoError")) << client;

    // The client spoke only to the proxy; the server met it as a relayed player.
    EXPECT_TRUE(Contains(client, "Connected to proxy at 127.0.0.1:" + std::to_string(proxyPort))) << client;
    EXPECT_TRUE(Contains(server, "Proxy version 1")) << server;
    EXPECT_TRUE(Contains(server, "Net server player joined 1 connections 1")) << server;
    EXPECT_TRUE(Contains(client, "Net client instantiated AllocatedID: ")) << client;
    EXPECT_TRUE(Contains(server, "Net server probe made by 1 AllocatedID: ")) << server;
    EXPECT_TRUE(Contains(server, "State update from client 127.0.0.1:")) << server;
    EXPECT_TRUE(Contains(server, "Net server probe moved to (4.0, 5.0, 6.0)")) << server;
    EXPECT_TRUE(Contains(server, "Net server hello 7 through the proxy from 1")) << server;
    EXPECT_TRUE(Contains(client, "Net client thanks 11 from 0")) << client;

    // Its leaving came from the proxy, and took it off the server's table.
    EXPECT_TRUE(Contains(server, "A proxied client has disconnected from this server. Player ID 1, IP 127.0.0.1:"))
        << server;
    EXPECT_TRUE(Contains(server, "Net server player left 1")) << server;
    EXPECT_TRUE(Contains(server, "Net server connections after the leaving 0")) << server;
    EXPECT_TRUE(Contains(proxy.out, "left, told its server 127.0.0.1:" + std::to_string(m_Port))) << proxy.out;

    // The client's state updates, call and instantiation were stamped after it
    // joined, in the server's clock; the server's answer after the client called, in the client's.
    const std::vector<Stamp> atServer = Stamps(server, "server");
    const std::vector<Stamp> atClient = Stamps(client, "client");
    EXPECT_TRUE(std::any_of(atServer.begin(), atServer.end(), [](const Stamp& s) { return s.what == "state"; }))
        << server;
    for (const char* kind : {"call", "instantiation"})
        EXPECT_TRUE(std::any_of(atServer.begin(), atServer.end(), [&](const Stamp& s) { return s.what == kind; }))
            << kind << "\n" << server;
    ASSERT_EQ(atClient.size(), 1u) << client;
    const double joined = LoggedTime(server, "Net server player joined 1 connections 1");
    const double called = LoggedTime(client, "Net client calling");
    ASSERT_GT(joined, 0) << server;
    ASSERT_GT(called, 0) << client;
    ExpectStampsBetween(atServer, joined, server);
    ExpectStampsBetween(atClient, called, client);
}
