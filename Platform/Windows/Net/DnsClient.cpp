/*
 * Answers IPv4 address look-ups through getaddrinfo and hands them back as a linked list of heap
 * records, which the caller gives back to DnsRecordListFree.
 */
#include "Platform/Windows/WinNet.h"

#include <cstdlib>
#include <cstring>
#include <netdb.h>

DNS_STATUS DnsQuery_A(const char* name, WORD type, DWORD, void*, PDNS_RECORD* results, void*)
{
    if (!results)
        return ERROR_INVALID_PARAMETER;
    *results = nullptr;
    if (!name || !*name || type != DNS_TYPE_A)
        return ERROR_INVALID_PARAMETER;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type named, getaddrinfo does not repeat an address for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return DNS_ERROR_RCODE_NAME_ERROR;
    DNS_RECORDA** next = results;
    for (addrinfo* entry = found; entry; entry = entry->ai_next)
    {
        DNS_RECORDA* record = new DNS_RECORDA();
        record->pName = strdup(name);
        record->wType = DNS_TYPE_A;
        record->wDataLength = sizeof(DNS_A_DATA);
        record->Data.A.IpAddress = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        *next = record;
        // next is the link to fill in: first *results, then the last record's pNext, so the
        // resolver's order is kept.
        next = &record->pNext;
    }
    freeaddrinfo(found);
    return 0;
}

void DnsRecordListFree(PDNS_RECORD records, DNS_FREE_TYPE)
{
    while (records)
    {
        DNS_RECORDA* next = records->pNext;
        // The name came from strdup, the record from new, so they are released differently.
        std::free(records->pName);
        if (records->wType == DNS_TYPE_CNAME)
            std::free(records->Data.CNAME.pNameHost);
        delete records;
        records = next;
    }
}
