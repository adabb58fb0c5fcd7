/*
 * Hands out memory by advancing a position through the newest block of a linked chain. Allocate
 * opens a further block when the aligned request does not fit, and Reserve opens one ahead of
 * time. Earlier blocks are never searched again; they stay linked from the first one so that
 * FreeAll can reach them.
 */
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

namespace
{
constexpr size_t kBlockAlignment = 16;

// The alignment must be a power of two for the mask to work: 0x1009 with 16 becomes 0x1018, then
// 0x1010.
uint8_t* AlignUp(uint8_t* p, size_t alignment)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((value + alignment - 1) & ~(uintptr_t(alignment) - 1));
}
} // namespace

ChainedLinearAllocator::Block* ChainedLinearAllocator::NewBlock(size_t capacity)
{
    // A request this large can only come from damaged sizes: refuse it rather than overflow.
    if (capacity > (size_t(1) << 40))
        return nullptr;
    // Up to 15 bytes may be skipped to align the start, so they are added on top of the capacity.
    const size_t total = sizeof(Block) + kBlockAlignment - 1 + capacity;
    void* memory = AllocateMemory(total, alignof(Block), kMemAnimation, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    Block* block = static_cast<Block*>(memory);
    block->next = nullptr;
    block->start = AlignUp(reinterpret_cast<uint8_t*>(block + 1), kBlockAlignment);
    block->capacity = capacity;
    if (m_Current != nullptr)
        m_Current->next = block;
    else
        m_First = block;
    m_Current = block;
    m_Position = block->start;
    return block;
}

void* ChainedLinearAllocator::Allocate(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (m_Current == nullptr && NewBlock(m_BlockSize) == nullptr)
        return nullptr;
    const uintptr_t end = reinterpret_cast<uintptr_t>(m_Current->start) + m_Current->capacity;
    const uintptr_t aligned = reinterpret_cast<uintptr_t>(AlignUp(m_Position, alignment));
    // The first test keeps the subtraction from wrapping, and comparing with the bytes left avoids
    // overflow in aligned + size.
    if (aligned > end || size > end - aligned)
    {
        const size_t capacity = size > m_BlockSize ? size : m_BlockSize;
        // Alignments above the block's own 16 need slack of their own.
        const size_t slack = alignment > kBlockAlignment ? alignment - kBlockAlignment : 0;
        // With 64-byte alignment the slack is 48, the most that can be skipped from a 16-byte
        // aligned start.
        if (NewBlock(capacity + slack) == nullptr)
            return nullptr;
    }
    // Aligned afresh because a new block moves m_Position.
    uint8_t* result = AlignUp(m_Position, alignment);
    m_Position = result + size;
    return result;
}

void ChainedLinearAllocator::Reserve(size_t size)
{
    if (size == 0)
        return;
    // With a block size of 4096, reserving 100 bytes opens a 100-byte block first, but a 4096-byte
    // one later.
    NewBlock(m_Current == nullptr ? size : (size > m_BlockSize ? size : m_BlockSize));
}

void ChainedLinearAllocator::FreeAll()
{
    for (Block* block = m_First; block != nullptr;)
    {
        // The link lives inside the block, so it is read before the block is freed.
        Block* next = block->next;
        FreeMemory(block, kMemAnimation);
        block = next;
    }
    // Cleared so that the allocator can be used again and a second call, such as the destructor's,
    // frees nothing.
    m_First = m_Current = nullptr;
    m_Position = nullptr;
}

const uint8_t* ChainedLinearAllocator::GetCurrentBlockStart() const
{
    return m_Current ? m_Current->start : nullptr;
}

size_t ChainedLinearAllocator::GetCurrentBlockCapacity() const
{
    return m_Current ? m_Current->capacity : 0;
}

size_t ChainedLinearAllocator::GetBlockCount() const
{
    size_t count = 0;
    for (const Block* block = m_First; block != nullptr; block = block->next)
        ++count;
    return count;
}
