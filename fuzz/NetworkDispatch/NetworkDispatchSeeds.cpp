// Seeds: sessions of a few packets each, written with the engine's own
// message writers and the transport's call framing.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkDispatch/NetworkDispatch.h"

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

template <class Message>
std::vector<uint8_t> Written(const Message& message)
{
    RakNet::BitStream stream;
    message.Write(stream);
    return Bytes(stream);
}

std::vector<uint8_t> Call(const char* name, const RakNet::BitStream& arguments, bool timestamp = false)
{
    RakNet::BitStream out;
    RakNetTime time = 1234;
    transport::EncodeRPC(name, &arguments, timestamp ? &time : nullptr, out);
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
        ok &= WriteSeed(folder, name, input.data(), input.size());
    };
    const uint8_t toServer = DispatchControl(false, kFromPeer, true);
    const uint8_t toClient = DispatchControl(true, kFromPeer, true);

    std::vector<uint8_t> joins;
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), Written(ClientInitRequest()));
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), Written(ClientInitRequest()));
    AppendRecord(joins, DispatchControl(false, kFromServerAddress, true), Written(ClientInitRequest()));
    AppendRecord(joins, toServer, {ID_DISCONNECTION_NOTIFICATION});
    AppendRecord(joins, DispatchControl(false, kFromStranger, true), {ID_CONNECTION_LOST});
    write("joins-and-leaves", joins);

    std::vector<uint8_t> batches;
    RakNet::BitStream empty;
    for (int i = 0; i < 6; ++i)
        AppendRecord(batches, toServer, Call("__RPCRequestViewIDBatch", empty, i % 2 == 0));
    ReceiveViewIDBatchArguments batch;
    batch.batch = 9;
    RakNet::BitStream batchStream;
    batch.Write(batchStream);
    AppendRecord(batches, toClient, Call("__RPCReceiveViewIDBatch", batchStream));
    AppendRecord(batches, DispatchControl(true, kFromStranger, true), Call("__RPCReceiveViewIDBatch", batchStream));
    AppendRecord(batches, toServer, Call("__RPCNoSuchCall", empty));
    write("view-id-batches", batches);

    std::vector<uint8_t> client;
    ClientInitReply reply;
    reply.clientPlayerID = 4;
    reply.batchSize = 50;
    reply.batches.push_back(7);
    AppendRecord(client, toClient, Written(reply));
    AppendRecord(client, toClient, Written(ClientInitRequest()));
    AppendRecord(client, toClient, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(client, DispatchControl(true, kFromStranger, true), {ID_DISCONNECTION_NOTIFICATION});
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
                                ID_NAT_PUNCHTHROUGH_SUCCEEDED,
                                ID_USER_REMOVE_RPCS,
                                ID_USER_PROXY_RELAYED,
                                ID_USER_PROXY_INIT,
                                200};
    for (uint8_t identifier : refusals)
    {
        AppendRecord(identifiers, toClient, {identifier, 0, 0, 0, 0, 0, 0, 0, 0});
        AppendRecord(identifiers, toServer, {identifier, 1, 2, 3});
    }
    AppendRecord(identifiers, toServer, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1});
    AppendRecord(identifiers, toServer, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, ID_USER_CLIENT_INIT, 0, 0, 0, 1});
    StateUpdateHead head;
    head.viewID = NetworkViewID::MakeAllocated(60);
    AppendRecord(identifiers, toServer, Written(head));
    head.identifier = ID_USER_ENGINE_STATE_DELTA;
    AppendRecord(identifiers, toClient, Written(head));
    write("every-identifier", identifiers);

    return ok ? 0 : 1;
}
