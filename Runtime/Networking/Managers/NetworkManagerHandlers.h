#pragma once
// The engine's four remote procedures, registered with each manager's peer.
// A call finds its manager by the peer it arrived at, so two managers (a
// test's server and client, a fuzz target's) never take each other's calls.

class NetworkManager;
class RakPeerInterface;
struct RPCParameters;

struct NetworkManagerHandlers
{
    // Registers the calls with the manager's peer and the manager under it.
    static void Register(NetworkManager& manager, RakPeerInterface& peer);
    static void Forget(NetworkManager* manager);
    // Registers a remote procedure with every live manager's peer.
    static void RegisterEverywhere(const char* name, void (*function)(RPCParameters*));
    // The manager whose peer received the call; null when none is alive.
    static NetworkManager* FindManager(const RPCParameters& parameters);

    static void NetworkInstantiate(RPCParameters* parameters);
    static void ReceiveViewIDBatch(RPCParameters* parameters);
    static void RequestViewIDBatch(RPCParameters* parameters);
    static void NetworkDestroy(RPCParameters* parameters);
};
