#pragma once
// The network calls beside the transport: Winsock over POSIX sockets, IP
// Helper's address table over getifaddrs, the DNS client's A query over
// getaddrinfo, and the ICMP echo of "icmp.dll" (LoadLibraryW, WinShell.h) over
// an unprivileged ICMP datagram socket.
//
//   HANDLE icmp = IcmpCreateFile();   // INVALID_HANDLE_VALUE where the kernel's
//                                     // ping group range leaves this process out
//   IcmpSendEcho(icmp, address, data, 56, nullptr, reply, sizeof reply, 1000);
//
// Winsock's socket, connect and getsockname are the POSIX calls themselves;
// SOCKET is a descriptor. Tests replace the address table and the ICMP layer
// with doubles (SetIpAddressTableForTests, SetIcmpLayerForTests).

#include "Platform/Windows/WinKernel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

// ---- Winsock.
typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
typedef uint32_t ULONG;  // 32-bit, as on Windows
typedef ULONG* PULONG;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;
typedef uint32_t IPAddr;  // network byte order

struct WSADATA
{
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
constexpr WORD MAKEWORD(int low, int high)
{
    return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8));
}
// Always succeeds: sockets need no start here.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
// errno of the last failed socket call.
int WSAGetLastError();
int closesocket(SOCKET socket);

// ---- IP Helper.
struct MIB_IPADDRROW
{
    DWORD dwAddr;  // network byte order
    DWORD dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    USHORT unused1;
    USHORT wType;
};
struct MIB_IPADDRTABLE
{
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
typedef MIB_IPADDRTABLE* PMIB_IPADDRTABLE;
// The machine's IPv4 addresses, one row per address of an interface that is
// up, in the system's order. ERROR_INSUFFICIENT_BUFFER with *size set when the
// table does not fit; NO_ERROR when it was written.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
constexpr DWORD NO_ERROR = 0;
// Tests: the addresses (network byte order) GetIpAddrTable reports instead of
// the machine's; null gives the machine's back.
void SetIpAddressTableForTests(const std::vector<IPAddr>* addresses);

// ---- The DNS client.
typedef LONG DNS_STATUS;
typedef DWORD IP4_ADDRESS;
constexpr WORD DNS_TYPE_A = 1;
constexpr WORD DNS_TYPE_CNAME = 5;
constexpr DWORD DNS_QUERY_STANDARD = 0;
constexpr DNS_STATUS DNS_ERROR_RCODE_NAME_ERROR = 9003;
struct DNS_A_DATA
{
    IP4_ADDRESS IpAddress;
};
struct DNS_PTR_DATAA
{
    char* pNameHost;
};
struct DNS_RECORDA
{
    DNS_RECORDA* pNext;
    char* pName;
    WORD wType;
    WORD wDataLength;
    DWORD Flags;
    DWORD dwTtl;
    DWORD dwReserved;
    union
    {
        DNS_A_DATA A;
        DNS_PTR_DATAA CNAME;
    } Data;
};
typedef DNS_RECORDA* PDNS_RECORD;
enum DNS_FREE_TYPE
{
    DnsFreeFlat = 0,
    DnsFreeRecordList = 1,
};
// A records of the name (its IPv4 addresses); 0 or the resolver's failure as
// DNS_ERROR_RCODE_NAME_ERROR. Free the list with DnsRecordListFree.
DNS_STATUS DnsQuery_A(const char* name, WORD type, DWORD options, void* extra, PDNS_RECORD* results, void* reserved);
void DnsRecordListFree(PDNS_RECORD records, DNS_FREE_TYPE freeType);

// ---- ICMP ("icmp.dll" through LoadLibraryW: IcmpCreateFile, IcmpCloseHandle, IcmpSendEcho).
// Registers "icmp.dll" as a provided library (WinShell.h); once, on the main
// thread, before anything loads it (the network manager's class does).
void RegisterIcmpLibrary();
struct IP_OPTION_INFORMATION
{
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    UCHAR* OptionsData;
};
typedef IP_OPTION_INFORMATION* PIP_OPTION_INFORMATION;
struct ICMP_ECHO_REPLY
{
    IPAddr Address;
    ULONG Status;
    ULONG RoundTripTime;  // milliseconds
    USHORT DataSize;
    USHORT Reserved;
    void* Data;
    IP_OPTION_INFORMATION Options;
};
typedef ICMP_ECHO_REPLY* PICMP_ECHO_REPLY;
constexpr ULONG IP_SUCCESS = 0;
constexpr DWORD IP_REQ_TIMED_OUT = 11010;
HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE handle);
// One echo request to destination; the number of replies in replyBuffer (0 or
// 1), 0 with the reason in GetLastError when none came within timeout ms.
// The reply buffer takes an ICMP_ECHO_REPLY, the request's data and 8 bytes.
DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION options, LPVOID replyBuffer, DWORD replySize, DWORD timeout);

// Tests: a stand-in for the kernel's ICMP sockets. open false: no handle can be
// made; otherwise echo answers a request with its round trip in ms, or -1 for none.
struct IcmpLayerForTests
{
    bool open = true;
    int (*echo)(IPAddr destination) = nullptr;
};
void SetIcmpLayerForTests(const IcmpLayerForTests* layer);
