// ICMP echo over the kernel's unprivileged ICMP datagram sockets
// (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP)): the kernel fills in the
// identifier and the checksum, and a process may open one only where
// net.ipv4.ping_group_range holds its group.

#include "Platform/Windows/WinNet.h"
#include "Platform/Windows/WinShell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// Null means real sockets. The layer is used in place, not copied, so it has to stay alive while
// it is set.
std::atomic<const IcmpLayerForTests*> s_TestLayer{nullptr};

struct IcmpHandle
{
    int socket = -1;
    // Number of the last request sent on this handle. It is raised before use, so the first
    // request carries 1, and after 65535 it wraps to 0.
    uint16_t sequence = 0;
};

// A handle the test layer hands out (no socket behind it).
IcmpHandle s_TestHandle;

FARPROC IcmpExport(LPCSTR name)
{
    if (std::strcmp(name, "IcmpCreateFile") == 0)
        return reinterpret_cast<FARPROC>(IcmpCreateFile);
    if (std::strcmp(name, "IcmpCloseHandle") == 0)
        return reinterpret_cast<FARPROC>(IcmpCloseHandle);
    if (std::strcmp(name, "IcmpSendEcho") == 0)
        return reinterpret_cast<FARPROC>(IcmpSendEcho);
    // A name outside this list gives null, as a failed export look-up does.
    return nullptr;
}
} // namespace

void RegisterIcmpLibrary()
{
    RegisterProvidedLibrary("icmp.dll", &IcmpExport);
}

void SetIcmpLayerForTests(const IcmpLayerForTests* layer)
{
    s_TestLayer = layer;
}

HANDLE IcmpCreateFile()
{
    if (const IcmpLayerForTests* layer = s_TestLayer.load())
    {
        // A layer with open unset plays the machine that refuses the socket: same error, same
        // return value as the real failure below.
        if (!layer->open)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return &s_TestHandle;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket < 0)
    {
        // Whatever errno says, a refused socket is reported as access denied.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    IcmpHandle* handle = new IcmpHandle();
    handle->socket = socket;
    return handle;
}

BOOL IcmpCloseHandle(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The test handle is a static object shared by whoever opens one, so it must be caught before
    // the close and delete below.
    if (handle == &s_TestHandle)
        return TRUE;
    IcmpHandle* icmp = static_cast<IcmpHandle*>(handle);
    ::close(icmp->socket);
    delete icmp;
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION, LPVOID replyBuffer, DWORD replySize, DWORD timeout)
{
    // The buffer has to hold the reply structure, the echoed data and 8 bytes more: 32 bytes of
    // request need sizeof(ICMP_ECHO_REPLY) + 40. The copy of the answer's data further down relies
    // on this check.
    if (!handle || handle == INVALID_HANDLE_VALUE || !replyBuffer ||
        replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8 || (requestSize && !requestData))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ICMP_ECHO_REPLY* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    // Cleared ahead of both paths, so fields that are not set later, such as DataSize and Data in
    // a test reply, read as zero.
    std::memset(reply, 0, sizeof(*reply));
    if (handle == &s_TestHandle)
    {
        const IcmpLayerForTests* layer = s_TestLayer.load();
        // The layer answers with a round trip time, or a negative number for no answer. A layer
        // taken away since the handle was opened also counts as no answer.
        const int roundTrip = layer && layer->echo ? layer->echo(destination) : -1;
        if (roundTrip < 0)
        {
            SetLastError(IP_REQ_TIMED_OUT);
            return 0;
        }
        reply->Address = destination;
        reply->Status = IP_SUCCESS;
        reply->RoundTripTime = static_cast<ULONG>(roundTrip);
        return 1;
    }

    IcmpHandle* icmp = static_cast<IcmpHandle*>(handle);
    std::vector<uint8_t> packet(sizeof(icmphdr) + requestSize);
    icmphdr header{};
    header.type = ICMP_ECHO;
    // A fresh number for each request lets the loop below tell a late answer to an earlier request
    // from the one it waits for.
    header.un.echo.sequence = htons(++icmp->sequence);
    std::memcpy(packet.data(), &header, sizeof(header));
    if (requestSize)
        std::memcpy(packet.data() + sizeof(header), requestData, requestSize);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(icmp->socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
    {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    // One fixed deadline for the whole wait: datagrams that are skipped below use up the time and
    // do not start it again.
    const auto deadline = start + std::chrono::milliseconds(timeout);
    std::vector<uint8_t> in(sizeof(icmphdr) + 65536);
    for (;;)
    {
        // Rounded down to whole milliseconds: with 0.4 ms left this is 0, and poll just looks at
        // what has already arrived.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{icmp->socket, POLLIN, 0};
        if (left.count() < 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
        {
            SetLastError(IP_REQ_TIMED_OUT);
            return 0;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got =
            ::recvfrom(icmp->socket, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The cast keeps the comparison signed. Without it a failed receive, -1, would become a
        // huge unsigned number and pass as a full packet.
        if (got < static_cast<ssize_t>(sizeof(icmphdr)))
            continue;
        icmphdr answer;
        std::memcpy(&answer, in.data(), sizeof(answer));
        // The answer to this request only: an echo reply of our sequence from the destination.
        if (answer.type != ICMP_ECHOREPLY || answer.un.echo.sequence != header.un.echo.sequence ||
            from.sin_addr.s_addr != destination)
            continue;
        const auto roundTrip = std::chrono::steady_clock::now() - start;
        // Never more than was asked for, which is what the buffer was checked against: 40 bytes
        // received for a 32-byte request leave 32 after the 8-byte header.
        const size_t data = std::min<size_t>(static_cast<size_t>(got) - sizeof(icmphdr), requestSize);
        uint8_t* dataOut = static_cast<uint8_t*>(replyBuffer) + sizeof(ICMP_ECHO_REPLY);
        std::memcpy(dataOut, in.data() + sizeof(icmphdr), data);
        reply->Address = destination;
        reply->Status = IP_SUCCESS;
        reply->RoundTripTime =
            static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(roundTrip).count());
        reply->DataSize = static_cast<USHORT>(data);
        reply->Data = dataOut;
        return 1;
    }
}
