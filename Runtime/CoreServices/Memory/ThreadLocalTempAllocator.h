#pragma once
// The allocator behind the TempAlloc label: each thread's requests go to that
// thread's own StackAllocator, found through a C++ thread_local. A thread
// without one (it never ran MemoryManager::ThreadInitialize) gets null, which
// the memory manager turns into a Default request. Exactly one exists per process.

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "Platform/Windows/WinKernel.h"

class ThreadLocalTempAllocator final : public Allocator
{
public:
    static constexpr int kMaxThreads = 128;

    explicit ThreadLocalTempAllocator(const char* name);
    ~ThreadLocalTempAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* ptr, size_t size, int alignment) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) const override;
    bool IsAvailable() const override;
    bool VerifyIntegrity() override;
    size_t GetAllocatedBytes() const override;
    size_t GetUsedBytes() const override;
    size_t GetReservedBytes() const override;
    size_t GetBlockSize(const void* ptr) const override;
    void OnThreadStart(Allocator* threadAllocator) override;
    void OnThreadEnd() override;

    // Releases the block when it is the calling thread's; false (and nothing done) otherwise.
    bool TryDeallocate(void* ptr) override;

    // The calling thread's stack allocator, or null.
    static StackAllocator* GetThreadAllocator() { return t_ThreadTempStack; }

private:
    bool IsThreadBlock(const StackAllocator* stack, const void* ptr) const;

    StackAllocator* m_ThreadAllocators[kMaxThreads] = {};
    // Guards the registry only: each stack allocator is used by its own thread,
    // but statistics read every thread's while threads come and go.
    mutable CRITICAL_SECTION m_RegistryLock;
};
