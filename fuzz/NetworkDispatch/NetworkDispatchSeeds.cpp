// Seeds: sessions of a few packets each, written with the engine's own
// message writers and the transport's call framing.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkDispatch/NetworkDispatch.h"

#include <string>
#include <vector>

namespace
{
// Copies the stream's used bytes. A last byte that is partly filled counts as a whole one, so a
// message ending in the middle of a byte keeps its final bits.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// Takes a message type that has a Write into a BitStream, so a seed's layout follows the engine's
// writer instead of a copy kept here.
template <class Message>
std::vector<uint8_t> Written(const Message& message)
{
    RakNet::BitStream stream;
    message.Write(stream);
    return Bytes(stream);
}

// Frames the arguments as a named remote call. The time goes into the frame only when timestamp is
// true; otherwise a null pointer is passed and the 1234 is ignored.
std::vector<uint8_t> Call(const char* name, const RakNet::BitStream& arguments, bool timestamp = false,
                          RakNetTime time = 1234)
{
    RakNet::BitStream out;
    transport::EncodeRPC(name, &arguments, timestamp ? &time : nullptr, out);
    return Bytes(out);
}
// A state update of the player's own view: its transform moved to (4, 5, 6).
std::vector<uint8_t> PlayersMove(uint8_t identifier, bool timestamp)
{
    RakNet::BitStream out;
    StateUpdateHead head;
    head.identifier = identifier;
    // This sets only the flag; no time value is assigned to the head. The relayed-times seed
    // passes false, because there the stamp stands outside this message.
    head.hasTimestamp = timestamp;
    head.viewID = NetworkViewID::MakeAllocated(kPlayerViewID);
    head.Write(out);
    DeltaStatePacker packer(out, false);
    Vector3f moved(4, 5, 6);
    packer.SerializeVector3(moved, 0);
    return Bytes(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = true;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& input) {
        // The &= keeps an earlier failure while the later seeds are still written; the result
        // becomes the exit code at the end.
        ok &= WriteSeed(folder, name, input.data(), input.size());
    };
    // Both controls set the run-frame bit, giving 8 for the server and 9 for the client, so each
    // packet is dispatched before the next one arrives and the order of the records matters.
    const uint8_t toServer = DispatchControl(false, kFromPeer, true);
    const uint8_t toClient = DispatchControl(true, kFromPeer, true);

    std::vector<uint8_t> joins;
    // The target has already joined one player, so these requests come on top of a live session.
    // The stranger asks twice to cover a repeated join, and the target raises its joinsOffered for
    // each request, which widens the batch bound it checks.
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), Written(ClientInitRequest()));
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), Written(ClientInitRequest()));
    AppendRecord(joins, DispatchControl(false, kFromServerAddress, true), Written(ClientInitRequest()));
    AppendRecord(joins, toServer, {ID_DISCONNECTION_NOTIFICATION});
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), {ID_CONNECTION_LOST});
    write("joins-and-leaves", joins);

    std::vector<uint8_t> batches;
    RakNet::BitStream empty;
    // Calls 0, 2 and 4 carry the timestamp and 1, 3 and 5 do not. The target's clock stands still,
    // so the allowance for batches cannot refill between the six requests.
    for (int i = 0; i < 6; ++i)
        AppendRecord(batches, toServer, Call("__RPCRequestViewIDBatch", empty, i % 2 == 0));
    ReceiveViewIDBatchArguments batch;
    batch.batch = 9;
    RakNet::BitStream batchStream;
    batch.Write(batchStream);
    AppendRecord(batches, toClient, Call("__RPCReceiveViewIDBatch", batchStream));
    // The same batch as in the record before, but from a sender that is not the client's server.
    AppendRecord(batches, DispatchControl(true, kFromStranger, true), Call("__RPCReceiveViewIDBatch", batchStream));
    AppendRecord(batches, toServer, Call("__RPCNoSuchCall", empty));
    write("view-id-batches", batches);

    std::vector<uint8_t> client;
    ClientInitReply reply;
    reply.clientPlayerID = 4;
    reply.batchSize = 50;
    reply.batches.push_back(7);
    // The client is already in session as player 1 with batches 1 and 2, so this is a second reply
    // with another player number and batch.
    AppendRecord(client, toClient, Written(reply));
    AppendRecord(client, toClient, Written(ClientInitRequest()));
    AppendRecord(client, toClient, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(client, DispatchControl(true, kFromStranger, true), {ID_DISCONNECTION_NOTIFICATION});
    // The order makes a reconnection: the connection is lost, a new one is accepted, and the reply
    // follows, the same accept-then-reply order the target uses in its own setup.
    AppendRecord(client, toClient, {ID_CONNECTION_LOST});
    AppendRecord(client, toClient, {ID_CONNECTION_REQUEST_ACCEPTED});
    AppendRecord(client, toClient, Written(reply));
    write("client-session", client);

    std::vector<uint8_t> identifiers;
    const uint8_t refusals[] = {ID_PING,
                                ID_CONNECTION_ATTEMPT_FAILED,
                                ID_ALREADY_CONNECTED,
                                ID_NO_FREE_INCOMING_CONNECTIONS,
                                ID_RSA_PUBLIC_KEY_MISMATCH,
                                ID_CONNECTION_BANNED,
                                ID_INVALID_PASSWORD,
                                ID_MODIFIED_PACKET,
                                ID_PONG,
                                ID_NAT_TARGET_NOT_CONNECTED,
                                ID_NAT_CONNECTION_TO_TARGET_LOST,
                                ID_NAT_PUNCHTHROUGH_FAILED,
                                ID_NAT_PUNCHTHROUGH_SUCCEEDED,
                                ID_USER_REMOVE_RPCS,
                                ID_USER_PROXY_RELAYED,
                                ID_USER_PROXY_INIT,
                                200};
    // Each of the 17 identifiers gives two records, a nine-byte packet to the client and a
    // four-byte one to the server, so the readers meet the same identifier with payloads of
    // different length.
    for (uint8_t identifier : refusals)
    {
        AppendRecord(identifiers, toClient, {identifier, 0, 0, 0, 0, 0, 0, 0, 0});
        AppendRecord(identifiers, toServer, {identifier, 1, 2, 3});
    }
    // Envelopes from the proxy (the stranger): a relayed join, then a call and a removal from it, one from nobody.
    const uint8_t fromProxy = DispatchControl(false, kFromStranger, true);
    AppendRecord(identifiers, fromProxy, {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2, ID_USER_CLIENT_INIT, 0, 0, 0, 1});
    AppendRecord(identifiers, fromProxy, {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2, ID_USER_REMOVE_RPCS, 0xFF, 0xFF, 0xFF, 0xFF});
    // The 5 of the two envelopes before is a 6 here, so this call names a sender for which no join
    // was relayed.
    AppendRecord(identifiers, fromProxy, {ID_USER_PROXY_RELAYED, 10, 0, 0, 6, 0x04, 0xD2, ID_RPC, 1, 2});
    AppendRecord(identifiers, fromProxy, {ID_USER_PROXY_INIT, 0, 0, 0, 1, 0x69, 0x78});
    // The relayed client leaves, joins again with a password, and the proxy itself goes.
    AppendRecord(identifiers, fromProxy, {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2, ID_DISCONNECTION_NOTIFICATION});
    // The head bytes match the first relayed join, and the record must follow the relayed
    // disconnection to be a return of that client rather than a repeated join.
    AppendRecord(identifiers, fromProxy,
                 {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2, ID_USER_CLIENT_INIT, 0, 0, 0, 1, 0x80, 0, 0, 0, 0x10, 0x70});
    AppendRecord(identifiers, fromProxy, {ID_DISCONNECTION_NOTIFICATION});
    AppendRecord(identifiers, toClient, {ID_NAT_PUNCHTHROUGH_SUCCEEDED, 1});
    AppendRecord(identifiers, toServer, {ID_NAT_PUNCHTHROUGH_SUCCEEDED, 0});
    AppendRecord(identifiers, toClient, {ID_NAT_PUNCHTHROUGH_FAILED, 0x80});
    // A stamp with nothing behind it; the next record has the same stamp followed by a join.
    AppendRecord(identifiers, toServer, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1});
    AppendRecord(identifiers, toServer, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, ID_USER_CLIENT_INIT, 0, 0, 0, 1});
    StateUpdateHead head;
    // Identifier 60 lies in the player's batch 1, which starts at 50 and has 50 entries, but none
    // of the target's views has it. Both records carry the head alone, without any state behind
    // it.
    head.viewID = NetworkViewID::MakeAllocated(60);
    AppendRecord(identifiers, toServer, Written(head));
    head.identifier = ID_USER_ENGINE_STATE_DELTA;
    AppendRecord(identifiers, toClient, Written(head));
    write("every-identifier", identifiers);

    // Instantiations from the player (its own identifiers, the server's, too
    // many, a component out of bounds) and from the server; destructions by
    // owner and by others.
    std::vector<uint8_t> instantiations;
    // Builds a timestamped instantiate call for the prefab that the target lists under the same
    // four GUID words; other words would name no listed prefab. The identifiers are allocated
    // ones, in the order given.
    auto payload = [](std::vector<uint32_t> ids, uint8_t componentIndex) {
        NetworkInstantiateArguments arguments;
        arguments.prefab = GUID(kPrefabGUIDWords[0], kPrefabGUIDWords[1], kPrefabGUIDWords[2], kPrefabGUIDWords[3]);
        arguments.componentIndex = componentIndex;
        arguments.rotation = Quaternionf(0, 0, 0, 1);
        for (uint32_t id : ids)
            arguments.viewIDs.push_back(NetworkViewID::MakeAllocated(id));
        RakNet::BitStream bits;
        arguments.Write(bits);
        return Call("__RPCNetworkInstantiate", bits, true);
    };
    // The new identifiers start at 51 because the target's "Own" view already holds 50.
    AppendRecord(instantiations, toServer, payload({kPlayerViewID + 1, kPlayerViewID + 2}, 255));
    // With batches of 50, identifiers 1 and 2 fall in batch 0, outside the player's batch 1.
    AppendRecord(instantiations, toServer, payload({1, 2}, 255));
    AppendRecord(instantiations, toServer, payload({kPlayerViewID + 3}, 2));
    // Three identifiers for a prefab with two views; the record before gives just one.
    AppendRecord(instantiations, toServer, payload({kPlayerViewID + 4, kPlayerViewID + 5, kPlayerViewID + 6}, 1));
    AppendRecord(instantiations, toClient, payload({3, 4}, 255));
    AppendRecord(instantiations, DispatchControl(true, kFromStranger, true), payload({5, 6}, 255));
    // These must come after the instantiations. 50 is the player's existing view, 51 and 1 were
    // requested from the server, and 3 from the client. Both managers get each destruction, so
    // each also meets identifiers that it was never asked to create.
    for (uint32_t id : {kPlayerViewID, kPlayerViewID + 1, 1u, 3u})
    {
        NetworkDestroyArguments destroy;
        destroy.viewID = NetworkViewID::MakeAllocated(id);
        RakNet::BitStream bits;
        destroy.Write(bits);
        AppendRecord(instantiations, toServer, Call("__RPCNetworkDestroy", bits));
        AppendRecord(instantiations, toClient, Call("__RPCNetworkDestroy", bits));
    }
    write("instantiations", instantiations);

    // Remote calls of "Ping" in every mode, a relayed one, removals from the buffer.
    std::vector<uint8_t> calls;
    // Mode 3 is left out because its call has one more bit in its layout; it is built separately
    // below.
    for (int mode : {0, 1, 2, 5, 6})
    {
        RakNet::BitStream bits;
        WriteNetworkViewID(NetworkViewID::MakeScene(1, 0), bits);
        const uint8_t modeBits = static_cast<uint8_t>(mode);
        // The true makes the write take the low three bits of the byte: mode 5 is 00000101 and
        // goes out as 101. Left-aligned, the top three bits, 000, would be written instead.
        bits.WriteBits(&modeBits, 3, true);
        bits.Write(int32_t(mode));
        AppendRecord(calls, toServer, Call("Ping", bits, true));
        AppendRecord(calls, toClient, Call("Ping", bits, true));
    }
    RakNet::BitStream relayed;
    WriteNetworkViewID(NetworkViewID::MakeScene(2, 0), relayed);
    const uint8_t specific = 3;
    relayed.WriteBits(&specific, 3, true);
    // This set bit stands between the mode and the integer argument, which the other calls do not
    // have.
    relayed.Write1();
    relayed.Write(int32_t(1));
    AppendRecord(calls, toServer, Call("Ping", relayed));
    RemoveRPCsRequest remove;
    // The first removal goes out with the request's default player; the second differs only in
    // naming player 0.
    AppendRecord(calls, toServer, Written(remove));
    remove.playerID = 0;
    AppendRecord(calls, toServer, Written(remove));
    write("remote-calls", calls);

    // Relayed times, in the clock of the proxy (the stranger): a join, a state
    // update and a call 100 ms into this process's clock, through a measured
    // clock, a wrapped one and none; then times out of range and cut short.
    std::vector<uint8_t> times;
    // The same seven bytes head the relayed join in the every-identifier seed, so all the stamped
    // packets here speak for one relayed client.
    const std::vector<uint8_t> relayedHead = {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2};
    auto stampedFor = [&](RakNetTime time, const std::vector<uint8_t>& inner) {
        std::vector<uint8_t> bytes = relayedHead;
        bytes.push_back(ID_TIMESTAMP);
        // Writes the time with its highest byte first. For 5100, which is 0x13EC, the first six
        // bytes are 0, then i = 6 shifts by 8 and gives 0x13, and i = 7 gives 0xEC. The inner
        // message then starts at byte 16.
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(time >> (56 - 8 * i)));
        bytes.insert(bytes.end(), inner.begin(), inner.end());
        return bytes;
    };
    const std::vector<uint8_t> state = PlayersMove(ID_USER_ENGINE_STATE_UPDATE, false);
    RakNet::BitStream ping;
    WriteNetworkViewID(NetworkViewID::MakeScene(1, 0), ping);
    const uint8_t toAll = 2;
    ping.WriteBits(&toAll, 3, true);
    ping.Write(int32_t(7));
    const std::vector<uint8_t> call = Call("Ping", ping);
    // Each pair joins a control bit with the lead that the target's SenderClock gives for it, and
    // the two must agree. A local time of 100 is sent as 5100 on the measured clock, as 2^64 -
    // 4900 on the wrapped one and as plain 100 where nothing was measured.
    const std::pair<uint8_t, uint64_t> clocks[] = {
        {0, kSenderClockAhead}, {kWrappedClock, kWrappedClockAhead}, {kUnmeasuredClock, 0}};
    for (const auto& [clock, ahead] : clocks)
    {
        const uint8_t control = static_cast<uint8_t>(fromProxy | clock);
        AppendRecord(times, control, stampedFor(ahead + 100, Written(ClientInitRequest())));
        AppendRecord(times, control, stampedFor(ahead + 100, state));
        AppendRecord(times, control, stampedFor(ahead + 100, call));
    }
    AppendRecord(times, fromProxy, stampedFor(uint64_t(1) << 63, state));
    // One hour past the lead of the measured clock: 3605000 there is 3600000 in this process's
    // time.
    AppendRecord(times, fromProxy, stampedFor(kSenderClockAhead + 3600000, call));
    AppendRecord(times, fromProxy, stampedFor(UINT64_MAX, Written(RemoveRPCsRequest())));
    // The stamp is complete but no inner message follows; the next record stops after two of the
    // eight time bytes.
    AppendRecord(times, fromProxy, stampedFor(kSenderClockAhead, {}));
    AppendRecord(times, fromProxy, {ID_USER_PROXY_RELAYED, 10, 0, 0, 5, 0x04, 0xD2, ID_TIMESTAMP, 0, 0});
    write("relayed-times", times);

    // State updates for every view, whole and changed, both ways.
    std::vector<uint8_t> states;
    for (uint32_t scene = 1; scene <= kObservedKinds; ++scene)
        for (uint8_t identifier : {ID_USER_ENGINE_STATE_DELTA, ID_USER_ENGINE_STATE_UPDATE})
        {
            RakNet::BitStream out;
            StateUpdateHead head;
            head.identifier = identifier;
            head.viewID = NetworkViewID::MakeScene(scene, 0);
            head.Write(out);
            DeltaStatePacker packer(out, false);
            Vector3f position(1, 2, 3);
            Quaternionf rotation(0, 0, 0, 1);
            // The same four vectors and one quaternion go to every view, although the views
            // observe different components and view 5 observes none, so the body need not match
            // what a view expects.
            for (int i = 0; i < 4; ++i)
                packer.SerializeVector3(position, 0);
            packer.SerializeQuaternion(rotation, 0);
            AppendRecord(states, toClient, Bytes(out));
            AppendRecord(states, toServer, Bytes(out));
        }
    AppendRecord(states, toServer, PlayersMove(ID_USER_ENGINE_STATE_DELTA, true));
    AppendRecord(states, toClient, PlayersMove(ID_USER_ENGINE_STATE_DELTA, true));
    write("state-updates", states);

    // Arguments of every parameter type, arrays of every element kind.
    std::vector<uint8_t> arguments;
    {
        std::vector<uint8_t> record;
        const RPCParameterKind kinds[] = {kRPCBool, kRPCInt, kRPCFloat, kRPCString, kRPCNetworkPlayer, kRPCViewID,
                                          kRPCVector3, kRPCQuaternion, kRPCMessageInfo};
        // Nine kinds and two arrays make a count of 11. The sizeof equals the number of kinds only
        // while RPCParameterKind is one byte wide.
        record.push_back(static_cast<uint8_t>(sizeof(kinds) + 2));
        for (RPCParameterKind kind : kinds)
            record.push_back(kind);
        // The low nibble says array and the high nibble holds the element kind, as ReadArguments
        // splits them. The kind bytes must stand in the same order as the arguments written below.
        record.push_back(static_cast<uint8_t>(kRPCArray | (kRPCInt << 4)));
        record.push_back(static_cast<uint8_t>(kRPCArray | (kRPCQuaternion << 4)));
        RakNet::BitStream bits;
        DeltaStatePacker packer(bits, false);
        // One buffer is the source for each of the nine kinds. Its 16 bytes hold the four floats
        // of a quaternion, and the bytes not listed are zero.
        alignas(8) uint8_t value[16] = {1, 0, 0, 0, 0, 0, 128, 63};
        for (RPCParameterKind kind : kinds)
        {
            RPCParameterType type;
            type.kind = kind;
            RPCArgumentSource source;
            source.value = value;
            source.text = "Ping";
            WriteRPCArgument(packer, type, source);
        }
        int32_t ints[3] = {1, 2, 3};
        float quaternions[8] = {0, 0, 0, 1, 0, 0, 0, 1};
        RPCArgumentSource intArray;
        intArray.elements = ints;
        intArray.count = 3;
        WriteRPCArgument(packer, RPCParameterType{kRPCArray, kRPCInt}, intArray);
        RPCArgumentSource quaternionArray;
        quaternionArray.elements = quaternions;
        // The count is in elements, not floats: eight floats make two quaternions.
        quaternionArray.count = 2;
        WriteRPCArgument(packer, RPCParameterType{kRPCArray, kRPCQuaternion}, quaternionArray);
        const std::vector<uint8_t> bytes = Bytes(bits);
        // The target opens a new stream right after the kind bytes, so the argument bits have to
        // start on a byte boundary, although they are packed without a break among themselves.
        record.insert(record.end(), bytes.begin(), bytes.end());
        // The target tests this bit first and goes on to the next record, so no sender or frame
        // bit is needed.
        AppendRecord(arguments, kArgumentsRecord, record);
    }
    write("arguments", arguments);

    return ok ? 0 : 1;
}
