/*
 * Keeps a terrain's detail density map: sizes the patch grid, finds patches, and reads or writes
 * one layer's counts over a rectangle of cells. The rectangle methods first check the stored
 * sizes, then let ForEachPatch split the rectangle into cell ranges per patch, while ArrayIndex
 * turns each cell back into a position in the caller's array. A patch holds two parallel lists,
 * its layer indices and one block of counts per layer, which have to change together. A write
 * marks the patches it changed, tells the terrain's users while the marks stand, and then clears
 * them.
 */
#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cstdint>

namespace
{
constexpr const char* kZeroResolution = "Terrain has zero detail resolution";
} // namespace

DetailDatabase::DetailDatabase(TerrainData& owner, TreeDatabase& trees) : m_Owner(owner), m_Trees(trees)
{
    // Seeded with 0: each word after the first is the one before times 1812433253, plus 1.
    m_Random[0] = 0;
    // The added 1 matters for a seed of 0: the words start 0, 1, 1812433254, while four zero words
    // would make the xorshift generator return 0 for ever.
    for (int i = 1; i < 4; ++i)
        m_Random[i] = m_Random[i - 1] * 1812433253u + 1u;
}

void DetailDatabase::SetDetailResolution(int resolution, int perPatch)
{
    // A resolution per patch of 0 or less has no patches to cut the map into.
    m_PatchCount = perPatch > 0 ? std::clamp(resolution / perPatch, 0, 10000) : 0;
    m_PatchSamples = std::clamp(perPatch, 8, 1000);
    // Cleared before the resize, because resize alone would keep the layers and counts of patches
    // that exist in both the old and the new grid. Integer division drops a remainder: 100 cells
    // at 16 a patch make 6 patches, so GetResolution then returns 96.
    m_Patches.clear();
    m_Patches.resize(size_t(m_PatchCount) * size_t(m_PatchCount));
}

bool DetailDatabase::HasMap() const
{
    // A stored map of sizes no SetDetailResolution makes is damaged: no cell of it is used.
    return m_PatchCount >= 1 && m_PatchCount <= 10000 && m_PatchSamples >= 1 && m_PatchSamples <= 1000;
}

int DetailDatabase::GetResolution() const
{
    // HasMap bounds the factors to 10000 and 1000, so the product is at most 10,000,000 and fits
    // an int.
    return HasMap() ? m_PatchCount * m_PatchSamples : 0;
}

DetailPatch* DetailDatabase::PatchAt(int patchX, int patchY)
{
    // Neighbours past the map's edge may be asked for: they give null, which callers have to
    // handle.
    if (patchX < 0 || patchY < 0 || patchX >= m_PatchCount || patchY >= m_PatchCount)
        return nullptr;
    // Patches lie row by row: with 32 patches a side, patch (3, 2) is entry 3 + 2 x 32 = 67. The
    // size is checked as well, since the count and the array are loaded as separate fields and may
    // disagree.
    const size_t index = size_t(patchX) + size_t(patchY) * size_t(m_PatchCount);
    return index < m_Patches.size() ? &m_Patches[index] : nullptr;
}

const DetailPatch* DetailDatabase::PatchAt(int patchX, int patchY) const
{
    // Shares the lookup above, which changes nothing, and hands the result back as const.
    return const_cast<DetailDatabase*>(this)->PatchAt(patchX, patchY);
}

namespace
{
// The local cells [lx0, lx1) x [ly0, ly1) of patch (px, py) inside the rectangle; false when empty.
struct LocalCells
{
    int lx0, lx1, ly0, ly1;
};

// Shifts the rectangle into the patch's own cells and cuts it there. With S = 16, x = 10 and width
// = 10, patch 1 starts at cell 16, so lx0 is -6 clamped to 0 and lx1 is 20 - 16 = 4: its cells 0
// to 3, which are map cells 16 to 19.
bool LocalCellsOf(int px, int py, int S, int x, int y, int width, int height, LocalCells& cells)
{
    const long long baseX = (long long)px * S, baseY = (long long)py * S;
    cells.lx0 = int(std::clamp<long long>(x - baseX, 0, S - 1));
    cells.lx1 = int(std::clamp<long long>((long long)x + width - baseX, 0, S));
    cells.ly0 = int(std::clamp<long long>(y - baseY, 0, S - 1));
    cells.ly1 = int(std::clamp<long long>((long long)y + height - baseY, 0, S));
    // A patch that starts exactly where the rectangle ends gets lx0 = lx1 = 0 and is turned down
    // here; ForEachPatch relies on this.
    return cells.lx0 < cells.lx1 && cells.ly0 < cells.ly1;
}

size_t ArrayIndex(int px, int py, int S, int lx, int ly, int x, int y, int width)
{
    // Goes from a local cell to its map cell and then to the rectangle's row and column. With S =
    // 16, x = 10, y = 0 and width = 10, local cell (0, 2) of patch (1, 0) is map cell (16, 2), so
    // the index is 2 x 10 + 6 = 26. It holds only for cells that LocalCellsOf left inside the
    // rectangle.
    return size_t(((long long)py * S + ly - y) * width + ((long long)px * S + lx - x));
}

// Calls visit(patch, px, py, cells) for each patch the rectangle touches, row
// by row, with its local cells inside the rectangle. A base at or past the
// map's far edge would be clamped onto its last cells, whose array positions
// lie before the caller's array: such a rectangle visits nothing.
template <class Patches, class Visit>
void ForEachPatch(Patches& patches, int patchCount, int S, int x, int y, int width, int height, Visit&& visit)
{
    // Worked out in 64 bits, so that x + width cannot overflow for rectangles near the int limits.
    const long long size = (long long)patchCount * S;
    const long long right = (long long)x + width, top = (long long)y + height;
    if (x >= size || y >= size || width <= 0 || height <= 0 || right <= 0 || top <= 0)
        return;
    // Applied to the exclusive end too, so a rectangle ending on a patch border reaches one patch
    // too far: cells 0 to 15 with S = 16 give lastX = 1. LocalCellsOf then finds that patch empty
    // and it is not visited.
    auto patchOf = [&](long long v) { return int(std::clamp<long long>(v / S, 0, patchCount - 1)); };
    for (int py = patchOf(y), lastY = patchOf(top); py <= lastY; ++py)
        for (int px = patchOf(x), lastX = patchOf(right); px <= lastX; ++px)
        {
            const size_t index = size_t(px) + size_t(py) * size_t(patchCount);
            LocalCells cells;
            if (index < patches.size() && LocalCellsOf(px, py, S, x, y, width, height, cells))
                visit(patches[index], px, py, cells);
        }
}
} // namespace

// Works on whole patches: a layer is reported when a touched patch lists it, even if its counts
// inside the rectangle are all zero. Up to one entry per prototype may be written, so size out for
// that, or call with null first to get the count.
int DetailDatabase::GetSupportedLayers(int x, int y, int width, int height, int* out) const
{
    if (!HasMap())
    {
        ErrorString(kZeroResolution);
        return 0;
    }
    const size_t prototypes = m_DetailPrototypes.size();
    // One mark per prototype merges the same layer found in several patches, and walking the marks
    // in order gives the ascending result.
    std::vector<bool> marks(prototypes, false);
    ForEachPatch(m_Patches, m_PatchCount, m_PatchSamples, x, y, width, height,
                 [&](const DetailPatch& patch, int, int, const LocalCells&) {
                     // A layer of a prototype no longer listed stays in the data, unseen.
                     for (std::uint8_t layer : patch.layerIndices)
                         if (layer < prototypes)
                             marks[layer] = true;
                 });
    int count = 0;
    for (size_t i = 0; i < prototypes; ++i)
        if (marks[i])
        {
            if (out)
                out[count] = int(i);
            ++count;
        }
    return count;
}

// Writes just the cells it finds, so a caller who wants zeros elsewhere has to fill out
// beforehand.
void DetailDatabase::GetDetailLayer(int x, int y, int width, int height, int layer, int* out) const
{
    if (!HasMap())
    {
        ErrorString(kZeroResolution);
        return;
    }
    if (!out || layer < 0 || size_t(layer) >= m_DetailPrototypes.size())
        return;
    const int S = m_PatchSamples;
    const size_t cellsPerLayer = size_t(S) * size_t(S);
    ForEachPatch(m_Patches, m_PatchCount, S, x, y, width, height,
                 [&](const DetailPatch& patch, int px, int py, const LocalCells& cells) {
                     for (size_t i = 0; i < patch.layerIndices.size(); ++i)
                     {
                         // Block i needs (i + 1) x S x S counts to be present: with S = 8 the
                         // third layer needs 192. A shorter stored array is skipped here instead
                         // of being read past its end.
                         if (patch.layerIndices[i] != layer || (i + 1) * cellsPerLayer > patch.numberOfObjects.size())
                             continue;
                         const std::uint8_t* counts = patch.numberOfObjects.data() + i * cellsPerLayer;
                         for (int ly = cells.ly0; ly < cells.ly1; ++ly)
                             for (int lx = cells.lx0; lx < cells.lx1; ++lx)
                                 out[ArrayIndex(px, py, S, lx, ly, x, y, width)] = counts[size_t(ly) * S + size_t(lx)];
                     }
                 });
}

void DetailDatabase::SetLayers(int x, int y, int width, int height, int layer, const int* in)
{
    if (layer < 0 || size_t(layer) >= m_DetailPrototypes.size())
    {
        ErrorString("Detail index out of bounds in DetailDatabase.SetLayers");
        return;
    }
    if (!HasMap())
    {
        ErrorString(kZeroResolution);
        return;
    }
    if (!in)
        return;
    const int S = m_PatchSamples;
    const size_t cellsPerLayer = size_t(S) * size_t(S);
    bool touched = false;
    ForEachPatch(m_Patches, m_PatchCount, S, x, y, width, height,
                 [&](DetailPatch& patch, int px, int py, const LocalCells& cells) {
                     // Set for a visited patch even if no count differs, so writing the same
                     // values again still notifies the users.
                     touched = true;
                     // A stored patch whose counts do not match its layers is mended first.
                     patch.numberOfObjects.resize(patch.layerIndices.size() * cellsPerLayer, 0);
                     auto found = std::find(patch.layerIndices.begin(), patch.layerIndices.end(), std::uint8_t(layer));
                     size_t position = size_t(found - patch.layerIndices.begin());
                     if (found == patch.layerIndices.end())
                     {
                         // A layer new to this patch goes at the end with a zeroed block, which
                         // keeps block i belonging to layerIndices[i].
                         patch.layerIndices.push_back(std::uint8_t(layer));
                         patch.numberOfObjects.resize(patch.numberOfObjects.size() + cellsPerLayer, 0);
                         position = patch.layerIndices.size() - 1;
                     }
                     // Taken after the resizes above, as either may move the storage.
                     std::uint8_t* counts = patch.numberOfObjects.data() + position * cellsPerLayer;
                     for (int ly = cells.ly0; ly < cells.ly1; ++ly)
                         for (int lx = cells.lx0; lx < cells.lx1; ++lx)
                         {
                             const int value = std::clamp(in[ArrayIndex(px, py, S, lx, ly, x, y, width)], 0, 255);
                             std::uint8_t& stored = counts[size_t(ly) * S + size_t(lx)];
                             if (stored != value)
                             {
                                 stored = std::uint8_t(value);
                                 patch.dirty = true;
                             }
                         }
                     // The whole block decides, not just the rectangle, because cells outside it
                     // may still hold objects. At most 1000 x 1000 x 255 = 255,000,000, which
                     // fits.
                     unsigned sum = 0;
                     for (size_t i = 0; i < cellsPerLayer; ++i)
                         sum += counts[i];
                     if (sum == 0)
                     {
                         // Block and index are erased at the same position, so the layers behind
                         // move down together. This also removes a layer that was appended above
                         // and got nothing but zeros.
                         const auto first = patch.numberOfObjects.begin() + std::ptrdiff_t(position * cellsPerLayer);
                         patch.numberOfObjects.erase(first, first + std::ptrdiff_t(cellsPerLayer));
                         patch.layerIndices.erase(patch.layerIndices.begin() + std::ptrdiff_t(position));
                     }
                 });
    if (!touched)
        return;
    // The users are told before the marks are cleared: in the other order PatchNeedsRebuild would
    // answer false for the changed patches during the call.
    m_Owner.UpdateUsers(DetailLayersChanged);
    ResetDirtyDetails();
}

void DetailDatabase::ResetDirtyDetails()
{
    for (DetailPatch& patch : m_Patches)
        patch.dirty = false;
}

bool DetailDatabase::PatchNeedsRebuild(int patchX, int patchY) const
{
    const DetailPatch* patch = PatchAt(patchX, patchY);
    return patch && patch->dirty;
}

bool DetailDatabase::PatchHasNoObjects(int patchX, int patchY) const
{
    const DetailPatch* patch = PatchAt(patchX, patchY);
    // Counts left in the array mean objects, since SetLayers drops a layer's block once it is all
    // zero. A patch outside the map counts as empty.
    return !patch || patch->numberOfObjects.empty();
}

void DetailDatabase::RemoveDetailPrototype(int)
{
    ErrorString("only implemented in editor");
}
