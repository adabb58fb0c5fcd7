/*
 * Hands out slots from a fixed pool and links them into a tree; ResetTileSlots must run before the
 * first take.
 */
#include "Runtime/OcclusionCulling/Traversal/TileSlots.h"

#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

namespace occlusion
{
void ResetTileSlots(TileSlotPool& pool)
{
    // Slot 0 stays off the free list so that it can mean none; slot 1 links to it, which ends the
    // list.
    pool.slots[0] = {0, 0};
    for (int i = 1; i < kTileSlots; ++i)
        pool.slots[i] = {0, static_cast<std::uint16_t>(i - 1)};
    pool.freeHead = kTileSlots - 1;
    pool.overflow = false;
}

std::uint16_t TakeTileSlot(TileSlotPool& pool)
{
    const std::uint16_t slot = pool.freeHead;
    if (slot == 0)
    {
        pool.overflow = true;
        return 0;
    }
    pool.freeHead = pool.slots[slot].b;
    pool.slots[slot] = {kSlotTile, 0};
    return slot;
}

void SetTileSlotChild(TileSlotPool& pool, std::uint16_t slot, std::uint16_t value, int which)
{
    TileSlot& s = pool.slots[slot];
    if (s.a & kSlotTile)
    {
        // Drops the tile bit and any child bits, so the other child reads as none until it is set.
        s.a &= kSlotPending;
        s.b = 0;
    }
    if (which == 1)
        s.a = static_cast<std::uint16_t>((s.a & ~kSlotChildMask) | (value & kSlotChildMask));
    else
        s.b = value;
}

bool NodeCutByQuad(StartFilter& filter, WalkerEntry& entry)
{
    if (filter.quad ? !BoxIntersectsQuad(EntryBox(entry), filter.quad) : filter.classification != 0)
        return false;
    // With the pool exhausted the node is still accepted, with slot 0, and only the overflow flag
    // tells.
    entry.slot = TakeTileSlot(*filter.pool);
    return true;
}
} // namespace occlusion
