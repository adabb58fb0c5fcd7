#pragma once
// Labelled allocation: the memory manager maps each MemoryLabel to the
// allocator that serves it and routes allocation, reallocation and release
// through it. Most code uses the macros of MemoryMacros.h instead.
//
// The manager is built by the first allocation of the process and lives in
// static storage that it never frees. Until MemoryManager::ThreadInitialize runs
// on the main thread (engine start) every label is served by one thread-safe
// fallback heap, "ALLOC_FALLBACK"; set-up then builds the per-purpose heaps.
// After ThreadCleanup on the main thread (shutdown) the fallback serves again;
// heaps that still hold live blocks then keep their memory for the statics
// destroyed later, and releases of their blocks are ignored.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class Allocator;
class DynamicHeapAllocator;
class MainAndWorkerAllocator;
class ThreadLocalTempAllocator;

class MemoryManager
{
public:
    static constexpr int kMaxAllocatorGroups = 16;
    static constexpr size_t kMainThreadTempBlockSize = 512 * 1024;
    static constexpr size_t kDefaultTempBlockSize = 64 * 1024;

    MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    void* Allocate(size_t size, int alignment, MemoryLabel label, int options, const char* file, int line);
    void* Reallocate(void* ptr, size_t size, int alignment, MemoryLabel label, int options, const char* file, int line);
    void Deallocate(void* ptr, MemoryLabel label);
    // The main thread's short way for small blocks of the labels a heap group
    // serves: a pop from or a push to the group's main heap's small-block
    // front, with its counting. Null and false (nothing done) when it cannot
    // serve; Allocate and Deallocate then take the full way (they try this first).
    // Static: they need no manager, their table being empty until set-up.
    static void* AllocateSmallOnMainThread(size_t size, int alignment, MemoryLabel label);
    static bool DeallocateSmallOnMainThread(void* ptr, MemoryLabel label);

    // The allocator serving a label 0..85; null for other numbers (no custom labels exist).
    Allocator* GetAllocator(MemoryLabel label) const;
    Allocator* GetAllocatorContaining(const void* ptr) const;
    void DeallocateByOwner(void* ptr);

    // Per-thread set-up and clean-up; every engine thread calls both. On the
    // main thread the first ThreadInitialize builds the labelled heaps and the
    // last ThreadCleanup tears them down. blockSize 0: the default temp block size.
    void ThreadInitialize(size_t blockSize = 0);
    void ThreadCleanup();
    void RunFrameMaintenance(bool cleanup);
    // Replaces the calling thread's temp block; only while it holds no temp blocks.
    void SetTempAllocatorSize(size_t size);

    uint64_t GetTotalAllocatedMemory() const;
    uint64_t GetTotalReservedMemory() const;
    uint64_t GetTotalUnusedReservedMemory() const;

    // Appends the per-group overview to the NUL-terminated text in buffer,
    // truncating at capacity. Takes no heap memory, so it works when memory is out.
    void PrintMemoryOverview(char* buffer, size_t capacity) const;

    bool AreAllocatorsInUse() const { return m_AllocatorsInUse.load(std::memory_order_acquire); }
    DynamicHeapAllocator* GetFallbackAllocator() const { return m_FallbackAllocator; }
    ThreadLocalTempAllocator* GetTempAllocator() const { return m_TempAllocator; }
    int GetAllocatorGroupCount() const { return m_GroupCount; }
    MainAndWorkerAllocator* GetAllocatorGroup(int index) const;

private:
    void InitializeAllocators();
    void AddAllocatorGroup(const char* name, const char* mainName, size_t mainChunk, const char* workerName,
                           size_t workerChunk, size_t splitSize);

    struct AllocatorGroup
    {
        DynamicHeapAllocator* mainHeap;
        DynamicHeapAllocator* workerHeap;
        MainAndWorkerAllocator* forwarding;
    };

    int m_GroupCount = 0;
    AllocatorGroup m_Groups[kMaxAllocatorGroups] = {};
    DynamicHeapAllocator* m_FallbackAllocator = nullptr;
    ThreadLocalTempAllocator* m_TempAllocator = nullptr;
    Allocator* m_LabelAllocators[kMemLabelCount] = {};
    // The short way's table of the labels a heap group serves is kept apart
    // from the manager (see the .cpp), so that a request need not first load
    // where the manager is.
    void SetShortWays(bool open);
    bool m_AllocatorsBuilt = false;
    std::atomic<bool> m_AllocatorsInUse{false};
};

// The process's memory manager, built on first use.
MemoryManager& GetMemoryManager();

// Prints and logs the out-of-memory report for a failed request; nothing in
// the body of a script's call, whose failed requests the script is told of
// as its OutOfMemoryException (ScriptCallScope.h).
void ReportOutOfMemory(size_t size, int alignment, MemoryLabel label, int line, const char* file);

// MemoryManager::ThreadInitialize (0) and MemoryManager::ThreadCleanup for the calling thread.
void InitializeThreadMemory();
void CleanupThreadMemory();

// Blocks that other code took outside the manager (device buffers and the like),
// counted for statistics. owner null: the pointer itself.
void RegisterExternalAllocation(void* ptr, size_t size, void* owner, const char* file, int line);
void UnregisterExternalAllocation(void* ptr);
size_t GetRegisteredExternalAllocationBytes();
