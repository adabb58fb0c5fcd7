#pragma once
// Working memory of one function: on the stack while it needs fewer than
// 2000 bytes, else a block with the label "TempAlloc" that the same function
// frees (when the object goes out of scope).
//
//   StackOrTempBlock storage(count * sizeof(int) + 3);
//   int* indices = static_cast<int*>(storage.Get());   // null only when a large block was refused

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstddef>
#include <cstdint>

class StackOrTempBlock
{
public:
    static constexpr size_t kStackBytes = 2000;

    explicit StackOrTempBlock(size_t bytes)
        : m_Heap(bytes >= kStackBytes ? ZARVO_MALLOC_NULL(kMemTempAlloc, bytes) : nullptr), m_OnStack(bytes < kStackBytes)
    {
    }
    ~StackOrTempBlock()
    {
        if (m_Heap)
            ZARVO_FREE(m_Heap, kMemTempAlloc);
    }
    StackOrTempBlock(const StackOrTempBlock&) = delete;
    StackOrTempBlock& operator=(const StackOrTempBlock&) = delete;

    void* Get() { return m_OnStack ? static_cast<void*>(m_Stack) : m_Heap; }
    bool IsOnStack() const { return m_OnStack; }

private:
    alignas(16) uint8_t m_Stack[kStackBytes];
    void* m_Heap;
    bool m_OnStack;
};
