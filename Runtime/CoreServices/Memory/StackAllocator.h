#pragma once
// A thread's bump allocator for short-lived TempAlloc memory: one block taken
// at construction, blocks handed out on top of each other. Releasing the top
// block (or blocks in reverse order) is constant time; a block released out of
// order is only marked, and its memory returns once the blocks above it are
// gone. Requests the block cannot hold overflow to the TempOverflow label.
//
// Layout of a block: [previous top pointer: 8][bytes from the previous top's end to here: 4]
// [size << 1 | released: 4][data]. Releasing the top thus reads nothing but its
// own header, unless a block under it was released out of order.
// Used by one thread only: no lock.

#include "Runtime/CoreServices/Memory/Allocator.h"

class StackAllocator;

// The calling thread's stack for TempAlloc (null for none); the temp allocator
// keeps it. Constant-initialised, so reading it is one load from the thread's
// block: no lazy set-up and no error-code traffic on the hot path.
extern constinit thread_local StackAllocator* t_ThreadTempStack;

class StackAllocator final : public Allocator
{
public:
    StackAllocator(size_t blockSize, const char* name);
    ~StackAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* ptr, size_t size, int alignment) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) const override;
    size_t GetBlockSize(const void* ptr) const override;
    void RunFrameMaintenance(bool cleanup) override;

    // Whether the pointer lies in this allocator's own block (overflow blocks do not).
    bool InBlock(const void* ptr) const;
    bool IsTopBlock(const void* ptr) const { return ptr != nullptr && ptr == m_Top; }
    bool HasLiveBlocks() const { return m_Top != nullptr; }
    size_t GetStackBlockSize() const { return m_BlockSize; }
    uint64_t GetOverflowBytes() const { return m_OverflowBytes; }
    uint64_t GetPeakOverflowBytes() const { return m_PeakOverflowBytes; }
    // Every live block has a header of the same size: counted, not summed per request.
    size_t GetBookKeepingBytes() const override { return m_NumAllocations * kBookKeepingPerBlock; }
    const void* GetTop() const { return m_Top; }

    // The temp allocator's hot path, inline: a request the block holds, and
    // the release of the top block. Null and false send the caller to
    // Allocate and Deallocate, which handle everything (and, under
    // AddressSanitizer, all requests: they poison what is free).
    void* AllocateFast(size_t size, int alignment);
    bool DeallocateTopFast(void* ptr);

private:
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kBookKeepingPerBlock = 16;
    static char* PreviousOf(const void* ptr)
    {
        char* previous;
        __builtin_memcpy(&previous, static_cast<const char*>(ptr) - kHeaderSize, sizeof(previous));
        return previous;
    }
    static uint32_t GapOf(const void* ptr) { return *(static_cast<const uint32_t*>(ptr) - 2); }
    static bool IsReleased(const void* ptr) { return (ReadHeaderWord(ptr) & 1u) != 0; }
    static size_t SizeOf(const void* ptr) { return ReadHeaderWord(ptr) >> 1; }
    static size_t AlignUp(size_t x, size_t a) { return (x + a - 1) & ~(a - 1); }
    char* EndOfTop() const { return m_End; }
    // After the top changed: where its data ends.
    void ResetEnd() { m_End = m_Top ? m_Top + SizeOf(m_Top) : m_Block; }
    // Where a block would start in this allocator's own block; null when it does not fit.
    char* FindPlace(size_t size, int alignment) const;
    // Writes the block's header at the place found and makes it the top.
    void* PlaceAt(char* ptr, size_t size);
    // Releases the top block: the one behind both the inline and the full release.
    void PopTop(void* ptr);
    void* AllocateOverflow(size_t size, int alignment);
    void ReleaseOverflow(void* ptr);

    char* m_Block = nullptr;
    size_t m_BlockSize = 0;
    char* m_Limit = nullptr;  // m_Block + m_BlockSize
    char* m_Top = nullptr;
    // The top block's end, kept so that a request need not read the top's header.
    char* m_End = nullptr;
    // Blocks under the top released out of order: while there are none, the
    // top's release needs no walk.
    size_t m_ReleasedUnderTop = 0;
    uint64_t m_OverflowBytes = 0;
    uint64_t m_PeakOverflowBytes = 0;
};

inline char* StackAllocator::FindPlace(size_t size, int alignment) const
{
    // At least 8 so that the previous-top pointer in the header is aligned.
    const size_t align = alignment < 8 ? 8 : static_cast<size_t>(alignment);
    const size_t header = AlignUp(kHeaderSize, align);
    char* start = reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(EndOfTop()) + header, align));
    // Compared as sizes: no pointer past the block is ever formed.
    if (start > m_Limit || static_cast<size_t>(m_Limit - start) < size)
        return nullptr;
    return start;
}

inline void* StackAllocator::PlaceAt(char* ptr, size_t size)
{
    // One 8-byte store for the gap and the size word: the header stays two stores.
    const uint64_t words = static_cast<uint64_t>(static_cast<uint32_t>(ptr - m_End)) |
                           (static_cast<uint64_t>(static_cast<uint32_t>(size << 1)) << 32);
    __builtin_memcpy(ptr - kHeaderSize, &m_Top, sizeof(m_Top));
    __builtin_memcpy(ptr - 8, &words, sizeof(words));
    m_Top = ptr;
    m_End = ptr + size;
    m_AllocatedBytes += size;
    ++m_NumAllocations;
    if (m_AllocatedBytes > m_PeakAllocatedBytes)
        m_PeakAllocatedBytes = m_AllocatedBytes;
    return ptr;
}

inline void StackAllocator::PopTop(void* ptr)
{
    m_AllocatedBytes -= SizeOf(ptr);
    --m_NumAllocations;
    m_Top = PreviousOf(ptr);
    if (m_ReleasedUnderTop == 0)
    {
        m_End = static_cast<char*>(ptr) - GapOf(ptr);
        return;
    }
    while (m_Top && IsReleased(m_Top))
    {
        --m_ReleasedUnderTop;
        m_Top = PreviousOf(m_Top);
    }
    ResetEnd();
}

#if defined(__SANITIZE_ADDRESS__)
inline void* StackAllocator::AllocateFast(size_t, int)
{
    return nullptr;
}

inline bool StackAllocator::DeallocateTopFast(void*)
{
    return false;
}
#else
inline void* StackAllocator::AllocateFast(size_t size, int alignment)
{
    if (size > kMaxBlockSize)
        return nullptr;
    char* ptr = FindPlace(size, alignment);
    return ptr ? PlaceAt(ptr, size) : nullptr;
}

inline bool StackAllocator::DeallocateTopFast(void* ptr)
{
    if (!ptr || ptr != m_Top)
        return false;
    PopTop(ptr);
    return true;
}
#endif
