/*
 * Holds the lock-guarded state of one ping and the thread function that sends its echo through
 * functions looked up in icmp.dll. The thread resets the result, sends, stores the time and then
 * sets the done flag, so whoever sees the flag can read the time. Failures are logged and leave
 * the time at -1 and the flag false. Each way out of the thread function releases its reference
 * exactly once.
 */
#include "Runtime/Networking/Core/Ping.h"

#include "Platform/Windows/WinNet.h"
#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cstring>
#include <memory>

Ping::Ping(const EngineString& ip) : m_Time(-1), m_IsDone(false), m_IP(ip), m_References(1)
{
}

int Ping::GetTime()
{
    Mutex::AutoLock lock(m_Lock);
    return m_Time;
}

void Ping::SetTime(int milliseconds)
{
    Mutex::AutoLock lock(m_Lock);
    m_Time = milliseconds;
}

bool Ping::GetIsDone()
{
    Mutex::AutoLock lock(m_Lock);
    return m_IsDone;
}

void Ping::SetIsDone(bool done)
{
    Mutex::AutoLock lock(m_Lock);
    m_IsDone = done;
}

EngineString Ping::GetIP()
{
    Mutex::AutoLock lock(m_Lock);
    return m_IP;
}

// The caller must already hold a reference, or the ping could be deleted before the lock is taken.
void Ping::Retain()
{
    Mutex::AutoLock lock(m_Lock);
    ++m_References;
}

void Ping::Release()
{
    // The outcome is kept in a local because the lock is a member: it has to be let go before the
    // delete, and after that another thread's release may destroy the ping.
    bool last;
    {
        Mutex::AutoLock lock(m_Lock);
        last = --m_References == 0;
    }
    if (last)
        delete this;
}

namespace
{
typedef HANDLE (*IcmpCreateFileFunction)();
typedef BOOL (*IcmpCloseHandleFunction)(HANDLE);
typedef DWORD (*IcmpSendEchoFunction)(HANDLE, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD);

constexpr WORD kRequestSize = 56;
constexpr DWORD kTimeoutMS = 1000;

// Loaded once per process.
HMODULE IcmpModule()
{
    // The load runs on the first call only. A failure is kept as well, so later pings do not try
    // again.
    static const HMODULE module = LoadLibraryW(u"icmp.dll");
    return module;
}
} // namespace

void* PingThread(void* data)
{
    Ping* ping = static_cast<Ping*>(data);
    ping->SetTime(-1);
    ping->SetIsDone(false);
    HMODULE module = IcmpModule();
    if (!module)
        ErrorString("Unable to locate icmp.dll");
    // Without the module all three pointers are null, so that case leaves through the same test as
    // a missing function.
    const auto create = reinterpret_cast<IcmpCreateFileFunction>(module ? GetProcAddress(module, "IcmpCreateFile") : nullptr);
    const auto close = reinterpret_cast<IcmpCloseHandleFunction>(module ? GetProcAddress(module, "IcmpCloseHandle") : nullptr);
    const auto send = reinterpret_cast<IcmpSendEchoFunction>(module ? GetProcAddress(module, "IcmpSendEcho") : nullptr);
    if (!create || !close || !send)
    {
        ErrorString("Failed to get proc addr info for ICMP functions.");
        ping->Release();
        return nullptr;
    }
    // The text must be a dotted address: a ping never looks a name up.
    in_addr address{};
    const EngineString ip = ping->GetIP();
    const bool dotted = inet_pton(AF_INET, ip.c_str(), &address) == 1;
    // A text that is not an address yields the invalid handle without opening one, so both
    // failures share one exit.
    HANDLE icmp = dotted ? create() : INVALID_HANDLE_VALUE;
    if (icmp == INVALID_HANDLE_VALUE)
    {
        ErrorString(dotted ? "Ping: Error creating icmp handle\n"
                           : Format("Ping: '%s' is not an IPv4 address\n", ip.c_str()).c_str());
        ping->Release();
        return nullptr;
    }
    unsigned char request[kRequestSize];
    std::memset(request, 0x58, sizeof(request));
    // The reply, the request's data and 8 bytes for an error (84 bytes in a 32-bit process).
    const DWORD replySize = sizeof(ICMP_ECHO_REPLY) + kRequestSize + 8;
    std::unique_ptr<unsigned char[]> reply(new (std::nothrow) unsigned char[replySize]);
    if (!reply)
        ErrorString("Ping: Error allocating reply buffer\n");
    else if (send(icmp, address.s_addr, request, kRequestSize, nullptr, reply.get(), replySize, kTimeoutMS) == 0)
        ErrorString("Ping: Error performing ICMP transmission. Possibly because of a timeout\n");
    else
    {
        // The echo lies inside the reply buffer, so the time is copied out while the buffer lives.
        const ICMP_ECHO_REPLY* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.get());
        ping->SetTime(static_cast<int>(echo->RoundTripTime));
        ping->SetIsDone(true);
    }
    close(icmp);
    // The ping may be gone after this line and must not be touched again.
    ping->Release();
    return nullptr;
}
