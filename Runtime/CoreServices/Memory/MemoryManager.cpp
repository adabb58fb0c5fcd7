#include "Runtime/CoreServices/Memory/MemoryManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"
#include "Runtime/CoreServices/Memory/MainAndWorkerAllocator.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/CoreServices/Threads/ScriptCallScope.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <malloc.h>
#include <new>
#include <utility>

namespace
{
constexpr size_t MiB = 1024 * 1024;
constexpr int kGroupsBuiltAtSetUp = 5;

// The manager and the allocators it builds never live on the heaps they
// manage: they are placed in fixed static storage, sized for the fixed set
// that set-up builds (the fallback heap, the temp allocator and five groups).
constexpr size_t kAllocatorAreaSize =
    sizeof(DynamicHeapAllocator) * (1 + 2 * kGroupsBuiltAtSetUp) + sizeof(MainAndWorkerAllocator) * kGroupsBuiltAtSetUp +
    sizeof(ThreadLocalTempAllocator) + 64 * (2 + 3 * kGroupsBuiltAtSetUp);
alignas(64) unsigned char s_AllocatorArea[kAllocatorAreaSize];
size_t s_AllocatorAreaUsed = 0;

alignas(MemoryManager) unsigned char s_ManagerStorage[sizeof(MemoryManager)];
MemoryManager* s_Manager = nullptr;

// A label without a short way: empty lists and no pool decline every request
// and release (never written).
HeapFrontList s_NoFronts[HeapShortWay::kFrontClassCount];
HeapPoolRecord* const s_NoPool = nullptr;
const bool s_NoDeferredReleases = false;

constexpr HeapShortWay kNoShortWay{nullptr, s_NoFronts + 1, &s_NoPool, &s_NoDeferredReleases};

template <size_t... Labels>
constexpr std::array<HeapShortWay, kMemLabelCount> NoShortWays(std::index_sequence<Labels...>)
{
    return {{((void)Labels, kNoShortWay)...}};
}

// On the main thread, the label's short way (numbers outside the named labels
// are served as Default); else null, also while the thread has not been
// identified yet (the full way does that). The table is only filled while
// the main thread is recorded, whose identifier is never 0: a thread not
// asked about yet (0) cannot match then.
inline const HeapShortWay* MainThreadShortWay(MemoryLabel label)
{
    if (main_thread_detail::t_ThreadID != main_thread_detail::g_MainThreadID.load(std::memory_order_relaxed))
        return nullptr;
    return &g_HeapShortWays[static_cast<uint32_t>(label) < kMemLabelCount ? label : kMemDefault];
}

template <typename T, typename... Args>
T* BuildAllocator(Args&&... args)
{
    const size_t offset = (s_AllocatorAreaUsed + alignof(T) - 1) & ~(alignof(T) - 1);
    if (offset + sizeof(T) > kAllocatorAreaSize)
    {
        // Only a change to the fixed set of allocators can get here.
        fprintf(stderr, "MemoryManager: static allocator storage exhausted\n");
        abort();
    }
    s_AllocatorAreaUsed = offset + sizeof(T);
    return new (s_AllocatorArea + offset) T(std::forward<Args>(args)...);
}

int RoundAlignment(int alignment)
{
    return alignment < 1 ? 4 : ((alignment - 1) | 3) + 1;
}

#if defined(ZARVO_SYSTEM_HEAP)
constexpr bool kSystemHeap = true;
#else
constexpr bool kSystemHeap = false;
#endif

// Appends printf-style text to a NUL-terminated buffer, truncating at capacity.
void AppendFormat(char* buffer, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void AppendFormat(char* buffer, size_t capacity, const char* format, ...)
{
    const size_t length = strnlen(buffer, capacity);
    if (length + 1 >= capacity)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + length, capacity - length, format, args);
    va_end(args);
}
} // namespace

// Per label that a heap group serves: the group's main heap (a pool heap that
// is not thread-safe), where the main thread's small blocks of the label take
// the short way, and the group's flag of deferred releases, which send
// requests the full way. The others have none. Only the main thread writes
// it, and only while it sets up or tears down the heaps: outside that time
// no label has a short way. Static, so that the short way's first loads need
// no other load before them; constant-initialised, as static initialisers
// allocate before any dynamic initialisation is known to have run.
constinit std::array<HeapShortWay, kMemLabelCount> g_HeapShortWays =
    NoShortWays(std::make_index_sequence<kMemLabelCount>());

MemoryManager& GetMemoryManager()
{
    // Static initialisers allocate before main runs, in no order we control:
    // whoever comes first builds the manager.
    if (__builtin_expect(s_Manager == nullptr, 0))
        s_Manager = new (s_ManagerStorage) MemoryManager();
    return *s_Manager;
}

MemoryManager::MemoryManager()
{
    m_FallbackAllocator = BuildAllocator<DynamicHeapAllocator>(1 * MiB, size_t(0), true, "ALLOC_FALLBACK");
    for (Allocator*& allocator : m_LabelAllocators)
        allocator = m_FallbackAllocator;
}

Allocator* MemoryManager::GetAllocator(MemoryLabel label) const
{
    if (label < 0 || label >= kMemLabelCount)
        return nullptr;
    return m_LabelAllocators[label];
}

MainAndWorkerAllocator* MemoryManager::GetAllocatorGroup(int index) const
{
    return index >= 0 && index < m_GroupCount ? m_Groups[index].forwarding : nullptr;
}

void* MemoryManager::AllocateSmallOnMainThread(size_t size, int alignment, MemoryLabel label)
{
    const HeapShortWay* way = MainThreadShortWay(label);
    if (!way || !way->heap || __atomic_load_n(way->deferredReleases, __ATOMIC_ACQUIRE))
        return nullptr;
    DynamicHeapAllocator* heap = static_cast<DynamicHeapAllocator*>(way->heap);
    // Most requests take the default alignment: with it as a constant the
    // class and the padding take a few steps fewer.
    if (alignment == kDefaultMemoryAlignment)
        return heap->AllocateSmallOnOwnPoolHeap(size, kDefaultMemoryAlignment);
    return heap->AllocateSmallOnOwnPoolHeap(size, RoundAlignment(alignment));
}

bool MemoryManager::DeallocateSmallOnMainThread(void* ptr, MemoryLabel label)
{
    const HeapShortWay* way = MainThreadShortWay(label);
    return way && way->heap && static_cast<DynamicHeapAllocator*>(way->heap)->DeallocateSmallOnOwnPoolHeap(ptr);
}

void MemoryManager::SetShortWays(bool open)
{
    for (int label = 0; label < kMemLabelCount; ++label)
    {
        g_HeapShortWays[label] = kNoShortWay;
        for (int i = 0; open && i < m_GroupCount; ++i)
            if (m_LabelAllocators[label] == m_Groups[i].forwarding)
                g_HeapShortWays[label] =
                    m_Groups[i].mainHeap->GetShortWay(m_Groups[i].forwarding->GetDeferredReleasesFlag());
    }
}

void* MemoryManager::Allocate(size_t size, int alignment, MemoryLabel label, int options, const char* file, int line)
{
    if (void* ptr = AllocateSmallOnMainThread(size, alignment, label))
        return ptr;
    alignment = RoundAlignment(alignment);
    if (!AreAllocatorsInUse())
        return m_FallbackAllocator->Allocate(size, alignment);

    if (label == kMemTempAlloc)
    {
        StackAllocator* stack = ThreadLocalTempAllocator::GetThreadAllocator();
        if (void* ptr = stack ? stack->AllocateFast(size, alignment) : nullptr)
            return ptr;
        if (void* ptr = m_TempAllocator->Allocate(size, alignment))
            return ptr;
        return Allocate(size, alignment, kMemDefault, options, file, line);
    }

    // Numbers outside the named labels have no allocator of their own.
    Allocator* allocator = GetAllocator(label);
    if (!allocator)
        allocator = m_LabelAllocators[kMemDefault];
    void* ptr = allocator->Allocate(size, alignment);
    if (!ptr && !(options & kAllocateOptionReturnNullIfOutOfMemory))
        ReportOutOfMemory(size, alignment, label, line, file);
    return ptr;
}

void* MemoryManager::Reallocate(void* ptr, size_t size, int alignment, MemoryLabel label, int options,
                                const char* file, int line)
{
    if (!ptr)
        return Allocate(size, alignment, label, options, file, line);
    alignment = RoundAlignment(alignment);
    if (!AreAllocatorsInUse())
        return m_FallbackAllocator->Reallocate(ptr, size, alignment);

    if (label == kMemTempAlloc)
    {
        if (void* moved = m_TempAllocator->Reallocate(ptr, size, alignment))
            return moved;
        return Reallocate(ptr, size, alignment, kMemDefault, options, file, line);
    }

    Allocator* allocator = GetAllocator(label);
    if (!allocator)
        allocator = m_LabelAllocators[kMemDefault];
    if (!allocator->Contains(ptr))
    {
        // The block moves into this label's allocator. Whatever happens, a
        // failed move leaves the old block as it was.
        void* moved = Allocate(size, alignment, label, options, file, line);
        if (!moved)
            return nullptr;
        Allocator* owner = GetAllocatorContaining(ptr);
        const size_t oldSize = owner ? owner->GetBlockSize(ptr) : malloc_usable_size(ptr);
        memcpy(moved, ptr, oldSize < size ? oldSize : size);
        DeallocateByOwner(ptr);
        return moved;
    }
    void* moved = allocator->Reallocate(ptr, size, alignment);
    if (!moved && !(options & kAllocateOptionReturnNullIfOutOfMemory))
        ReportOutOfMemory(size, alignment, label, line, file);
    return moved;
}

void MemoryManager::Deallocate(void* ptr, MemoryLabel label)
{
    if (!ptr || DeallocateSmallOnMainThread(ptr, label))
        return;
    if (!AreAllocatorsInUse())
    {
        // Before set-up and after shutdown: a block nobody owns is left alone.
        if (Allocator* owner = GetAllocatorContaining(ptr))
            owner->Deallocate(ptr);
        return;
    }
    if (label == kMemTempAlloc)
    {
        StackAllocator* stack = ThreadLocalTempAllocator::GetThreadAllocator();
        if ((stack && stack->DeallocateTopFast(ptr)) || m_TempAllocator->TryDeallocate(ptr))
            return;
        label = kMemDefault;
    }
    Allocator* allocator = GetAllocator(label);
    if (!allocator)
        allocator = m_LabelAllocators[kMemDefault];
    if (!allocator->TryDeallocate(ptr))
        DeallocateByOwner(ptr);
}

Allocator* MemoryManager::GetAllocatorContaining(const void* ptr) const
{
    for (int i = 0; i < m_GroupCount; ++i)
    {
        Allocator* forwarding = m_Groups[i].forwarding;
        if (forwarding->IsAvailable() && forwarding->Contains(ptr))
            return forwarding;
    }
    if (m_FallbackAllocator->Contains(ptr))
        return m_FallbackAllocator;
    if (m_TempAllocator && m_TempAllocator->Contains(ptr))
        return m_TempAllocator;
    return nullptr;
}

void MemoryManager::DeallocateByOwner(void* ptr)
{
    if (Allocator* owner = GetAllocatorContaining(ptr))
        owner->Deallocate(ptr);
    else if (AreAllocatorsInUse())
        free(ptr);  // taken with the C heap's own malloc
}

void MemoryManager::AddAllocatorGroup(const char* name, const char* mainName, size_t mainChunk,
                                      const char* workerName, size_t workerChunk, size_t splitSize)
{
    if (m_GroupCount >= kMaxAllocatorGroups)
    {
        fprintf(stderr, "MemoryManager: more than %d allocator groups\n", kMaxAllocatorGroups);
        abort();
    }
    AllocatorGroup& group = m_Groups[m_GroupCount];
    group.mainHeap = BuildAllocator<DynamicHeapAllocator>(mainChunk, splitSize, false, mainName);
    group.workerHeap = BuildAllocator<DynamicHeapAllocator>(workerChunk, splitSize, true, workerName);
    group.forwarding = BuildAllocator<MainAndWorkerAllocator>(name, group.mainHeap, group.workerHeap);
    ++m_GroupCount;
}

void MemoryManager::InitializeAllocators()
{
    m_TempAllocator = BuildAllocator<ThreadLocalTempAllocator>("ALLOC_TEMP_THREAD");

    AddAllocatorGroup("ALLOC_DEFAULT", "ALLOC_DEFAULT_MAIN", 4 * MiB, "ALLOC_DEFAULT_THREAD", 1 * MiB, 1024);
    AllocatorGroup& defaultGroup = m_Groups[0];
    for (Allocator*& allocator : m_LabelAllocators)
        allocator = defaultGroup.forwarding;
    m_LabelAllocators[kMemStaticString] = m_FallbackAllocator;
    m_LabelAllocators[kMemTempAlloc] = m_TempAllocator;

    AddAllocatorGroup("ALLOC_GFX", "ALLOC_GFX_MAIN", 4 * MiB, "ALLOC_GFX_THREAD", 1 * MiB, 0);
    AddAllocatorGroup("ALLOC_CACHEOBJECTS", "ALLOC_CACHEOBJECTS_MAIN", 8 * MiB, "ALLOC_CACHEOBJECTS_THREAD", 2 * MiB, 0);
    AddAllocatorGroup("ALLOC_TYPETREE", "ALLOC_TYPETREE_MAIN", 4 * MiB, "ALLOC_TYPETREE_THREAD", 1 * MiB, 0);
    AddAllocatorGroup("ALLOC_PROFILER", "ALLOC_PROFILER_MAIN", 4 * MiB, "ALLOC_PROFILER_THREAD", 4 * MiB, 0);
    const AllocatorGroup& gfx = m_Groups[1];
    const AllocatorGroup& cacheObjects = m_Groups[2];
    const AllocatorGroup& typeTree = m_Groups[3];
    const AllocatorGroup& profiler = m_Groups[4];

    for (MemoryLabel label : {kMemDynamicGeometry, kMemVertexData, kMemImmediateGeometry, kMemGeometry,
                              kMemBatchedGeometry, kMemTexture})
        m_LabelAllocators[label] = gfx.forwarding;
    m_LabelAllocators[kMemTypeTree] = typeTree.forwarding;
    for (MemoryLabel label : {kMemTextureCache, kMemSerialization, kMemFile})
        m_LabelAllocators[label] = cacheObjects.forwarding;
    m_LabelAllocators[kMemThread] = defaultGroup.workerHeap;
    m_LabelAllocators[kMemGfxThread] = gfx.workerHeap;
    for (MemoryLabel label : {kMemProfiler, kMemMemoryProfiler, kMemMemoryProfilerString})
        m_LabelAllocators[label] = profiler.forwarding;

    SetShortWays(true);

    m_AllocatorsBuilt = true;
    m_AllocatorsInUse.store(true, std::memory_order_release);
}

void MemoryManager::ThreadInitialize(size_t blockSize)
{
    size_t size = kDefaultTempBlockSize;
    if (CurrentThreadIsMainThread() && !m_AllocatorsBuilt)
    {
        InitializeAllocators();
        size = kMainThreadTempBlockSize;
    }
    if (blockSize != 0)
        size = blockSize;
    if (!m_TempAllocator || m_TempAllocator->GetThreadAllocator())
        return;  // before set-up, after shutdown, or already set up on this thread
    void* memory =
        Allocate(sizeof(StackAllocator), alignof(StackAllocator), kMemManager, kAllocateOptionNone, __FILE__, __LINE__);
    StackAllocator* stack = memory ? new (memory) StackAllocator(size, "ALLOC_TEMP_THREAD") : nullptr;
    m_TempAllocator->OnThreadStart(stack);
}

void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_GroupCount; ++i)
        m_Groups[i].forwarding->OnThreadEnd();

    if (!CurrentThreadIsMainThread())
    {
        if (m_TempAllocator)
            m_TempAllocator->OnThreadEnd();
        return;
    }

    if (m_TempAllocator)
        m_TempAllocator->OnThreadEnd();
    m_AllocatorsInUse.store(false, std::memory_order_release);
    for (Allocator*& allocator : m_LabelAllocators)
        allocator = m_FallbackAllocator;
    SetShortWays(false);
    if (m_TempAllocator)
    {
        m_TempAllocator->~ThreadLocalTempAllocator();
        m_TempAllocator = nullptr;
    }
    for (int i = m_GroupCount - 1; i >= 0; --i)
    {
        AllocatorGroup& group = m_Groups[i];
        if (kSystemHeap)
        {
            group.mainHeap->HandLiveBlocksTo(*m_FallbackAllocator);
            group.workerHeap->HandLiveBlocksTo(*m_FallbackAllocator);
        }
        // Statics destroyed after this still read the blocks they hold (a
        // container walks its own before releasing them): a group with live
        // blocks keeps its pools for the rest of the process.
        if (group.mainHeap->GetNumberOfAllocations() == 0 && group.workerHeap->GetNumberOfAllocations() == 0)
        {
            group.forwarding->~MainAndWorkerAllocator();
            group.mainHeap->~DynamicHeapAllocator();
            group.workerHeap->~DynamicHeapAllocator();
        }
        group = AllocatorGroup{};
    }
    m_GroupCount = 0;
}

void MemoryManager::RunFrameMaintenance(bool cleanup)
{
    if (m_TempAllocator)
        m_TempAllocator->RunFrameMaintenance(cleanup);
    for (int i = 0; i < m_GroupCount; ++i)
        m_Groups[i].forwarding->RunFrameMaintenance(cleanup);
}

void MemoryManager::SetTempAllocatorSize(size_t size)
{
    if (!m_TempAllocator)
        return;
    m_TempAllocator->OnThreadEnd();
    ThreadInitialize(size);
}

uint64_t MemoryManager::GetTotalAllocatedMemory() const
{
    uint64_t total = m_TempAllocator ? m_TempAllocator->GetAllocatedBytes() : 0;
    for (int i = 0; i < m_GroupCount; ++i)
        total += m_Groups[i].forwarding->GetAllocatedBytes();
    return total;
}

uint64_t MemoryManager::GetTotalReservedMemory() const
{
    uint64_t total = m_TempAllocator ? m_TempAllocator->GetReservedBytes() : 0;
    for (int i = 0; i < m_GroupCount; ++i)
        total += m_Groups[i].forwarding->GetReservedBytes();
    return total;
}

uint64_t MemoryManager::GetTotalUnusedReservedMemory() const
{
    const uint64_t reserved = GetTotalReservedMemory();
    const uint64_t allocated = GetTotalAllocatedMemory();
    return reserved > allocated ? reserved - allocated : 0;
}

void MemoryManager::PrintMemoryOverview(char* buffer, size_t capacity) const
{
    if (!buffer || capacity == 0)
        return;
    AppendFormat(buffer, capacity, "Memory overview\n\n");
    for (int i = 0; i < m_GroupCount; ++i)
    {
        const AllocatorGroup& group = m_Groups[i];
        AppendFormat(buffer, capacity, "\n[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", group.forwarding->GetName(),
                     group.mainHeap->GetAllocatedBytes() + group.workerHeap->GetAllocatedBytes(),
                     group.forwarding->GetPeakAllocatedBytes(),
                     group.mainHeap->GetReservedBytes() + group.workerHeap->GetReservedBytes());
    }
}

void ReportOutOfMemory(size_t size, int alignment, MemoryLabel label, int line, const char* file)
{
    // What a script's call asks for is script-sized: it takes the null-returning
    // way, and the script hears of the failure as its exception (ScriptCallScope.h).
    if (IsInScriptCallBody())
        return;
    // Plain malloc: the engine's heaps have just failed. A small stack buffer
    // keeps the report alive even when this fails too.
    size_t capacity = 30720;
    char fallback[2048];
    char* text = static_cast<char*>(malloc(capacity));
    if (!text)
    {
        text = fallback;
        capacity = sizeof(fallback);
    }
    text[0] = '\0';
    AppendFormat(text, capacity, "Could not allocate memory: System out of memory!\n");
    AppendFormat(text, capacity, "Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n", size, alignment,
                 GetMemoryLabelName(label));
    AppendFormat(text, capacity, "Allocation happend at: Line:%d in %s\n", line, file ? file : "");
    GetMemoryManager().PrintMemoryOverview(text, capacity);
    PrintConsole("%s", text);
    LogMessage(text, 0, file ? file : "", line, 0x8011, 0, 0);
    if (text != fallback)
        free(text);
}

void InitializeThreadMemory()
{
    GetMemoryManager().ThreadInitialize(0);
}

void CleanupThreadMemory()
{
    GetMemoryManager().ThreadCleanup();
}

namespace
{
// The entries below try the short way, which calls nothing, and jump here
// otherwise: their hits then cost no stack frame.
__attribute__((noinline)) void* AllocateTheFullWay(size_t size, int alignment, MemoryLabel label, int options,
                                                   const char* file, int line)
{
    return GetMemoryManager().Allocate(size, alignment, label, options, file, line);
}

__attribute__((noinline)) void DeallocateTheFullWay(void* ptr, MemoryLabel label)
{
    GetMemoryManager().Deallocate(ptr, label);
}
} // namespace

bool HeapShortWay::DeallocateOtherBlock(void* ptr, MemoryLabel label)
{
    // The label has a short way (the inline part found its pool), and the
    // caller is the main thread.
    if (ptr && !static_cast<DynamicHeapAllocator*>(g_HeapShortWays[label].heap)->DeallocateSmallOnOwnPoolHeap(ptr))
        DeallocateTheFullWay(ptr, label);
    return true;
}

// Flattened: the short way is inlined whole, whatever the inliner's limits.
__attribute__((flatten)) void* AllocateMemoryThroughManager(size_t size, int alignment, MemoryLabel label, int options,
                                                            const char* file, int line)
{
    if (void* ptr = MemoryManager::AllocateSmallOnMainThread(size, alignment, label))
        return ptr;
    return AllocateTheFullWay(size, alignment, label, options, file, line);
}

void* ReallocateMemory(void* ptr, size_t size, int alignment, MemoryLabel label, int options, const char* file, int line)
{
    return GetMemoryManager().Reallocate(ptr, size, alignment, label, options, file, line);
}

__attribute__((flatten)) void FreeMemoryThroughManager(void* ptr, MemoryLabel label)
{
    if (!ptr)
        return;
    if (MemoryManager::DeallocateSmallOnMainThread(ptr, label))
        return;
    DeallocateTheFullWay(ptr, label);
}

void* NewWithLabel(size_t size, MemoryLabel label, bool, int alignment, const char* file, int line)
{
    return GetMemoryManager().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
}
