#include "Runtime/CoreServices/Memory/StackAllocator.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free parts of the block stay poisoned, so that a temp block used after its
// release is caught even though the memory never goes back to malloc.
#define STACK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define STACK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define STACK_POISON(p, n) ((void)(p), (void)(n))
#define STACK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{
char* AlignUpPointer(char* p, size_t a)
{
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

int RoundAlignment(int alignment)
{
    return alignment < 1 ? 4 : ((alignment - 1) | 3) + 1;
}
} // namespace

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : Allocator(name)
{
    m_Block = static_cast<char*>(std::malloc(blockSize));
    m_BlockSize = m_Block ? blockSize : 0;
    m_Limit = m_Block + m_BlockSize;
    m_End = m_Block;
    m_ReservedBytes = m_BlockSize;
    STACK_POISON(m_Block, m_BlockSize);
}

StackAllocator::~StackAllocator()
{
    STACK_UNPOISON(m_Block, m_BlockSize);
    std::free(m_Block);
}

bool StackAllocator::InBlock(const void* ptr) const
{
    const char* p = static_cast<const char*>(ptr);
    return m_Block && p >= m_Block && p < m_Block + m_BlockSize;
}

void* StackAllocator::AllocateOverflow(size_t size, int alignment)
{
    Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    if (!overflow)
        return nullptr;
    void* ptr = overflow->Allocate(size, RoundAlignment(alignment));
    if (ptr)
    {
        m_OverflowBytes += overflow->GetBlockSize(ptr);
        if (m_OverflowBytes > m_PeakOverflowBytes)
            m_PeakOverflowBytes = m_OverflowBytes;
    }
    return ptr;
}

void StackAllocator::ReleaseOverflow(void* ptr)
{
    Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    if (!overflow)
        return;
    const size_t size = overflow->GetBlockSize(ptr);
    m_OverflowBytes -= size < m_OverflowBytes ? size : m_OverflowBytes;
    overflow->Deallocate(ptr);
}

void* StackAllocator::Allocate(size_t size, int alignment)
{
    if (size > kMaxBlockSize)
        return nullptr;
    if (char* ptr = FindPlace(size, alignment))
    {
        STACK_UNPOISON(ptr - kHeaderSize, kHeaderSize + size);
        return PlaceAt(ptr, size);
    }
    return AllocateOverflow(size, alignment);
}

void StackAllocator::Deallocate(void* ptr)
{
    if (!ptr)
        return;
    if (ptr == m_Top)
    {
        PopTop(ptr);
        char* end = EndOfTop();
        STACK_POISON(end, static_cast<size_t>(m_Block + m_BlockSize - end));
        return;
    }
    if (m_Top && InBlock(ptr))
    {
        const size_t size = SizeOf(ptr);
        m_AllocatedBytes -= size;
        --m_NumAllocations;
        ++m_ReleasedUnderTop;
        WriteHeaderWord(ptr, ReadHeaderWord(ptr) | 1u);
        STACK_POISON(ptr, size);
        return;
    }
    ReleaseOverflow(ptr);
}

void* StackAllocator::Reallocate(void* ptr, size_t size, int alignment)
{
    if (!ptr)
        return Allocate(size, alignment);
    if (size > kMaxBlockSize)
        return nullptr;
    const size_t align = static_cast<size_t>(RoundAlignment(alignment));

    if (!InBlock(ptr))
    {
        Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
        if (!overflow)
            return nullptr;
        const size_t oldSize = overflow->GetBlockSize(ptr);
        void* newPtr = overflow->Reallocate(ptr, size, static_cast<int>(align));
        if (newPtr)
        {
            m_OverflowBytes += overflow->GetBlockSize(newPtr);
            m_OverflowBytes -= oldSize < m_OverflowBytes ? oldSize : m_OverflowBytes;
            if (m_OverflowBytes > m_PeakOverflowBytes)
                m_PeakOverflowBytes = m_OverflowBytes;
        }
        return newPtr;
    }

    const size_t oldSize = SizeOf(ptr);
    const size_t topOffset = static_cast<size_t>(AlignUpPointer(EndOfTop(), align) - m_Block);
    const size_t freeBytes = topOffset > m_BlockSize ? 0 : m_BlockSize - topOffset;
    const bool aligned = (reinterpret_cast<uintptr_t>(ptr) & (align - 1)) == 0;
    if ((ptr == m_Top || size <= oldSize) && aligned && oldSize + freeBytes > size)
    {
        STACK_UNPOISON(ptr, size);
        WriteHeaderWord(ptr, static_cast<uint32_t>(size << 1) | (ReadHeaderWord(ptr) & 1u));
        if (ptr == m_Top)
            m_End = static_cast<char*>(ptr) + size;
        m_AllocatedBytes += size;
        m_AllocatedBytes -= oldSize;
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
        return ptr;
    }
    void* newPtr = Allocate(size, alignment);
    if (!newPtr)
        return nullptr;  // the old block stays as it was
    std::memcpy(newPtr, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return newPtr;
}

bool StackAllocator::Contains(const void* ptr) const
{
    if (!ptr)
        return false;
    if (ptr == m_Top || (m_Top && InBlock(ptr)))
        return true;
    Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    return overflow && overflow->Contains(ptr);
}

size_t StackAllocator::GetBlockSize(const void* ptr) const
{
    return ReadHeaderWord(ptr) >> 1;
}

void StackAllocator::RunFrameMaintenance(bool)
{
    if (m_Top || m_OverflowBytes != 0 || m_PeakOverflowBytes == 0)
        return;
    const uint64_t wanted = m_PeakOverflowBytes + m_BlockSize;
    uint64_t newSize = 1;
    while (newSize < wanted)
        newSize = newSize <= 1024 * 1024 ? newSize * 2 : newSize + 1024 * 1024;
    m_OverflowBytes = 0;
    m_PeakOverflowBytes = 0;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(newSize)));
    if (!block)
        return;  // keep the old block
    STACK_UNPOISON(m_Block, m_BlockSize);
    std::free(m_Block);
    m_Block = block;
    m_End = m_Block;
    m_BlockSize = static_cast<size_t>(newSize);
    m_Limit = m_Block + m_BlockSize;
    m_ReservedBytes = m_BlockSize;
    STACK_POISON(m_Block, m_BlockSize);
}
