/*
 * Default behaviour for allocators that implement just the pure virtual functions: queries answer
 * from the shared counters or with a neutral value, and the thread and frame hooks do nothing.
 */
#include "Runtime/CoreServices/Memory/Allocator.h"

#include "Platform/Windows/WinKernel.h"

namespace
{
LONG volatile s_NextAllocatorIdentifier = 0;
}

// InterlockedIncrement returns the new value, so identifiers start at 1 and stay distinct when
// allocators are constructed on several threads.
Allocator::Allocator(const char* name)
    : m_Name(name)
    , m_AllocatorIdentifier(InterlockedIncrement(&s_NextAllocatorIdentifier))
{
}

Allocator::~Allocator() = default;

void* Allocator::Reallocate(void*, size_t, int)
{
    return nullptr;
}

// Ownership is settled first, so a foreign pointer never reaches Deallocate.
bool Allocator::TryDeallocate(void* ptr)
{
    if (!Contains(ptr))
        return false;
    Deallocate(ptr);
    return true;
}

bool Allocator::IsAvailable() const
{
    return true;
}

bool Allocator::VerifyIntegrity()
{
    return true;
}

bool Allocator::IsValidPointer(const void*) const
{
    return true;
}

size_t Allocator::GetAllocatedBytes() const
{
    return m_AllocatedBytes;
}

// Requested bytes plus the overhead registered with them.
size_t Allocator::GetUsedBytes() const
{
    return m_AllocatedBytes + m_BookKeepingBytes;
}

size_t Allocator::GetReservedBytes() const
{
    return m_ReservedBytes;
}

size_t Allocator::GetPeakAllocatedBytes() const
{
    return m_PeakAllocatedBytes;
}

void Allocator::GetFreeBlockHistogram(int*, int)
{
}

void Allocator::GetUsedBlockHistogram(int*, int)
{
}

size_t Allocator::GetBlockSize(const void*) const
{
    return 0;
}

const void* Allocator::DescribeBlock(const void*) const
{
    return nullptr;
}

void Allocator::OnThreadStart(Allocator*)
{
}

void Allocator::OnThreadEnd()
{
}

void Allocator::RunFrameMaintenance(bool)
{
}
