#pragma once
// Pins the calling thread, and every thread and process it starts while
// pinned, to the first processors of those it may run on, as "taskset -c
// 0,1" pins a program; the thread's own mask comes back at the end of the scope.
//
//   ProcessorPin two(2);
//   if (two.Count() < 2) GTEST_SKIP() << "this process may use one processor only";

#include <sched.h>

class ProcessorPin
{
public:
    explicit ProcessorPin(int count)
    {
        CPU_ZERO(&m_Previous);
        if (sched_getaffinity(0, sizeof(m_Previous), &m_Previous) != 0)
            return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0; cpu < CPU_SETSIZE && m_Count < count; ++cpu)
            if (CPU_ISSET(cpu, &m_Previous))
            {
                CPU_SET(cpu, &pinned);
                ++m_Count;
            }
        m_Pinned = m_Count > 0 && sched_setaffinity(0, sizeof(pinned), &pinned) == 0;
    }
    ~ProcessorPin() { Release(); }
    ProcessorPin(const ProcessorPin&) = delete;
    ProcessorPin& operator=(const ProcessorPin&) = delete;

    // How many processors the thread is pinned to (0 when it could not be pinned).
    int Count() const { return m_Pinned ? m_Count : 0; }
    // Gives the thread its mask back before the scope ends.
    void Release()
    {
        if (m_Pinned)
            sched_setaffinity(0, sizeof(m_Previous), &m_Previous);
        m_Pinned = false;
    }

private:
    cpu_set_t m_Previous;
    int m_Count = 0;
    bool m_Pinned = false;
};
