/*
 * Keeps a locked table of blocks that callers report by address, with each block's size, owner and
 * source position, and a running byte total. Registering a new address adds an entry and raises
 * the total, registering one that is still present logs an error, and unregistering takes the
 * recorded size off again. The table's own memory comes from the manager under a separate label
 * and is taken by the first registration. The three public functions share one registry object and
 * hold its lock while they touch the table or the total.
 */
#include "Runtime/CoreServices/Memory/MemoryManager.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <cstdio>
#include <map>
#include <new>

namespace
{
// Standard-container allocator that takes its memory with one label.
template <typename T, MemoryLabel Label>
struct LabelledAllocator
{
    typedef T value_type;
    LabelledAllocator() = default;
    // std::map turns its allocator into one for its node type, which needs this conversion; there
    // is no state to copy.
    template <typename U>
    LabelledAllocator(const LabelledAllocator<U, Label>&)
    {
    }
    // Spelled out because std::allocator_traits can only rebind templates whose parameters are all
    // types, and Label is a value.
    template <typename U>
    struct rebind
    {
        typedef LabelledAllocator<U, Label> other;
    };
    T* allocate(size_t n)
    {
        void* p = AllocateMemory(n * sizeof(T), alignof(T) > 4 ? alignof(T) : 4, Label, kAllocateOptionNone, __FILE__,
                                 __LINE__);
        // Containers expect an exception here, not null; RegisterExternalAllocation catches it.
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { FreeMemory(p, Label); }
    friend bool operator==(const LabelledAllocator&, const LabelledAllocator&) { return true; }
    friend bool operator!=(const LabelledAllocator&, const LabelledAllocator&) { return false; }
};

struct ExternalAllocationRecord
{
    size_t size;
    void* owner;
    // Kept as a pointer, not copied, so the text must outlive the record, as a __FILE__ literal
    // does.
    const char* file;
    int line;
};

typedef std::map<void*, ExternalAllocationRecord, std::less<void*>,
                 LabelledAllocator<std::pair<void* const, ExternalAllocationRecord>, kMemMemoryProfiler>>
    ExternalAllocationMap;

struct ExternalAllocationRegistry
{
    CRITICAL_SECTION lock;
    // Null until the first registration, so building the registry asks the manager for nothing.
    ExternalAllocationMap* map = nullptr;
    size_t totalBytes = 0;

    ExternalAllocationRegistry() { InitializeCriticalSection(&lock); }
};

ExternalAllocationRegistry& Registry()
{
    // Built by the first static initialiser that asks, and kept to the end:
    // device buffers may be unregistered from static destructors.
    alignas(ExternalAllocationRegistry) static unsigned char storage[sizeof(ExternalAllocationRegistry)];
    // Placement into raw storage registers no destructor, so the lock is not deleted at exit.
    static ExternalAllocationRegistry* registry = new (storage) ExternalAllocationRegistry();
    return *registry;
}

// The lock exists before any other static initialiser could register a block.
StaticInitCall s_RegistryAtStartup ZARVO_STATIC_INIT_ORDER(kStaticInitOrderMemory)([] { Registry(); });
} // namespace

void RegisterExternalAllocation(void* ptr, size_t size, void* owner, const char* file, int line)
{
    ExternalAllocationRegistry& registry = Registry();
    EnterCriticalSection(&registry.lock);
    if (!registry.map)
    {
        void* memory = AllocateMemory(sizeof(ExternalAllocationMap), alignof(ExternalAllocationMap), kMemMemoryProfiler,
                                      kAllocateOptionNone, __FILE__, __LINE__);
        registry.map = memory ? new (memory) ExternalAllocationMap() : nullptr;
    }
    if (registry.map)
    {
        auto found = registry.map->find(ptr);
        if (found != registry.map->end())
        {
            char message[1024];
            snprintf(message, sizeof(message),
                     "allocation 0x%p already registered @ %s:l%d size %d; now calling from %s:l%d size %d?", ptr,
                     found->second.file ? found->second.file : "", found->second.line,
                     static_cast<int>(found->second.size), file ? file : "", line, static_cast<int>(size));
            LogMessage(message, 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        }
        else
        {
            // An exception escaping from here would skip LeaveCriticalSection and leave the lock
            // held.
            try
            {
                registry.map->emplace(ptr, ExternalAllocationRecord{size, owner ? owner : ptr, file, line});
            }
            catch (const std::bad_alloc&)
            {
                // Out of memory was reported; the block is only counted.
            }
        }
    }
    registry.totalBytes += size;
    LeaveCriticalSection(&registry.lock);
    (void)s_RegistryAtStartup;
}

void UnregisterExternalAllocation(void* ptr)
{
    if (!ptr)
        return;
    ExternalAllocationRegistry& registry = Registry();
    EnterCriticalSection(&registry.lock);
    if (registry.map)
    {
        auto found = registry.map->find(ptr);
        if (found != registry.map->end())
        {
            // Read before the erase, which destroys the record and invalidates the iterator.
            registry.totalBytes -= found->second.size;
            registry.map->erase(found);
        }
    }
    LeaveCriticalSection(&registry.lock);
}

size_t GetRegisteredExternalAllocationBytes()
{
    ExternalAllocationRegistry& registry = Registry();
    EnterCriticalSection(&registry.lock);
    const size_t total = registry.totalBytes;
    LeaveCriticalSection(&registry.lock);
    return total;
}
