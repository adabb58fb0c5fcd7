#pragma once
// Two-Level Segregated Fit allocator (Masmano, Ripoll, Crespo, Real: "TLSF: a
// new dynamic memory allocator for real-time systems", 2004): constant-time
// allocation and release inside one memory area, with immediate coalescing.
//
// The control structure lives at the start of the area and the rest of the area
// is the pool. Blocks carry one 8-byte header, payloads are 8-aligned. Not
// thread-safe: the owner locks.

#include <cstddef>

typedef void* TlsfControl;
// used: 1 for a live block, 0 for a free one.
typedef void (*TlsfWalker)(void* ptr, size_t size, int used, void* user);

size_t TlsfControlSize();
size_t TlsfPoolSizeMin();
size_t TlsfPoolSizeMax();

// Builds a control structure with one pool over [memory, memory + bytes).
// Null (after a console report) when the size is outside the supported range.
TlsfControl TlsfCreateWithPool(void* memory, size_t bytes);
void* TlsfMalloc(TlsfControl control, size_t size);
void TlsfFree(TlsfControl control, void* ptr);
// Up to count blocks of size bytes, cut in address order from one free block
// taken off its list once: a refill of many small blocks in one search. Returns
// how many were made (0, or count: none when no free block holds them all).
int TlsfMallocRun(TlsfControl control, size_t size, int count, void** blocks);
// Resizes in place when it can, else moves within the pool. Null when the pool
// cannot hold the new size: the block is then untouched.
void* TlsfRealloc(TlsfControl control, void* ptr, size_t size);
// Usable bytes of a block (at least the size asked for). Inline, as the
// heaps' small-block front asks it on every release: the word just before the
// payload holds the size with two flag bits below it.
inline size_t TlsfBlockSize(const void* ptr)
{
    return ptr ? static_cast<const size_t*>(ptr)[-1] & ~size_t(3) : 0;
}
void TlsfWalkPool(TlsfControl control, TlsfWalker walker, void* user);
// Number of inconsistencies found in the control structure and the pool; 0 when sound.
int TlsfCheck(TlsfControl control);
