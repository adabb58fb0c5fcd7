/*
 * Routes each request to one of two heaps by the calling thread: the main thread allocates from
 * one, the other threads from the other. A main-heap block released on a worker goes into a locked
 * queue, created on first need, and raises m_DeferredPending; the main thread tests that flag
 * before it allocates and frees the queued blocks itself. Worker-heap blocks are released directly
 * from either side. Draining frees into the main heap, so it belongs on the main thread alone.
 */
#include "Runtime/CoreServices/Memory/MainAndWorkerAllocator.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Threads/MainThread.h"

#include <cstring>
#include <new>

// Shared by the workers that append and the main thread that drains; the lock guards the array,
// the count and changes of the pending flag.
struct DeferredFreeQueue
{
    void** pointers;
    size_t count;
    size_t capacity;
    bool* pending;  // the owner's flag
    DynamicHeapAllocator* mainHeap;
    DynamicHeapAllocator* workerHeap;
    CRITICAL_SECTION lock;

    // Returns false when the queue could not grow: the block then stays allocated.
    bool Append(void* ptr)
    {
        EnterCriticalSection(&lock);
        if (count + 1 > capacity)
        {
            // Doubles from a floor of 128 entries: a capacity of 0 becomes 128, then 256.
            const size_t newCapacity = capacity * 2 > 128 ? capacity * 2 : 128;
            // The array comes from the worker heap because Append runs on workers, which must not
            // allocate from the main heap. The first growth passes a null array.
            void** grown = static_cast<void**>(workerHeap->Reallocate(pointers, newCapacity * sizeof(void*), 8));
            if (!grown)
            {
                LeaveCriticalSection(&lock);
                return false;
            }
            pointers = grown;
            capacity = newCapacity;
        }
        pointers[count++] = ptr;
        // Set under the lock, after the entry is stored, so that a concurrent Drain cannot clear
        // the flag and miss this entry.
        __atomic_store_n(pending, true, __ATOMIC_RELEASE);
        LeaveCriticalSection(&lock);
        return true;
    }

    void Drain()
    {
        EnterCriticalSection(&lock);
        __atomic_store_n(pending, false, __ATOMIC_RELEASE);
        for (size_t i = 0; i < count; ++i)
            mainHeap->Deallocate(pointers[i]);
        count = 0;
        LeaveCriticalSection(&lock);
    }
};

MainAndWorkerAllocator::MainAndWorkerAllocator(const char* name, DynamicHeapAllocator* mainHeap,
                                               DynamicHeapAllocator* workerHeap)
    : Allocator(name)
    , m_MainHeap(mainHeap)
    , m_WorkerHeap(workerHeap)
{
}

MainAndWorkerAllocator::~MainAndWorkerAllocator() = default;

DynamicHeapAllocator* MainAndWorkerAllocator::OwnHeap() const
{
    return CurrentThreadIsMainThread() ? m_MainHeap : m_WorkerHeap;
}

DynamicHeapAllocator* MainAndWorkerAllocator::OtherHeap() const
{
    return CurrentThreadIsMainThread() ? m_WorkerHeap : m_MainHeap;
}

void MainAndWorkerAllocator::DrainDeferred()
{
    if (!__atomic_load_n(&m_DeferredPending, __ATOMIC_ACQUIRE))
        return;
    if (DeferredFreeQueue* queue = __atomic_load_n(&m_Queue, __ATOMIC_ACQUIRE))
        queue->Drain();
}

DeferredFreeQueue* MainAndWorkerAllocator::GetOrCreateQueue()
{
    DeferredFreeQueue* queue = __atomic_load_n(&m_Queue, __ATOMIC_ACQUIRE);
    if (queue)
        return queue;
    void* memory = AllocateMemory(sizeof(DeferredFreeQueue), alignof(DeferredFreeQueue), kMemManager,
                                  kAllocateOptionNone, __FILE__, __LINE__);
    if (!memory)
        return nullptr;
    DeferredFreeQueue* created = new (memory) DeferredFreeQueue{nullptr, 0, 0, &m_DeferredPending, m_MainHeap, m_WorkerHeap, {}};
    // The lock must be ready before the exchange below publishes the queue, since another worker
    // may enter it at once.
    InitializeCriticalSection(&created->lock);
    DeferredFreeQueue* expected = nullptr;
    if (__atomic_compare_exchange_n(&m_Queue, &expected, created, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return created;
    // Another worker made it first.
    DeleteCriticalSection(&created->lock);
    FreeMemory(created, kMemManager);
    return expected;
}

void* MainAndWorkerAllocator::Allocate(size_t size, int alignment)
{
    if (CurrentThreadIsMainThread())
    {
        // Drained first so that blocks given back by workers are available to this request.
        DrainDeferred();
        return m_MainHeap->Allocate(size, alignment);
    }
    return m_WorkerHeap->Allocate(size, alignment);
}

// A block that lives in the other thread's heap moves to the caller's own: allocate, copy, then
// release through Deallocate, which queues the old block when a worker holds a main-heap one.
void* MainAndWorkerAllocator::Reallocate(void* ptr, size_t size, int alignment)
{
    DynamicHeapAllocator* own = OwnHeap();
    if (!ptr || own->Contains(ptr))
        return own->Reallocate(ptr, size, alignment);
    const size_t oldSize = OtherHeap()->GetBlockSize(ptr);
    void* newPtr = own->Allocate(size, alignment);
    if (!newPtr)
        return nullptr;  // the old block stays as it was
    // Copies the smaller of the two sizes: 100 bytes shrunk to 40 copy 40, grown to 200 copy 100.
    std::memcpy(newPtr, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return newPtr;
}

void MainAndWorkerAllocator::Deallocate(void* ptr)
{
    if (!ptr)
        return;
    if (CurrentThreadIsMainThread())
    {
        if (m_MainHeap->Contains(ptr))
            m_MainHeap->Deallocate(ptr);
        else
            m_WorkerHeap->Deallocate(ptr);
        return;
    }
    // A worker asks only its own heap; whatever that does not contain is taken for a main-heap
    // block, so ptr must come from one of the two.
    if (m_WorkerHeap->Contains(ptr))
    {
        m_WorkerHeap->Deallocate(ptr);
        return;
    }
    DeferredFreeQueue* queue = GetOrCreateQueue();
    if (queue)
        queue->Append(ptr);
}

bool MainAndWorkerAllocator::TryDeallocate(void* ptr)
{
    if (!ptr)
        return false;
    if (CurrentThreadIsMainThread())
        return m_MainHeap->TryDeallocate(ptr) || m_WorkerHeap->TryDeallocate(ptr);
    if (m_WorkerHeap->TryDeallocate(ptr))
        return true;
    if (!m_MainHeap->Contains(ptr))
        return false;
    // A main-heap block released on a worker waits for the main thread.
    if (DeferredFreeQueue* queue = GetOrCreateQueue())
        queue->Append(ptr);
    return true;
}

bool MainAndWorkerAllocator::Contains(const void* ptr) const
{
    return OwnHeap()->Contains(ptr) || OtherHeap()->Contains(ptr);
}

bool MainAndWorkerAllocator::VerifyIntegrity()
{
    bool sound = m_WorkerHeap->VerifyIntegrity();
    // The main heap has no lock, so it is checked only on its own thread. The call stands left of
    // && so that it runs even when the worker heap failed.
    if (CurrentThreadIsMainThread())
        sound = m_MainHeap->VerifyIntegrity() && sound;
    return sound;
}

size_t MainAndWorkerAllocator::GetAllocatedBytes() const
{
    return m_MainHeap->GetAllocatedBytes() + m_WorkerHeap->GetAllocatedBytes();
}

size_t MainAndWorkerAllocator::GetUsedBytes() const
{
    return m_MainHeap->GetUsedBytes() + m_WorkerHeap->GetUsedBytes();
}

size_t MainAndWorkerAllocator::GetReservedBytes() const
{
    return m_MainHeap->GetReservedBytes() + m_WorkerHeap->GetReservedBytes();
}

size_t MainAndWorkerAllocator::GetPeakAllocatedBytes() const
{
    return m_MainHeap->GetPeakAllocatedBytes() + m_WorkerHeap->GetPeakAllocatedBytes();
}

size_t MainAndWorkerAllocator::GetBlockSize(const void* ptr) const
{
    // The header word holds the size above one flag bit, so the owning heap need not be looked up:
    // 100 is stored as 201, and the shift gives 100 back.
    return ReadHeaderWord(ptr) >> 1;
}

const void* MainAndWorkerAllocator::DescribeBlock(const void* ptr) const
{
    return m_MainHeap->DescribeBlock(ptr);
}

size_t MainAndWorkerAllocator::GetDeferredFreeCount() const
{
    DeferredFreeQueue* queue = __atomic_load_n(&m_Queue, __ATOMIC_ACQUIRE);
    if (!queue)
        return 0;
    EnterCriticalSection(&queue->lock);
    const size_t count = queue->count;
    LeaveCriticalSection(&queue->lock);
    return count;
}

void MainAndWorkerAllocator::OnThreadEnd()
{
    if (!CurrentThreadIsMainThread())
        return;
    DeferredFreeQueue* queue = __atomic_exchange_n(&m_Queue, nullptr, __ATOMIC_ACQ_REL);
    if (!queue)
        return;
    // Drained before the array is freed, since Drain reads the pointers from it.
    queue->Drain();
    DeleteCriticalSection(&queue->lock);
    if (queue->pointers)
        m_WorkerHeap->Deallocate(queue->pointers);
    FreeMemory(queue, kMemManager);
}

void MainAndWorkerAllocator::RunFrameMaintenance(bool cleanup)
{
    DeferredFreeQueue* queue = __atomic_load_n(&m_Queue, __ATOMIC_ACQUIRE);
    if (!queue)
        return;
    // Drains without testing the flag first; an empty queue costs only the lock.
    queue->Drain();
    if (cleanup)
    {
        EnterCriticalSection(&queue->lock);
        if (queue->pointers)
            m_WorkerHeap->Deallocate(queue->pointers);
        queue->pointers = nullptr;
        queue->capacity = 0;
        LeaveCriticalSection(&queue->lock);
    }
}
