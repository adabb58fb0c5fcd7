using System;
using ZarvoEngine;

// Runs the fourth level ("Relay") as one end of a networked pair; the
// command line says which: "-relay-role server|client" and "-relay-port N"
// (GameLoop comes here straight away when a role is given). The client
// connects to 127.0.0.1, instantiates the probe (RelayProbe, a prefab of the
// network manager's) and hails the server, which lights the bay's beacon and
// answers "Ack". Once the probe's last position has arrived in the server's
// state updates and the beacon is lit, the server saves Relay.png next to the
// data folder and ends the session; the client quits when it ends. With no
// client after 10 s the server says so and saves the empty bay.
public class RelayLink : MonoBehaviour
{
    const float WaitForClientSeconds = 10;
    const float GiveUpSeconds = 40;

    public static RelayLink Instance;
    string role;
    int port;
    float started;
    bool joined, beaconLit, probeArrived, ending;
    int shotFrame = -1;
    int frames;

    // The role the command line gives, or null.
    public static string RequestedRole()
    {
        return Option("-relay-role");
    }

    static string Option(string name)
    {
        string[] arguments = Environment.GetCommandLineArgs();
        for (int i = 0; i + 1 < arguments.Length; ++i)
            if (arguments[i] == name)
                return arguments[i + 1];
        return null;
    }

    void Start()
    {
        Instance = this;
        role = RequestedRole();
        string portText = Option("-relay-port");
        if (role == null || !int.TryParse(portText, out port))
        {
            Debug.Log("RelayLink: no -relay-role and -relay-port on the command line");
            Application.Quit();
            return;
        }
        started = Time.realtimeSinceStartup;
        if (role == "server")
            Debug.Log("RelayLink server listening on port " + port + ": " + Network.InitializeServer(1, port, false));
        else
            Debug.Log("RelayLink client connecting to 127.0.0.1:" + port + ": " + Network.Connect("127.0.0.1", port));
    }

    void OnPlayerConnected(NetworkPlayer player)
    {
        joined = true;
        Debug.Log("RelayLink server: player " + player + " joined from " + player.ipAddress);
    }

    void OnConnectedToServer()
    {
        GameObject prefab = Resources.Load<GameObject>("Prefabs/RelayProbe");
        GameObject probe = (GameObject)Network.Instantiate(prefab, RelayProbe.PathPoint(0), Quaternion.identity, 0);
        Debug.Log("RelayLink client instantiated " + probe.name + " as " + probe.networkView.viewID);
        networkView.RPC("Hail", RPCMode.Server, "probe away");
    }

    [RPC]
    void Hail(string text, NetworkMessageInfo info)
    {
        Debug.Log("RelayLink server hailed by player " + info.sender + ": " + text);
        GameObject beacon = GameObject.Find("Beacon");
        if (beacon != null)
            beacon.GetComponent<Renderer>().material.color = new Color(0.2f, 1.0f, 0.3f, 1);
        beaconLit = true;
        networkView.RPC("Ack", info.sender, "beacon lit");
    }

    [RPC]
    void Ack(string text)
    {
        Debug.Log("RelayLink client got Ack: " + text);
    }

    // The server's copy of the probe reached the end of its path.
    public void ProbeArrived(Vector3 at)
    {
        if (probeArrived)
            return;
        probeArrived = true;
        Debug.Log("RelayLink server: the probe arrived at " + at);
    }

    void OnDisconnectedFromServer(NetworkDisconnection info)
    {
        if (role == "client")
        {
            Debug.Log("RelayLink client: the session ended (" + info + ")");
            Application.Quit();
        }
    }

    void OnFailedToConnect(NetworkConnectionError error)
    {
        Debug.Log("RelayLink client could not connect: " + error);
        Application.Quit();
    }

    void Update()
    {
        frames++;
        float waited = Time.realtimeSinceStartup - started;
        if (role == null || ending)
            return;
        if (waited > GiveUpSeconds)
        {
            Debug.Log("RelayLink " + role + " gave up after " + GiveUpSeconds + " s");
            End();
            return;
        }
        if (role != "server")
            return;
        if (!joined && waited > WaitForClientSeconds && shotFrame < 0)
        {
            Debug.Log("RelayLink server: no client joined within " + WaitForClientSeconds + " s");
            Shoot();
        }
        if (probeArrived && beaconLit && shotFrame < 0)
            Shoot();
        // The capture is written at the end of its frame: the session ends a few frames later.
        if (shotFrame >= 0 && frames > shotFrame + 3)
            End();
    }

    void Shoot()
    {
        shotFrame = frames;
        GameLoop.SaveScreenshot("Relay.png");
    }

    void End()
    {
        ending = true;
        Network.Disconnect();
        Application.Quit();
    }
}
