/*
 * Converts addresses and peer identities to text and back, and defines the two unassigned
 * constants. Each ToString without a buffer formats through its overload that takes one, into a
 * per-thread array. SetBinaryAddress and FromString store a result only once the text was
 * accepted, so a failed call leaves the old value.
 */
#include "Platform/RakNet/RakNetTypes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

// Both constants hold what the default constructors set, so a default-constructed value compares
// equal to them.
const SystemAddress UNASSIGNED_SYSTEM_ADDRESS(0xFFFFFFFFu, 0xFFFF);
const RakNetGUID UNASSIGNED_RAKNET_GUID(~uint64_t(0));

SystemAddress::SystemAddress(const char* dottedAddress, unsigned short portNumber) : binaryAddress(0), port(portNumber)
{
    in_addr parsed;
    if (dottedAddress != nullptr && inet_pton(AF_INET, dottedAddress, &parsed) == 1)
        binaryAddress = parsed.s_addr;
}

void SystemAddress::ToString(bool writePort, char* dest) const
{
    if (*this == UNASSIGNED_SYSTEM_ADDRESS)
    {
        std::strcpy(dest, "UNASSIGNED_SYSTEM_ADDRESS");
        return;
    }
    // Network order puts the first dotted number first in memory, so the bytes print in order on
    // any host.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&binaryAddress);
    if (writePort)
        std::snprintf(dest, 22, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], static_cast<unsigned>(port));
    else
        std::snprintf(dest, 22, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

const char* SystemAddress::ToString(bool writePort) const
{
    thread_local char text[32];
    ToString(writePort, text);
    return text;
}

bool SystemAddress::SetBinaryAddress(const char* host)
{
    if (host == nullptr || host[0] == 0)
        return false;
    in_addr parsed;
    if (inet_pton(AF_INET, host, &parsed) == 1)
    {
        binaryAddress = parsed.s_addr;
        return true;
    }
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid; the first result is
    // taken.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    binaryAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

void RakNetGUID::ToString(char* dest) const
{
    // The largest 64-bit value has 20 digits, plus the terminator.
    std::snprintf(dest, 21, "%" PRIu64, g);
}

const char* RakNetGUID::ToString() const
{
    thread_local char text[24];
    ToString(text);
    return text;
}

bool RakNetGUID::FromString(const char* text)
{
    // strtoull would skip leading spaces and take a sign, turning "-1" into the largest value, so
    // the first character must be a digit.
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != 0)
        return false;
    g = value;
    return true;
}

SocketDescriptor::SocketDescriptor(unsigned short portNumber, const char* host) : port(portNumber), hostAddress{}
{
    if (host != nullptr)
        std::snprintf(hostAddress, sizeof(hostAddress), "%s", host);
}
