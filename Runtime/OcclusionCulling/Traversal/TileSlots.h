#pragma once
// The slot tree of a camera traversal: the part of the tile tree in view,
// one 4-byte slot per node the search kept. Word A holds the first (lower)
// child's slot in bits 0-13, bit 14 "pending" (queued cells at or below the
// slot) and bit 15 "tile" (a leaf of the search, whose cells are handled
// directly); word B the second child's slot, or for a tile slot the head of
// its queue of cell visits. Slot 0 is none; the free list hands out 2047,
// 2046, ... 1, linked through word B.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

namespace occlusion
{
struct WalkerEntry;

constexpr int kTileSlots = 2048;
constexpr std::uint16_t kSlotChildMask = 0x3FFF;
constexpr std::uint16_t kSlotPending = 0x4000;
constexpr std::uint16_t kSlotTile = 0x8000;

struct TileSlot
{
    std::uint16_t a;
    std::uint16_t b;
};

struct TileSlotPool
{
    TileSlot slots[kTileSlots];
    std::uint16_t freeHead;
    bool overflow;  // a slot was needed and none was free
};

void ResetTileSlots(TileSlotPool& pool);
// A tile slot with an empty queue; none free: 0, with the overflow flag set.
std::uint16_t TakeTileSlot(TileSlotPool& pool);
// which 1: the first child (word A's bits 0-13, its flags kept); otherwise
// the second (word B). A tile slot becomes an inner one first: it keeps only
// its pending bit and its queue is dropped.
void SetTileSlotChild(TileSlotPool& pool, std::uint16_t slot, std::uint16_t value, int which);

// The start search's filter of tile-tree nodes: with the near-plane
// quadrilateral, nodes whose box it meets; without one, only while the
// camera's classification against the world box is 0. An accepted node takes
// a tile slot, written into the entry.
struct StartFilter
{
    TileSlotPool* pool;
    const Vec3* quad;          // 4 corners, or null for the eye start
    unsigned classification;
};
bool NodeCutByQuad(StartFilter& filter, WalkerEntry& entry);
} // namespace occlusion
