/*
 * Win32 critical sections, semaphores, events, waits and handle closing are rebuilt here on
 * pthread and eventfd primitives. A critical section keeps its mutex inside the caller's own
 * storage, while semaphores and events are heap objects whose address serves as the handle. Calls
 * that take a handle pass it through LookupAnyHandle or LookupHandle, which check the type tag
 * before the object is cast to its real type. WaitForSingleObjectEx and CloseHandle then branch on
 * that tag, sending threads and files to code of their own. A failing lookup or creation returns
 * its failure value and sets the last error.
 */
#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/Kernel/KernelObject.h"
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <algorithm>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "CRITICAL_SECTION storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION storage misaligned");

static pthread_mutex_t* AsMutex(LPCRITICAL_SECTION cs)
{
    return reinterpret_cast<pthread_mutex_t*>(cs->Opaque);
}

// Win32 lets the owning thread enter a section again, so the mutex must be recursive; a default
// one could deadlock on the second enter. Each successful enter needs its own leave before another
// thread gets in.
void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(AsMutex(cs), &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    // glibc's mutexes spin adaptively on their own; the count has nothing to tune.
    InitializeCriticalSection(cs);
    return TRUE;
}

// Precondition: no thread may hold the section or be waiting for it. The storage stays with the
// caller.
void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_destroy(AsMutex(cs));
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_lock(AsMutex(cs));
}

// Never blocks. It also succeeds when the calling thread already holds the section, because the
// mutex is recursive, and that success needs a matching leave too.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return pthread_mutex_trylock(AsMutex(cs)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_unlock(AsMutex(cs));
}

namespace winkernel
{
namespace
{
// The mutex guards count, which stays between 0 and maximum: creation checks the range, a wait
// takes one only when count is positive, and a release refuses to pass the maximum.
struct SemaphoreObject : KernelObject
{
    pthread_mutex_t mutex;
    pthread_cond_t signalled;
    LONG count;
    LONG maximum;
};

struct EventObject : KernelObject
{
    // The eventfd is owned by this object and closed in DestroyKernelObject.
    int fd;  // readable while set
    bool manualReset;
};

// Empties the counter: the event is reset. False when it was not set.
bool DrainEvent(const EventObject& event)
{
    uint64_t value = 0;
    return read(event.fd, &value, sizeof(value)) == ssize_t(sizeof(value));
}

// Blocks in poll until the descriptor is readable, then consumes the event if it is auto-reset.
// The loop is needed because a readable descriptor is no promise: with two waiters on one
// auto-reset event, both can wake but only one drains it.
DWORD WaitEvent(EventObject& event, DWORD milliseconds)
{
    // The deadline is fixed once, so retries after a signal or a lost race do not stretch the
    // wait. For INFINITE it is never consulted.
    const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;)
    {
        int timeout = -1;
        if (milliseconds != INFINITE)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond difference may be negative and still adds up: a deadline of 5.1 s
            // seen at 4.9 s gives 1000 - 800 = 200 ms.
            const long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
            timeout = left > 0 ? int(std::min<long long>(left, 0x7fffffff)) : 0;
        }
        pollfd ready{event.fd, POLLIN, 0};
        const int got = poll(&ready, 1, timeout);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (got == 0)
            return WAIT_TIMEOUT;
        // Another waiter may have taken an auto-reset event first: wait on.
        if (event.manualReset || DrainEvent(event))
            return WAIT_OBJECT_0;
        // Reached when the event looked set but another waiter drained it. With no time left,
        // looping again would turn a zero-timeout poll into repeated tries.
        if (timeout == 0)
            return WAIT_TIMEOUT;
    }
}

} // namespace

// Gives an absolute time that is only meaningful against CLOCK_MONOTONIC, so changes to the wall
// clock do not move it. INFINITE is not special here; callers handle it beforehand.
timespec DeadlineAfter(DWORD milliseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Both parts are below one second, so a single carry is enough: 1500 ms after 10.7 s gives 11
    // s and 1,200,000,000 ns, which becomes 12 s and 200,000,000 ns.
    if (ts.tv_nsec >= 1000000000L)
    {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

namespace
{
HANDLE CreateSemaphoreObject(LONG initialCount, LONG maximumCount, bool named)
{
    // Named objects are refused outright, since a caller asking for a name expects to share the
    // object and would otherwise get a private one.
    if (named)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Taken straight from the C heap: this layer sits below the engine's memory manager.
    void* memory = std::malloc(sizeof(SemaphoreObject));
    if (!memory)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SemaphoreObject* sem = new (memory) SemaphoreObject();
    sem->type = KernelObjectType::Semaphore;
    sem->count = initialCount;
    sem->maximum = maximumCount;
    pthread_mutex_init(&sem->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The condition variable must run on the clock that DeadlineAfter reads; by default it would
    // compare the deadline with the realtime clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sem->signalled, &attr);
    pthread_condattr_destroy(&attr);
    return static_cast<KernelObject*>(sem);
}

// Takes one unit or times out. A timeout of zero skips all waiting and only tests the count. The
// loops recheck the count because a wakeup can be spurious or another waiter may have taken the
// unit.
DWORD WaitSemaphore(SemaphoreObject* sem, DWORD milliseconds)
{
    pthread_mutex_lock(&sem->mutex);
    if (sem->count == 0 && milliseconds != 0)
    {
        if (milliseconds == INFINITE)
        {
            while (sem->count == 0)
                pthread_cond_wait(&sem->signalled, &sem->mutex);
        }
        else
        {
            const timespec deadline = DeadlineAfter(milliseconds);
            while (sem->count == 0)
            {
                if (pthread_cond_timedwait(&sem->signalled, &sem->mutex, &deadline) == ETIMEDOUT)
                    break;
            }
        }
    }
    DWORD result = WAIT_TIMEOUT;
    // The count decides, not the reason the wait ended: a unit released just as the deadline
    // passed is still taken.
    if (sem->count > 0)
    {
        --sem->count;
        result = WAIT_OBJECT_0;
    }
    pthread_mutex_unlock(&sem->mutex);
    return result;
}
} // namespace

KernelObject* LookupAnyHandle(HANDLE handle)
{
    // -1 and -2 are the pseudo-handles of the current process and thread: no objects.
    if (handle == nullptr || handle == reinterpret_cast<HANDLE>(-1) || handle == reinterpret_cast<HANDLE>(-2))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle is the object's address, so the tag is read straight from that memory. The handle
    // must therefore point to a live object.
    KernelObject* object = static_cast<KernelObject*>(handle);
    if (object->type != KernelObjectType::Semaphore && object->type != KernelObjectType::Thread &&
        object->type != KernelObjectType::File && object->type != KernelObjectType::Event)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// A null from LookupAnyHandle passes through with the last error it set; a live object of the
// wrong type is reported the same way, as an invalid handle.
KernelObject* LookupHandle(HANDLE handle, KernelObjectType type)
{
    KernelObject* object = LookupAnyHandle(handle);
    if (object && object->type != type)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// CloseHandle brings semaphores and events here; nobody may still be waiting on the object. The
// memory came from malloc with placement new, hence free rather than delete.
void DestroyKernelObject(KernelObject* object)
{
    if (object->type == KernelObjectType::Semaphore)
    {
        SemaphoreObject* sem = static_cast<SemaphoreObject*>(object);
        pthread_cond_destroy(&sem->signalled);
        pthread_mutex_destroy(&sem->mutex);
        sem->~SemaphoreObject();
    }
    else if (object->type == KernelObjectType::Event)
        close(static_cast<EventObject*>(object)->fd);
    std::free(object);
}
} // namespace winkernel

using namespace winkernel;

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    return CreateSemaphoreObject(initialCount, maximumCount, name != nullptr);
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    return CreateSemaphoreObject(initialCount, maximumCount, name != nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    SemaphoreObject* sem = static_cast<SemaphoreObject*>(LookupHandle(semaphore, KernelObjectType::Semaphore));
    if (!sem)
        return FALSE;
    if (releaseCount <= 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Comparing with maximum - count avoids the overflow that count + releaseCount could hit. With
    // count 3 and maximum 5, releasing 2 succeeds and releasing 3 fails.
    pthread_mutex_lock(&sem->mutex);
    // As on Windows, a release that would pass the maximum changes nothing.
    if (releaseCount > sem->maximum - sem->count)
    {
        pthread_mutex_unlock(&sem->mutex);
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount)
        *previousCount = sem->count;
    sem->count += releaseCount;
    // One new unit can satisfy only one waiter. Several units wake everybody, and those who find
    // the count back at zero wait again.
    if (releaseCount == 1)
        pthread_cond_signal(&sem->signalled);
    else
        pthread_cond_broadcast(&sem->signalled);
    pthread_mutex_unlock(&sem->mutex);
    return TRUE;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The counter value is the event state: 1 is set, 0 is reset. EFD_NONBLOCK matters because
    // DrainEvent reads without knowing whether the event is set, and a blocking read would hang on
    // a reset one.
    const int fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
    {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    void* memory = std::malloc(sizeof(EventObject));
    if (!memory)
    {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    EventObject* event = new (memory) EventObject();
    event->type = KernelObjectType::Event;
    event->fd = fd;
    event->manualReset = manualReset != FALSE;
    return event;
}

BOOL SetEvent(HANDLE handle)
{
    EventObject* event = static_cast<EventObject*>(LookupHandle(handle, KernelObjectType::Event));
    if (!event)
        return FALSE;
    // Set twice is set once: the counter only ever holds 0 or 1.
    DrainEvent(*event);
    const uint64_t one = 1;
    return write(event->fd, &one, sizeof(one)) == ssize_t(sizeof(one));
}

BOOL ResetEvent(HANDLE handle)
{
    EventObject* event = static_cast<EventObject*>(LookupHandle(handle, KernelObjectType::Event));
    if (!event)
        return FALSE;
    // Resetting an event that is not set is no error, so the result of the drain is ignored.
    DrainEvent(*event);
    return TRUE;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL)
{
    KernelObject* object = LookupAnyHandle(handle);
    if (!object)
        return WAIT_FAILED;
    if (object->type == KernelObjectType::Thread)
        return WaitThread(object, milliseconds);
    if (object->type == KernelObjectType::File)
    {
        // Files are never signalled here: no overlapped I/O exists.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (object->type == KernelObjectType::Event)
        return WaitEvent(*static_cast<EventObject*>(object), milliseconds);
    // LookupAnyHandle admits four types and three have been handled above, so this can only be a
    // semaphore.
    return WaitSemaphore(static_cast<SemaphoreObject*>(object), milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

BOOL CloseHandle(HANDLE handle)
{
    // HID handles are picked out first, before LookupAnyHandle reads the handle as a KernelObject.
    if (IsHidDeviceHandle(handle))
        return CloseHidDeviceFile(handle);
    KernelObject* object = LookupAnyHandle(handle);
    if (!object)
        return FALSE;
    if (object->type == KernelObjectType::Thread)
        CloseThreadHandle(object);
    else if (object->type == KernelObjectType::File)
        CloseFileObject(object);
    else
        DestroyKernelObject(object);
    return TRUE;
}
