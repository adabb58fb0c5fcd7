using System;
using System.Globalization;
using ZarvoEngine;

namespace MonoTests
{
    // The session calls as scripts make them, each answer in a line.
    public static class NetworkCalls
    {
        public static string ServerSession()
        {
            string text = "";
            text += "start " + Network.InitializeServer(4, 0, false) + "\n";
            text += "server " + Network.isServer + " " + Network.isClient + " " + Network.peerType + "\n";
            text += "player " + Network.player + " connections " + Network.connections.Length + "\n";
            text += "port " + (Network.player.port > 0) + " guid " + (Network.player.guid.Length > 0) + "\n";
            double before = Network.time;
            System.Threading.Thread.Sleep(20);
            text += "time rises " + (Network.time > before) + "\n";
            NetworkViewID first = Network.AllocateViewID();
            text += "view " + first + " mine " + first.isMine + " owner " + first.owner + "\n";
            text += "unassigned " + NetworkViewID.unassigned + " equal " + (NetworkViewID.unassigned == new NetworkViewID()) +
                    " differs " + (first != NetworkViewID.unassigned) + "\n";
            text += "ping " + (Network.GetLastPing(Network.player) == Network.GetAveragePing(Network.player)) + "\n";
            Network.Disconnect();
            text += "after " + Network.peerType + " " + Network.player + "\n";
            return text;
        }

        public static string Settings()
        {
            Network.sendRate = 30f;
            Network.minimumAllocatableViewIDs = 250;
            Network.logLevel = NetworkLogLevel.Full;
            Network.isMessageQueueRunning = false;
            Network.incomingPassword = "swordfish";
            string text = Network.sendRate.ToString(CultureInfo.InvariantCulture) + " " + Network.minimumAllocatableViewIDs + " " +
                          Network.logLevel + " " + Network.isMessageQueueRunning + " " + Network.incomingPassword;
            Network.InitializeServer(3, 0);
            text += " " + Network.maxConnections;
            Network.maxConnections = -1;
            text += " " + Network.maxConnections;
            Network.Disconnect(0);
            Network.incomingPassword = null;
            Network.isMessageQueueRunning = true;
            Network.logLevel = NetworkLogLevel.Off;
            Network.minimumAllocatableViewIDs = 100;
            return text + " [" + Network.incomingPassword + "]";
        }

        // Arguments no game would pass: every call answers and the session stays whole.
        public static string OddArguments()
        {
            string text = "";
            text += Network.InitializeServer(int.MaxValue, -1, true) + " ";
            text += Network.InitializeServer(int.MinValue, 70000) + " ";
            text += Network.Connect((string[])null, 25000) + " ";
            text += Network.Connect(new string[0], 25000) + " ";
            text += Network.Connect((string)null, -5) + " ";
            text += Network.Connect(new string[] { null, "" , "x" }, int.MaxValue, null) + " ";
            Network.Disconnect(int.MinValue);
            Network.CloseConnection(new NetworkPlayer(), true);
            Network.sendRate = float.NaN;
            Network.sendRate = 15f;
            Network.minimumAllocatableViewIDs = int.MaxValue;
            Network.InitializeServer(2, 0);
            NetworkViewID id = Network.AllocateViewID();
            Network.minimumAllocatableViewIDs = int.MinValue;
            Network.AllocateViewID();
            Network.maxConnections = int.MinValue;
            Network.Disconnect(0);
            Network.minimumAllocatableViewIDs = 100;
            text += id.ToString() + " " + new NetworkPlayer().ipAddress.Length + " " + Network.GetLastPing(new NetworkPlayer());
            return text;
        }
    }
}

namespace MonoTests
{
    // Receivers of remote procedure calls; each call appends a line to the trace.
    public class RPCReceiver : MonoBehaviour
    {
        public static string trace = "";

        static string F(float value) { return value.ToString("F2", CultureInfo.InvariantCulture); }

        [RPC]
        void Everything(int i, float f, string s, Vector3 v, Quaternion q, NetworkViewID id, NetworkPlayer p, int[] a, bool b)
        {
            trace += "Everything " + i + " " + F(f) + " " + s + " " + F(v.x) + "," + F(v.y) + "," + F(v.z) + " " + F(q.w) + " " + id +
                     " " + p + " [" + string.Join(",", Array.ConvertAll(a, x => x.ToString())) + "] " + b + "\n";
        }

        [RPC]
        void WithInfo(int value, NetworkMessageInfo info)
        {
            trace += "WithInfo " + value + " sender " + info.sender + " view " + info.networkView.viewID +
                     " seconds " + (Math.Abs(info.timestamp - Network.time) < 5) + "\n";
        }

        [RPC]
        void Text(string text) { trace += "Text " + text.Length + " " + text.Substring(0, 3) + "\n"; }

        [RPC]
        void Bytes(byte[] bytes) { trace += "Bytes " + bytes.Length + " " + bytes[2] + "\n"; }

        [RPC]
        void OneByte(byte value) { trace += "OneByte\n"; }

        [RPC]
        void Both(int value) { trace += "First.Both " + value + "\n"; }

        void NotMarked(int value) { trace += "NotMarked\n"; }
    }

    public class RPCSecondReceiver : MonoBehaviour
    {
        [RPC]
        void Both(int value) { RPCReceiver.trace += "Second.Both " + value + "\n"; }
    }

    // A script view: its health and name travel through OnSerializeNetworkView.
    public class SerializedHealth : MonoBehaviour
    {
        public static BitStream kept;
        public static string trace = "";
        public int health = 75;
        public string playerName = "Ranger";

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            kept = stream;
            stream.Serialize(ref health);
            stream.Serialize(ref playerName);
            if (stream.isReading)
                trace += "read " + health + " " + playerName + " from " + info.sender + "\n";
        }
    }

    public static class RPCCalls
    {
        static NetworkView View() { return GameObject.Find("Caller").networkView; }

        public static string TakeTrace()
        {
            string text = RPCReceiver.trace;
            RPCReceiver.trace = "";
            return text;
        }

        public static void Everything(int mode)
        {
            View().RPC("Everything", (RPCMode)mode, 7, 1.5f, "seven", new Vector3(1, 2, 3), Quaternion.identity,
                       View().viewID, Network.player, new int[] { 4, 5, 6 }, true);
        }

        public static void WithInfo() { View().RPC("WithInfo", RPCMode.All, 5); }
        public static void LongText() { View().RPC("Text", RPCMode.All, new string('x', 5000)); }
        public static void ThreeBytes() { View().RPC("Bytes", RPCMode.Server, new byte[] { 1, 2, 3 }); }
        public static void OneByte() { View().RPC("OneByte", RPCMode.All, (byte)1); }
        public static void Both() { View().RPC("Both", RPCMode.All, 9); }
        public static void NotMarked() { View().RPC("NotMarked", RPCMode.All, 1); }
        public static void TooMany() { View().RPC("Both", RPCMode.All, 1, 2); }
        public static void TwoTooFew() { View().RPC("WithInfo", RPCMode.All); }
        public static void OneTooFew() { View().RPC("Both", RPCMode.All); }

        // The kept stream outside its pass, and a message information that names no view.
        public static string Leftovers()
        {
            string text = "";
            try
            {
                int value = 0;
                SerializedHealth.kept.Serialize(ref value);
                text += "no exception";
            }
            catch (NullReferenceException e)
            {
                text += e.Message;
            }
            text += " " + (new NetworkMessageInfo().networkView == null);
            return text;
        }

        public static string HealthTrace() { return SerializedHealth.trace; }
    }
}
