#pragma once
// Joins a lock-free main-thread heap and a locked worker heap behind one label.
// The main thread allocates from its own heap and other threads from the worker
// heap; a worker never touches the main heap: its releases of main-heap blocks
// are queued and drained by the main thread (at its next allocation, at each
// frame's maintenance and at its clean-up).

#include "Runtime/CoreServices/Memory/Allocator.h"

class DynamicHeapAllocator;

struct DeferredFreeQueue;

class MainAndWorkerAllocator : public Allocator
{
public:
    MainAndWorkerAllocator(const char* name, DynamicHeapAllocator* mainHeap, DynamicHeapAllocator* workerHeap);
    ~MainAndWorkerAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* ptr, size_t size, int alignment) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) const override;
    bool TryDeallocate(void* ptr) override;
    bool VerifyIntegrity() override;
    size_t GetAllocatedBytes() const override;
    size_t GetUsedBytes() const override;
    size_t GetReservedBytes() const override;
    // No peak of the pair is kept: the sum of the two heaps' peaks, an upper bound.
    size_t GetPeakAllocatedBytes() const override;
    size_t GetBlockSize(const void* ptr) const override;
    const void* DescribeBlock(const void* ptr) const override;
    void OnThreadEnd() override;
    void RunFrameMaintenance(bool cleanup) override;

    DynamicHeapAllocator* GetMainHeap() const { return m_MainHeap; }
    // Whether workers queued releases of main-heap blocks that the main
    // thread has not drained yet: its next allocation through Allocate
    // drains them, so a short way to the main heap must not pass them by.
    bool HasDeferredReleases() const { return __atomic_load_n(&m_DeferredPending, __ATOMIC_ACQUIRE); }
    // The flag itself, for the main thread's inline short way.
    const bool* GetDeferredReleasesFlag() const { return &m_DeferredPending; }
    DynamicHeapAllocator* GetWorkerHeap() const { return m_WorkerHeap; }
    // Blocks waiting in the deferred-free queue.
    size_t GetDeferredFreeCount() const;

private:
    DynamicHeapAllocator* OwnHeap() const;
    DynamicHeapAllocator* OtherHeap() const;
    void DrainDeferred();
    DeferredFreeQueue* GetOrCreateQueue();

    DynamicHeapAllocator* m_MainHeap;
    DynamicHeapAllocator* m_WorkerHeap;
    DeferredFreeQueue* m_Queue = nullptr;
    // Set by a worker that queued a release, cleared by the drain: the main
    // thread's check reads this one flag and not the queue.
    bool m_DeferredPending = false;
};
