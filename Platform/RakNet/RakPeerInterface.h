#pragma once
// A transport peer: one UDP socket, its connections, the packets that arrive
// on them, named remote procedure calls, unconnected pings. Made by
// RakNetworkFactory. It services the network on a thread of its own and
// queues what arrives; Receive hands it out on the caller's thread.
//
//   RakPeerInterface* peer = RakNetworkFactory::GetRakPeerInterface();
//   SocketDescriptor socket(25000, "");
//   peer->Startup(8, 1, &socket, 1);
//   peer->SetMaximumIncomingConnections(6);
//   while (Packet* p = peer->Receive())
//   {
//       switch (p->data[0]) { case ID_NEW_INCOMING_CONNECTION: ... }
//       peer->DeallocatePacket(p);
//   }
//   RakNetworkFactory::DestroyRakPeerInterface(peer);
//
// A connection counts as made once the connecting side's request passed the
// other side's checks (banned address, connection count, password): the
// connecting side then receives ID_CONNECTION_REQUEST_ACCEPTED and the other
// ID_NEW_INCOMING_CONNECTION; a refusal arrives as ID_CONNECTION_BANNED,
// ID_NO_FREE_INCOMING_CONNECTIONS or ID_INVALID_PASSWORD, and no answer after
// every attempt as ID_CONNECTION_ATTEMPT_FAILED. An orderly close arrives as
// ID_DISCONNECTION_NOTIFICATION, a silent peer as ID_CONNECTION_LOST.
//
// Every call may be made from any thread; packets are handed out in arrival order.

#include "Platform/RakNet/PacketPriority.h"
#include "Platform/RakNet/RakNetTypes.h"

namespace RakNet
{
class BitStream;
}
class PluginInterface;

class RakPeerInterface
{
public:
    virtual ~RakPeerInterface() {}

    // Opens the socket of socketDescriptors[0] (the only one used) and starts
    // servicing it every threadSleepTimer milliseconds at most. maxConnections
    // bounds incoming and outgoing connections together. threadPriority is
    // accepted for its callers; the service thread runs at the normal priority.
    // False when already active, for 0 connections, or when the socket cannot
    // be bound (the port is in use).
    virtual bool Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor* socketDescriptors,
                         unsigned socketDescriptorCount, int threadPriority = -99999) = 0;
    // Closes every connection and the socket. With blockDuration > 0 the
    // remote systems are told (ID_DISCONNECTION_NOTIFICATION) and the call
    // waits up to that many milliseconds for the notices to go out; with 0
    // they are told only as far as one unacknowledged send reaches them.
    // Packets not yet received are dropped.
    virtual void Shutdown(unsigned int blockDuration, unsigned char orderingChannel = 0,
                          PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    virtual bool IsActive() const = 0;

    // Seals every connection made to this peer from now on: a key agreed per
    // connection (X25519), every packet after it encrypted and authenticated
    // (ChaCha20-Poly1305), the connect password included. On a peer that
    // connects, it refuses servers that do not seal (ID_RSA_PUBLIC_KEY_MISMATCH).
    // No keys are pinned: it stops eavesdropping and tampering, not an
    // impostor answering the first packets. Only while not active.
    virtual void InitializeSecurity() = 0;
    virtual void DisableSecurity() = 0;

    // How many of the connections may be incoming (default 0: none accepted).
    virtual void SetMaximumIncomingConnections(unsigned short numberAllowed) = 0;
    // The password a connecting peer must give (none: null or length 0). At most 256 bytes.
    virtual void SetIncomingPassword(const char* passwordData, int passwordDataLength) = 0;
    // Copies the password into passwordData when it is not null and
    // *passwordDataLength is large enough; *passwordDataLength becomes its length.
    virtual void GetIncomingPassword(char* passwordData, int* passwordDataLength) = 0;

    // Starts connecting: sendConnectionAttemptCount attempts,
    // timeBetweenSendConnectionAttemptsMS apart. False at once when not
    // active, when the host does not resolve, when this peer already has a
    // connection to it or has no connection left. timeoutTime (0: the
    // default) is the new connection's time-out, as SetTimeoutTime.
    virtual bool Connect(const char* host, unsigned short remotePort, const char* passwordData,
                         int passwordDataLength, unsigned connectionSocketIndex = 0,
                         unsigned sendConnectionAttemptCount = 12, unsigned timeBetweenSendConnectionAttemptsMS = 500,
                         RakNetTime timeoutTime = 0) = 0;
    // Ends one connection: with a notification the other side receives
    // ID_DISCONNECTION_NOTIFICATION after what was sent before; without, it
    // finds the connection lost once it times out.
    virtual void CloseConnection(const SystemAddress target, bool sendDisconnectionNotification,
                                 unsigned char orderingChannel = 0,
                                 PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    virtual bool IsConnected(const SystemAddress address, bool includeInProgress = false,
                             bool includeDisconnecting = false) = 0;
    // How long a connection may stay silent before it counts as lost
    // (default 10 s): for target, or for every connection and every later one
    // with UNASSIGNED_SYSTEM_ADDRESS.
    virtual void SetTimeoutTime(RakNetTime timeMS, const SystemAddress target) = 0;

    // Addresses that may not connect, for milliseconds (0: until removed). IP
    // may end in "*" parts ("192.168.*"), which match any number.
    virtual void AddToBanList(const char* IP, RakNetTime milliseconds = 0) = 0;
    virtual void RemoveFromBanList(const char* IP) = 0;
    virtual void ClearBanList() = 0;
    virtual bool IsBanned(const char* IP) = 0;

    // Sends to one connected system, or with broadcast to every connected
    // system but that one (UNASSIGNED_SYSTEM_ADDRESS: to all). False when no
    // system was sent to, the message is empty or longer than 4 MB, or the
    // ordering channel is above 31.
    virtual bool Send(const char* data, const int length, PacketPriority priority, PacketReliability reliability,
                      char orderingChannel, SystemAddress systemAddress, bool broadcast) = 0;
    virtual bool Send(const RakNet::BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                      char orderingChannel, SystemAddress systemAddress, bool broadcast) = 0;

    // The next packet, after the plug-ins saw it; remote procedure calls that
    // arrive are run here and not handed out. Null when none waits.
    virtual Packet* Receive() = 0;
    // The same, but remote procedure calls (ID_RPC, or ID_TIMESTAMP then
    // ID_RPC) are handed out too, for HandleRPCPacket.
    virtual Packet* ReceiveIgnoreRPC() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;

    // Remote procedures: names up to 255 characters; only registered names run.
    virtual void RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer) = 0;
    // Calls the function named uniqueID on systemAddress (or, with broadcast,
    // every other connected system) with the stream's bits; with
    // includedTimestamp the receiver gets that time in its own clock.
    virtual bool RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
                     PacketReliability reliability, char orderingChannel, SystemAddress systemAddress, bool broadcast,
                     RakNetTime* includedTimestamp) = 0;
    // The same call for finalReceiver, sent to the relay at proxyAddress
    // behind relayIdentifier and finalReceiver's address; the relay forwards it.
    virtual bool RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
                     PacketReliability reliability, char orderingChannel, SystemAddress proxyAddress,
                     RakNetTime* includedTimestamp, unsigned char relayIdentifier, SystemAddress finalReceiver) = 0;
    // Runs the call in a received ID_RPC packet (optionally timestamped) with
    // sender as its sender. Null when it ran, else why not; the text is the
    // peer's own and lasts until the next call.
    virtual const char* HandleRPCPacket(const char* data, int length, SystemAddress sender) = 0;

    // Sends an unconnected ping; the answer arrives as ID_PONG. With
    // onlyReplyOnAcceptingConnections the remote answers only while it takes
    // incoming connections. False when not active or the host does not resolve.
    virtual bool Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections,
                      unsigned connectionSocketIndex = 0) = 0;
    // The last measured round trip to a connected system in milliseconds; -1 when not connected.
    virtual int GetLastPing(const SystemAddress systemAddress) const = 0;
    // Measures the round trip (and the clock offset) of every connection every two seconds.
    virtual void SetOccasionalPing(bool doPing) = 0;

    // This peer's own address (UNASSIGNED_SYSTEM_ADDRESS: its socket, the
    // first IPv4 address of the machine when bound to every interface), or a
    // connected system's own address as it reported it.
    virtual SystemAddress GetInternalID(const SystemAddress systemAddress = UNASSIGNED_SYSTEM_ADDRESS,
                                        const int index = 0) const = 0;
    // This peer's address as target sees it (UNASSIGNED_SYSTEM_ADDRESS: the
    // first connected system).
    virtual SystemAddress GetExternalID(const SystemAddress target) const = 0;
    // A connected system's GUID; this peer's own for UNASSIGNED_SYSTEM_ADDRESS.
    virtual RakNetGUID GetGuidFromSystemAddress(const SystemAddress input) const = 0;

    // Queues a packet as if it had arrived from address (a plug-in reports a
    // result so); it passes the plug-ins like any other.
    virtual void PushBackPacket(const unsigned char* data, unsigned length, SystemAddress address,
                                RakNetGUID guid) = 0;

    virtual void AttachPlugin(PluginInterface* plugin) = 0;
    virtual void DetachPlugin(PluginInterface* plugin) = 0;
};

// Makes and destroys peers.
class RakNetworkFactory
{
public:
    static RakPeerInterface* GetRakPeerInterface();
    static void DestroyRakPeerInterface(RakPeerInterface* peer);
};
