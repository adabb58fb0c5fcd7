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
