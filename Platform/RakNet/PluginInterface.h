#pragma once
// The base of the transport's plug-ins (NAT punch-through, NAT type
// detection, the lightweight database). A plug-in attached to a peer sees
// every packet before the peer hands it out, on the thread that calls
// Receive, and may keep it.

struct Packet;
class RakPeerInterface;

enum PluginReceiveResult
{
    RR_STOP_PROCESSING_AND_DEALLOCATE,  // the plug-in used it up: the peer frees it
    RR_CONTINUE_PROCESSING,             // the next plug-in, then the caller, get it
    RR_STOP_PROCESSING                  // the plug-in keeps it and frees it itself
};

class PluginInterface
{
public:
    virtual ~PluginInterface() {}
    virtual void OnAttach(RakPeerInterface* peer) { (void)peer; }
    virtual void OnDetach(RakPeerInterface* peer) { (void)peer; }
    // Once per Receive call, before any packet.
    virtual void Update(RakPeerInterface* peer) { (void)peer; }
    virtual PluginReceiveResult OnReceive(RakPeerInterface* peer, Packet* packet)
    {
        (void)peer;
        (void)packet;
        return RR_CONTINUE_PROCESSING;
    }
    // The peer shuts down; its connections are gone.
    virtual void OnShutdown(RakPeerInterface* peer) { (void)peer; }
};
