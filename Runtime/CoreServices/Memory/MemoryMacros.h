#pragma once
// The engine's allocation API. Every block is taken with a memory label and the
// source location, and released with the label it was taken with:
//
//   void* p = ZARVO_MALLOC(kMemTexture, size);                 // 16-byte aligned
//   void* q = ZARVO_MALLOC_ALIGNED(kMemTexture, size, 64);
//   p = ZARVO_REALLOC(kMemTexture, p, newSize);                // null: failed, old block kept
//   ZARVO_FREE(p, kMemTexture);                                // null does nothing
//
//   Foo* foo = ZARVO_NEW(Foo, kMemDefault)(arg1, arg2);
//   ZARVO_DELETE(foo, kMemDefault);                            // destructor, then release
//
// Out of memory is reported (naming the label and the call site) and yields null;
// the _NULL forms may fail silently. A block may be released with another label
// than it was taken with: the manager then finds its owner (slower).
// Labels: MemoryLabel.h. The manager itself: MemoryManager.h.

#include "Runtime/CoreServices/Memory/HeapShortWay.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"

#include <cstddef>

// Alignment of ZARVO_MALLOC and ZARVO_NEW, like the system malloc on x86-64.
constexpr int kDefaultMemoryAlignment = 16;

// Options of AllocateMemory and ReallocateMemory.
enum AllocateOptions
{
    kAllocateOptionNone = 0,
    kAllocateOptionReturnNullIfOutOfMemory = 1,  // no out-of-memory report
};

// Alignments below 4 become 4; a power of two of at least 4 is kept.
inline void* AllocateMemory(size_t size, int alignment, MemoryLabel label, int options, const char* file, int line);
// A null pointer makes it an allocation. On failure returns null and the old block stays valid.
void* ReallocateMemory(void* ptr, size_t size, int alignment, MemoryLabel label, int options, const char* file, int line);
inline void FreeMemory(void* ptr, MemoryLabel label);
// The memory manager's entries behind the two above.
void* AllocateMemoryThroughManager(size_t size, int alignment, MemoryLabel label, int options, const char* file,
                                   int line);
void FreeMemoryThroughManager(void* ptr, MemoryLabel label);

// Scratch memory is taken and given back in inner loops: where the label is
// the constant TempAlloc, the calling thread's stack serves the common case
// right at the call site (a bump and a header), and everything else goes to
// the manager. A thread has a stack only while the manager's heaps are in use.
// Likewise, where the label is another constant one, the main thread's small
// blocks of the default alignment come from their heap's front right at the
// call site (HeapShortWay.h). The system heap has no fronts.
namespace zarvo_memory_detail
{
#if defined(ZARVO_SYSTEM_HEAP)
constexpr bool kInlineHeapShortWay = false;
#else
constexpr bool kInlineHeapShortWay = true;
#endif
} // namespace zarvo_memory_detail

inline void* AllocateMemory(size_t size, int alignment, MemoryLabel label, int options, const char* file, int line)
{
    if (__builtin_constant_p(label) && label == kMemTempAlloc && alignment > 0 && alignment <= 16 &&
        (alignment & (alignment - 1)) == 0)
    {
        if (void* ptr = t_ThreadTempFastStack->AllocateFast(size, alignment < 4 ? 4 : alignment))
            return ptr;
    }
    else if (zarvo_memory_detail::kInlineHeapShortWay && __builtin_constant_p(label) && label >= 0 &&
             label < kMemLabelCount && __builtin_constant_p(alignment) && alignment == kDefaultMemoryAlignment)
    {
        if (void* ptr = HeapShortWay::AllocateDefaultAligned(size, label))
            return ptr;
    }
    return AllocateMemoryThroughManager(size, alignment, label, options, file, line);
}

inline void FreeMemory(void* ptr, MemoryLabel label)
{
    if (__builtin_constant_p(label) && label == kMemTempAlloc)
    {
        if (t_ThreadTempFastStack->DeallocateTopFast(ptr))
            return;
    }
    else if (zarvo_memory_detail::kInlineHeapShortWay && __builtin_constant_p(label) && label >= 0 &&
             label < kMemLabelCount)
    {
        if (HeapShortWay::Deallocate(ptr, label))
            return;
    }
    FreeMemoryThroughManager(ptr, label);
}
// Behind labelled object construction; the flag is not used.
void* NewWithLabel(size_t size, MemoryLabel label, bool unused, int alignment, const char* file, int line);

#define ZARVO_MALLOC(label, size) AllocateMemory((size), kDefaultMemoryAlignment, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ZARVO_MALLOC_ALIGNED(label, size, align) AllocateMemory((size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ZARVO_MALLOC_NULL(label, size) \
    AllocateMemory((size), kDefaultMemoryAlignment, (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define ZARVO_REALLOC(label, ptr, size) \
    ReallocateMemory((ptr), (size), kDefaultMemoryAlignment, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ZARVO_REALLOC_ALIGNED(label, ptr, size, align) \
    ReallocateMemory((ptr), (size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ZARVO_REALLOC_NULL(label, ptr, size) \
    ReallocateMemory((ptr), (size), kDefaultMemoryAlignment, (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define ZARVO_FREE(ptr, label) FreeMemory((ptr), (label))

// Labelled placement form behind ZARVO_NEW. noexcept: out of memory makes the
// new-expression yield null (after the report) without running the constructor.
// The matching delete only runs when a constructor throws.
void* operator new(size_t size, MemoryLabel label, int alignment, const char* file, int line) noexcept;
void operator delete(void* ptr, MemoryLabel label, int alignment, const char* file, int line) noexcept;

namespace zarvo_memory_detail
{
constexpr int NewAlignment(size_t typeAlignment)
{
    return typeAlignment > static_cast<size_t>(kDefaultMemoryAlignment) ? static_cast<int>(typeAlignment)
                                                                         : kDefaultMemoryAlignment;
}
} // namespace zarvo_memory_detail

template <typename T>
inline void DeleteWithLabel(T* ptr, MemoryLabel label)
{
    if (ptr)
    {
        // Classes are single-inheritance, so a base pointer is the block's address.
        ptr->~T();
        FreeMemory(const_cast<void*>(static_cast<const volatile void*>(ptr)), label);
    }
}

#define ZARVO_NEW(T, label) new ((label), zarvo_memory_detail::NewAlignment(alignof(T)), __FILE__, __LINE__) T
#define ZARVO_NEW_ALIGNED(T, label, align) new ((label), (align), __FILE__, __LINE__) T
#define ZARVO_DELETE(ptr, label) DeleteWithLabel((ptr), (label))
