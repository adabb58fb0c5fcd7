#include "Runtime/CoreServices/Threads/Thread.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

namespace
{
int WindowsPriority(int priority)
{
    switch (priority)
    {
    case kLowPriority: return THREAD_PRIORITY_LOWEST;
    case kBelowNormalPriority: return THREAD_PRIORITY_BELOW_NORMAL;
    case kHighPriority: return THREAD_PRIORITY_HIGHEST;
    default: return THREAD_PRIORITY_NORMAL;
    }
}
} // namespace

Thread::Thread()
    : m_Thread(nullptr)
    , m_ThreadID(0)
    , m_UserData(nullptr)
    , m_EntryPoint(nullptr)
    , m_Running(false)
    , m_QuitRequested(false)
    , m_Priority(kNormalPriority)
    , m_Name(nullptr)
{
}

void Thread::Run(EntryFunction entry, void* userData, uint32_t stackSize)
{
    m_EntryPoint = entry;
    m_UserData = userData;
    __atomic_store_n(&m_QuitRequested, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_Running, true, __ATOMIC_SEQ_CST);
    m_Thread = CreateThread(nullptr, stackSize, RunThreadWrapper, this, 0, &m_ThreadID);
    // A thread that never started is not running: a later join must not wait for it.
    if (!m_Thread)
        __atomic_store_n(&m_Running, false, __ATOMIC_SEQ_CST);
}

void Thread::WaitForExit(bool requestQuit)
{
    if (IsRunning() && requestQuit)
        __atomic_store_n(&m_QuitRequested, true, __ATOMIC_SEQ_CST);
    Join();
    __atomic_store_n(&m_Running, false, __ATOMIC_SEQ_CST);
}

void Thread::Join()
{
    // Only the ID: the handle is written by the owner while the thread may already run.
    if (m_ThreadID != 0 && GetCurrentThreadId() == m_ThreadID)
    {
        ErrorString(Format("***Thread '%s' tried to join itself!***", m_Name ? m_Name : ""));
        return;
    }
    // Waited for even once it reports itself finished: it still tears down its
    // thread memory and signal stack, and must be gone before its owner moves on.
    if (m_Thread)
        WaitForSingleObject(m_Thread, INFINITE);
    if (m_Thread)
    {
        CloseHandle(m_Thread);
        m_Thread = nullptr;
    }
}

void Thread::SetPriority(ThreadPriority priority)
{
    if (!IsRunning() || GetPriority() == priority)
        return;
    __atomic_store_n(&m_Priority, static_cast<int>(priority), __ATOMIC_SEQ_CST);
    if (m_Thread)
        SetThreadPriority(m_Thread, WindowsPriority(priority));
}

uint32_t Thread::GetCurrentThreadID()
{
    return GetCurrentThreadId();
}

void Thread::Sleep(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    DWORD wait = 0;
    if (milliseconds >= static_cast<double>(INFINITE - 1))
        wait = INFINITE - 1;
    else if (milliseconds > 0.0)
        wait = static_cast<DWORD>(milliseconds);
    SleepEx(wait, TRUE);
}

uint32_t Thread::RunThreadWrapper(void* argument)
{
    Thread* thread = static_cast<Thread*>(argument);
    InitializeThreadMemory();
    const int priority = __atomic_load_n(&thread->m_Priority, __ATOMIC_SEQ_CST);
    if (priority != kNormalPriority)
        SetThreadPriority(GetCurrentThread(), WindowsPriority(priority));
    SetThreadName(*thread);
    void* result = thread->m_EntryPoint(thread->m_UserData);
    // From here on the owner may join and destroy the object: touch it no more.
    __atomic_store_n(&thread->m_Running, false, __ATOMIC_SEQ_CST);
    CleanupThreadMemory();
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
}

void SetThreadName(const Thread& thread)
{
    if (!thread.GetName())
        return;
    // The debuggers' convention: an exception that carries the name, swallowed
    // by its handler.
    const ULONG_PTR arguments[4] = {0x1000, reinterpret_cast<ULONG_PTR>(thread.GetName()),
                                    static_cast<ULONG_PTR>(GetCurrentThreadId()), 0};
    RaiseException(MS_VC_EXCEPTION, 0, 4, arguments);
}
