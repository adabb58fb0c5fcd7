// Three real players in batch mode on 127.0.0.1 keep one level in step: the
// server moves a cube in a circle until the client has seen it move, then
// parks it; a script view sends a health value and a name; a rigid body and
// an animation state travel too. The client calls remote procedures in
// modes 0, 1, 2 and 6 with every supported argument type, and a second
// client that joins later gets the buffered one.

#include "Tests/Networking/EndToEnd/NetworkGame.h"

namespace
{
// The server drives the scene, and the joined players tick off what they see. It circles the cube
// until "client" reports the motion through SawCircle, then parks the cube and sets the health to
// 17. Each joined player leaves once cube, health, body and animation match; "client" must also
// have seen the circle, and "late" must have received the buffered call. The server ends after the
// second departure, so it is still there for a player who joins late. The test judges the run by
// the three logs.
const char* const kNetProbe = R"(using System;
using System.Globalization;
using ZarvoEngine;
public class NetProbe : MonoBehaviour {
    public static string role;
    int disconnects;
    bool connected, ended, sawCircle, cubeInStep, healthInStep, bodyInStep, animationInStep, left;
    Vector3 lastCube;
    static string F(float value) { return value.ToString("F2", CultureInfo.InvariantCulture); }
    public static void Log(string text) { Debug.Log("Net " + role + " " + text); }
    void Start() {
        role = Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_ROLE");
        int port = int.Parse(Environment.GetEnvironmentVariable("ZARVO_TEST_NETWORK_PORT"));
        if (role == "server")
            Log("start " + Network.InitializeServer(4, port, false));
        else
            Log("connect " + Network.Connect("127.0.0.1", port));
    }
    void OnServerInitialized(NetworkPlayer player) {
        Log("OnServerInitialized");
        GameObject.Find("Body").GetComponent<Rigidbody>().position = new Vector3(0, 2, 7);
        GameObject.Find("Walker").GetComponent<Animation>().Play("Walk");
    }
    void OnPlayerDisconnected(NetworkPlayer player) {
        if (++disconnects == 2)
            End();
    }
    void OnConnectedToServer() {
        connected = true;
        if (role != "client")
            return;
        NetworkView caller = GameObject.Find("Caller").networkView;
        foreach (int mode in new int[] { 0, 1, 2, 6 })
            caller.RPC("Everything", (RPCMode)mode, mode, 1.5f, "seven", new Vector3(1, 2, 3), Quaternion.identity,
                       caller.viewID, Network.player, new int[] { 4, 5, 6 });
        Log("calls made");
    }
    void OnDisconnectedFromServer(NetworkDisconnection info) { End(); }
    void OnFailedToConnect(NetworkConnectionError error) {
        Log("failed " + error);
        End();
    }
    // The client saw the cube go round: the server parks it and changes the health.
    [RPC]
    void SawCircle() {
        sawCircle = true;
        GameObject.Find("Health").GetComponent<HealthView>().health = 17;
    }
    void Update() {
        if (!ended && Time.realtimeSinceStartup > 120) {
            Log("gave up");
            End();
        }
        Transform cube = GameObject.Find("Cube").transform;
        if (role == "server") {
            cube.position = sawCircle ? new Vector3(0, 1, 5)
                                      : new Vector3(3 * Mathf.Cos(Time.time * 2), 0, 3 * Mathf.Sin(Time.time * 2));
            return;
        }
        if (!connected || left)
            return;
        Vector3 at = cube.position;
        if (role == "client" && !sawCircle && Mathf.Abs(at.magnitude - 3) < 0.01f && at.y == 0 && lastCube != Vector3.zero &&
            (at - lastCube).magnitude > 0.01f) {
            sawCircle = true;
            Log("cube moved in a circle");
            networkView.RPC("SawCircle", RPCMode.Server);
        }
        lastCube = at;
        if (!cubeInStep && (at - new Vector3(0, 1, 5)).magnitude < 0.0001f) {
            cubeInStep = true;
            Log("cube in step");
        }
        HealthView health = GameObject.Find("Health").GetComponent<HealthView>();
        if (!healthInStep && health.health == 17 && health.playerName == "Scout") {
            healthInStep = true;
            Log("health " + health.health + " " + health.playerName);
        }
        Vector3 body = GameObject.Find("Body").GetComponent<Rigidbody>().position;
        if (!bodyInStep && (body - new Vector3(0, 2, 7)).magnitude < 0.001f) {
            bodyInStep = true;
            Log("body in step");
        }
        AnimationState walk = GameObject.Find("Walker").GetComponent<Animation>()["Walk"];
        if (!animationInStep && walk.enabled && walk.weight > 0.99f) {
            animationInStep = true;
            Log("animation in step");
        }
        bool done = cubeInStep && healthInStep && bodyInStep && animationInStep &&
                    (role == "client" ? sawCircle : RPCProbe.buffered);
        if (done) {
            left = true;
            Network.Disconnect();
        }
    }
    void End() {
        ended = true;
        Application.Quit();
    }
}

public class HealthView : MonoBehaviour {
    public int health = 42;
    public string playerName = "Scout";
    void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info) {
        stream.Serialize(ref health);
        stream.Serialize(ref playerName);
    }
}

public class RPCProbe : MonoBehaviour {
    public static bool buffered;
    [RPC]
    void Everything(int mode, float f, string s, Vector3 v, Quaternion q, NetworkViewID id, NetworkPlayer p, int[] a,
                    NetworkMessageInfo info) {
        NetProbe.Log("Everything " + mode + " " + f.ToString(CultureInfo.InvariantCulture) + " " + s + " " + v + " " +
                     q.w.ToString(CultureInfo.InvariantCulture) + " " + id + " " + p + " " + a.Length + a[2] +
                     " from " + info.sender);
        if (mode == 6)
            buffered = true;
    }
}
)";

// Builds a level with one object for each kind of state under test, plus separate views for the
// calls.
class NetworkViewsEndToEnd : public NetworkGameTest
{
protected:
    // Returns the fields of a view placed in the level. The id must be unique within the level, as
    // it is how the players match their copies; Describe hands out 1 to 6. "observed" refers to
    // the component whose state the view sends.
    static nlohmann::json SceneView(int id, int mode, const std::string& observed)
    {
        return {{"m_Enabled", 1},
                {"m_StateSynchronization", mode},
                {"m_Observed", observed},
                {"m_ViewID", {{"m_ID", id}, {"m_Type", 1}}}};
    }

    // Objects start away from the values the players wait for, so a match shows that state has
    // travelled: the cube is not at (0, 1, 5), the health is 42 and the body's z is 0. The object
    // names must stay as the script's GameObject.Find calls spell them.
    void Describe(NetworkGame& game) override
    {
        game.Script("NetProbe", kNetProbe);
        // Classes of the same source.
        game.Script("HealthView", "");
        game.Script("RPCProbe", "");
        // This view carries SawCircle from the client to the server. It uses mode 0, as does
        // Caller, the other view that is there for calls.
        game.Object("Controller", {0, 0, 0}).Behaviour("NetProbe").Component(148, "NetworkView", SceneView(6, 0, "@ControllerTransform"));
        game.Object("Cube", {0, 0, 0}).Component(148, "NetworkView", SceneView(1, 1, "@CubeTransform"));
        // The builder is kept so that Last() can be read after the behaviour is added. The view
        // then observes HealthView, whose OnSerializeNetworkView writes and reads both fields in
        // one fixed order.
        NetworkGame::ObjectBuilder health = game.Object("Health", {0, 0, 0});
        health.Behaviour("HealthView");
        health.Component(148, "NetworkView", SceneView(2, 1, health.Last()));
        // Starts at (0, 2, 0). The server moves it to (0, 2, 7) on initialization, and a joined
        // player accepts it within 0.001 of that point.
        NetworkGame::ObjectBuilder body = game.Object("Body", {0, 2, 0});
        // Without gravity the body stays at the height of 2 the players compare with; a falling
        // one would drift out of the tolerance.
        body.Body({{"m_UseGravity", false}});
        // The one view with mode 2, so the test covers both non-zero modes.
        body.Component(148, "NetworkView", SceneView(3, 2, body.Last()));
        // A clip with one curve, raising localPosition.y from 0 at time 0 to 1 at time 1. "walk"
        // is the name used for references here, while "Walk" in m_Name is what the script passes
        // to Play and looks up on the Animation.
        game.Described({{"name", "walk"},
                        {"class", "AnimationClip"},
                        {"clip",
                         {{"curves", {{{"path", ""}, {"class", "Transform"}, {"property", "localPosition.y"},
                                       {"keys", {{0, 0}, {1, 1}}}, {"postWrapMode", 2}}}},
                          {"wrapMode", 2}}},
                        {"fields", {{"m_Name", "Walk"}}}});
        NetworkGame::ObjectBuilder walker = game.Object("Walker", {0, 0, 0});
        // Automatic play is off, so on a joined player Walk becomes enabled through the server's
        // state and not by itself. The server starts it in OnServerInitialized.
        walker.Component(111, "Animation",
                         {{"m_Animation", "@walk"}, {"m_Animations", {"@walk"}}, {"m_PlayAutomatically", false},
                          {"m_CullingType", 0}});
        // Last() now refers to the Animation just added, so that is what the view observes, not
        // the Transform.
        walker.Component(148, "NetworkView", SceneView(4, 1, walker.Last()));
        // The script passes this view's own id as an argument too, which is why the expected text
        // below contains "SceneID: 5".
        game.Object("Caller", {0, 0, 0}).Behaviour("RPCProbe").Component(148, "NetworkView", SceneView(5, 0, "@CallerTransform"));
    }
};
} // namespace

// Covers a player present from the start and one who joins after the calls were made, against the
// same server.
TEST_F(NetworkViewsEndToEnd, ViewsStateAndCallsReachEveryPlayer)
{
    // "late" waits until the server has run the call of mode 6, the last of the four. Whatever it
    // receives of them was therefore kept for it and not sent while it was connected.
    ASSERT_NO_FATAL_FAILURE(RunPlayers({{"server", "", ""},
                                        {"client", "server", "Net server OnServerInitialized"},
                                        {"late", "server", "Net server Everything 6 "}}));
    const std::string server = Log("server");
    const std::string client = Log("client");
    const std::string late = Log("late");
    const std::string all = server + client + late;
    // Logged by a player that has not ended after 120 seconds, for instance because one of its
    // in-step flags never came.
    EXPECT_FALSE(Contains(all, "gave up")) << all;
    EXPECT_FALSE(Contains(all, "Exception")) << all;

    // Needs two different positions, more than 0.01 apart, the later one at height 0 and within
    // 0.01 of radius 3. A cube resting at the origin does not pass.
    EXPECT_TRUE(Contains(client, "Net client cube moved in a circle")) << client;
    // The texts leave out the "Net client" or "Net late" prefix, so one set of checks serves both
    // players.
    for (const std::string& joined : {client, late})
    {
        // The parking place (0, 1, 5) is at least 2.2 from any point of the circle, so a circling
        // cube cannot be taken for a parked one.
        EXPECT_TRUE(Contains(joined, "cube in step")) << joined;
        // The server sets 17 when SawCircle arrives, so this also shows that the client's report
        // got through.
        EXPECT_TRUE(Contains(joined, "health 17 Scout")) << joined;
        EXPECT_TRUE(Contains(joined, "body in step")) << joined;
        // Logged when Walk is enabled with a weight above 0.99.
        EXPECT_TRUE(Contains(joined, "animation in step")) << joined;
    }
    // Every mode reaches the server; All runs on the caller too; the
    // buffered one reaches the player who joined later, and Others does not.
    // (The information names the sending player: the client, or the server that passed the buffered call on.)
    const std::string arguments = " 1.5 seven (1.0, 2.0, 3.0) 1 SceneID: 5 Level Prefix: 0 1 36 from ";
    // In the expected text, the 1 after the vector is the quaternion's w, the 1 after the view id
    // is the calling player, and "36" is the array's length 3 followed directly by its last
    // element 6. Mode 0 thus gives "Net server Everything 0 1.5 seven ... 1 36 from 1".
    for (int mode : {0, 1, 2, 6})
        EXPECT_TRUE(Contains(server, "Net server Everything " + std::to_string(mode) + arguments + "1")) << server;
    // The caller's own copy names itself, player 1, as the sender.
    EXPECT_TRUE(Contains(client, "Net client Everything 2" + arguments + "1")) << client;
    EXPECT_TRUE(Contains(client, "Net client Everything 6" + arguments + "1")) << client;
    // The space after the mode number ends the match there, so the search is for mode 1 whatever
    // the arguments are.
    EXPECT_FALSE(Contains(client, "Net client Everything 1 ")) << client;
    // The sender is 0, yet the player among the arguments is still 1: the arguments arrive as the
    // client gave them.
    EXPECT_TRUE(Contains(late, "Net late Everything 6" + arguments + "0")) << late;
    // This log is complete when searched, as "late" leaves only after the call of mode 6 has
    // reached it.
    EXPECT_FALSE(Contains(late, "Net late Everything 1 ")) << late;
}
