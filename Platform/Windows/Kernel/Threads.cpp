/*
 * Win32 threads run here on pthreads, with priorities mapped to Linux nice values. CreateThread
 * builds a ThreadObject, starts ThreadTrampoline on it and returns once the new thread has
 * published its ID. The trampoline runs the caller's routine, then stores the exit code and marks
 * the object finished, which is what WaitThread looks for. Handle and thread each hold one
 * reference, and a separate flag makes sure that the pthread is joined or detached only once.
 * RaiseException serves the thread-naming convention and ends the process for any other exception.
 */
#include "Platform/Windows/Kernel/KernelObject.h"
#include "Platform/Windows/WinException.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace winkernel
{
namespace
{
// A thread object is shared by its handle and by the running thread; the last
// of the two to let go frees it, so a handle may be closed while the thread runs.
struct ThreadObject : KernelObject
{
    pthread_t thread;
    // Guards the mutable state below: thread ID, exit code, priority, reference count and flags.
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    // The creator's variable, valid only until CreateThread returns; the trampoline writes it once
    // and then clears it.
    DWORD* threadIdOut;
    DWORD threadId;
    DWORD exitCode;
    // The last priority successfully set. GetThreadPriority reports this value instead of asking
    // the kernel, where several priorities may be clamped to the same nice value.
    int priority;
    int references;
    bool started;
    bool finished;
    bool reaped;  // joined or detached: the pthread needs nothing more
};

// LookupAnyHandle rejects this value, so the priority functions must test for it before any
// lookup.
HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(-2);

// The engine's thread objects know their own; threads made elsewhere (the main
// thread) keep their priority here.
thread_local ThreadObject* t_CurrentThreadObject = nullptr;
thread_local int t_ForeignThreadPriority = THREAD_PRIORITY_NORMAL;

int ProcessBaseNice()
{
    // The nice value of the main thread when first asked: "normal" for every thread.
    static const int s_BaseNice = [] {
        // A nice value of -1 is legitimate and equals the error return of getpriority, so only
        // errno, cleared beforehand, tells them apart.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno == 0 ? nice : 0;
    }();
    return s_BaseNice;
}

// Idle and time-critical map to the ends of the nice range; the rest are offsets from the base,
// clamped to -20..19. With a base of 12, lowest would be 22 and becomes 19. An unknown priority
// returns false and leaves *nice untouched.
bool NiceForPriority(int priority, int* nice)
{
    int value;
    switch (priority)
    {
    case THREAD_PRIORITY_IDLE: *nice = 19; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *nice = -20; return true;
    case THREAD_PRIORITY_LOWEST: value = 10; break;
    case THREAD_PRIORITY_BELOW_NORMAL: value = 5; break;
    case THREAD_PRIORITY_NORMAL: value = 0; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: value = -5; break;
    case THREAD_PRIORITY_HIGHEST: value = -10; break;
    default: return false;
    }
    value += ProcessBaseNice();
    *nice = value < -20 ? -20 : (value > 19 ? 19 : value);
    return true;
}

BOOL ApplyPriority(DWORD threadId, int priority)
{
    int nice;
    if (!NiceForPriority(priority, &nice))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // On Linux, PRIO_PROCESS with a thread ID changes that one thread. Lowering a nice value
    // usually needs a privilege, hence the access-denied case.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) != 0)
    {
        SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The caller must not touch the object afterwards. Whether this was the last reference is decided
// under the lock, but teardown waits until after the unlock, because a locked mutex must not be
// destroyed.
void ReleaseReference(ThreadObject* object)
{
    pthread_mutex_lock(&object->mutex);
    const bool last = --object->references == 0;
    pthread_mutex_unlock(&object->mutex);
    if (!last)
        return;
    pthread_cond_destroy(&object->changed);
    pthread_mutex_destroy(&object->mutex);
    object->~ThreadObject();
    std::free(object);
}

void* ThreadTrampoline(void* argument)
{
    ThreadObject* object = static_cast<ThreadObject*>(argument);
    t_CurrentThreadObject = object;
    const DWORD threadId = GetCurrentThreadId();

    // Linux threads inherit their creator's nice value; Windows threads start at normal.
    int nice;
    // A refused change is ignored: the thread then simply runs with the value it inherited.
    if (NiceForPriority(THREAD_PRIORITY_NORMAL, &nice) && getpriority(PRIO_PROCESS, static_cast<id_t>(threadId)) != nice)
        setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice);

    pthread_mutex_lock(&object->mutex);
    object->threadId = threadId;
    // Written by this thread before its routine runs, so the routine already sees
    // the ID in its creator's variable (CreateThread has not returned yet).
    if (object->threadIdOut)
        *object->threadIdOut = threadId;
    object->threadIdOut = nullptr;
    // Releases CreateThread from its wait; from here on the creator may return, and its ID
    // variable may go out of scope.
    object->started = true;
    pthread_cond_broadcast(&object->changed);
    pthread_mutex_unlock(&object->mutex);

    stack_t previousSignalStack;
    void* signalStack = InstallThreadSignalStack(&previousSignalStack);
    const DWORD exitCode = object->start(object->parameter);
    RemoveThreadSignalStack(signalStack, previousSignalStack);

    // Exit code and flag change under one lock, so whoever sees finished also reads the final exit
    // code.
    pthread_mutex_lock(&object->mutex);
    object->exitCode = exitCode;
    object->finished = true;
    pthread_cond_broadcast(&object->changed);
    pthread_mutex_unlock(&object->mutex);
    t_CurrentThreadObject = nullptr;
    // Must be the last use of the object: if the handle was closed earlier, this call frees it.
    ReleaseReference(object);
    return nullptr;
}

ThreadObject* LookupThread(HANDLE handle)
{
    return static_cast<ThreadObject*>(LookupHandle(handle, KernelObjectType::Thread));
}

bool NameThread(DWORD threadId, const char* name)
{
    // Linux keeps 15 characters of a thread's name.
    char truncated[16];
    std::snprintf(truncated, sizeof(truncated), "%s", name);
    // pthread_setname_np serves the calling thread, which may also be given as 0xFFFFFFFF. For
    // another thread only the kernel's ID is known, not its pthread_t, so the name goes through
    // /proc.
    if (threadId == GetCurrentThreadId() || threadId == 0xFFFFFFFFu)
        return pthread_setname_np(pthread_self(), truncated) == 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", static_cast<unsigned>(threadId));
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(truncated);
    const bool written = write(fd, truncated, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}
} // namespace

// Reports whether the thread's routine has ended, and joins the pthread if nobody has yet. A
// timeout of zero only reads the flag.
DWORD WaitThread(KernelObject* handleObject, DWORD milliseconds)
{
    ThreadObject* object = static_cast<ThreadObject*>(handleObject);
    pthread_mutex_lock(&object->mutex);
    if (!object->finished && milliseconds != 0)
    {
        if (milliseconds == INFINITE)
        {
            while (!object->finished)
                pthread_cond_wait(&object->changed, &object->mutex);
        }
        else
        {
            const timespec deadline = DeadlineAfter(milliseconds);
            while (!object->finished)
            {
                if (pthread_cond_timedwait(&object->changed, &object->mutex, &deadline) == ETIMEDOUT)
                    break;
            }
        }
    }
    const bool finished = object->finished;
    const bool reap = finished && !object->reaped;
    // Claimed under the lock, so of several waiters and a closing handle just one joins; joining a
    // pthread twice is undefined.
    if (reap)
        object->reaped = true;
    // The lock must go before the join: the ending thread still takes this mutex in
    // ReleaseReference, and joining while holding it would deadlock.
    pthread_mutex_unlock(&object->mutex);
    // The routine has returned; joining only waits for the thread's last few instructions.
    if (reap)
        pthread_join(object->thread, nullptr);
    return finished ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Gives up the handle's share. A finished thread is joined at once; a running one is detached, so
// the system reclaims it when it ends and the caller does not block.
void CloseThreadHandle(KernelObject* handleObject)
{
    ThreadObject* object = static_cast<ThreadObject*>(handleObject);
    pthread_mutex_lock(&object->mutex);
    const bool reap = !object->reaped;
    const bool finished = object->finished;
    object->reaped = true;
    pthread_mutex_unlock(&object->mutex);
    if (reap)
    {
        if (finished)
            pthread_join(object->thread, nullptr);
        else
            pthread_detach(object->thread);
    }
    ReleaseReference(object);
}
} // namespace winkernel

using namespace winkernel;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    if (!startAddress)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // No creation flag is supported, so a request such as starting suspended fails instead of
    // running the thread immediately.
    if (creationFlags != 0)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Taken straight from the C heap: this layer sits below the engine's memory manager.
    void* memory = std::malloc(sizeof(ThreadObject));
    if (!memory)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ThreadObject* object = new (memory) ThreadObject();
    object->type = KernelObjectType::Thread;
    object->start = startAddress;
    object->parameter = parameter;
    object->threadIdOut = threadId;
    object->exitCode = STILL_ACTIVE;
    object->priority = THREAD_PRIORITY_NORMAL;
    // Both references must exist before pthread_create, as the new thread may finish and drop its
    // own at any moment.
    object->references = 2;  // the handle and the running thread
    pthread_mutex_init(&object->mutex, nullptr);
    pthread_cond_init(&object->changed, nullptr);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, then raised to the minimum pthreads accepts. With 4096-byte
        // pages, 100000 becomes 25 pages, or 102400. A size of zero keeps the pthread default.
        size_t size = (stackSize + page - 1) / page * page;
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
            size = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, size);
    }
    const int error = pthread_create(&object->thread, &attributes, ThreadTrampoline, object);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        // No thread was started to drop the second reference, so the object is torn down directly
        // instead of through ReleaseReference.
        pthread_cond_destroy(&object->changed);
        pthread_mutex_destroy(&object->mutex);
        object->~ThreadObject();
        std::free(object);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Windows hands out the thread ID with the handle: wait until the thread knows its own.
    pthread_mutex_lock(&object->mutex);
    // Even if the routine has already ended, the object is still alive here, because the handle's
    // reference has not been given out yet.
    while (!object->started)
        pthread_cond_wait(&object->changed, &object->mutex);
    pthread_mutex_unlock(&object->mutex);
    return static_cast<KernelObject*>(object);
}

HANDLE GetCurrentThread()
{
    return kCurrentThreadPseudoHandle;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (thread == kCurrentThreadPseudoHandle)
    {
        if (!ApplyPriority(GetCurrentThreadId(), priority))
            return FALSE;
        // Threads not started by CreateThread have no object, so their priority is kept in the
        // thread-local variable.
        if (ThreadObject* object = t_CurrentThreadObject)
        {
            pthread_mutex_lock(&object->mutex);
            object->priority = priority;
            pthread_mutex_unlock(&object->mutex);
        }
        else
        {
            t_ForeignThreadPriority = priority;
        }
        return TRUE;
    }
    ThreadObject* object = LookupThread(thread);
    if (!object)
        return FALSE;
    // Held across the system call: the thread cannot mark itself finished and exit meanwhile, so
    // its ID cannot pass to another thread before setpriority uses it.
    pthread_mutex_lock(&object->mutex);
    // A thread that has ended has no nice value left to change; Windows accepts the call.
    const BOOL result = object->finished ? TRUE : ApplyPriority(object->threadId, priority);
    if (result)
        object->priority = priority;
    pthread_mutex_unlock(&object->mutex);
    return result;
}

int GetThreadPriority(HANDLE thread)
{
    if (thread == kCurrentThreadPseudoHandle)
    {
        ThreadObject* object = t_CurrentThreadObject;
        if (!object)
            return t_ForeignThreadPriority;
        // Turns the pseudo-handle into the real one, so both cases share the lookup and locked
        // read below.
        thread = static_cast<KernelObject*>(object);
    }
    ThreadObject* object = LookupThread(thread);
    if (!object)
        return THREAD_PRIORITY_ERROR_RETURN;
    pthread_mutex_lock(&object->mutex);
    const int priority = object->priority;
    pthread_mutex_unlock(&object->mutex);
    return priority;
}

// Does not wait: until the routine returns, the result is the STILL_ACTIVE set at creation. A bad
// handle keeps the error that LookupThread set.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    ThreadObject* object = LookupThread(thread);
    if (!object || !exitCode)
    {
        if (object)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pthread_mutex_lock(&object->mutex);
    *exitCode = object->exitCode;
    pthread_mutex_unlock(&object->mutex);
    return TRUE;
}

void RaiseException(DWORD code, DWORD, DWORD argumentCount, const ULONG_PTR* arguments)
{
    // Three arguments are required because the name is read from the second and the thread ID from
    // the third. Naming is best effort, and its result is dropped.
    if (code == MS_VC_EXCEPTION && arguments && argumentCount >= 3 && arguments[0] == 0x1000)
    {
        const char* name = reinterpret_cast<const char*>(arguments[1]);
        if (name)
            NameThread(static_cast<DWORD>(arguments[2]), name);
        return;  // the naming convention's handler swallows the exception
    }
    std::fprintf(stderr, "Unhandled exception 0x%08X\n", static_cast<unsigned>(code));
    std::fflush(stderr);
    std::abort();
}
