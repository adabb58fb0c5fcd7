/*
 * Guards a counter with a mutex; a notification raises it, and a waiter sleeps until it differs
 * from the value read earlier.
 */
#include "Runtime/CoreServices/Threads/ConditionSignal.h"

uint64_t ConditionSignal::Generation() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Generation;
}

void ConditionSignal::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Generation;
    }
    m_Changed.notify_all();
}

void ConditionSignal::Wait(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [&] { return m_Generation != seen; });
}
