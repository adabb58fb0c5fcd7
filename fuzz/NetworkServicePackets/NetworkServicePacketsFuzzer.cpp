// Requests to our connection tester's handlers and the tester's answers to
// the connection-test client: the handlers connect back only to a sender's
// own address and keep their caps; the client's status stays one of its values.

#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/Windows/WinNet.h"
#include "Runtime/Networking/Managers/ConnectionTester.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Tools/NetworkServices/ConnectionTester/ConnectionTesterService.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkDispatch/TransportDouble.h"
#include "fuzz/NetworkServicePackets/NetworkServicePackets.h"

#include <algorithm>

namespace
{
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

int64_t s_Now = 0;
int64_t FuzzClock()
{
    return s_Now;
}

Packet PacketOf(const uint8_t* data, size_t length, const SystemAddress& from)
{
    Packet packet{};
    packet.systemAddress = from;
    packet.data = const_cast<uint8_t*>(data);
    packet.length = static_cast<unsigned>(length);
    packet.bitSize = static_cast<BitSize_t>(length * 8);
    return packet;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    NetworkManager::SetPeerFactory(&TransportDouble::Make, &TransportDouble::Destroy);
    ConnectionTester::SetClock(&FuzzClock);
    // A public machine: the plain test asks the tester to connect back.
    static const std::vector<IPAddr> kPublic = {inet_addr("203.0.113.7")};
    SetIpAddressTableForTests(&kPublic);
    s_Now = 1000;

    TransportDouble servicePeer;
    servicePeer.Startup(8, 1, nullptr, 0, 0);
    ConnectionTesterService service(servicePeer);
    ConnectionTester client(kTesterAddress);
    client.RunTest(false);
    TransportDouble& clientPeer = *static_cast<TransportDouble*>(client.GetPeer());

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + length;
        if (control & kToClient)
        {
            if (control & kRestartTest)
                client.RunTest((control & kNatTest) != 0);
            clientPeer.Arrive(kTesterAddress, bytes, length);
            const int status = client.Update();
            Require(status >= -2 && status <= 8 && status != 0 && status != 1);
            s_Now += 7;
        }
        else
        {
            Packet packet = PacketOf(bytes, length, kRequesters[((control >> 1) & 3) % 3]);
            (void)service.HandlePacket(packet);
            Require(service.PendingCount() <= 3 && service.PendingCount() <= ConnectionTesterService::kMaximumPending);
        }
    }
    ConnectionTester::SetClock(nullptr);
    return 0;
}
