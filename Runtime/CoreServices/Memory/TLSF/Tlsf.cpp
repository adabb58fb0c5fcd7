/*
 * Hands out memory of varying sizes from one area, using free lists sorted by size class and two
 * levels of bitmaps that lead to a fitting list without searching. An allocation rounds the
 * request, takes a block off a list, files the unused tail again and returns the payload. A
 * release marks the block free, joins it with free physical neighbours and files the result under
 * its new class. Flags in the size words and back links must agree, because merging relies on
 * them. TlsfCreateWithPool has to build the control structure before the other calls can use it.
 */
#include "Runtime/CoreServices/Memory/TLSF/Tlsf.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdint>
#include <cstring>

namespace
{
// Sizes are classed by their highest bit (first level) and the next five bits
// (second level). Below 256 bytes the classes are linear, 8 bytes apart.
constexpr int kAlignLog2 = 3;
constexpr size_t kAlign = size_t(1) << kAlignLog2;
constexpr int kSlCountLog2 = 5;
constexpr int kSlCount = 1 << kSlCountLog2;
constexpr int kFlIndexMax = 30;  // blocks below 1 GiB: pools are heap chunks, far smaller
constexpr int kFlShift = kSlCountLog2 + kAlignLog2;
constexpr int kFlCount = kFlIndexMax - kFlShift + 1;
constexpr size_t kSmallBlockSize = size_t(1) << kFlShift;

// prevPhys lies in the last word of the previous block and is only valid while
// that block is free; nextFree and prevFree lie in the payload of a free block.
struct Block
{
    Block* prevPhys;
    size_t size;  // payload bytes | kFreeBit | kPrevFreeBit
    Block* nextFree;
    Block* prevFree;
};

constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kBlockOverhead = sizeof(size_t);
constexpr size_t kPayloadOffset = offsetof(Block, size) + sizeof(size_t);
// A free block's payload must hold nextFree, prevFree and the next block's prevPhys: 32 - 8 = 24
// bytes with 8-byte pointers.
constexpr size_t kBlockSizeMin = sizeof(Block) - sizeof(Block*);
constexpr size_t kBlockSizeMax = size_t(1) << kFlIndexMax;
// TlsfBlockSize, inline in the header, reads the size word this way.
static_assert(kPayloadOffset - offsetof(Block, size) == sizeof(size_t) && (kFreeBit | kPrevFreeBit) == 3);

struct Control
{
    Block nullBlock;  // every empty list points here
    uint32_t flBitmap;
    uint32_t slBitmap[kFlCount];
    Block* blocks[kFlCount][kSlCount];
};

constexpr size_t AlignUp(size_t x, size_t a) { return (x + (a - 1)) & ~(a - 1); }
constexpr size_t AlignDown(size_t x, size_t a) { return x & ~(a - 1); }
constexpr size_t kControlSize = AlignUp(sizeof(Control), kAlign);
// The first block's header and the sentinel's size word.
constexpr size_t kPoolOverhead = kPayloadOffset + kBlockOverhead;

int HighestBit(size_t x) { return 63 - __builtin_clzll(static_cast<unsigned long long>(x)); }
int LowestBit(uint32_t x) { return __builtin_ctz(x); }

size_t SizeOf(const Block* b) { return b->size & ~(kFreeBit | kPrevFreeBit); }
void SetSize(Block* b, size_t size) { b->size = size | (b->size & (kFreeBit | kPrevFreeBit)); }
bool IsLast(const Block* b) { return SizeOf(b) == 0; }
bool IsFree(const Block* b) { return (b->size & kFreeBit) != 0; }
bool IsPrevFree(const Block* b) { return (b->size & kPrevFreeBit) != 0; }
void SetFree(Block* b) { b->size |= kFreeBit; }
void SetUsed(Block* b) { b->size &= ~kFreeBit; }
void SetPrevFree(Block* b) { b->size |= kPrevFreeBit; }
void SetPrevUsed(Block* b) { b->size &= ~kPrevFreeBit; }

char* Payload(Block* b) { return reinterpret_cast<char*>(b) + kPayloadOffset; }
Block* FromPayload(const void* p)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - kPayloadOffset);
}
// Steps back one word because the next block's prevPhys is the last word of this payload. With b
// at offset 0 and 32 payload bytes, the payload spans 16 to 48, the next block starts at 40 and
// its size word is at 48.
Block* NextPhys(Block* b) { return reinterpret_cast<Block*>(Payload(b) + SizeOf(b) - kBlockOverhead); }
Block* LinkNext(Block* b)
{
    Block* next = NextPhys(b);
    next->prevPhys = b;
    return next;
}
void MarkFree(Block* b)
{
    Block* next = LinkNext(b);
    SetPrevFree(next);
    SetFree(b);
}
void MarkUsed(Block* b)
{
    SetPrevUsed(NextPhys(b));
    SetUsed(b);
}

// 200 bytes map to (0, 200 / 8 = 25). For 1000 the highest bit is 9, 1000 >> 4 is 62 and the XOR
// strips the leading 32 to leave 30; the first level is 9 - 7 = 2. That class covers 992 to 1007
// bytes.
void MappingInsert(size_t size, int* fl, int* sl)
{
    if (size < kSmallBlockSize)
    {
        *fl = 0;
        *sl = static_cast<int>(size / (kSmallBlockSize / kSlCount));
    }
    else
    {
        const int f = HighestBit(size);
        *sl = static_cast<int>(size >> (f - kSlCountLog2)) ^ kSlCount;
        *fl = f - (kFlShift - 1);
    }
}

// Rounds the size up to the next class boundary, so that any block of the class found fits.
void MappingSearch(size_t size, int* fl, int* sl)
{
    // For 1000 this adds 15, and 1015 maps to second level 31, whose blocks start at 1008 bytes.
    // Smaller sizes need no rounding: they are multiples of 8 and their classes are 8 bytes wide.
    if (size >= kSmallBlockSize)
        size += (size_t(1) << (HighestBit(size) - kSlCountLog2)) - 1;
    MappingInsert(size, fl, sl);
}

Block* FindSuitable(Control* c, int* fl, int* sl)
{
    // Rounding up a size just under 1 GiB can carry it into first level 23, which has no lists.
    if (*fl >= kFlCount)
        return nullptr;
    uint32_t slMap = c->slBitmap[*fl] & (~0u << *sl);
    if (!slMap)
    {
        const uint32_t flMap = (*fl + 1 < 32) ? (c->flBitmap & (~0u << (*fl + 1))) : 0u;
        if (!flMap)
            return nullptr;
        *fl = LowestBit(flMap);
        slMap = c->slBitmap[*fl];
    }
    *sl = LowestBit(slMap);
    return c->blocks[*fl][*sl];
}

// fl and sl must name the list that holds b, or the head and the bitmaps would go stale. List ends
// need no test: those writes land in nullBlock, whose links are not followed.
void RemoveFree(Control* c, Block* b, int fl, int sl)
{
    Block* prev = b->prevFree;
    Block* next = b->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (c->blocks[fl][sl] == b)
    {
        c->blocks[fl][sl] = next;
        if (next == &c->nullBlock)
        {
            c->slBitmap[fl] &= ~(1u << sl);
            if (!c->slBitmap[fl])
                c->flBitmap &= ~(1u << fl);
        }
    }
}

void InsertFree(Control* c, Block* b, int fl, int sl)
{
    Block* current = c->blocks[fl][sl];
    b->nextFree = current;
    b->prevFree = &c->nullBlock;
    current->prevFree = b;
    c->blocks[fl][sl] = b;
    c->flBitmap |= 1u << fl;
    c->slBitmap[fl] |= 1u << sl;
}

// The list is derived from the current size, so b must come off before its size changes.
void BlockRemove(Control* c, Block* b)
{
    int fl, sl;
    MappingInsert(SizeOf(b), &fl, &sl);
    RemoveFree(c, b, fl, sl);
}

void BlockInsert(Control* c, Block* b)
{
    int fl, sl;
    MappingInsert(SizeOf(b), &fl, &sl);
    InsertFree(c, b, fl, sl);
}

// The remainder needs its own size word and 24 payload bytes. For a size of 96, a 128-byte block
// is cut (128 - 96 - 8 = 24), while a 120-byte one stays whole.
bool CanSplit(const Block* b, size_t size) { return SizeOf(b) >= sizeof(Block) + size; }

// Cuts b to `size`; the rest becomes a free block (not yet on a list).
Block* Split(Block* b, size_t size)
{
    Block* rest = reinterpret_cast<Block*>(Payload(b) + size - kBlockOverhead);
    const size_t restSize = SizeOf(b) - (size + kBlockOverhead);
    rest->size = restSize;
    SetSize(b, size);
    MarkFree(rest);
    return rest;
}

// The addition keeps prev's flags, as both terms are multiples of 8. The block behind the joined
// pair needs a new back link, since its old one names b.
Block* Absorb(Block* prev, Block* b)
{
    prev->size += SizeOf(b) + kBlockOverhead;
    LinkNext(prev);
    return prev;
}

Block* MergePrev(Control* c, Block* b)
{
    // prevPhys may be read only behind this flag; otherwise that word is the previous block's user
    // data.
    if (IsPrevFree(b))
    {
        Block* prev = b->prevPhys;
        BlockRemove(c, prev);
        b = Absorb(prev, b);
    }
    return b;
}

Block* MergeNext(Control* c, Block* b)
{
    Block* next = NextPhys(b);
    if (IsFree(next))
    {
        BlockRemove(c, next);
        b = Absorb(b, next);
    }
    return b;
}

// b must still count as free here: the remainder gets the previous-free flag, which the caller's
// MarkUsed(b) clears afterwards.
void TrimFree(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        LinkNext(b);
        SetPrevFree(rest);
        BlockInsert(c, rest);
    }
}

// b stays live, so the remainder is marked as following a used block. It may border on a free
// block and must be joined with it before being filed.
void TrimUsed(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        SetPrevUsed(rest);
        rest = MergeNext(c, rest);
        BlockInsert(c, rest);
    }
}

// 0 when the request cannot be served by any pool.
size_t AdjustRequest(size_t size)
{
    // Tested before rounding, which could wrap for huge sizes. A request of 0 ends up as 24 bytes,
    // one of 25 as 32.
    if (size >= kBlockSizeMax)
        return 0;
    const size_t aligned = AlignUp(size, kAlign);
    if (aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

Block* FirstBlock(Control* c) { return reinterpret_cast<Block*>(reinterpret_cast<char*>(c) + kControlSize); }
} // namespace

size_t TlsfControlSize()
{
    return kControlSize;
}

size_t TlsfPoolSizeMin()
{
    return kControlSize + kPoolOverhead + kBlockSizeMin;
}

size_t TlsfPoolSizeMax()
{
    return kControlSize + kPoolOverhead + (kBlockSizeMax - kAlign);
}

TlsfControl TlsfCreateWithPool(void* memory, size_t bytes)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = AlignUp(start, kAlign);
    const size_t lost = aligned - start;
    // The test against lost comes first, because bytes - lost would otherwise wrap.
    if (!memory || bytes < lost || bytes - lost < TlsfPoolSizeMin() || bytes - lost > TlsfPoolSizeMax())
    {
        PrintConsole("tlsf_create: Pool size must be between %u and %u bytes.\n",
                     static_cast<unsigned>(TlsfPoolSizeMin()), static_cast<unsigned>(TlsfPoolSizeMax()));
        return nullptr;
    }
    bytes -= lost;
    Control* c = reinterpret_cast<Control*>(aligned);
    c->nullBlock.prevPhys = nullptr;
    c->nullBlock.size = 0;
    c->nullBlock.nextFree = &c->nullBlock;
    c->nullBlock.prevFree = &c->nullBlock;
    c->flBitmap = 0;
    for (int i = 0; i < kFlCount; ++i)
    {
        c->slBitmap[i] = 0;
        for (int j = 0; j < kSlCount; ++j)
            c->blocks[i][j] = &c->nullBlock;
    }

    const size_t poolBytes = bytes - kControlSize;
    Block* first = FirstBlock(c);
    first->prevPhys = nullptr;
    // Assigning the whole word also clears flag bits left in the raw memory. 1000 pool bytes give
    // a first block of 1000 - 24 = 976.
    first->size = AlignDown(poolBytes - kPoolOverhead, kAlign);
    SetFree(first);
    SetPrevUsed(first);
    BlockInsert(c, first);

    // A zero-size used block ends the pool, so merging never walks past it.
    Block* sentinel = LinkNext(first);
    sentinel->size = 0;
    SetUsed(sentinel);
    SetPrevFree(sentinel);
    return c;
}

void* TlsfMalloc(TlsfControl control, size_t size)
{
    Control* c = static_cast<Control*>(control);
    const size_t adjusted = AdjustRequest(size);
    if (!adjusted)
        return nullptr;
    int fl, sl;
    MappingSearch(adjusted, &fl, &sl);
    Block* b = FindSuitable(c, &fl, &sl);
    if (!b || b == &c->nullBlock)
        return nullptr;
    RemoveFree(c, b, fl, sl);
    // Trimming precedes MarkUsed, which finds the next block through b's size and must clear the
    // flag on the new neighbour.
    TrimFree(c, b, adjusted);
    MarkUsed(b);
    return Payload(b);
}

int TlsfMallocRun(TlsfControl control, size_t size, int count, void** blocks)
{
    Control* c = static_cast<Control*>(control);
    const size_t adjusted = AdjustRequest(size);
    if (!adjusted || count <= 0)
        return 0;
    // The payload of one block spanning the whole run, headers of the later blocks included.
    const size_t span = (adjusted + kBlockOverhead) * static_cast<size_t>(count) - kBlockOverhead;
    // Four blocks of 32 bytes need (32 + 8) * 4 - 8 = 152 bytes in one piece. The product fits 64
    // bits, as both factors are below 2^31.
    if (span >= kBlockSizeMax)
        return 0;
    int fl, sl;
    MappingSearch(span, &fl, &sl);
    Block* b = FindSuitable(c, &fl, &sl);
    if (!b || b == &c->nullBlock)
        return 0;
    RemoveFree(c, b, fl, sl);
    for (int i = 0; i + 1 < count; ++i)
    {
        // What is left always holds the remaining blocks. Between used blocks
        // no back link is read, so only the last cut below links the block
        // after the run.
        Block* rest = reinterpret_cast<Block*>(Payload(b) + adjusted - kBlockOverhead);
        // Plain assignment leaves both flags clear, as needed for a block that follows a used one
        // and is handed out itself.
        rest->size = SizeOf(b) - (adjusted + kBlockOverhead);
        SetSize(b, adjusted);
        SetUsed(b);
        blocks[i] = Payload(b);
        b = rest;
    }
    TrimFree(c, b, adjusted);
    MarkUsed(b);
    blocks[count - 1] = Payload(b);
    return count;
}

void TlsfFree(TlsfControl control, void* ptr)
{
    if (!ptr)
        return;
    Control* c = static_cast<Control*>(control);
    Block* b = FromPayload(ptr);
    // Marking comes first, so the following block has its flag and back link before any joining. A
    // 64-byte block between free ones of 32 and 96 bytes ends up as 32 + 8 + 64 + 8 + 96 = 208.
    MarkFree(b);
    b = MergePrev(c, b);
    b = MergeNext(c, b);
    BlockInsert(c, b);
}

void* TlsfRealloc(TlsfControl control, void* ptr, size_t size)
{
    if (!ptr)
        return TlsfMalloc(control, size);
    Control* c = static_cast<Control*>(control);
    Block* b = FromPayload(ptr);
    Block* next = NextPhys(b);
    const size_t current = SizeOf(b);
    const size_t combined = current + SizeOf(next) + kBlockOverhead;
    const size_t adjusted = AdjustRequest(size);
    if (!adjusted)
        return nullptr;
    // A move is needed only when growing into the next block is impossible; combined has a meaning
    // only if that block is free.
    if (adjusted > current && (!IsFree(next) || adjusted > combined))
    {
        void* moved = TlsfMalloc(control, size);
        if (moved)
        {
            std::memcpy(moved, ptr, current < size ? current : size);
            TlsfFree(control, ptr);
        }
        return moved;
    }
    if (adjusted > current)
    {
        // The joined block is still live, so MarkUsed must clear the previous-free flag behind it,
        // or a later release there would merge into live data. Growing 64 bytes to 104 beside a
        // free 128 gives 200, and TrimUsed returns 200 - 104 - 8 = 88.
        MergeNext(c, b);
        MarkUsed(b);
    }
    TrimUsed(c, b, adjusted);
    return ptr;
}

// The next block is found from b's size after the walker returns, so the walker must not allocate
// or free in this pool.
void TlsfWalkPool(TlsfControl control, TlsfWalker walker, void* user)
{
    Control* c = static_cast<Control*>(control);
    for (Block* b = FirstBlock(c); !IsLast(b); b = NextPhys(b))
        walker(Payload(b), SizeOf(b), IsFree(b) ? 0 : 1, user);
}

int TlsfCheck(TlsfControl control)
{
    Control* c = static_cast<Control*>(control);
    int faults = 0;
    // Free lists against the bitmaps.
    for (int i = 0; i < kFlCount; ++i)
    {
        const bool flBit = (c->flBitmap & (1u << i)) != 0;
        if (flBit != (c->slBitmap[i] != 0))
            ++faults;
        for (int j = 0; j < kSlCount; ++j)
        {
            const bool slBit = (c->slBitmap[i] & (1u << j)) != 0;
            Block* b = c->blocks[i][j];
            if (slBit != (b != &c->nullBlock))
                ++faults;
            for (; b != &c->nullBlock; b = b->nextFree)
            {
                int fl, sl;
                MappingInsert(SizeOf(b), &fl, &sl);
                if (!IsFree(b) || fl != i || sl != j || SizeOf(b) < kBlockSizeMin)
                    ++faults;
                if (IsPrevFree(b) || IsFree(NextPhys(b)))
                    ++faults;  // should have been merged
            }
        }
    }
    // Physical chain: flags and back links agree.
    bool prevFree = false;
    // The loop tests the flag before it stops, so the sentinel's previous-free flag is checked as
    // well.
    for (Block* b = FirstBlock(c);; b = NextPhys(b))
    {
        if (IsPrevFree(b) != prevFree)
            ++faults;
        if (IsLast(b))
            break;
        if (IsFree(b) && NextPhys(b)->prevPhys != b)
            ++faults;
        prevFree = IsFree(b);
    }
    return faults;
}
