#pragma once
// The memory of a query: a bump allocator over the caller's VisibilityQuery
// buffer. Blocks are 16-byte aligned and released in the reverse order of
// allocation by setting the position back, so a query touches no heap.

#include <cstddef>

namespace occlusion
{
struct QueryArena
{
    unsigned char* begin;
    unsigned char* end;
    unsigned char* current;
};

// begin must be 16-byte aligned.
void InitQueryArena(QueryArena& arena, void* begin, void* end);
// The current position, advanced by bytes rounded up to 16; null (and no move)
// when the block would pass the end.
void* QueryArenaAllocate(QueryArena& arena, std::size_t bytes);
inline std::size_t QueryArenaRemaining(const QueryArena& arena)
{
    return static_cast<std::size_t>(arena.end - arena.current);
}
// Gives back everything allocated from position on.
inline void QueryArenaRelease(QueryArena& arena, void* position)
{
    arena.current = static_cast<unsigned char*>(position);
}
} // namespace occlusion
