/*
 * Builds a VisibilityQuery in place in the caller's buffer and hands the rest of that buffer to
 * its arena. The data pointer is set only after the data proves usable and its table views are
 * taken, so unusable data still yields a query, with a null data pointer.
 */
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <new>

using namespace occlusion;

namespace
{
TileSelection NoTile()
{
    return {-1, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0};
}

TableView* TakeView(QueryArena& arena, const VisibilityData& data, std::uint32_t offset, std::uint32_t count)
{
    TableView* view = static_cast<TableView*>(QueryArenaAllocate(arena, sizeof(TableView)));
    // Offset 0 means no such table: null words and count 0. A failed allocation gives a null view
    // instead.
    if (view)
        *view = {offset ? At<std::uint32_t>(&data, offset) : nullptr, offset ? count : 0};
    return view;
}
} // namespace

VisibilityQuery* CreateVisibilityQuery(void* buffer, const VisibilityData* data)
{
    if (buffer == nullptr)
        return nullptr;
    // Counted from the buffer as passed in, so alignment shortens the arena and does not move its
    // end.
    unsigned char* const end = static_cast<unsigned char*>(buffer) + kVisibilityQueryBytes;
    VisibilityQuery* query = new (AlignRecord<VisibilityQuery>(buffer, kRecordAlignment)) VisibilityQuery();
    unsigned char* const arena = AlignRecord<unsigned char>(query + 1, 16);
    InitQueryArena(query->arena, arena, end);
    query->arenaBytes = static_cast<std::size_t>(end - arena);
    query->current = NoTile();

    if (GetVisibilityDataStatus(data) != kVisibilityDataUsable)
        return query;
    // The tile table and the path table stay in the arena for the query's life.
    query->tileTable = TakeView(query->arena, *data, data->tileTable, static_cast<std::uint32_t>(TileTreeNodeCount(*data)));
    // Path bits rounded up to whole words: 10 tiles of 5 bits take 2.
    query->tilePaths = TakeView(query->arena, *data, data->tilePaths,
                                static_cast<std::uint32_t>((std::uint64_t(data->tileCount) * data->tilePathBits + 31) / 32));
    query->tilePathBits = data->tilePathBits;
    query->data = data;
    query->version = data->formatWord & 0xFFFF;
    return query;
}

// Even with the greatest loss to both alignments, 4096 bytes remain.
static_assert(sizeof(VisibilityQuery) + kRecordAlignment - 1 + 15 + 4096 <= kVisibilityQueryBytes,
              "the query's header leaves it its arena");
