/*
 * Carries datagrams between a client and a target port with one background thread that polls two
 * loopback sockets. The client sends to the first socket; the relay passes its data on from the
 * second, so the target's answers arrive there and go back to the client's latest address. Test
 * threads steer it through atomics, m_Lock guards the recorded datagrams and the client's address,
 * and the queues of held datagrams are touched by the relay thread alone.
 */
#include "Tests/Networking/TestSupport/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace
{
int BoundSocket(unsigned short& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address asks for port 0, so the system picks a free one and getsockname reads it back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot bind a socket");
    port = ntohs(address.sin_port);
    return fd;
}
} // namespace

UdpRelay::UdpRelay(unsigned short targetPort) : m_TargetPort(targetPort)
{
    m_ClientSide = BoundSocket(m_ListenPort);
    unsigned short unused = 0;
    m_ServerSide = BoundSocket(unused);
    // Started last, because Run uses both sockets at once.
    m_Thread = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay()
{
    // The thread sees this after its current poll, which waits at most 10 ms. The sockets are
    // closed only after the join, since the thread still uses them until then.
    m_Running = false;
    m_Thread.join();
    close(m_ClientSide);
    close(m_ServerSide);
}

void UdpRelay::CorruptNextFromClient(size_t minimumLength)
{
    // Cleared before the length arms the change; in the other order the thread could corrupt a
    // datagram in between and its flag would be wiped.
    m_Corrupted = false;
    m_CorruptLength = minimumLength;
}

std::vector<std::vector<uint8_t>> UdpRelay::ClientDatagrams() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FromClient;
}

size_t UdpRelay::ClientDatagramCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FromClient.size();
}

void UdpRelay::Forward(bool toServer, const std::vector<uint8_t>& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (toServer)
    {
        if (m_TargetPort == 0)
            return;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_TargetPort);
        sendto(m_ServerSide, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        return;
    }
    // Not recursive, so Run must call this without holding m_Lock.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_HaveClient)
        return;
    // Address and port were stored in network byte order, so neither is converted again.
    to.sin_addr.s_addr = m_ClientAddress;
    to.sin_port = m_ClientPort;
    sendto(m_ClientSide, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void UdpRelay::Run()
{
    std::vector<uint8_t> buffer(65536);
    while (m_Running)
    {
        // Release what is due; wake again for the next one, or now and then to see m_Running.
        int wait = 10;
        const auto now = std::chrono::steady_clock::now();
        // Only the front is tested, which keeps arrival order: after the delay drops from 100 to
        // 10 ms, newer datagrams still wait behind older ones.
        while (!m_Held.empty() && m_Held.front().release <= now)
        {
            // A cut also discards datagrams that were already waiting when their time comes.
            if (!m_Cut)
                Forward(m_Held.front().toServer, m_Held.front().bytes);
            m_Held.pop_front();
        }
        if (!m_SwapHeld.empty() && (m_SwapRelease <= now || !m_Swap))
        {
            Forward(true, m_SwapHeld);
            m_SwapHeld.clear();
        }
        if (!m_SwapHeld.empty())
            wait = 2;
        if (!m_Held.empty())
        {
            // The cast rounds down, so one is added: 0.6 ms left gives a wait of 1, not 0, which
            // would spin until the release.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Held.front().release - now);
            wait = static_cast<int>(std::min<long long>(wait, left.count() + 1));
        }
        pollfd sockets[2] = {{m_ClientSide, POLLIN, 0}, {m_ServerSide, POLLIN, 0}};
        if (poll(sockets, 2, wait) <= 0)
            continue;
        for (int side = 0; side < 2; ++side)
        {
            if (!(sockets[side].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t received = recvfrom(sockets[side].fd, buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received <= 0)
                continue;
            std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + received);
            const bool toServer = side == 0;
            if (toServer)
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                // Recorded before the corruption and the cut, so tests see the original bytes even
                // of datagrams that are dropped.
                m_FromClient.push_back(bytes);
                m_HaveClient = true;
                m_ClientAddress = from.sin_addr.s_addr;
                m_ClientPort = from.sin_port;
                const size_t corrupt = m_CorruptLength.load();
                // Zero means disarmed; resetting it below limits the change to one datagram. A
                // last byte of 0x0F goes on as 0xF0.
                if (corrupt > 0 && bytes.size() >= corrupt)
                {
                    bytes.back() ^= 0xFF;
                    m_CorruptLength = 0;
                    m_Corrupted = true;
                }
            }
            if (m_Cut)
                continue;
            if (toServer && m_Swap)
            {
                // With A then B arriving, A is held, and B's arrival sends B followed by A.
                if (m_SwapHeld.empty())
                {
                    m_SwapHeld = std::move(bytes);
                    m_SwapRelease = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                }
                else
                {
                    Forward(true, bytes);
                    Forward(true, m_SwapHeld);
                    m_SwapHeld.clear();
                }
                continue;
            }
            const int delay = m_DelayMilliseconds;
            // With the delay back at 0, a datagram still queues while others are held, so it
            // cannot overtake them.
            if (delay <= 0 && m_Held.empty())
                Forward(toServer, bytes);
            else
                m_Held.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), toServer,
                                  std::move(bytes)});
        }
    }
}
