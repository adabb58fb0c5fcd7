#pragma once
// A thread's bump allocator for short-lived TempAlloc memory: one block taken
// at construction, blocks handed out on top of each other. Releasing the top
// block (or blocks in reverse order) is constant time; a block released out of
// order is only marked, and its memory returns once the blocks above it are
// gone. Requests the block cannot hold overflow to the TempOverflow label.
//
// Layout of a block: [previous top pointer: 8][unused: 4][size << 1 | released: 4][data].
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
    void* AllocateOverflow(size_t size, int alignment);
    void ReleaseOverflow(void* ptr);

    char* m_Block = nullptr;
    size_t m_BlockSize = 0;
    char* m_Top = nullptr;
    // The top block's end, kept so that a request need not read the top's header.
    char* m_End = nullptr;
    uint64_t m_OverflowBytes = 0;
    uint64_t m_PeakOverflowBytes = 0;
};

inline char* StackAllocator::FindPlace(size_t size, int alignment) const
{
    // At least 8 so that the previous-top pointer in the header is aligned.
    const size_t align = alignment < 8 ? 8 : static_cast<size_t>(alignment);
    const size_t header = AlignUp(kHeaderSize, align);
    const size_t need = AlignUp(header + size, align);
    char* start = reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(EndOfTop()), align));
    const size_t offset = static_cast<size_t>(start - m_Block);
    if (!m_Block || offset >= m_BlockSize || m_BlockSize - offset < need)
        return nullptr;
    return start + header;
}

inline void* StackAllocator::PlaceAt(char* ptr, size_t size)
{
    __builtin_memcpy(ptr - kHeaderSize, &m_Top, sizeof(m_Top));
    WriteHeaderWord(ptr, static_cast<uint32_t>(size << 1));
    m_Top = ptr;
    m_End = ptr + size;
    RegisterAllocation(size, kBookKeepingPerBlock);
    return ptr;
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
    RegisterDeallocation(SizeOf(ptr), kBookKeepingPerBlock);
    m_Top = PreviousOf(ptr);
    while (m_Top && IsReleased(m_Top))
        m_Top = PreviousOf(m_Top);
    ResetEnd();
    return true;
}
#endif
