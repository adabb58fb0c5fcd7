/*
 * Builds the IPv4 address table from the interfaces that are up, or from a list set by a test.
 * Both sources are first gathered into one vector, from which the size check and the rows are then
 * worked out.
 */
#include "Platform/Windows/WinNet.h"

#include <atomic>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>

namespace
{
std::atomic<const std::vector<IPAddr>*> s_TestAddresses{nullptr};

struct Address
{
    IPAddr address;
    IPAddr mask;
    DWORD index;
};

std::vector<Address> MachineAddresses()
{
    std::vector<Address> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    DWORD index = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        Address address;
        address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        address.mask = entry->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr : 0;
        // A running number from 1 over the entries kept, not the kernel's interface index; skipped
        // entries use none up.
        address.index = ++index;
        found.push_back(address);
    }
    freeifaddrs(list);
    return found;
}
} // namespace

void SetIpAddressTableForTests(const std::vector<IPAddr>* addresses)
{
    s_TestAddresses = addresses;
}

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::vector<Address> addresses;
    if (const std::vector<IPAddr>* test = s_TestAddresses.load())
        for (IPAddr address : *test)
            addresses.push_back({address, htonl(0xFFFFFF00u), static_cast<DWORD>(addresses.size() + 1)});
    else
        addresses = MachineAddresses();
    const size_t rows = addresses.empty() ? 1 : addresses.size();
    // The table structure already holds one row, so three addresses need two more. An empty list
    // counts as one row, which keeps rows - 1 from wrapping below zero.
    const size_t needed = sizeof(MIB_IPADDRTABLE) + (rows - 1) * sizeof(MIB_IPADDRROW);
    // A caller may pass no table first, to learn the size, then call again with a buffer.
    if (!table || *size < needed)
    {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        MIB_IPADDRROW& row = table->table[i];
        std::memset(&row, 0, sizeof(row));
        row.dwAddr = addresses[i].address;
        row.dwMask = addresses[i].mask;
        row.dwIndex = addresses[i].index;
        row.dwBCastAddr = 1;
        row.dwReasmSize = 0xFFFF;
    }
    return NO_ERROR;
}
