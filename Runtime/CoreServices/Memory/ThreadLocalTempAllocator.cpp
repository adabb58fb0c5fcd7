/*
 * Routes temporary allocations to a stack allocator owned by the calling thread, reached through
 * thread-local pointers, so the allocation path takes no lock here. OnThreadStart installs a
 * thread's stack and enters it in a shared registry; OnThreadEnd withdraws and destroys it. The
 * registry serves the byte totals, which add up the registered stacks under the lock. Calls made
 * without an installed stack fall back to null, false or a neutral answer.
 */
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"

namespace
{
LONG volatile s_InstanceCount = 0;

// Lives for the whole process (no destructor runs): threads may release
// TempAlloc blocks through it until the very end.
union NoBlockStack
{
    StackAllocator stack;
    constexpr NoBlockStack()
        : stack(StackAllocator::NoBlock{})
    {
    }
    ~NoBlockStack() {}
};
// Constant initialization makes it usable before dynamic initializers run, so the thread-local
// pointer below can start out with its address.
constinit NoBlockStack s_NoBlockStack;
} // namespace

constinit thread_local StackAllocator* t_ThreadTempStack = nullptr;
// Unlike t_ThreadTempStack, this is set to the shared no-block stack instead of null when a thread
// has no stack. Both pointers must change together.
constinit thread_local StackAllocator* t_ThreadTempFastStack = &s_NoBlockStack.stack;

ThreadLocalTempAllocator::ThreadLocalTempAllocator(const char* name)
    : Allocator(name)
{
    InitializeCriticalSection(&m_RegistryLock);
    if (InterlockedIncrement(&s_InstanceCount) > 1)
        LogMessage("Only one instance of the TLS allocator is allowed because of TLS implementation", 0, __FILE__,
                   __LINE__, kLogModeError, 0, 0);
}

ThreadLocalTempAllocator::~ThreadLocalTempAllocator()
{
    InterlockedDecrement(&s_InstanceCount);
    DeleteCriticalSection(&m_RegistryLock);
}

// Accepts a pointer into the stack's own block while that has live blocks, or one that the
// kMemTempOverflow allocator contains.
bool ThreadLocalTempAllocator::IsThreadBlock(const StackAllocator* stack, const void* ptr) const
{
    if (!stack || !ptr)
        return false;
    // The top block lies in the block too.
    if (stack->HasLiveBlocks() && stack->InBlock(ptr))
        return true;
    Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    return overflow && overflow->Contains(ptr);
}

void* ThreadLocalTempAllocator::Allocate(size_t size, int alignment)
{
    StackAllocator* stack = GetThreadAllocator();
    return stack ? stack->Allocate(size, alignment) : nullptr;
}

void* ThreadLocalTempAllocator::Reallocate(void* ptr, size_t size, int alignment)
{
    StackAllocator* stack = GetThreadAllocator();
    // A null ptr fails this test too, so it yields null and not a new block.
    if (!IsThreadBlock(stack, ptr))
        return nullptr;
    return stack->Reallocate(ptr, size, alignment);
}

bool ThreadLocalTempAllocator::TryDeallocate(void* ptr)
{
    StackAllocator* stack = GetThreadAllocator();
    if (!IsThreadBlock(stack, ptr))
        return false;
    stack->Deallocate(ptr);
    return true;
}

// Makes no ownership test, unlike TryDeallocate: the caller must already know that the block
// belongs to this thread.
void ThreadLocalTempAllocator::Deallocate(void* ptr)
{
    if (StackAllocator* stack = GetThreadAllocator())
        stack->Deallocate(ptr);
}

bool ThreadLocalTempAllocator::Contains(const void* ptr) const
{
    StackAllocator* stack = GetThreadAllocator();
    return stack && stack->Contains(ptr);
}

bool ThreadLocalTempAllocator::IsAvailable() const
{
    return GetThreadAllocator() != nullptr;
}

bool ThreadLocalTempAllocator::VerifyIntegrity()
{
    StackAllocator* stack = GetThreadAllocator();
    return !stack || stack->VerifyIntegrity();
}

size_t ThreadLocalTempAllocator::GetAllocatedBytes() const
{
    size_t total = 0;
    // Holding the lock keeps the stacks alive during the sum, because OnThreadEnd must clear its
    // slot under the same lock before destroying one.
    EnterCriticalSection(&m_RegistryLock);
    for (StackAllocator* stack : m_ThreadAllocators)
        if (stack)
            total += stack->GetAllocatedBytes();
    LeaveCriticalSection(&m_RegistryLock);
    return total;
}

size_t ThreadLocalTempAllocator::GetUsedBytes() const
{
    size_t total = 0;
    EnterCriticalSection(&m_RegistryLock);
    for (StackAllocator* stack : m_ThreadAllocators)
        if (stack)
            total += stack->GetUsedBytes();
    LeaveCriticalSection(&m_RegistryLock);
    return total;
}

size_t ThreadLocalTempAllocator::GetReservedBytes() const
{
    size_t total = 0;
    EnterCriticalSection(&m_RegistryLock);
    for (StackAllocator* stack : m_ThreadAllocators)
        if (stack)
            total += stack->GetReservedBytes();
    LeaveCriticalSection(&m_RegistryLock);
    return total;
}

size_t ThreadLocalTempAllocator::GetBlockSize(const void* ptr) const
{
    // The lowest bit is not part of the size: a word of 65 gives 32 bytes.
    return ReadHeaderWord(ptr) >> 1;
}

void ThreadLocalTempAllocator::OnThreadStart(Allocator* threadAllocator)
{
    StackAllocator* stack = static_cast<StackAllocator*>(threadAllocator);
    t_ThreadTempStack = stack;
    t_ThreadTempFastStack = stack ? stack : &s_NoBlockStack.stack;
    if (!stack)
        return;
    EnterCriticalSection(&m_RegistryLock);
    // Takes the first empty slot. If all 128 are taken, the thread still uses its stack, but the
    // totals leave it out.
    for (StackAllocator*& slot : m_ThreadAllocators)
    {
        if (!slot)
        {
            slot = stack;
            break;
        }
    }
    LeaveCriticalSection(&m_RegistryLock);
}

void ThreadLocalTempAllocator::OnThreadEnd()
{
    StackAllocator* stack = GetThreadAllocator();
    // The pointers go first, so that later requests on this thread no longer reach the dying
    // stack.
    t_ThreadTempStack = nullptr;
    t_ThreadTempFastStack = &s_NoBlockStack.stack;
    if (!stack)
        return;
    EnterCriticalSection(&m_RegistryLock);
    for (StackAllocator*& slot : m_ThreadAllocators)
        if (slot == stack)
            slot = nullptr;
    LeaveCriticalSection(&m_RegistryLock);
    // The destructor is called by hand and the memory returned separately, so the stack must have
    // been constructed in kMemManager memory.
    stack->~StackAllocator();
    FreeMemory(stack, kMemManager);
}
