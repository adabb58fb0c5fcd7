/*
 * Resolves a tile-tree node to its tile block through an offset in the query's tile table.
 * FetchTile also stores the outcome in query.current, while TileBlockOf and TileTolerance leave
 * the query unchanged.
 */
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

namespace occlusion
{
const TileBlock* TileBlockOf(const VisibilityQuery& query, int tile)
{
    if (query.data == nullptr || query.tileTable == nullptr || query.tileTable->words == nullptr || tile < 0 ||
        static_cast<std::uint32_t>(tile) >= query.tileTable->count)
        return nullptr;
    // An offset of 0 marks a node without a tile, so it must not be resolved against the data.
    const std::uint32_t offset = query.tileTable->words[tile];
    return offset ? At<TileBlock>(query.data, offset) : nullptr;
}

TileSelection FetchTile(VisibilityQuery& query, int tile)
{
    const TileBlock* block = TileBlockOf(query, tile);
    if (block == nullptr)
        query.current = {-1, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0};
    else
        query.current = {0, nullptr, query.data, query.data, 0, 0, 0, block, 0};
    return query.current;
}

Box TileBox(const TileBlock& tile)
{
    return {{tile.min[0], tile.min[1], tile.min[2]}, {tile.max[0], tile.max[1], tile.max[2]}};
}

float TileTolerance(const VisibilityQuery& query, int tile)
{
    const TileBlock* block = TileBlockOf(query, tile);
    return block ? block->tolerance : 0.0f;
}
} // namespace occlusion
