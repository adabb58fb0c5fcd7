/*
 * Carries out the full allocation, release and resize paths of a stack of temporary blocks, which
 * the inline paths in the header fall back on. Allocate places a block at the cursor or passes the
 * request to the overflow allocator; Deallocate either moves the cursor down or puts a lower block
 * on the released list until the top reaches it. Every change of cursor or byte count goes through
 * SetState, and every change of the released list must be followed by UpdateFastPath, or the
 * inline release would leave released blocks stranded under the cursor. Overflow totals are kept
 * apart and let RunFrameMaintenance enlarge the block once it is empty.
 */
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
// The alignment must be a power of two for the mask to work: 0x1018 with 16 gives 0x1020.
char* AlignUpPointer(char* p, size_t a)
{
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// Rounds up to a multiple of 4, with 4 for anything below 1: 1 gives 4, 5 gives 8, 16 stays 16.
int StackRoundAlignment(int alignment)
{
    return alignment < 1 ? 4 : ((alignment - 1) | 3) + 1;
}

// Released blocks link to the next lower one through their first data bytes.
char* NextReleased(const char* block)
{
    char* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

// The link fits even in a zero-size block: its span is 16, of which the next block's header takes
// only the last 8 bytes. Unpoisoning comes first because ReleaseUnderTop has just poisoned the
// data.
void SetNextReleased(char* block, char* next)
{
    STACK_UNPOISON(block, sizeof(next));
    std::memcpy(block, &next, sizeof(next));
}
} // namespace

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : Allocator(name)
{
    ResetBlock(static_cast<char*>(std::malloc(blockSize)), blockSize);
}

StackAllocator::~StackAllocator()
{
    STACK_UNPOISON(m_Block, m_BlockSize);
    std::free(m_Block);
}

// A null block gets size 0, and every request then overflows. The usable size is a multiple of 16
// like the cursor, which starts at 16 to leave room for the first header. The recorded peak
// survives a change of block.
void StackAllocator::ResetBlock(char* block, size_t size)
{
    m_Block = block;
    m_BlockSize = block ? size : 0;
    m_UsableSize = (m_BlockSize < kMaxUsableSize ? m_BlockSize : kMaxUsableSize) & ~size_t(15);
    m_ReservedBytes = m_BlockSize;
    m_Released = nullptr;
    SetState(kFirstCursor, 0);
    UpdateFastPath();
    STACK_POISON(m_Block, m_BlockSize);
}

void StackAllocator::UpdateFastPath()
{
    if (m_Block && !m_Released)
    {
        m_FastBase = reinterpret_cast<uintptr_t>(m_Block);
        m_FastLimit = static_cast<uint32_t>(m_UsableSize);
        return;
    }
    // The cursor is at least 16, so a limit of 0 refuses every inline request.
    m_FastBase = ~uintptr_t(0);
    m_FastLimit = 0;
}

// The shift by 33 puts twice the byte count in the upper half, matching a header's size word. From
// an empty stack, a 20-byte block has span 32, so the cursor goes from 16 to 48 and the count to
// 20. Comparing whole words finds the byte peak, as the upper half decides first.
void StackAllocator::SetState(uint64_t cursorOffset, uint64_t allocated)
{
    m_State = cursorOffset | (allocated << 33);
    if (m_State > m_PeakState)
        m_PeakState = m_State;
}

// The distance is stored only for flagged blocks; without the flag those 8 bytes may be another
// block's data.
uint64_t StackAllocator::GapOf(const char* ptr)
{
    if (!(SpanWordOf(ptr) & kGapFlag))
        return 0;
    uint64_t gap;
    std::memcpy(&gap, ptr - 2 * kHeaderSize, sizeof(gap));
    return gap;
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
    void* ptr = overflow->Allocate(size, StackRoundAlignment(alignment));
    if (ptr)
    {
        // Counts the size the overflow allocator reports, not the one requested, so that
        // ReleaseOverflow subtracts the same measure.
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
    // The size must be read while the block still exists; the subtraction is clamped because the
    // total is unsigned.
    const size_t size = overflow->GetBlockSize(ptr);
    m_OverflowBytes -= size < m_OverflowBytes ? size : m_OverflowBytes;
    overflow->Deallocate(ptr);
}

void* StackAllocator::Allocate(size_t size, int alignment)
{
    if (size > kMaxBlockSize)
        return nullptr;
    if (m_Block)
    {
        // At least 16, so that the cursor stays 16-aligned and the low four bits of a span are
        // free for flags.
        const size_t align = alignment < 16 ? 16 : static_cast<size_t>(alignment);
        char* cursor = m_Block + CursorOffset();
        char* ptr = AlignUpPointer(cursor, align);
        // With the cursor at an address ending in 0x10 and alignment 64, the block starts at 0x40
        // and the gap is 48. For 100 bytes the span adds 112, so the cursor moves by 160.
        const uint64_t gap = static_cast<uint64_t>(ptr - cursor);
        const uint64_t end = static_cast<uint64_t>(ptr - m_Block) + Span(size);
        if (end <= m_UsableSize)
        {
            STACK_UNPOISON(cursor - kHeaderSize, gap + kHeaderSize + size);
            if (gap != 0)
            {
                // The gap is a multiple of 16: room for the distance before the header.
                SetSpanWord(cursor, static_cast<uint32_t>(gap) | kMarkerFlag);
                std::memcpy(ptr - 2 * kHeaderSize, &gap, sizeof(gap));
            }
            SetSpanWord(ptr, static_cast<uint32_t>(Span(size)) | (gap != 0 ? kGapFlag : 0));
            WriteHeaderWord(ptr, static_cast<uint32_t>(size << 1));
            SetState(end, GetAllocatedBytes() + size);
            return ptr;
        }
    }
    return AllocateOverflow(size, alignment);
}

void StackAllocator::PopTop(char* ptr)
{
    // Only the top's own size comes off here; blocks under it were subtracted when they were
    // released.
    const uint64_t allocated = GetAllocatedBytes() - SizeOf(ptr);
    char* cursor = ptr - GapOf(ptr);
    // With A, B and C stacked and B released earlier, releasing C brings the cursor to the end of
    // B, so B goes too and A becomes the top. Links and gaps are read before the poisoning below
    // covers them.
    while (m_Released && EndOf(m_Released) == cursor)
    {
        char* released = m_Released;
        m_Released = NextReleased(released);
        cursor = released - GapOf(released);
    }
    SetState(static_cast<uint64_t>(cursor - m_Block), allocated);
    UpdateFastPath();
    STACK_POISON(cursor - kHeaderSize, static_cast<size_t>(m_Block + m_BlockSize - (cursor - kHeaderSize)));
}

void StackAllocator::ReleaseUnderTop(char* ptr)
{
    const size_t size = SizeOf(ptr);
    // The size stays in the header beside the released bit, and the span word is untouched, so
    // walks and PopTop can still step over the block.
    WriteHeaderWord(ptr, ReadHeaderWord(ptr) | 1u);
    SetState(CursorOffset(), GetAllocatedBytes() - size);
    STACK_POISON(ptr, size);
    // Kept highest first, so that a release of the top finds what lies under it at once.
    char* higher = nullptr;
    char* lower = m_Released;
    while (lower && lower > ptr)
    {
        higher = lower;
        lower = NextReleased(lower);
    }
    SetNextReleased(ptr, lower);
    if (higher)
        SetNextReleased(higher, ptr);
    else
        m_Released = ptr;
    UpdateFastPath();
}

void StackAllocator::Deallocate(void* p)
{
    if (!p)
        return;
    char* ptr = static_cast<char*>(p);
    if (HasLiveBlocks() && InBlock(ptr))
    {
        // The top is never a released block, as PopTop steps past those. A second release of a
        // block under the top is ignored, which keeps it from being linked twice.
        if (IsTop(ptr))
            PopTop(ptr);
        else if (!IsReleased(ptr))
            ReleaseUnderTop(ptr);
        return;
    }
    ReleaseOverflow(p);
}

void* StackAllocator::Reallocate(void* p, size_t size, int alignment)
{
    if (!p)
        return Allocate(size, alignment);
    if (size > kMaxBlockSize)
        return nullptr;
    const size_t align = static_cast<size_t>(StackRoundAlignment(alignment));

    if (!InBlock(p))
    {
        Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
        if (!overflow)
            return nullptr;
        // Read before the call, since the old block may be gone afterwards. A failed resize leaves
        // both the block and the totals as they were.
        const size_t oldSize = overflow->GetBlockSize(p);
        void* newPtr = overflow->Reallocate(p, size, static_cast<int>(align));
        if (newPtr)
        {
            m_OverflowBytes += overflow->GetBlockSize(newPtr);
            m_OverflowBytes -= oldSize < m_OverflowBytes ? oldSize : m_OverflowBytes;
            if (m_OverflowBytes > m_PeakOverflowBytes)
                m_PeakOverflowBytes = m_OverflowBytes;
        }
        return newPtr;
    }

    char* ptr = static_cast<char*>(p);
    const size_t oldSize = SizeOf(ptr);
    const uint32_t word = static_cast<uint32_t>(size << 1) | (ReadHeaderWord(ptr) & 1u);
    const uint64_t allocated = GetAllocatedBytes() + size - oldSize;
    if ((reinterpret_cast<uintptr_t>(ptr) & (align - 1)) == 0)
    {
        // The top can grow or shrink where it is, because only free space follows it. At offset
        // 16, going from 20 to 100 bytes changes the span from 32 to 112 and the cursor from 48 to
        // 128. The gap flag is kept, so a later release still finds the cursor before the gap.
        if (IsTop(ptr))
        {
            const uint64_t end = static_cast<uint64_t>(ptr - m_Block) + Span(size);
            if (end <= m_UsableSize)
            {
                STACK_UNPOISON(ptr, size);
                SetSpanWord(ptr, static_cast<uint32_t>(Span(size)) | (SpanWordOf(ptr) & kGapFlag));
                WriteHeaderWord(ptr, word);
                SetState(end, allocated);
                STACK_POISON(m_Block + end - kHeaderSize, m_BlockSize - (end - kHeaderSize));
                return ptr;
            }
        }
        else if (size <= oldSize)
        {
            // A lower block keeps its place and its span: the blocks above stay where they are.
            WriteHeaderWord(ptr, word);
            SetState(CursorOffset(), allocated);
            STACK_POISON(ptr + size, oldSize - size);
            return ptr;
        }
    }
    // Reached by a misaligned block, a lower block that grows, or a top that does not fit. The
    // copy must precede the release, which may write a link into the old data.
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
    // The top block lies in the block too.
    if (HasLiveBlocks() && InBlock(ptr))
        return true;
    Allocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    return overflow && overflow->Contains(ptr);
}

size_t StackAllocator::GetBlockSize(const void* ptr) const
{
    return ReadHeaderWord(ptr) >> 1;
}

const void* StackAllocator::GetTop() const
{
    const char* top = nullptr;
    const char* cursor = m_Block + kFirstCursor;
    const char* end = HasLiveBlocks() ? Cursor() : cursor;
    while (cursor < end)
    {
        const uint32_t word = SpanWordOf(cursor);
        // At a marker, the word without its flags is the distance to the block; otherwise the
        // block starts at the cursor itself.
        top = word & kMarkerFlag ? cursor + (word & ~15u) : cursor;
        cursor = EndOf(top);
    }
    return top;
}

size_t StackAllocator::GetNumberOfAllocations() const
{
    size_t count = 0;
    const char* cursor = m_Block + kFirstCursor;
    const char* end = HasLiveBlocks() ? Cursor() : cursor;
    while (cursor < end)
    {
        const uint32_t word = SpanWordOf(cursor);
        const char* ptr = word & kMarkerFlag ? cursor + (word & ~15u) : cursor;
        // Released blocks still occupy their spans, so the walk passes through them without
        // counting them. Overflow blocks are not included.
        count += IsReleased(ptr) ? 0 : 1;
        cursor = EndOf(ptr);
    }
    return count;
}

void StackAllocator::RunFrameMaintenance(bool)
{
    // The block can be replaced only while no pointer into it is live, and is replaced only if
    // something overflowed since the last attempt.
    if (HasLiveBlocks() || m_OverflowBytes != 0 || m_PeakOverflowBytes == 0)
        return;
    const uint64_t wanted = m_PeakOverflowBytes + m_BlockSize;
    uint64_t newSize = 1;
    // Doubles up to 2 MiB, then adds 1 MiB at a time: a 1 MiB block with a 1.5 MiB overflow peak
    // wants 2.5 MiB and gets 3 MiB.
    while (newSize < wanted)
        newSize = newSize <= 1024 * 1024 ? newSize * 2 : newSize + 1024 * 1024;
    m_OverflowBytes = 0;
    // Cleared before the allocation, so that a failed one is not tried again until requests
    // overflow anew.
    m_PeakOverflowBytes = 0;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(newSize)));
    if (!block)
        return;  // keep the old block
    STACK_UNPOISON(m_Block, m_BlockSize);
    std::free(m_Block);
    ResetBlock(block, static_cast<size_t>(newSize));
}
