#pragma once
// A thread's bump allocator for short-lived TempAlloc memory: one block taken
// at construction, blocks handed out on top of each other. Releasing the top
// block (or blocks in reverse order) is constant time; a block released out of
// order is only marked, and its memory returns once the blocks above it are
// gone. Requests the block cannot hold overflow to the TempOverflow label.
// Used by one thread only: no lock.
//
// Layout. The cursor is where the next block's data would start (16-aligned);
// a block's 8-byte header sits just before its data:
//   [span | flags: 4][size << 1 | released: 4][data ... up to the next cursor]
// The span runs from the block's data to the cursor after it: Span(size) =
// (size + 8) rounded up to 16 when the block is placed, and kept when a lower
// block shrinks in place. Bit 0 of the span word marks a block placed past its
// cursor for a wider alignment; the distance back to its cursor then sits in
// the 8 bytes before the header, and a marker at the cursor's header slot lets
// a walk from the bottom skip the gap.
//
// The cursor offset and twice the allocated bytes share one 64-bit word, laid
// out like the header read as one 64-bit number: a request adds its header to
// the word, and the release of the top subtracts it again. Neither recomputes
// the span from the size, and the release needs nothing but the header and
// the word. The top block is the one whose span ends at the cursor; the
// number of blocks is counted by a walk when asked for.

#include "Runtime/CoreServices/Memory/Allocator.h"

#include <cstdint>

class StackAllocator;

// The calling thread's stack for TempAlloc (null for none); the temp allocator
// keeps it. Constant-initialised, so reading it is one load from the thread's
// block: no lazy set-up and no error-code traffic on the hot path.
extern constinit thread_local StackAllocator* t_ThreadTempStack;
// What the inline TempAlloc paths use: the thread's stack or, for a thread
// without one, a shared stack without a block whose inline paths decline
// everything. Never null, so that those paths need no test of their own.
extern constinit thread_local StackAllocator* t_ThreadTempFastStack;

class StackAllocator final : public Allocator
{
public:
    StackAllocator(size_t blockSize, const char* name);
    // A stack without a block, made at compile time: its inline paths decline
    // every request and release, and it is never written.
    struct NoBlock
    {
    };
    constexpr explicit StackAllocator(NoBlock)
        : Allocator("TempAllocNoBlock", 0)
        , m_FastBase(~uintptr_t(0))
    {
    }
    ~StackAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* ptr, size_t size, int alignment) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) const override;
    size_t GetBlockSize(const void* ptr) const override;
    void RunFrameMaintenance(bool cleanup) override;
    size_t GetAllocatedBytes() const override { return static_cast<size_t>(m_State >> 33); }
    // Other threads sum this while the owner works: it reads the one word, never the blocks.
    size_t GetUsedBytes() const override { return GetAllocatedBytes(); }
    size_t GetPeakAllocatedBytes() const override { return static_cast<size_t>(m_PeakState >> 33); }
    size_t GetNumberOfAllocations() const override;
    size_t GetBookKeepingBytes() const override { return GetNumberOfAllocations() * kHeaderSize; }

    // Whether the pointer lies in this allocator's own block (overflow blocks do not).
    bool InBlock(const void* ptr) const;
    bool HasLiveBlocks() const { return CursorOffset() != kFirstCursor; }
    size_t GetStackBlockSize() const { return m_BlockSize; }
    uint64_t GetOverflowBytes() const { return m_OverflowBytes; }
    uint64_t GetPeakOverflowBytes() const { return m_PeakOverflowBytes; }
    // The most recent live block; null when the block is empty. Walks the live blocks.
    const void* GetTop() const;

    // The temp allocator's hot path, inline: a request of at most 16-byte
    // alignment the block holds, and the release of the top block. Null and
    // false send the caller to Allocate and Deallocate, which handle
    // everything. While blocks released out of order sit under the top, both
    // decline, so that the full release steps over them.
    void* AllocateFast(size_t size, int alignment);
    bool DeallocateTopFast(void* ptr);

private:
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kFirstCursor = 16;
    // Requests the inline path serves: small enough that neither half of the state word carries.
    static constexpr size_t kFastMaxSize = 0x3FFFFFFF;
    // Offsets and twice the allocated bytes (never more than twice the
    // cursor) are 32-bit halves of the state word.
    static constexpr size_t kMaxUsableSize = 0x7FFFFFF0;
    static constexpr uint32_t kGapFlag = 1;     // span word: placed past its cursor
    static constexpr uint32_t kMarkerFlag = 2;  // span word at a cursor: the block starts further up

    static uint64_t Span(uint64_t size) { return (size + kHeaderSize + 15) & ~uint64_t(15); }
    static uint32_t SpanWordOf(const void* ptr) { return *(static_cast<const uint32_t*>(ptr) - 2); }
    static void SetSpanWord(void* ptr, uint32_t word) { *(static_cast<uint32_t*>(ptr) - 2) = word; }
    static bool IsReleased(const void* ptr) { return (ReadHeaderWord(ptr) & 1u) != 0; }
    static size_t SizeOf(const void* ptr) { return ReadHeaderWord(ptr) >> 1; }
    static uint64_t GapOf(const char* ptr);
    // Where the block's span ends: the cursor while it is the top.
    static const char* EndOf(const char* ptr) { return ptr + (SpanWordOf(ptr) & ~15u); }

    uint32_t CursorOffset() const { return static_cast<uint32_t>(m_State); }
    const char* Cursor() const { return m_Block + CursorOffset(); }
    bool IsTop(const char* ptr) const { return EndOf(ptr) == Cursor(); }
    void SetState(uint64_t cursorOffset, uint64_t allocated);
    // Both inline paths decline while blocks released out of order lie under the top.
    void UpdateFastPath();
    // Releases the top block, then every block released out of order right under it.
    void PopTop(char* ptr);
    void ReleaseUnderTop(char* ptr);
    void* AllocateOverflow(size_t size, int alignment);
    void ReleaseOverflow(void* ptr);
    void ResetBlock(char* block, size_t size);

    // Cursor offset from the block start | allocated bytes << 33. One word, so
    // that the hot path writes it once; shaped like a header, so that the hot
    // path adds and subtracts headers.
    uint64_t m_State = kFirstCursor;
    // The block start, or the highest address while the inline paths are off:
    // no pointer then passes the release's range test.
    uintptr_t m_FastBase = 0;
    // The cursor offset the inline request may reach; 0 while the inline paths
    // are off. 32 bits, as the cursor half of the state word: the request
    // compares that half with it as it is.
    uint32_t m_FastLimit = 0;
    // The largest state word seen: its upper half is twice the peak of the allocated bytes.
    uint64_t m_PeakState = 0;
    char* m_Block = nullptr;
    size_t m_BlockSize = 0;
    size_t m_UsableSize = 0;
    // Blocks under the top released out of order, highest first, linked
    // through their first data bytes.
    char* m_Released = nullptr;
    uint64_t m_OverflowBytes = 0;
    uint64_t m_PeakOverflowBytes = 0;
};

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

inline void* StackAllocator::AllocateFast(size_t size, int alignment)
{
    if (alignment > 16 || size > kFastMaxSize)
        return nullptr;
    const uint64_t state = m_State;
    // The span word and the size word, read as one number, in one
    // multiply-add: the size times 2^33 + 1 is the size doubled in the upper
    // half and the size itself in the lower, which the rounding of Span()
    // turns into the span (a size this small carries nothing into the upper
    // half, whose low bits the rounding's mask leaves as they are).
    const uint64_t header =
        (static_cast<uint64_t>(size) * ((uint64_t(1) << 33) | 1) + kHeaderSize + 15) & ~uint64_t(15);
    const uint64_t next = state + header;
    if (static_cast<uint32_t>(next) > m_FastLimit)
        return nullptr;
    char* ptr = reinterpret_cast<char*>(m_FastBase + static_cast<uint32_t>(state));
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(ptr - kHeaderSize, kHeaderSize + size);
#endif
    __builtin_memcpy(ptr - kHeaderSize, &header, sizeof(header));
    m_State = next;
    if (next > m_PeakState)
        m_PeakState = next;
    return ptr;
}

inline bool StackAllocator::DeallocateTopFast(void* p)
{
    char* ptr = static_cast<char*>(p);
    const uintptr_t base = m_FastBase;
    // Null, anything below the block and, while the inline paths are off,
    // everything fails here; anything above the block ends past the cursor.
    if (reinterpret_cast<uintptr_t>(ptr) < base)
        return false;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's red zone lies before a block of the C heap: read no header there.
    if (reinterpret_cast<uintptr_t>(ptr) - base >= m_FastLimit)
        return false;
#endif
    uint64_t header;
    // A pointer of another allocator reaches this read too: its 8 bytes before
    // it belong to that allocator's block header, so the read stays in mapped
    // memory, and the span test below refuses the pointer. g++ sees the read
    // go before a block it knows (a test's malloc, a null it cannot tell is
    // refused above) and warns of the bounds and of the bytes it never wrote.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    __builtin_memcpy(&header, ptr - kHeaderSize, sizeof(header));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The top's span ends at the cursor (all in 64 bits: whatever a foreign
    // block's header holds, its span cannot reach back from above the cursor).
    // A set gap flag makes the span odd: such blocks never match and take the full release.
    const uint64_t span = static_cast<uint32_t>(header);
    const uint64_t state = m_State;
    if (reinterpret_cast<uintptr_t>(ptr) + span != base + static_cast<uint32_t>(state))
        return false;
    // Taking the header off the word takes the span off the cursor and the size off the allocated bytes.
    m_State = state - header;
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory stays poisoned, so that a temp block used after its release is caught.
    ASAN_POISON_MEMORY_REGION(ptr - kHeaderSize, span);
#endif
    return true;
}
