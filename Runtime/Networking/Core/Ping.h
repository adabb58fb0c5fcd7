#pragma once
// Ping: one ICMP echo to an address, measured on the network manager's ping
// worker; shared by the script's Ping object and the worker, counted by
// references. The fields are read and written under the ping's lock.
//
//   Ping* ping = new Ping("127.0.0.1");    // one reference: the script's
//   GetNetworkManager().PingWrapper(ping);  // the worker takes one more
//   ... ping->GetIsDone(), ping->GetTime() ...
//   ping->Release();

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"

class Ping
{
public:
    explicit Ping(const EngineString& ip);

    int GetTime();
    void SetTime(int milliseconds);
    bool GetIsDone();
    void SetIsDone(bool done);
    EngineString GetIP();

    void Retain();
    // The last release destroys the ping (after the lock is let go).
    void Release();

private:
    ~Ping() = default;

    int m_Time;
    bool m_IsDone;
    EngineString m_IP;
    int m_References;
    Mutex m_Lock;
};

// The worker's entry: one echo for the ping (its data), then the worker's reference goes.
void* PingThread(void* ping);
