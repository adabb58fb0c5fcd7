#include "Runtime/Networking/Managers/NetworkAddresses.h"

#include "Platform/Windows/WinNet.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Networking/Managers/NetworkServiceHosts.h"

#include <cstring>
#include <memory>

namespace
{
// An alias naming an alias naming ... : the chain a lookup follows is short.
constexpr int kMaximumAliases = 8;

// Takes the address as the system tables and sockets store it, in network byte order; a host-order
// value would print its four parts reversed.
EngineString Dotted(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return EngineString(text);
}

// Both ends count as inside. The bounds are swapped to host order because only there does numeric
// order follow dotted order, so the address must come in host order too.
bool InRange(uint32_t hostOrder, const char* first, const char* last)
{
    return hostOrder >= ntohl(inet_addr(first)) && hostOrder <= ntohl(inet_addr(last));
}
} // namespace

int GetIPs(char addresses[kMaximumLocalAddresses][kLocalAddressLength])
{
    std::memset(addresses, 0, kMaximumLocalAddresses * kLocalAddressLength);
    // The first guess has room for a single row. With more interfaces the call fails with
    // ERROR_INSUFFICIENT_BUFFER and writes the needed size back, which the second attempt
    // allocates.
    ULONG size = sizeof(MIB_IPADDRTABLE);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer)
    {
        ErrorString("Memory allocation failed for GetIpAddrTable\n");
        return 0;
    }
    DWORD result = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.get()), &size, FALSE);
    if (result == ERROR_INSUFFICIENT_BUFFER)
    {
        buffer.reset(new (std::nothrow) unsigned char[size]);
        if (!buffer)
        {
            ErrorString("Memory allocation failed for GetIpAddrTable\n");
            return 0;
        }
        result = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.get()), &size, FALSE);
    }
    if (result != NO_ERROR)
    {
        ErrorString(Format("GetIpAddrTable failed with error %d\n", static_cast<int>(result)));
        char text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, result, 0, text,
                       sizeof(text), nullptr);
        ErrorString(Format("Error: %s", text));
        return 0;
    }
    const MIB_IPADDRTABLE* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.get());
    int filled = 0;
    for (DWORD i = 0; i < table->dwNumEntries && filled < kMaximumLocalAddresses; ++i)
    {
        const EngineString text = Dotted(table->table[i].dwAddr);
        if (text == "127.0.0.1")
            continue;
        std::strncpy(addresses[filled], text.c_str(), kLocalAddressLength - 1);
        ++filled;
    }
    return filled;
}

bool HavePublicAddress()
{
    char addresses[kMaximumLocalAddresses][kLocalAddressLength];
    const int count = GetIPs(addresses);
    bool isPublic = false;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t address = ntohl(inet_addr(addresses[i]));
        isPublic = !(InRange(address, "10.0.0.1", "10.255.255.254") ||
                     InRange(address, "169.254.0.1", "169.254.255.254") ||
                     InRange(address, "172.16.0.1", "172.31.255.254") ||
                     InRange(address, "192.168.0.1", "192.168.255.254") || address == INADDR_LOOPBACK);
    }
    return isPublic;
}

EngineString GetLocalIP()
{
    EngineString result("0.0.0.0");
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    {
        ErrorString("GetLocalIP: Failed to initialize winsock\n");
        return result;
    }
    const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET)
    {
        ErrorString(Format("GetLocalIP: Error setting socket, %d", WSAGetLastError()));
        WSACleanup();
        return result;
    }
    sockaddr_in towards{};
    towards.sin_family = AF_INET;
    towards.sin_port = htons(80);
    towards.sin_addr.s_addr = inet_addr(GetLocalIPProbeAddress().c_str());
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::connect(probe, reinterpret_cast<sockaddr*>(&towards), sizeof(towards)) == SOCKET_ERROR)
        ErrorString(Format("GetLocalIP: Error during connect, %d\n", WSAGetLastError()));
    else if (::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == SOCKET_ERROR)
        ErrorString(Format("GetLocalIP: Error using getsockname, %d\n", WSAGetLastError()));
    else
        result = Dotted(local.sin_addr.s_addr);
    closesocket(probe);
    WSACleanup();
    return result;
}

// Follows aliases by querying again with the name each one points to. The name itself plus eight
// aliases makes nine queries at most, so a loop of aliases ends in the error below.
EngineString DNSLookup(const EngineString& host)
{
    EngineString name = host;
    for (int aliases = 0; aliases <= kMaximumAliases; ++aliases)
    {
        PDNS_RECORD records = nullptr;
        const DNS_STATUS status = DnsQuery_A(name.c_str(), DNS_TYPE_A, DNS_QUERY_STANDARD, nullptr, &records, nullptr);
        if (status != 0 || !records)
        {
            ErrorString(Format("DNSLookup: Error looking up %s (%d)\n", host.c_str(), static_cast<int>(status)));
            DnsRecordListFree(records, DnsFreeRecordList);
            return EngineString();
        }
        if (records->wType == DNS_TYPE_CNAME)
        {
            // The alias text lies inside the record list, so it is copied before the list is
            // freed.
            name = EngineString(records->Data.CNAME.pNameHost ? records->Data.CNAME.pNameHost : "");
            DnsRecordListFree(records, DnsFreeRecordList);
            continue;
        }
        const EngineString found = Dotted(records->Data.A.IpAddress);
        DnsRecordListFree(records, DnsFreeRecordList);
        return found;
    }
    ErrorString(Format("DNSLookup: Error looking up %s (%d)\n", host.c_str(), static_cast<int>(DNS_ERROR_RCODE_NAME_ERROR)));
    return EngineString();
}
