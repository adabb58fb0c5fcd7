// Requests to our connection tester's, NAT facilitator's and relay proxy's
// handlers (relayed times from clocks measured, wrapped or not), the
// tester's answers to the connection-test client and the facilitator's to the
// punch-through plug-in: the handlers connect back only to a sender's own
// address and keep their caps; the client's status stays one of its values;
// the plug-in passes on no result it did not make itself.

#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/NatPunchthroughClient.h"
#include "Platform/Windows/WinNet.h"
#include "Runtime/Networking/Managers/ConnectionTester.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Tools/NetworkServices/ConnectionTester/ConnectionTesterService.h"
#include "Tools/NetworkServices/NatFacilitator/NatFacilitatorService.h"
#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"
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
    packet.guid = RakNetGUID(0x1000 + from.port);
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

    NatFacilitatorService facilitator(servicePeer);
    RelayProxyService proxy(servicePeer, {27000, 2});
    TransportDouble punchPeer;
    punchPeer.Startup(4, 1, nullptr, 0, 0);
    RakNet::NatPunchthroughClient punch;
    punch.OnAttach(&punchPeer);
    punch.SetFacilitator(kTesterAddress);

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + length;
        if ((control & kToClient) && (control & kToPunch))
        {
            // A writable copy: the plug-in turns a pong into its result in place.
            std::vector<uint8_t> copy(bytes, bytes + length);
            Packet packet = PacketOf(copy.data(), copy.size(), (control & 2) ? kRequesters[1] : kTesterAddress);
            const uint8_t identifier = length ? copy[0] : 0;
            const PluginReceiveResult result = punch.OnReceive(&punchPeer, &packet);
            // Nothing from the network passes as the plug-in's own result.
            if (identifier == ID_NAT_PUNCHTHROUGH_SUCCEEDED || identifier == ID_NAT_PUNCHTHROUGH_FAILED ||
                identifier == ID_NAT_CONNECT_AT || identifier == ID_NAT_PUNCHTHROUGH_REQUEST)
                Require(result != RR_CONTINUE_PROCESSING);
            if (result == RR_CONTINUE_PROCESSING && length && packet.data[0] == ID_NAT_PUNCHTHROUGH_SUCCEEDED)
                Require(identifier == ID_PONG && packet.length == 2);
            punch.Update(&punchPeer);
        }
        else if ((control & kToFacilitator) && (control & kToProxy))
        {
            // A writable copy: the proxy's peer is handed what it relays, times moved.
            std::vector<uint8_t> copy(bytes, bytes + length);
            Packet packet = PacketOf(copy.data(), copy.size(), kRequesters[((control >> 1) & 3) % 3]);
            if (!(control & kUnmeasuredRequesterClock))
            {
                const uint64_t ahead =
                    (control & kWrappedRequesterClock) ? kWrappedRequesterClockAhead : kRequesterClockAhead;
                packet.senderClock.Measure(1000, 1000 + ahead, 1000);
            }
            (void)proxy.HandlePacket(packet);
            // It reads, never writes, what arrived.
            Require(std::equal(copy.begin(), copy.end(), bytes));
            // Whoever left took its relays and its port along.
            Require(proxy.RegistrationCount() <= 2 && proxy.RegistrationCount() <= proxy.ConnectedCount());
            Require(proxy.RelayedClientCount() <= proxy.ConnectedCount());
        }
        else if (control & kToFacilitator)
        {
            Packet packet = PacketOf(bytes, length, kRequesters[((control >> 1) & 3) % 3]);
            (void)facilitator.HandlePacket(packet, static_cast<double>(s_Now));
            Require(facilitator.PeerCount() <= 3 && facilitator.PendingCount() <= NatFacilitatorService::kMaximumPending);
            s_Now += 1;
        }
        else if (control & kToClient)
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
    punch.OnDetach(&punchPeer);
    ConnectionTester::SetClock(nullptr);
    return 0;
}
