#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/Kernel/KernelObject.h"
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "CRITICAL_SECTION storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION storage misaligned");

static pthread_mutex_t* AsMutex(LPCRITICAL_SECTION cs)
{
    return reinterpret_cast<pthread_mutex_t*>(cs->Opaque);
}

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

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_destroy(AsMutex(cs));
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_lock(AsMutex(cs));
}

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
struct SemaphoreObject : KernelObject
{
    pthread_mutex_t mutex;
    pthread_cond_t signalled;
    LONG count;
    LONG maximum;
};

} // namespace

timespec DeadlineAfter(DWORD milliseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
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
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sem->signalled, &attr);
    pthread_condattr_destroy(&attr);
    return static_cast<KernelObject*>(sem);
}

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
    KernelObject* object = static_cast<KernelObject*>(handle);
    if (object->type != KernelObjectType::Semaphore && object->type != KernelObjectType::Thread &&
        object->type != KernelObjectType::File)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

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

void DestroyKernelObject(KernelObject* object)
{
    if (object->type == KernelObjectType::Semaphore)
    {
        SemaphoreObject* sem = static_cast<SemaphoreObject*>(object);
        pthread_cond_destroy(&sem->signalled);
        pthread_mutex_destroy(&sem->mutex);
        sem->~SemaphoreObject();
    }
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
    if (releaseCount == 1)
        pthread_cond_signal(&sem->signalled);
    else
        pthread_cond_broadcast(&sem->signalled);
    pthread_mutex_unlock(&sem->mutex);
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
    return WaitSemaphore(static_cast<SemaphoreObject*>(object), milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

BOOL CloseHandle(HANDLE handle)
{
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
