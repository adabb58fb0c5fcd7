#pragma once
// An Animator's evaluation memory (its controller's memory, where the avatar
// and its feet stood) as one contiguous block: what the recorder keeps per
// frame and what the Animator's memory becomes once it records or plays back.
//
//   uint32_t size = 0;
//   EvaluationMemory* copy = CopyMemoryBlob(*memory, allocator, size);
//   ...
//   allocator.Deallocate(copy);   // one block holds every record
//
// The block is written by the blob writer, so it is laid out as the records
// are in memory; the controller memory's plain pointers are then bound to the
// block's own records, so the copy is used where it lies and shares nothing
// with the source.

#include <cstdint>

class RuntimeAllocator;
struct EvaluationMemory;

// Null when memory ran out (size then 0).
EvaluationMemory* CopyMemoryBlob(const EvaluationMemory& memory, RuntimeAllocator& allocator, uint32_t& size);
