/*
 * Runs one connection test at a time against an outside tester and turns what comes back into a
 * status number. RunTest decides whether a test may start, brings the peer up and connects; the
 * request itself leaves from StartTest once the tester accepts, or at once over a link that is
 * still open. Update has to be polled after that: it reads the tester's packets, and Finish stores
 * the result, clears the test state and shuts the peer down. m_TestState selects the request to
 * send and blocks a second start, while m_Status carries the result from call to call.
 */
#include "Runtime/Networking/Managers/ConnectionTester.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/NatTypeDetectionClient.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkAddresses.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/Managers/NetworkServiceHosts.h"

#include <ctime>

namespace
{
int64_t CalendarSeconds()
{
    return static_cast<int64_t>(time(nullptr));
}

// Shared by all testers in the process, since SetClock is static.
ConnectionTester::ClockFunction s_Clock = &CalendarSeconds;

// Falls back to 0 without a network manager, so the log calls below work before one exists.
int DebugLevel()
{
    NetworkManager* network = GetNetworkManagerPtr();
    return network ? network->GetDebugLevel() : 0;
}

struct Level
{
    int GetDebugLevel() const { return DebugLevel(); }
};

// -3 is an internal marker for a type outside the five known ones. It never becomes a status:
// Update reports it as -2.
int StatusOfNatType(uint8_t type)
{
    switch (type)
    {
        case RakNet::NAT_TYPE_NONE:
            return 2;
        case RakNet::NAT_TYPE_PORT_RESTRICTED:
            return 5;
        case RakNet::NAT_TYPE_SYMMETRIC:
            return 6;
        case RakNet::NAT_TYPE_FULL_CONE:
            return 7;
        case RakNet::NAT_TYPE_ADDRESS_RESTRICTED:
            return 8;
        default:
            return -3;
    }
}
} // namespace

void ConnectionTester::SetClock(ClockFunction clock)
{
    // Null puts the calendar clock back, so s_Clock can be called without a check.
    s_Clock = clock ? clock : &CalendarSeconds;
}

ConnectionTester::ConnectionTester(const SystemAddress& testerAddress)
    : m_Status(-1),
      m_TestState(0),
      m_Peer(NetworkManager::MakePeer()),
      m_Detection(new RakNet::NatTypeDetectionClient()),
      m_Address(testerAddress),
      m_StartTime(0)
{
    // The peer gets a raw pointer only; m_Detection stays owned here.
    m_Peer->AttachPlugin(m_Detection.get());
}

ConnectionTester::~ConnectionTester()
{
    // Order matters: the peer is stopped, gives up the plugin and is destroyed, and only after
    // this body is m_Detection freed, when no peer points at it.
    m_Peer->Shutdown(0, 0, LOW_PRIORITY);
    m_Peer->DetachPlugin(m_Detection.get());
    NetworkManager::DestroyPeer(m_Peer);
}

// Results from the old address say nothing about the new one. A running test is dropped with its
// connection, and a stored -2 is cleared too, so RunTest may start without waiting out the retry
// delay.
void ConnectionTester::SetAddress(const SystemAddress& address)
{
    m_Address = address;
    m_Status = -1;
    m_TestState = 0;
    m_Peer->Shutdown(200, 0, LOW_PRIORITY);
}

bool ConnectionTester::ResolveAddress()
{
    if (!ResolveServiceAddress(m_Address, kConnectionTesterService))
    {
        NETWORK_ERROR(Level(), "Cannot resolve connection tester address, you must be connected to the internet "
                               "before performing this or set the address to something accessible to you.");
        return false;
    }
    return true;
}

int ConnectionTester::RunTest(bool natTest)
{
    const int64_t now = s_Clock();
    if (m_Status == -2)
    {
        // A failure is held for 60 seconds from the start of its test: one begun at 1000 keeps
        // answering -2 up to 1060 and is tried again from 1061.
        if (now - m_StartTime <= kTestTimeoutSeconds)
            return -2;
        m_StartTime = now;
        m_Status = -1;
    }
    if (m_TestState != 0)
        return -1;
    if (!m_Peer->IsActive())
    {
        // Port 0 lets the system pick a free port, so this peer does not compete with the game's
        // for one.
        SocketDescriptor socket(0, GetNetworkBindAddress().c_str());
        if (!m_Peer->Startup(2, 1, &socket, 1, -99999))
        {
            NETWORK_ERROR(Level(), "Failed to initialize network connection before NAT test.");
            m_Status = -2;
            return -2;
        }
    }
    // Set before resolving and connecting, so both the retry delay above and the time limit in
    // Update count from here.
    m_StartTime = now;
    if (!ResolveAddress())
    {
        m_Status = -2;
        return -2;
    }
    // Still connected from an earlier test: no acceptance will come to start this one.
    bool connected = false;
    // True when a link is open, under way or newly asked for; only an open one sets connected.
    // That can happen because a timeout in Update ends the test without shutting the peer down.
    auto connect = [&](const char* refusal) {
        connected = m_Peer->IsConnected(m_Address, false, false);
        if (connected || m_Peer->IsConnected(m_Address, true, false))
            return true;
        NETWORK_INFO(Level(), Format("Connecting to connection tester at %s", m_Address.ToString()));
        if (m_Peer->Connect(m_Address.ToString(false), m_Address.port, nullptr, 0, 0, NetworkManager::kConnectAttempts,
                            NetworkManager::kConnectAttemptIntervalMS, 0))
            return true;
        NETWORK_ERROR(Level(), refusal);
        return false;
    };
    // Without a public address the NAT test is run even if the caller asked for the plain one.
    if (natTest || !HavePublicAddress())
    {
        if (!connect("Failed to connect to connection tester during NAT test."))
        {
            m_Status = -2;
            return -2;
        }
        // Set before StartTest, which picks its request by this value.
        m_TestState = 1;
        m_Status = -1;
        if (connected)
            StartTest();
        return -1;
    }
    NETWORK_INFO(Level(), "Starting public address connection test.");
    NetworkManager* network = GetNetworkManagerPtr();
    // The tester needs a running server to connect back to. Without one the answer is 4 straight
    // away, and the tester is not contacted.
    if (network && network->IsServer())
    {
        if (!connect("Failed to connect the connection tester."))
        {
            m_Status = -2;
            return -2;
        }
        m_TestState = 2;
        m_Status = -1;
        if (connected)
            StartTest();
        return -1;
    }
    Finish(4);
    return 4;
}

void ConnectionTester::StartTest()
{
    if (m_TestState == 1)
    {
        NETWORK_INFO(Level(), "Starting NAT connection test.");
        m_Detection->DetectNATType(m_Address);
    }
    else if (m_TestState == 2)
    {
        NetworkManager* network = GetNetworkManagerPtr();
        TesterRequest request;
        request.port = network && network->GetPeer()->IsActive() ? network->GetInternalPort() : 0;
        RakNet::BitStream out;
        request.Write(out);
        m_Peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_Address, false);
        NETWORK_INFO(Level(), Format("Connection Tester requesting test on external IP and port %d", request.port));
    }
}

void ConnectionTester::Finish(int status)
{
    m_Status = status;
    m_TestState = 0;
    m_Peer->Shutdown(200, 0, LOW_PRIORITY);
}

// The tester's connection arrives at the game's peer, not at m_Peer, so Update cannot see this
// success and it has to be reported from outside.
void ConnectionTester::ReportTestSucceeded()
{
    Finish(2);
}

int ConnectionTester::Update()
{
    // At exactly 60 seconds the test still runs; beyond that it is dropped.
    if (m_TestState != 0 && s_Clock() - m_StartTime > kTestTimeoutSeconds)
    {
        NETWORK_ERROR(Level(), "Timeout during connection test");
        m_TestState = 0;
        return -2;
    }
    // Both conditions are checked again after each packet, because Finish clears the state and
    // stops the peer. Packets queued behind a result are not handled.
    while (m_TestState != 0 && m_Peer->IsActive())
    {
        Packet* packet = m_Peer->Receive();
        if (!packet)
            break;
        // Only the tester speaks here.
        if (packet->length == 0 || packet->systemAddress != m_Address)
        {
            // The continue skips the release at the end of the loop, so the packet is released
            // here.
            m_Peer->DeallocatePacket(packet);
            continue;
        }
        switch (packet->data[0])
        {
            case ID_CONNECTION_REQUEST_ACCEPTED:
                StartTest();
                break;
            case ID_ALREADY_CONNECTED:
                NETWORK_INFO(Level(), "Already connected to connection tester, attempting to trigger new test.");
                StartTest();
                break;
            case ID_CONNECTION_ATTEMPT_FAILED:
                NETWORK_INFO(Level(), Format("Failed to connect to connection tester at %s", m_Address.ToString()));
                Finish(-2);
                break;
            case ID_NO_FREE_INCOMING_CONNECTIONS:
                NETWORK_ERROR(Level(), "The connection tester is not accepting new connections, test finished.");
                Finish(-2);
                break;
            case ID_DISCONNECTION_NOTIFICATION:
                NETWORK_INFO(Level(), "Disconnected from connection tester.");
                Finish(-2);
                break;
            case ID_CONNECTION_LOST:
                NETWORK_ERROR(Level(), "Lost connection to connection tester.");
                Finish(-2);
                break;
            case ID_CONNECTION_BANNED:
                NETWORK_INFO(Level(), "The connection tester has banned this connection.");
                Finish(-2);
                break;
            case ID_NAT_TYPE_DETECTION_RESULT:
            {
                // The type is the byte after the message identifier. A packet of one byte has none
                // and counts as invalid.
                const int status = packet->length > 1 ? StatusOfNatType(packet->data[1]) : -3;
                if (status == -3)
                {
                    NETWORK_ERROR(Level(), "Connection Tester returned invalid NAT type.");
                    Finish(-2);
                }
                else
                    Finish(status);
                break;
            }
            case ID_TESTER_PORT_BLOCKED:
                Finish(3);
                break;
            default:
                NETWORK_INFO(Level(), Format("Received invalid message type %d from connection tester at %s",
                                             packet->data[0], packet->systemAddress.ToString()));
                break;
        }
        m_Peer->DeallocatePacket(packet);
    }
    return m_Status;
}
