#pragma once
// The state of one camera traversal, taken from the query's scratch: the
// view, the cell-visit records with their coverage, the tile set (the
// tile-tree nodes whose tiles the view may enter), the per-cell states of the
// current tile, and the rules every object test applies.

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Traversal/TileSlots.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalSupport.h"

#include <cstdint>

struct LevelOfDetailParameters;
struct VisibilityData;
struct VisibilityQuery;

namespace occlusion
{
struct QueryAccessScope;
struct ViewRecord;

// Records 1 .. 1023 serve; 0 is none.
constexpr int kCellVisits = 1024;
// The per-cell state holds 16 bits for each cell of a tile; the loader
// refuses tiles of more cells.
constexpr int kMaxTileCells = 2047;

// A cell the view reaches, linked through next into whatever list holds it.
struct CellVisit
{
    std::uint16_t next;
    std::uint16_t cell;
    CoverageRect coverage;
};

// A binary min-heap of the current tile's queued cells: 16-bit keys (the
// upper half of a non-negative float, which orders like the float), the cells
// in a parallel array.
constexpr int kCellHeapEntries = 1024;
struct CellHeap
{
    std::uint16_t keys[kCellHeapEntries];
    std::uint16_t cells[kCellHeapEntries];
    int count;
};
// Adds the cell; false when the heap is full.
bool PushCell(CellHeap& heap, std::uint16_t key, std::uint16_t cell);
// The cell of the smallest key; -1 when the heap is empty. The last entry
// sinks from the root, taking the smaller child (the right one on a tie).
int PopCell(CellHeap& heap);
// Takes the cell's entry out, wherever it is; nothing when it is absent.
void RemoveHeapEntry(CellHeap& heap, std::uint16_t cell);

// The tile order's stack: one entry per level of the tile tree.
struct TileStackEntry
{
    float min[3];
    float max[3];
    int node;
    std::uint16_t slot;
};
constexpr int kTileStackEntries = 40;

struct TraversalContext
{
    QueryAccessScope* scope;
    VisibilityQuery* query;
    const VisibilityData* data;
    const ViewRecord* view;
    PoolRegistration cellRecords;
    PoolRegistration cellExtras;
    PoolRegistration stacks[3];
    CellVisit visits[kCellVisits];
    std::uint32_t* tileSet;  // one bit per tile-tree node
    std::uint32_t tileSetWords;
    std::uint16_t* cellStates;  // kMaxTileCells + 1 entries
    bool directionPositive[3];  // the near plane's normal is 0 or more on the axis
    bool perspective;           // the clip matrix's w row depends on position
    const float* objectBoxes;
    DistanceRule distances;
    // Tiles farther than their node's distance factor times this are entered
    // whole (none when not above 0).
    float lodDistance;
    alignas(16) float worldMin[4];
    float worldMax[4];
    float eye[4];
    float reference[4];
    // The job rectangle in coverage units: x0 / 8, y0 / 4, x1 / 8, y1 / 4 in bytes 0 to 3.
    std::uint32_t jobUnits;
    ContextMark mark;

    // The tile search and order.
    TileSlotPool slots;
    std::uint16_t rootSlot;
    TileStackEntry tileStack[kTileStackEntries];
    int tileStackCount;
    // The cells: free, deferred and done lists of visit records (the done
    // list oldest first, so that the oldest is reclaimed first), the heap.
    std::uint16_t freeVisits;
    std::uint16_t deferred;
    std::uint16_t doneHead;
    std::uint16_t doneTail;
    CellHeap heap;
    CoverageRect outside;  // where exit portals show the view leaving the volume
};

// Null when the scratch cannot hold it. The level-of-detail distance is the
// larger of the data's base distance over the parameters' scale and lodScale;
// -1 (no distance rule) when the data has distance records and the
// parameters measure from somewhere other than the eye.
TraversalContext* CreateTraversalContext(QueryAccessScope& scope, const ViewRecord& view, float lodScale,
                                         const LevelOfDetailParameters* parameters);
// Gives back everything the context took, itself included.
void ReleaseTraversalContext(TraversalContext& context);

inline bool InTileSet(const TraversalContext& context, int node)
{
    return node >= 0 && std::uint32_t(node >> 5) < context.tileSetWords &&
           (context.tileSet[node >> 5] & (1u << (node & 31))) != 0;
}
inline void SetTileBit(TraversalContext& context, int node, bool on)
{
    if (node < 0 || std::uint32_t(node >> 5) >= context.tileSetWords)
        return;
    std::uint32_t& word = context.tileSet[node >> 5];
    word = on ? word | (1u << (node & 31)) : word & ~(1u << (node & 31));
}
} // namespace occlusion
