// Our master server and two real players in batch mode on 127.0.0.1: the
// server registers, the client finds it in the host list, connects,
// instantiates a prefab with two network views and destroys it. The master
// server stops once both have left, the players when their session ends.

#include "Tests/Networking/EndToEnd/NetworkGame.h"

namespace
{
// Both players run this script, and the role variable decides what Start does. The server
// registers once it is initialized; the client asks for the host list and connects when the list
// arrives, with asked preventing a second attempt. After instantiating, Update counts frames: the
// probe is destroyed at 5 and the client leaves at 10. The count goes on after the probe has
// become null, because Update returns early only while it is still 0. The server sees the client
// leave, unregisters and disconnects, and each player quits on its disconnection. Log lines start
// with "Net" and the role, which the test searches for.
const char* const kFinder = R"(using System;
using System.Globalization;
using ZarvoEngine;
public class Finder : MonoBehaviour {
    public static string role;
    bool ended, asked;
    GameObject probe;
    int probeFrames;
    public static void Log(string text) { Debug.Log("Net " + role + " " + text); }
    void Start() {
        role = Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_ROLE");
        MasterServer.ipAddress = "127.0.0.1";
        MasterServer.port = int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_MASTER_PORT"));
        if (role == "server")
            Log("start " + Network.InitializeServer(4, int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT")), false));
        else {
            MasterServer.RequestHostList("ZarvoEndToEnd");
            Log("polled before the answer: " + MasterServer.PollHostList().Length);
        }
    }
    void OnServerInitialized(NetworkPlayer player) {
        MasterServer.RegisterHost("ZarvoEndToEnd", "Arena", "end to end");
    }
    void OnMasterServerEvent(MasterServerEvent e) {
        Log("master server event " + e);
        if (e != MasterServerEvent.HostListReceived || asked)
            return;
        HostData[] hosts = MasterServer.PollHostList();
        if (hosts.Length != 1) {
            Log("hosts " + hosts.Length);
            End();
            return;
        }
        HostData host = hosts[0];
        Log("found " + host.gameType + " " + host.gameName + " " + host.connectedPlayers + "/" + host.playerLimit + " " +
            host.ip[0] + " " + (host.port == int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT"))) +
            " " + host.passwordProtected + " " + host.comment);
        asked = true;
        Log("connect " + Network.Connect(host.ip, host.port));
    }
    void OnConnectedToServer() {
        probe = (GameObject)Network.Instantiate(Resources.Load("prefabs/probe"), new Vector3(1, 2, 3), Quaternion.identity, 0);
        NetworkView[] views = probe.GetComponents<NetworkView>();
        Log("instantiated " + views.Length + " " + views[0].viewID + " " + views[1].viewID);
    }
    void OnPlayerDisconnected(NetworkPlayer player) {
        MasterServer.UnregisterHost();
        Network.Disconnect();
    }
    void OnDisconnectedFromServer(NetworkDisconnection info) { End(); }
    void OnFailedToConnect(NetworkConnectionError error) { Log("failed " + error); End(); }
    void OnFailedToConnectToMasterServer(NetworkConnectionError error) { Log("master server failed " + error); End(); }
    void Update() {
        if (!ended && Time.realtimeSinceStartup > 60) {
            Log("gave up");
            End();
        }
        // The client destroys its probe a few frames after making it, then leaves.
        if (probe == null && probeFrames == 0)
            return;
        ++probeFrames;
        if (probeFrames == 5) {
            Network.Destroy(probe);
            Log("destroyed");
        }
        if (probeFrames == 10)
            Network.Disconnect();
    }
    void End() {
        ended = true;
        Application.Quit();
    }
}

public class ProbeInfo : MonoBehaviour {
    void OnNetworkInstantiate(NetworkMessageInfo info) {
        NetworkView[] views = GetComponents<NetworkView>();
        Finder.Log("probe made by " + info.sender + " at " + (info.timestamp > 0) + " " + views[0].viewID + " " +
                   views[1].viewID + " " + transform.position);
    }
    // Not at the quit's own destruction: only a network destruction while the session runs.
    void OnDestroy() {
        if (Network.peerType != NetworkPeerType.Disconnected)
            Finder.Log("probe gone");
    }
}
)";

// Supplies the game that both players run: a controller object carrying the script, and a
// networked prefab that can be loaded by path.
class MasterServerEndToEnd : public NetworkGameTest
{
protected:
    void Describe(NetworkGame& game) override
    {
        game.Script("Finder", kFinder);
        // The ProbeInfo class is written in kFinder's source; this entry provides the script
        // object that the prefab's m_Script refers to.
        game.Script("ProbeInfo", "");
        game.Object("Controller", {0, 0, 0}).Behaviour("Finder");
        // Has to be a reference: with a copy, the objects pushed below would never reach the
        // game's file.
        nlohmann::json& prefabs = game.FileObjects("resources.assets");
        // The number beside each component reference goes with the class of the object it names: 4
        // for the Transform, 148 for the NetworkViews, 114 for the MonoBehaviour. Each component
        // points back to the probe through m_GameObject, so both directions must be kept in step.
        prefabs.push_back({{"name", "probe"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Probe"},
                             {"m_IsActive", true},
                             {"m_Component",
                              {{4, "@probeTransform"}, {148, "@probeView0"}, {148, "@probeView1"}, {114, "@probeInfo"}}}}}});
        prefabs.push_back({{"name", "probeTransform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@probe"}}}});
        // Two views make the instantiation carry a list of identifiers, and the logs can then show
        // that both ends assign them in the same order.
        for (const char* view : {"probeView0", "probeView1"})
            prefabs.push_back({{"name", view},
                               {"class", "NetworkView"},
                               {"fields", {{"m_GameObject", "@probe"}, {"m_Enabled", 1}, {"m_StateSynchronization", 0}}}});
        prefabs.push_back({{"name", "probeInfo"},
                           {"class", "MonoBehaviour"},
                           {"fields", {{"m_GameObject", "@probe"}, {"m_Enabled", 1}, {"m_Script", "@ProbeInfoScript"}}}});
        // The key is the path the script passes to Resources.Load; the two must stay equal.
        game.Manager("ResourceManager")["m_Container"] = {{"prefabs/probe", "@probe"}};
        // A network instantiation names its prefab by GUID, so the prefab needs an entry here for
        // the other player to find it.
        game.Manager("NetworkManager")["m_AssetToPrefab"] = {{"00000000000000000000000000e2e2e2", "@probe"}};
    }
};
} // namespace

TEST_F(MasterServerEndToEnd, AClientFindsTheServerConnectsAndMakesAndDestroysAProbe)
{
    const unsigned short masterPort = UnusedPort();
    // Port 0 means that none was found; the test stops here before any process is started.
    ASSERT_NE(masterPort, 0);
    // Must be set before the players start, since the script parses this variable in Start and
    // would throw without it.
    m_ExtraEnvironment = {{"ZARVO_TEST_MASTER_PORT", std::to_string(masterPort)}};
    // The client waits for the server's log line about its registration. Started earlier, it could
    // receive an empty host list, and the script ends the run unless exactly one host is found.
    // The idle option lets the master server exit by itself once both players have left, so its
    // complete output can be checked below.
    const PlayerRun master =
        RunPlayersBesideService(ZARVO_MASTER_SERVER, {"--port", std::to_string(masterPort), "--exit-when-idle"},
                                {{"server", "", ""}, {"client", "server", "Net server master server event RegistrationSucceeded"}});

    const std::string server = ServerLog();
    const std::string client = ClientLog();
    // Both logs are joined so that one search covers either player. The script writes this text
    // when its 60-second limit passes.
    EXPECT_FALSE(Contains(server + client, "gave up")) << server << client;
    EXPECT_FALSE(Contains(server + client, "Exception")) << server << client;
    // The request is answered later, by an event, so polling directly after it must still find
    // nothing.
    EXPECT_TRUE(Contains(client, "Net client polled before the answer: 0")) << client;
    // The script allows 4 connections, and the server counts itself as a player: 1 of 5 before the
    // client joins. True says that the listed port is the server's own, False that no password is
    // set.
    EXPECT_TRUE(Contains(client, "Net client found ZarvoEndToEnd Arena 1/5 127.0.0.1 True False end to end")) << client;
    EXPECT_TRUE(Contains(client, "Net client connect NoError")) << client;

    // Both ends made the probe with the same two identifiers, both from the client (player 1).
    const std::string views = "AllocatedID: ";
    const size_t made = client.find("Net client instantiated 2 ");
    ASSERT_NE(made, std::string::npos) << client;
    // 26 is the length of the searched text "Net client instantiated 2 " and must change with it.
    // What remains up to the line's end is both identifiers, as the script printed them. If no
    // newline follows, the length becomes huge and substr stops at the end of the log.
    const std::string ids = client.substr(made + 26, client.find('\n', made) - made - 26);
    EXPECT_TRUE(Contains(ids, views)) << ids;
    EXPECT_TRUE(Contains(client, "Net client probe made by 1 at True " + ids + " (1.0, 2.0, 3.0)")) << client;
    // Looks for the text taken from the client's log in the server's, so the two identifiers must
    // match in value and order. The 1 is the sender, and the True says that the message carried a
    // timestamp above 0.
    EXPECT_TRUE(Contains(server, "Net server probe made by 1 at True " + ids + " (1.0, 2.0, 3.0)")) << server;
    EXPECT_TRUE(Contains(client, "Net client destroyed")) << client;
    // ProbeInfo logs this only while the session is still up, so the destruction at quit cannot
    // satisfy the check.
    EXPECT_TRUE(Contains(client, "Net client probe gone")) << client;
    EXPECT_TRUE(Contains(server, "Net server probe gone")) << server;

    EXPECT_TRUE(Contains(master.out, "registered row 1 of \"ZarvoEndToEnd\"")) << master.out;
    EXPECT_TRUE(Contains(master.out, "query from")) << master.out;
    // The server unregisters when the client leaves, before it disconnects itself; the row removed
    // is the one registered above.
    EXPECT_TRUE(Contains(master.out, "removed row 1")) << master.out;
}
