// Seeds: test and NAT-type requests, connect-back outcomes, and the tester's answers.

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
    return WriteSeed(folder, "tester", input) ? 0 : 1;
}
