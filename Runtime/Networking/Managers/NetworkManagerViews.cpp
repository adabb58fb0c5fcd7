// The network manager's views and its remote procedure calls: the view
// lists, state updates both ways, where a call goes and the server's buffer
// of calls for players who join later.

#include "Runtime/Networking/Managers/NetworkManager.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/Networking/Core/NetworkMessageInfo.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/Views/NetworkView.h"

#include <algorithm>

namespace
{
// The views of a list by instance ID: sending state runs scripts, which may
// destroy any view before its turn.
dynamic_array<InstanceID> Snapshot(IntrusiveList<NetworkView>& list)
{
    dynamic_array<InstanceID> views(kMemTempAlloc);
    for (NetworkView& view : list)
        views.push_back(view.GetInstanceID());
    return views;
}

} // namespace

// ---- Views.

void NetworkManager::AddNetworkView(NetworkView& view)
{
    // Both lists use the same node of the view, so a view is in one of them at a time. Only
    // m_Sources is walked by SendStateUpdates; lookups search both. The mode is read at this
    // moment, so a later change does not move the view by itself.
    if (view.GetStateSynchronization() != kNetworkStateSyncOff)
        m_Sources.push_back(view.GetListNode());
    else
        m_NonSyncSources.push_back(view.GetListNode());
}

// Uses a node of its own, so membership here is independent of the two lists above. The test makes
// a second call for the same view harmless.
void NetworkManager::AddAllNetworkViews(NetworkView& view)
{
    if (!view.GetAllListNode().IsInList())
        m_AllSources.push_back(view.GetAllListNode());
}

// Takes the view out of whichever of the two lists holds it. Its place in m_AllSources stays.
void NetworkManager::RemoveNetworkView(NetworkView& view)
{
    view.GetListNode().RemoveFromList();
}

// A linear search, synchronized views first; if two views share an identifier, the first one found
// wins. A miss is logged here and returns null, which callers have to handle.
NetworkView* NetworkManager::ViewIDToNetworkView(const NetworkViewID& viewID)
{
    for (NetworkView& view : m_Sources)
        if (view.GetViewID() == viewID)
            return &view;
    for (NetworkView& view : m_NonSyncSources)
        if (view.GetViewID() == viewID)
            return &view;
    NETWORK_ERROR(*this, Format("View ID %s not found during lookup. Strange behaviour may occur",
                                viewID.ToString().c_str()));
    return nullptr;
}

// Returns the identifier a scene view should carry: the one asked for if it is usable, otherwise a
// new one above all those listed. With 3 and 7 in use, asking for 5 gives 5, while asking for 3
// when another view has it gives 8.
NetworkViewID NetworkManager::ValidateSceneViewID(NetworkView& validating, const NetworkViewID& viewID)
{
    uint32_t highest = 0;
    bool taken = false;
    for (IntrusiveList<NetworkView>* list : {&m_Sources, &m_NonSyncSources})
        for (NetworkView& view : *list)
        {
            const NetworkViewID& other = view.GetViewID();
            if (!other.IsSceneID())
                continue;
            // Counts the validating view's own identifier too, so that a replacement cannot repeat
            // it. Only the test for taken leaves that view out, since otherwise it would clash
            // with itself.
            highest = std::max(highest, other.m_ID);
            taken = taken || (&view != &validating && other == viewID);
        }
    // Number 0 is never accepted. With no scene views listed, highest is still 0 and the first
    // number given out is 1.
    if (viewID.IsSceneID() && viewID.m_ID != 0 && !taken)
        return viewID;
    NETWORK_INFO(*this, Format("Fixing invalid scene view ID %s", viewID.ToString().c_str()));
    // The new identifier keeps the level prefix of the one it replaces.
    return NetworkViewID::MakeScene(highest + 1, viewID.m_LevelPrefix);
}

// The address under which the peer knows itself. Instantiate uses it as the sender of local calls,
// and SendStateUpdates uses it to recognise a client's own views.
SystemAddress NetworkManager::GetOwnAddress() const
{
    return m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 0);
}

// The local player is answered from m_PlayerID without a table lookup. While disconnected, the
// address goes straight to the lookup.
int NetworkManager::PlayerIndexOf(const SystemAddress& address) const
{
    if (m_PeerType != kDisconnected && address == GetOwnAddress())
        return m_PlayerID;
    return GetIndexFromSystemAddress(address);
}

// ---- State updates.

void NetworkManager::SendStateUpdates()
{
    const SystemAddress own = GetOwnAddress();
    // One pass, one time: every update of it carries the same stamp.
    const RakNetTime now = RakNet::GetTime();
    // Walks a copy, so each view is checked again at its turn: it may have been destroyed or
    // unlisted by a script that ran for an earlier one. Views added during the pass wait for the
    // next.
    for (InstanceID id : Snapshot(m_Sources))
    {
        NetworkView* view = NetworkView::FromInstanceID(id);
        if (!view || !view->GetListNode().IsInList() || !GetSendingGlobal(view->GetGroup()))
            continue;
        // The server sends every view that passes the test above, whoever owns it. A client sends
        // only the views it owns, and only to the server.
        if (IsServer())
            view->SendState(view->GetOwnerAddress(), true, now);
        else if (IsClient() && view->GetOwnerAddress() == own)
            view->SendState(m_ServerAddress, false, now);
    }
}

// Takes in one state update. The view is found first because its group is needed for the receive
// check; who may send it depends on this peer's role. Nothing is unpacked into the view until
// every check has passed.
void NetworkManager::MsgStateUpdate(Packet* packet)
{
    const SystemAddress sender = packet->systemAddress;
    RakNet::BitStream in(packet->data, packet->length, false);
    StateUpdateHead head;
    if (!head.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed state update from %s.", sender.ToString()));
        return;
    }
    NetworkMessageInfo info;
    // The time comes in milliseconds and is handed to scripts in seconds: 2500 becomes 2.5. A
    // value of -1 marks an update without a timestamp.
    info.timestamp = head.hasTimestamp ? static_cast<double>(head.timestamp) / 1000.0 : -1.0;
    info.sender = GetIndexFromSystemAddress(sender);
    info.viewID = head.viewID;

    NetworkView* view = ViewIDToNetworkView(head.viewID);
    if (!view)
    {
        NETWORK_ERROR(*this, Format("Received state update for view id' %s' but the NetworkView doesn't exist",
                                    head.viewID.ToString().c_str()));
        return;
    }
    if (!MayReceiveFromPlayer(sender, view->GetGroup()))
    {
        NETWORK_INFO(*this, Format("Received state update for view '%s' and ignored it because the channel %d is "
                                   "disabled.\n",
                                   head.viewID.ToString().c_str(), view->GetGroup()));
        return;
    }
    if (IsClient())
    {
        // A client is the source of state for views it allocated, so an update coming back must
        // not overwrite them, even one from the server.
        if (WasViewIdAllocatedByMe(head.viewID))
        {
            NETWORK_ERROR(*this, "State update for an object this players owns has been received. Packet was ignored.");
            return;
        }
        if (sender != m_ServerAddress)
        {
            NETWORK_ERROR(*this, Format("State update was received from someone else than the server. Packet was "
                                        "ignored. Sender was %s",
                                        sender.ToString()));
            return;
        }
    }
    else if (IsServer() && FindOwner(head.viewID) != info.sender)
    {
        // A client keeps only its own views in step; the server's copy of
        // anyone else's is the server's to say.
        NETWORK_ERROR(*this, Format("State update for view %s from player %d, which does not own it. Packet was "
                                    "ignored.",
                                    head.viewID.ToString().c_str(), info.sender));
        return;
    }
    else if (!IsServer())
        return;
    // The stream now stands just past the head, and the view reads its state from there. Reading
    // anything more above would shift what the view sees.
    view->UnpackState(in, info, head.identifier);
}

// ---- Remote procedure calls.

bool NetworkManager::SendRPCTo(const char* name, const RakNet::BitStream& stream, const PlayerTable& player,
                               RakNetTime* timestamp)
{
    if (player.relayed)
        return m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, timestamp,
                           ID_USER_PROXY_HEADER, player.address);
    return m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, player.address, false, timestamp);
}

// Sends a call that originates on this peer; it does not run it locally. Of mode, only the
// buffered bit is looked at here, and only on the server. A client's call goes to the server, and
// mode and viewID are not used for it.
void NetworkManager::PerformRPC(const char* name, int mode, RakNet::BitStream& stream, const NetworkViewID& viewID,
                                int group)
{
    RakNetTime now = RakNet::GetTime();
    if (IsClient())
    {
        // The server decides where the call goes.
        if (m_UseProxy && MaySendToPlayer(m_ServerAddress, group))
        {
            NETWORK_FULL(*this, Format("Performing proxied RPC '%s' to server %s", name, m_ServerAddress.ToString()));
            if (!m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, &now,
                             ID_USER_PROXY_HEADER, m_ServerAddress))
                NETWORK_ERROR(*this, Format("Couldn't send proxied RPC function '%s' to proxy server\n", name));
        }
        else if (!m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false, &now))
            NETWORK_ERROR(*this, Format("Couldn't send RPC function '%s' to server\n", name));
        return;
    }
    if (!IsServer())
        return;
    // No address is excluded, as the call starts here and not with one of the players.
    BroadcastRPC(name, stream, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, now, group);
    NETWORK_INFO(*this, Format("Sent RPC call '%s' to all connected clients\n", name));
    // Stored under the server's own player ID, which AddRPC exempts from the limits per sender.
    if (mode & kRPCModeBuffered)
        AddRPC(name, m_PlayerID, viewID, group, stream);
}

// Sends to each player that is not excluded, may receive the group and is not disconnecting.
// Relays pass the original sender as excluded so that it does not get its own call back. A failed
// send is logged and the loop goes on to the next player.
void NetworkManager::BroadcastRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority,
                                  const SystemAddress& excluded, RakNetTime timestamp, int group)
{
    for (size_t i = 0; i < m_Players.size(); ++i)
    {
        const PlayerTable player = m_Players[i];
        if (player.address == excluded || !MaySendToPlayer(player.address, group) || player.isDisconnecting)
            continue;
        // A time of 0 means no timestamp, and the peer is told so by a null pointer. The destroy
        // calls use this; PerformRPC passes the current time.
        RakNetTime* stamp = timestamp ? &timestamp : nullptr;
        if (player.relayed)
        {
            if (!m_Peer->RPC(name, &stream, priority, RELIABLE_ORDERED, 0, m_ProxyAddress, stamp, ID_USER_PROXY_HEADER,
                             player.address))
                NETWORK_ERROR(*this, Format("Couldn't send RPC function '%s' through proxy\n", name));
        }
        else if (!m_Peer->RPC(name, &stream, priority, RELIABLE_ORDERED, 0, player.address, false, stamp))
            NETWORK_ERROR(*this, Format("Couldn't send RPC function '%s'\n", name));
    }
}

// Sends a call to one player. If the group may not be sent to that player, it returns without a
// log entry.
void NetworkManager::PerformRPCSpecificTarget(const char* name, const PlayerTable& target, RakNet::BitStream& stream,
                                              int group)
{
    if (!MaySendToPlayer(target.address, group))
        return;
    RakNetTime now = RakNet::GetTime();
    bool sent;
    // A client that uses the proxy reaches any target through it. A server uses the proxy only for
    // players that are themselves relayed, and the remaining cases go direct.
    if (IsClient() && m_UseProxy)
    {
        NETWORK_FULL(*this, Format("Client sending specific target RPC '%s' to %s", name, target.address.ToString()));
        sent = m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, &now,
                           ID_USER_PROXY_HEADER, target.address);
    }
    else if (IsServer() && target.relayed)
    {
        NETWORK_FULL(*this, Format("Server sending specific target RPC '%s' to %s", name, target.address.ToString()));
        sent = m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, &now,
                           ID_USER_PROXY_HEADER, target.address);
    }
    else
        sent = m_Peer->RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target.address, false, &now);
    if (!sent)
        NETWORK_ERROR(*this, Format("Couldn't send RPC function '%s'\n", name));
}

// Forwards a call to a single player by index. The call is stamped with the time of forwarding,
// not that of the original call, and the group is not checked here.
void NetworkManager::RelayRPCToPlayer(const char* name, const RakNet::BitStream& stream, int playerIndex)
{
    const PlayerTable* player = GetPlayer(playerIndex);
    if (!player)
    {
        NETWORK_ERROR(*this, Format("Couldn't relay RPC call '%s' because the player %d is not connected", name,
                                    playerIndex));
        return;
    }
    RakNetTime now = RakNet::GetTime();
    if (player->relayed)
        NETWORK_FULL(*this, Format("Server sending proxied relay specific target RPC '%s' to %s", name,
                                   player->address.ToString()));
    if (!SendRPCTo(name, stream, *player, &now))
        NETWORK_ERROR(*this, Format("Couldn't relay RPC call '%s'", name));
}

void NetworkManager::RelayAndBufferRPC(const char* name, int mode, const NetworkViewID& viewID, int group,
                                       RakNetTime timestamp, const SystemAddress& sender,
                                       const RakNet::BitStream& stream)
{
    NETWORK_FULL(*this, Format("Relay RPC - name: %s - mode %d - sender %s", name, mode, sender.ToString()));
    if (!IsServer())
        return;
    // The target is separated from the buffered flag, which shares the same integer. Modes other
    // than Others and All end here, so they are neither broadcast nor buffered. The two that
    // remain are treated alike, because the sender is left out in both.
    const int target = mode & kRPCModeTargetMask;
    if (target != kRPCModeOthers && target != kRPCModeAll)
        return;
    BroadcastRPC(name, stream, HIGH_PRIORITY, sender, timestamp, group);
    // The timestamp is not kept: SendRPCBuffer gives the call a new one when it is replayed.
    if (mode & kRPCModeBuffered)
        AddRPC(name, GetIndexFromSystemAddress(sender), viewID, group, stream);
}

// Appends a call to the buffer that SendRPCBuffer replays. The viewID, sender and group kept with
// it are what RemoveRPCs later selects by.
void NetworkManager::AddRPC(const char* name, int sender, const NetworkViewID& viewID, int group,
                            const RakNet::BitStream& stream)
{
    const size_t bytes = stream.GetNumberOfBytesUsed();
    // A client's calls are its own to make, not the server's memory to fill.
    if (sender != m_PlayerID)
    {
        BufferUse& use = m_BufferUse[sender];
        // Tested as if the call were already added, so a sender may reach either limit exactly but
        // not pass it. A refused call changes neither counter.
        if (use.calls + 1 > kMaximumBufferedCallsPerSender || use.bytes + bytes > kMaximumBufferedBytesPerSender)
        {
            if (!use.refusalLogged)
                NETWORK_ERROR(*this, Format("Refused to buffer RPC '%s' of player %d: it already has %zu calls of %zu "
                                            "bytes in the buffer.",
                                            name, sender, use.calls, use.bytes));
            // Limits the error to one for a sender who keeps calling. RemoveRPCs lowers the
            // counts, which makes room again, but leaves this flag set.
            use.refusalLogged = true;
            return;
        }
        // RemoveRPCs takes back one call and the size of the stored bytes, so both counters must
        // rise by exactly what is stored below.
        ++use.calls;
        use.bytes += bytes;
    }
    RPCMsg message;
    message.name = name;
    message.viewID = viewID;
    message.sender = sender;
    message.group = group;
    // The bit count is kept beside the bytes because the last byte may be partly used: 13 bits
    // fill 2 bytes, and the replay must send 13.
    message.bits = stream.GetNumberOfBitsUsed();
    // A copy, since a relayed stream only points into the received call's data, which does not
    // last as long as the buffer.
    message.bytes.assign(stream.GetData(), stream.GetData() + bytes);
    // Calls are kept in order of arrival and replayed in that order, so an instantiation comes
    // before later calls that rely on its object.
    m_RPCs.push_back(std::move(message));
    NETWORK_INFO(*this, Format("Added RPC '%s' to buffer.", name));
}

// A client asks its server to remove the calls; any other peer removes them from its own buffer. A
// call goes only if group, view and player all match. An unassigned viewID matches every view and
// a playerIndex of -1 every player.
void NetworkManager::RemoveRPCs(int playerIndex, const NetworkViewID& viewID, uint32_t groupMask)
{
    if (IsClient())
    {
        RemoveRPCsRequest request;
        request.playerID = playerIndex;
        request.viewID = viewID;
        request.groupMask = groupMask;
        m_BitStream->Reset();
        request.Write(*m_BitStream);
        if (!m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false))
            NETWORK_ERROR(*this, "Failed to send remove RPCs command to network");
        else
            NETWORK_INFO(*this, "Sent remove RPCs player command to server");
        return;
    }
    int removed = 0;
    for (auto it = m_RPCs.begin(); it != m_RPCs.end();)
    {
        // Each group is one bit of the mask: group 3 matches the mask 8, as 8 shifted right by 3
        // leaves 1. Only the low five bits of the group count, which keeps the shift in range, so
        // group 33 shares the bit of group 1.
        const bool groupMatches = (groupMask >> (static_cast<unsigned>(it->group) & 31u)) & 1u;
        if (groupMatches && (viewID.IsUnassigned() || viewID == it->viewID) &&
            (playerIndex == -1 || playerIndex == it->sender))
        {
            NETWORK_INFO(*this, Format("RPC %s with %s, player ID %d and group %d, removed from RPC buffer.",
                                       it->name.c_str(), it->viewID.ToString().c_str(), it->sender, it->group));
            // Looked up with find, so that no entry is created for a sender without one, such as
            // the server itself.
            auto use = m_BufferUse.find(it->sender);
            if (use != m_BufferUse.end())
            {
                // The counters are unsigned. Taking off at most what is there keeps them from
                // wrapping round to huge values that would block the sender.
                use->second.calls -= std::min(use->second.calls, size_t(1));
                use->second.bytes -= std::min(use->second.bytes, it->bytes.size());
            }
            // erase returns the next element, so the iterator advances only in the branch that
            // keeps the call.
            it = m_RPCs.erase(it);
            ++removed;
        }
        else
            ++it;
    }
    NETWORK_INFO(*this, Format("%d RPC function were removed with RemoveRPC", removed));
}

void NetworkManager::MsgRemoveRPCs(Packet* packet)
{
    if (!IsServer())
        return;
    RakNet::BitStream in(packet->data, packet->length, false);
    // A packet that starts with ID_TIMESTAMP has nine bytes ahead of the request itself. The
    // length is tested first, so that an empty packet's first byte is not read.
    if (packet->length > 9 && packet->data[0] == ID_TIMESTAMP)
        in.IgnoreBytes(9);
    RemoveRPCsRequest request;
    if (!request.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed remove RPCs command from %s.",
                                    packet->systemAddress.ToString()));
        return;
    }
    // A client removes its own buffered calls only.
    const int sender = GetIndexFromSystemAddress(packet->systemAddress);
    // A client may write -1 or its own index. From player 3, a request for 3 or -1 passes and one
    // for 4 is refused.
    if (sender < 0 || (request.playerID != -1 && request.playerID != sender))
    {
        NETWORK_ERROR(*this, Format("Ignored a remove RPCs command from %s for calls that are not its own.",
                                    packet->systemAddress.ToString()));
        return;
    }
    // Passes the sender's index and not request.playerID. A request with -1 would otherwise match
    // the calls of every player; this way it covers all of the sender's own.
    RemoveRPCs(sender, request.viewID, request.groupMask);
}

// Replays the buffered calls to one player, oldest first, leaving out groups that may not be sent
// to it. All carry the time of this replay. A failed send is logged and the rest still go out.
void NetworkManager::SendRPCBuffer(const PlayerTable& player)
{
    RakNetTime now = RakNet::GetTime();
    for (size_t i = 0; i < m_RPCs.size(); ++i)
    {
        const RPCMsg& message = m_RPCs[i];
        if (!MaySendToPlayer(player.address, message.group))
            continue;
        // The stream reads the stored bytes in place without copying them, hence the cast; nothing
        // is written through it. It must not outlive the message.
        RakNet::BitStream stream(const_cast<uint8_t*>(message.bytes.data()), static_cast<unsigned>(message.bytes.size()),
                                 false);
        // Restores the exact length noted by AddRPC, as the constructor knows only whole bytes.
        stream.SetWriteOffset(message.bits);
        if (!SendRPCTo(message.name.c_str(), stream, player, &now))
            NETWORK_ERROR(*this, player.relayed ? "Couldn't send buffered RPCs to proxied client"
                                                : "Couldn't send buffered RPCs to client");
    }
}
