/*
 * Attaches native threads to the scripting runtime, counting attachments per thread in a fixed
 * table under one mutex. AttachCurrentThread reuses or claims the calling thread's entry, and each
 * success needs one DetachCurrentThread on that same thread. ThreadAttach and ThreadDetach bypass
 * both table and mutex.
 */
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"

#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/Mono/MonoFunctions.h"

namespace
{
struct AttachedThread
{
    // Zero marks a free entry, so the zero-initialised table starts out empty.
    uint32_t threadID;
    MonoThread* thread;
    int count;
};

AttachedThread s_AttachedThreads[Scripting::kMaxAttachedThreads];

Mutex& AttachmentMutex()
{
    // Never deleted, so it outlasts the destruction of static objects at exit.
    static Mutex* mutex = new Mutex();
    return *mutex;
}
} // namespace

namespace Scripting
{
uint32_t AttachCurrentThread(MonoDomain* domain)
{
    const uint32_t threadID = Thread::GetCurrentThreadID();
    Mutex::AutoLock lock(AttachmentMutex());
    // The thread's own entry wins over an empty one before it: a second entry
    // for the same thread would detach it while it still counts as attached.
    AttachedThread* empty = nullptr;
    for (AttachedThread& entry : s_AttachedThreads)
    {
        if (entry.threadID == threadID)
        {
            ++entry.count;
            return threadID;
        }
        if (entry.threadID == 0 && !empty)
            empty = &entry;
    }
    if (empty)
    {
        empty->threadID = threadID;
        empty->thread = mono_thread_attach(domain);
        empty->count = 1;
        return threadID;
    }
    return 0;
}

bool DetachCurrentThread()
{
    const uint32_t threadID = Thread::GetCurrentThreadID();
    Mutex::AutoLock lock(AttachmentMutex());
    for (AttachedThread& entry : s_AttachedThreads)
    {
        if (entry.threadID != threadID)
            continue;
        // After two attaches the count is 2: the first detach leaves 1 and the thread attached,
        // the second reaches 0 and frees the entry.
        if (--entry.count == 0)
        {
            mono_thread_detach(entry.thread);
            entry = AttachedThread();
        }
        return true;
    }
    return false;
}

MonoThread* ThreadAttach(MonoDomain* domain)
{
    return mono_thread_attach(domain);
}

void ThreadDetach(MonoThread* thread)
{
    mono_thread_detach(thread);
}
} // namespace Scripting
