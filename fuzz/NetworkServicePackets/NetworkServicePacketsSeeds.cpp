// Seeds: test and NAT-type requests, connect-back outcomes, and the tester's
// answers; punch-through requests to the facilitator and its answers to the plug-in.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkServicePackets/NetworkServicePackets.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    std::vector<uint8_t> input;
    AppendRecord(input, 0, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, 0, {253, 0, 0, 0x61, 0xA8});
    AppendRecord(input, 2, {253, 0, 0, 0x61, 0xA9});
    AppendRecord(input, 0, {253, 0, 0, 0x61, 0xA8});
    AppendRecord(input, 0, {253, 0xFF, 0xFF, 0xFF, 0xFF});
    RakNet::BitStream nat;
    nat.Write(static_cast<uint8_t>(ID_NAT_TYPE_DETECTION_REQUEST));
    nat.Write(kRequesters[0]);
    AppendRecord(input, 0, std::vector<uint8_t>(nat.GetData(), nat.GetData() + nat.GetNumberOfBytesUsed()));
    AppendRecord(input, 4, std::vector<uint8_t>(nat.GetData(), nat.GetData() + nat.GetNumberOfBytesUsed()));
    AppendRecord(input, 0, {ID_CONNECTION_ATTEMPT_FAILED});
    AppendRecord(input, 0, {ID_CONNECTION_LOST});
    AppendRecord(input, kToClient, {ID_CONNECTION_REQUEST_ACCEPTED});
    AppendRecord(input, kToClient, {ID_NAT_TYPE_DETECTION_RESULT, 3});
    AppendRecord(input, kToClient | kRestartTest | kNatTest, {ID_ALREADY_CONNECTED});
    AppendRecord(input, kToClient, {ID_NAT_TYPE_DETECTION_RESULT, 9});
    AppendRecord(input, kToClient | kRestartTest, {254});
    AppendRecord(input, kToClient, {ID_DISCONNECTION_NOTIFICATION});
    AppendRecord(input, kToClient, {99, 1});
    if (!WriteSeed(folder, "tester", input))
        return 1;

    input.clear();
    AppendRecord(input, kToFacilitator, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, kToFacilitator | 2, {ID_NEW_INCOMING_CONNECTION});
    RakNet::BitStream request;
    request.Write(static_cast<uint8_t>(ID_NAT_PUNCHTHROUGH_REQUEST));
    request.Write(RakNetGUID(0x1000 + kRequesters[1].port));
    const std::vector<uint8_t> requestBytes(request.GetData(), request.GetData() + request.GetNumberOfBytesUsed());
    AppendRecord(input, kToFacilitator, requestBytes);
    AppendRecord(input, kToFacilitator | 4, requestBytes);
    AppendRecord(input, kToFacilitator, {ID_NAT_PUNCHTHROUGH_REQUEST, 1, 2});
    AppendRecord(input, kToFacilitator | 2, {ID_CONNECTION_LOST});
    AppendRecord(input, kToFacilitator, requestBytes);
    RakNet::BitStream connectAt;
    connectAt.Write(static_cast<uint8_t>(ID_NAT_CONNECT_AT));
    connectAt.Write(kRequesters[1]);
    connectAt.Write(RakNetGUID(0x1000 + kRequesters[1].port));
    connectAt.Write(static_cast<uint8_t>(1));
    AppendRecord(input, kToClient | kToPunch,
                 std::vector<uint8_t>(connectAt.GetData(), connectAt.GetData() + connectAt.GetNumberOfBytesUsed()));
    AppendRecord(input, kToClient | kToPunch | 2,
                 std::vector<uint8_t>(connectAt.GetData(), connectAt.GetData() + connectAt.GetNumberOfBytesUsed()));
    AppendRecord(input, kToClient | kToPunch | 2, {ID_PONG, 0, 0, 0, 0, 0, 0, 0, 1});
    AppendRecord(input, kToClient | kToPunch, {ID_NAT_PUNCHTHROUGH_SUCCEEDED, 1});
    AppendRecord(input, kToClient | kToPunch, {ID_NAT_PUNCHTHROUGH_FAILED, 0x80});
    AppendRecord(input, kToClient | kToPunch, {ID_NAT_TARGET_NOT_CONNECTED, 0, 0, 0, 0, 0, 0, 0x10, 0});
    AppendRecord(input, kToClient | kToPunch | 2, {ID_NAT_CONNECTION_TO_TARGET_LOST, 0, 0, 0, 0, 0, 0, 0x10, 0});
    if (!WriteSeed(folder, "facilitator", input))
        return 1;

    input.clear();
    const uint8_t toProxy = kToFacilitator | kToProxy;
    AppendRecord(input, toProxy, {136, 0, 0, 0, 1});
    for (uint8_t sender = 0; sender < 3; ++sender)
    {
        AppendRecord(input, toProxy | (sender << 1), {ID_NEW_INCOMING_CONNECTION});
        AppendRecord(input, toProxy | (sender << 1), {136, 0, 0, 0, 1});
    }
    AppendRecord(input, toProxy, {136, 0});
    AppendRecord(input, toProxy | 2, {ID_CONNECTION_LOST});
    AppendRecord(input, toProxy | 4, {136, 0, 0, 0, 1});
    AppendRecord(input, toProxy, {135, 1, 2, 3, 4, 5, 6, 131});
    AppendRecord(input, toProxy, {132});
    // Requester 1 joins requester 0's server through the proxy, then both sides relay.
    RakNet::BitStream clientJoin;
    clientJoin.Write(static_cast<uint8_t>(132));
    clientJoin.Write(static_cast<int32_t>(1));
    clientJoin.Write(kRequesters[0]);
    AppendRecord(input, toProxy, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy, {136, 0, 0, 0, 1});
    AppendRecord(input, toProxy | 2, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy | 2,
                 std::vector<uint8_t>(clientJoin.GetData(), clientJoin.GetData() + clientJoin.GetNumberOfBytesUsed()));
    RakNet::BitStream toClient;
    toClient.Write(static_cast<uint8_t>(134));
    toClient.Write(kRequesters[1]);
    toClient.Write(static_cast<uint8_t>(129));
    AppendRecord(input, toProxy,
                 std::vector<uint8_t>(toClient.GetData(), toClient.GetData() + toClient.GetNumberOfBytesUsed()));
    AppendRecord(input, toProxy | 2, {133, 127, 1, 2});
    AppendRecord(input, toProxy | 2, {133});
    AppendRecord(input, toProxy | 2, {134, 1, 2});
    // The client leaves (its server hears of it), then the server.
    AppendRecord(input, toProxy | 2, {ID_DISCONNECTION_NOTIFICATION});
    AppendRecord(input, toProxy | 2, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy | 2,
                 std::vector<uint8_t>(clientJoin.GetData(), clientJoin.GetData() + clientJoin.GetNumberOfBytesUsed()));
    AppendRecord(input, toProxy, {ID_CONNECTION_LOST});
    // A join that carries a connect password for the server, which the proxy passes on.
    RakNet::BitStream withPassword;
    withPassword.Write(static_cast<uint8_t>(132));
    withPassword.Write(static_cast<int32_t>(1));
    withPassword.Write(kRequesters[0]);
    withPassword.Write(true);
    withPassword.Write(static_cast<int32_t>(2));
    withPassword.Write("pw", 2);
    withPassword.Write(false);
    withPassword.Write(static_cast<int32_t>(1));
    AppendRecord(input, toProxy, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy, {136, 0, 0, 0, 1});
    AppendRecord(input, toProxy | 2, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy | 2,
                 std::vector<uint8_t>(withPassword.GetData(), withPassword.GetData() + withPassword.GetNumberOfBytesUsed()));
    if (!WriteSeed(folder, "proxy", input))
        return 1;

    // Relayed times both ways, 100 ms into this process's clock, through a
    // measured clock, a wrapped one and none; then out of range and cut short.
    input.clear();
    AppendRecord(input, toProxy, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy, {136, 0, 0, 0, 1});
    AppendRecord(input, toProxy | 2, {ID_NEW_INCOMING_CONNECTION});
    AppendRecord(input, toProxy | 2,
                 std::vector<uint8_t>(clientJoin.GetData(), clientJoin.GetData() + clientJoin.GetNumberOfBytesUsed()));
    auto stamped = [](std::vector<uint8_t> head, uint64_t time, const std::vector<uint8_t>& rest) {
        head.push_back(ID_TIMESTAMP);
        for (int i = 0; i < 8; ++i)
            head.push_back(static_cast<uint8_t>(time >> (56 - 8 * i)));
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    const std::vector<uint8_t> serverHead(toClient.GetData(), toClient.GetData() + 7);
    std::vector<uint8_t> clientHead = {134};
    clientHead.insert(clientHead.end(), serverHead.begin() + 1, serverHead.end());
    const std::pair<uint8_t, uint64_t> clocks[] = {{0, kRequesterClockAhead},
                                                   {kWrappedRequesterClock, kWrappedRequesterClockAhead},
                                                   {kUnmeasuredRequesterClock, 0}};
    for (const auto& [clock, ahead] : clocks)
    {
        AppendRecord(input, toProxy | clock, stamped(serverHead, ahead + 100, {127, 1, 2}));
        AppendRecord(input, (toProxy | 2) | clock, stamped({133}, ahead + 100, {127, 1, 2}));
        AppendRecord(input, (toProxy | 2) | clock, stamped(clientHead, ahead + 100, {ID_RPC, 1, 'P'}));
    }
    AppendRecord(input, toProxy, stamped(serverHead, uint64_t(1) << 63, {127}));
    AppendRecord(input, toProxy | 2, stamped({133}, kRequesterClockAhead + 3600000, {127}));
    AppendRecord(input, toProxy | 2, stamped({133}, kRequesterClockAhead, {}));
    AppendRecord(input, toProxy | 2, {133, ID_TIMESTAMP, 0, 0, 0});
    std::vector<uint8_t> cut = serverHead;
    cut.insert(cut.end(), {ID_TIMESTAMP, 0});
    AppendRecord(input, toProxy, cut);
    return WriteSeed(folder, "relayed-times", input) ? 0 : 1;
}
