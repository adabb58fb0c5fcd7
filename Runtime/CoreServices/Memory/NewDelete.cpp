// The program's global operator new and delete go through the memory manager
// with the label NewDelete. Every form is replaced, sized and aligned ones
// included, so that no block taken here is ever released by another allocator.

#include "Runtime/CoreServices/Memory/MemoryManager.h"

#include <new>

namespace
{
// operator new's blocks must suit any fundamental type: 16 bytes on x86-64.
constexpr int kNewAlignment = 16;

void* NewBlock(size_t size, int alignment, const char* file)
{
    return AllocateMemoryThroughManager(size, alignment, kMemNewDelete, kAllocateOptionNone, file, 0);
}

void* NewBlockOrThrow(size_t size, int alignment, const char* file)
{
    // A zero-size request still gets a distinct, usable block.
    if (size == 0)
        size = 4;
    void* ptr = NewBlock(size, alignment, file);
    if (!ptr)
        throw std::bad_alloc();  // the manager has already reported it
    return ptr;
}

int AlignmentOf(std::align_val_t alignment)
{
    const size_t a = static_cast<size_t>(alignment);
    return a > static_cast<size_t>(kNewAlignment) ? static_cast<int>(a) : kNewAlignment;
}

void DeleteBlock(void* ptr) noexcept
{
    FreeMemoryThroughManager(ptr, kMemNewDelete);
}
} // namespace

void* operator new(size_t size)
{
    return NewBlockOrThrow(size, kNewAlignment, "Overloaded New");
}

void* operator new[](size_t size)
{
    return NewBlockOrThrow(size, kNewAlignment, "Overloaded New[]");
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NewBlock(size, kNewAlignment, "Overloaded New");
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return NewBlock(size, kNewAlignment, "Overloaded New");
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return NewBlockOrThrow(size, AlignmentOf(alignment), "Overloaded New");
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return NewBlockOrThrow(size, AlignmentOf(alignment), "Overloaded New[]");
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewBlock(size, AlignmentOf(alignment), "Overloaded New");
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewBlock(size, AlignmentOf(alignment), "Overloaded New");
}

void operator delete(void* ptr) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr) noexcept { DeleteBlock(ptr); }
void operator delete(void* ptr, const std::nothrow_t&) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept { DeleteBlock(ptr); }
void operator delete(void* ptr, size_t) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr, size_t) noexcept { DeleteBlock(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { DeleteBlock(ptr); }
void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(ptr); }
void operator delete(void* ptr, size_t, std::align_val_t) noexcept { DeleteBlock(ptr); }
void operator delete[](void* ptr, size_t, std::align_val_t) noexcept { DeleteBlock(ptr); }

// The labelled form behind ZARVO_NEW.
void* operator new(size_t size, MemoryLabel label, int alignment, const char* file, int line) noexcept
{
    return GetMemoryManager().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
}

void operator delete(void* ptr, MemoryLabel label, int, const char*, int) noexcept
{
    FreeMemory(ptr, label);
}
