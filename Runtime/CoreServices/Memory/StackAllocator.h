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

private:
    static constexpr size_t kHeaderSize = 16;
    static char* PreviousOf(const void* ptr);
    static bool IsReleased(const void* ptr);
    static size_t SizeOf(const void* ptr);
    char* EndOfTop() const;
    void* AllocateOverflow(size_t size, int alignment);
    void ReleaseOverflow(void* ptr);

    char* m_Block = nullptr;
    size_t m_BlockSize = 0;
    char* m_Top = nullptr;
    uint64_t m_OverflowBytes = 0;
    uint64_t m_PeakOverflowBytes = 0;
};
