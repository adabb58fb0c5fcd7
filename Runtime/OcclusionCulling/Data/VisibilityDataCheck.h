#pragma once
// The loader's check of a block's layout: every section the header and the
// tile blocks name lies inside the block's size word, on a word boundary,
// with room for what its counts say, computed without overflow.

struct VisibilityData;

namespace occlusion
{
// For a block in this machine's byte order whose size word is at least the
// header and no more than the bytes that hold it.
bool CheckVisibilityDataLayout(const VisibilityData& data);
} // namespace occlusion
