#pragma once
// ConditionSignal: wakes threads that wait for some state another thread
// changes, without polling. A waiter reads the generation, checks its state,
// and waits only if that generation is still current, so a change made between
// the check and the wait is never missed:
//
//   for (uint64_t seen = signal.Generation(); !Done(); seen = signal.Generation())
//       signal.Wait(seen);
//   ...
//   MakeDone(); signal.Notify();   // the other thread

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Holds its state inline: signals live in static storage and outlast the
// engine's heaps at exit.
class ConditionSignal
{
public:
    ConditionSignal() = default;
    ConditionSignal(const ConditionSignal&) = delete;
    ConditionSignal& operator=(const ConditionSignal&) = delete;

    uint64_t Generation() const;
    // Starts a new generation and wakes every waiter.
    void Notify();
    // Returns once the generation differs from seen.
    void Wait(uint64_t seen);

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    uint64_t m_Generation = 0;
};
