/*
 * Wraps a Windows critical section that lives in the object's own byte storage, created by the
 * constructor and deleted by the destructor.
 */
#include "Runtime/CoreServices/Threads/Mutex.h"

#include "Platform/Windows/WinKernel.h"

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16, "Mutex storage too small");

static LPCRITICAL_SECTION AsCriticalSection(unsigned char* storage)
{
    return reinterpret_cast<LPCRITICAL_SECTION>(storage);
}

Mutex::Mutex()
{
    InitializeCriticalSection(AsCriticalSection(m_CriticalSection));
}

Mutex::~Mutex()
{
    DeleteCriticalSection(AsCriticalSection(m_CriticalSection));
}

void Mutex::Lock()
{
    EnterCriticalSection(AsCriticalSection(m_CriticalSection));
}

void Mutex::Unlock()
{
    LeaveCriticalSection(AsCriticalSection(m_CriticalSection));
}

bool Mutex::TryLock()
{
    return TryEnterCriticalSection(AsCriticalSection(m_CriticalSection)) != FALSE;
}

bool Mutex::IsLocked()
{
    // Probes by taking the mutex and releasing it at once, so the answer may be outdated on
    // return.
    if (!TryLock())
        return true;
    Unlock();
    return false;
}
