#pragma once
// Semaphore: a counting semaphore that starts at 0 and never counts above 256
// (a Signal beyond that is dropped). Used only to put threads to sleep: the
// job scheduler and the ring buffer count their waiters themselves and signal
// only when a thread really waits.

class Semaphore
{
public:
    static constexpr int kInitialCount = 0;
    static constexpr int kMaximumCount = 256;

    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Releases one unit.
    void Signal();
    // Waits without time-out until a unit is available and takes it.
    void WaitForSignal();

private:
    void* m_Semaphore;
};
