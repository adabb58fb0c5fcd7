/*
 * Hands out blocks by moving a position forward through memory the caller owns.
 */
#include "Runtime/OcclusionCulling/Query/QueryArena.h"

namespace occlusion
{
void InitQueryArena(QueryArena& arena, void* begin, void* end)
{
    arena.begin = arena.current = static_cast<unsigned char*>(begin);
    arena.end = static_cast<unsigned char*>(end);
}

void* QueryArenaAllocate(QueryArena& arena, std::size_t bytes)
{
    const std::size_t remaining = QueryArenaRemaining(arena);
    // The first test catches sizes so large that adding 15 would wrap around to a small number and
    // pass the second.
    if (bytes > remaining || ((bytes + 15) & ~std::size_t(15)) > remaining)
        return nullptr;
    unsigned char* block = arena.current;
    arena.current += (bytes + 15) & ~std::size_t(15);
    return block;
}
} // namespace occlusion
