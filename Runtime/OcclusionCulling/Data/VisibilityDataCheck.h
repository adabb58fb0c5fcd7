#pragma once
// The loader's check of a block: every section the header and the tile
// blocks name lies inside the block's size word, on a word boundary, with
// room for what its counts say (computed without overflow); and everything
// the walkers and queries follow from those sections stays inside its table:
// rank directories agree with their codes, trees keep to their node count and
// to the walkers' depth, leaf values, BSP nodes, portal targets, object and
// cluster runs, gate entries and box records point into what exists. The
// check is linear in the block's size.

struct VisibilityData;

namespace occlusion
{
// For a block in this machine's byte order whose size word is at least the
// header and no more than the bytes that hold it.
bool CheckVisibilityDataLayout(const VisibilityData& data);
} // namespace occlusion
