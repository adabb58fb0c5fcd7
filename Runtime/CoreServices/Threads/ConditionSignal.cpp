#include "Runtime/CoreServices/Threads/ConditionSignal.h"

#include <condition_variable>
#include <mutex>

struct ConditionSignal::State
{
    mutable std::mutex mutex;
    std::condition_variable changed;
    uint64_t generation = 0;
};

// The state lives apart from the object so that the header stays light.
ConditionSignal::ConditionSignal()
    : m_State(new State)
{
}

ConditionSignal::~ConditionSignal()
{
    delete m_State;
}

uint64_t ConditionSignal::Generation() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->generation;
}

void ConditionSignal::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        ++m_State->generation;
    }
    m_State->changed.notify_all();
}

void ConditionSignal::Wait(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    m_State->changed.wait(lock, [&] { return m_State->generation != seen; });
}
