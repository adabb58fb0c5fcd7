#include "Runtime/CoreServices/Threads/Semaphore.h"

#include "Platform/Windows/WinKernel.h"

Semaphore::Semaphore()
{
    m_Semaphore = CreateSemaphoreW(nullptr, kInitialCount, kMaximumCount, nullptr);
}

Semaphore::~Semaphore()
{
    if (m_Semaphore)
        CloseHandle(m_Semaphore);
}

void Semaphore::Signal()
{
    ReleaseSemaphore(m_Semaphore, 1, nullptr);
}

void Semaphore::WaitForSignal()
{
    for (;;)
    {
        const DWORD result = WaitForSingleObjectEx(m_Semaphore, INFINITE, TRUE);
        if (result != WAIT_IO_COMPLETION)
            return;  // signalled (or no semaphore at all: nothing to wait for)
        // Woken for completed asynchronous I/O, not by a signal: wait again.
        Sleep(1);
    }
}
