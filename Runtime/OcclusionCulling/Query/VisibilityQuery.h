#pragma once
// The query every visibility question runs in: built over loaded data in a
// buffer the caller allocates once per scene (kVisibilityQueryBytes), it
// holds the data, the caller's gate bits and diagnostics sink, and an arena
// from which each call takes all its working memory:
//
//   static unsigned char memory[occlusion::kVisibilityQueryBytes];
//   VisibilityQuery* query = CreateVisibilityQuery(memory, data);
//   SetQueryGateStates(memory, &gates);
//
// Calls on one query run one after another (the arena is not locked);
// between calls its arena is back at its start.

#include "Runtime/OcclusionCulling/Query/QueryArena.h"

#include <cstddef>
#include <cstdint>

struct VisibilityData;
struct GateStates;
class DiagnosticsSink;

namespace occlusion
{
struct TileBlock;

// A table of the data, in the query's arena.
struct TableView
{
    const std::uint32_t* words;
    std::uint32_t count;
};

// The tile a traversal works in. The data is one block, so its source block
// is the header itself and its cluster base and object range are 0.
struct TileSelection
{
    int index;                   // 0, or -1 for a tile-tree node without a tile
    const void* entry;           // none in one-block data
    const VisibilityData* source;
    const VisibilityData* header;
    int clusterBase;
    int objectFirst;
    int objectCount;
    const TileBlock* block;      // null for none
    std::uint32_t link;
};
} // namespace occlusion

struct VisibilityQuery
{
    const VisibilityData* data;   // null: every query answers "no data"
    std::uint32_t version;        // of the bound data
    GateStates* gates;            // the query's "word 3": null = every gate open
    occlusion::QueryArena arena;
    std::size_t arenaBytes;
    DiagnosticsSink* sink;        // the query's "word 8": null = no drawing, no statistics
    occlusion::TableView* tileTable;
    occlusion::TableView* tilePaths;
    std::uint32_t tilePathBits;
    occlusion::TileSelection current;
    // Head of the registry of the pools a running call set up.
    void* poolLink;
};

// Builds the query at the buffer's first kRecordAlignment boundary, its
// arena from the first 16-byte boundary after it to the end of the
// kVisibilityQueryBytes. Data that is not usable (GetVisibilityDataStatus
// other than 0) leaves the query without data.
VisibilityQuery* CreateVisibilityQuery(void* buffer, const VisibilityData* data);
