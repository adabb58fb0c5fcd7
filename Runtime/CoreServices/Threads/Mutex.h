#pragma once
// Mutex: the engine's lock, a recursive critical section: the holder may take
// it again and must release it as often. Taking it without contention needs
// no system call.
//
//   Mutex::AutoLock lock(m_Mutex);   // released at the end of the scope

class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    // Takes the mutex when that is possible without waiting.
    bool TryLock();
    // Whether another thread holds the mutex; the holder itself always sees false.
    bool IsLocked();

    class AutoLock
    {
    public:
        explicit AutoLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~AutoLock() { m_Mutex.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        Mutex& m_Mutex;
    };

private:
    // The platform's CRITICAL_SECTION, kept opaque so this header stays light.
    alignas(16) unsigned char m_CriticalSection[64];
};
