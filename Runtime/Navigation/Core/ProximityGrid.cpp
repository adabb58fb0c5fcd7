/*
 * Files boxes under the grid cells they cover and answers which ids lie in the cells of another
 * box. Entries sit in one fixed pool and are chained by 16-bit index from hash buckets, so a cell
 * costs memory only where an item was added. Init must succeed before items are kept; Clear then
 * starts a round by emptying the buckets and setting the cell size that both AddItem and
 * QueryItems use. The bounds of the cells added so far clip a query before it walks any cell.
 */
#include "Runtime/Navigation/Core/ProximityGrid.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Navigation/Core/NavMemory.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace
{
// Both values lie outside the 16-bit cell range with min above max. The first item therefore
// replaces them, and a query on an empty grid clips to an inverted box and returns 0.
constexpr int kEmptyMin = 0xFFFF;
constexpr int kEmptyMax = -0xFFFF;

// Cells are stored in 16 bits: coordinates beyond (and not-a-number) land on
// the range's ends rather than wrapping or being undefined.
int CellOf(float v)
{
    // The negated tests also catch not-a-number, which ends up at -32768. In between, floor keeps
    // negative cells apart from cell 0: -0.5 gives -1, where a plain cast would give 0.
    if (!(v > -32768.0f))
        return -32768;
    if (!(v < 32767.0f))
        return 32767;
    return int(std::floor(v));
}
} // namespace

ProximityGrid::ProximityGrid()
    : m_InvCellSizeX(1.0f), m_InvCellSizeZ(1.0f), m_Items(nullptr), m_ItemCount(0), m_PoolSize(0),
      m_Buckets(nullptr), m_BucketsSize(0), m_Bounds{kEmptyMin, kEmptyMin, kEmptyMax, kEmptyMax}
{
}

ProximityGrid::~ProximityGrid()
{
    Release();
}

void ProximityGrid::Release()
{
    NAV_FREE(m_Items);
    NAV_FREE(m_Buckets);
    m_Items = nullptr;
    m_Buckets = nullptr;
    m_PoolSize = 0;
    m_BucketsSize = 0;
    m_ItemCount = 0;
}

bool ProximityGrid::Init(int maxItems)
{
    Release();
    if (maxItems < 1)
        return false;
    // Entry indices are 16 bits and 0xFFFF marks the end of a chain, so the largest pool uses
    // indices 0 to 0xFFFE.
    if (maxItems > 0xFFFF)
        maxItems = 0xFFFF;
    // Bucket masks with the size minus one, which needs a power of two: 400 items get 512 buckets.
    const int bucketsSize = int(NextPowerOfTwo(std::uint32_t(maxItems)));
    m_Buckets = NAV_ALLOC_ARRAY(std::uint16_t, NavArrayBytes(std::uint64_t(bucketsSize), sizeof(std::uint16_t)));
    m_Items = NAV_ALLOC_ARRAY(Item, NavArrayBytes(std::uint64_t(maxItems), sizeof(Item)));
    if (!m_Buckets || !m_Items)
    {
        Release();
        return false;
    }
    m_BucketsSize = bucketsSize;
    m_PoolSize = maxItems;
    Clear(1.0f, 1.0f);
    return true;
}

void ProximityGrid::Clear(float cellSizeX, float cellSizeZ)
{
    // Bytes of 0xFF make each 16-bit bucket equal kNullIndex, an empty chain. The pool needs no
    // wiping, since entries are reached through buckets or below m_ItemCount.
    if (m_Buckets)
        std::memset(m_Buckets, 0xFF, sizeof(std::uint16_t) * std::size_t(m_BucketsSize));
    m_ItemCount = 0;
    m_Bounds[0] = m_Bounds[1] = kEmptyMin;
    m_Bounds[2] = m_Bounds[3] = kEmptyMax;
    m_InvCellSizeX = 1.0f / cellSizeX;
    m_InvCellSizeZ = 1.0f / cellSizeZ;
}

int ProximityGrid::CellX(float x) const
{
    return CellOf(x * m_InvCellSizeX);
}

int ProximityGrid::CellZ(float z) const
{
    return CellOf(z * m_InvCellSizeZ);
}

std::uint32_t ProximityGrid::Bucket(int x, int y) const
{
    // Unsigned arithmetic wraps, so negative cells hash too. With 512 buckets, cell (1, 1) gives
    // 93 ^ 159 = 194. Different cells can share a bucket, so whoever walks a chain must compare x
    // and y.
    return ((std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u)) & std::uint32_t(m_BucketsSize - 1);
}

void ProximityGrid::AddItem(std::uint16_t id, float minX, float minZ, float maxX, float maxZ)
{
    if (m_Items == nullptr)
        return;
    const int ix0 = CellX(minX), iy0 = CellZ(minZ), ix1 = CellX(maxX), iy1 = CellZ(maxZ);
    m_Bounds[0] = ix0 < m_Bounds[0] ? ix0 : m_Bounds[0];
    m_Bounds[1] = iy0 < m_Bounds[1] ? iy0 : m_Bounds[1];
    m_Bounds[2] = ix1 > m_Bounds[2] ? ix1 : m_Bounds[2];
    m_Bounds[3] = iy1 > m_Bounds[3] ? iy1 : m_Bounds[3];
    for (int y = iy0; y <= iy1; ++y)
        for (int x = ix0; x <= ix1; ++x)
        {
            // A full pool ends the item part way: the cells filled so far keep it, and the bounds
            // already cover its whole box.
            if (m_ItemCount >= m_PoolSize)
                return;
            const std::uint32_t bucket = Bucket(x, y);
            const std::uint16_t index = std::uint16_t(m_ItemCount++);
            Item& item = m_Items[index];
            item.id = id;
            item.x = std::int16_t(x);
            item.y = std::int16_t(y);
            // Pushing at the head makes a chain run from the newest entry to the oldest.
            item.next = m_Buckets[bucket];
            m_Buckets[bucket] = index;
        }
}

int ProximityGrid::QueryItems(float minX, float minZ, float maxX, float maxZ, std::uint16_t* ids, int maxIds,
                              int order) const
{
    if (m_Items == nullptr || maxIds <= 0)
        return 0;
    int ix0 = CellX(minX), iy0 = CellZ(minZ), ix1 = CellX(maxX), iy1 = CellZ(maxZ);
    ix0 = ix0 > m_Bounds[0] ? ix0 : m_Bounds[0];
    iy0 = iy0 > m_Bounds[1] ? iy0 : m_Bounds[1];
    ix1 = ix1 < m_Bounds[2] ? ix1 : m_Bounds[2];
    iy1 = iy1 < m_Bounds[3] ? iy1 : m_Bounds[3];
    if (ix0 > ix1 || iy0 > iy1)
        return 0;

    int n = 0;
    if (ix0 == ix1 && iy0 == iy1)
    {
        // One cell: everything in it as it was added, no duplicate test.
        for (std::uint16_t i = m_Buckets[Bucket(ix0, iy0)]; i != kNullIndex && n < maxIds; i = m_Items[i].next)
            if (m_Items[i].x == ix0 && m_Items[i].y == iy0)
                ids[n++] = m_Items[i].id;
        return n;
    }

    const int stepY = (order & kOrderHighZFirst) ? -1 : 1;
    const int stepX = (order & kOrderHighXFirst) ? -1 : 1;
    const int firstY = stepY > 0 ? iy0 : iy1, lastY = stepY > 0 ? iy1 : iy0;
    const int firstX = stepX > 0 ? ix0 : ix1, lastX = stepX > 0 ? ix1 : ix0;
    // A box of more cells than the grid holds items (a huge agent stretched
    // the bounds to the 16-bit ends: billions of cells) walks only the rows
    // and columns that hold items, in the same order, so the answer is the
    // same and the time bounded by the items.
    const bool sparse = std::int64_t(ix1 - ix0 + 1) * std::int64_t(iy1 - iy0 + 1) > std::int64_t(m_ItemCount);
    // The nearest coordinate from `from` toward `last` (by step) of an item in
    // the box (of row `row` when given, else of any row); false when none.
    auto nextOccupied = [&](bool columns, int row, int from, int step, int last, int& out) {
        bool found = false;
        for (int i = 0; i < m_ItemCount; ++i)
        {
            const Item& item = m_Items[i];
            if (item.x < ix0 || item.x > ix1 || item.y < iy0 || item.y > iy1 || (columns && item.y != row))
                continue;
            const int at = columns ? item.x : item.y;
            // Multiplying by step lets one test serve both directions. With from 5, step -1 and
            // last 0, an item at 7 gives -2 and is skipped, while one at 3 gives 2 and stays.
            if ((at - from) * step < 0 || (last - at) * step < 0)
                continue;
            if (!found || (at - out) * step < 0)
                out = at;
            found = true;
        }
        return found;
    };
    for (int y = firstY;; y += stepY)
    {
        // The current row goes in by value and the next occupied one comes back through the same
        // variable, which is left alone when none is found.
        if (sparse && !nextOccupied(false, 0, y, stepY, lastY, y))
            break;
        for (int x = firstX;; x += stepX)
        {
            if (sparse && !nextOccupied(true, y, x, stepX, lastX, x))
                break;
            for (std::uint16_t i = m_Buckets[Bucket(x, y)]; i != kNullIndex; i = m_Items[i].next)
            {
                const Item& item = m_Items[i];
                if (item.x != x || item.y != y)
                    continue;
                bool seen = false;
                // An item covering several cells turns up once per cell, so ids already returned
                // are searched; the cost grows with the number of results.
                for (int k = 0; k < n && !seen; ++k)
                    seen = ids[k] == item.id;
                if (seen)
                    continue;
                if (n >= maxIds)
                    return n;
                ids[n++] = item.id;
            }
            if (x == lastX)
                break;
        }
        if (y == lastY)
            break;
    }
    return n;
}

ProximityGrid* CreateProximityGrid()
{
    void* memory = NAV_ALLOC_ARRAY(ProximityGrid, sizeof(ProximityGrid));
    return memory ? new (memory) ProximityGrid() : nullptr;
}

void DestroyProximityGrid(ProximityGrid* grid)
{
    if (grid == nullptr)
        return;
    // The grid was built by placement new in NAV memory, so the destructor is called by hand and
    // the block goes back through NAV_FREE, not delete.
    grid->~ProximityGrid();
    NAV_FREE(grid);
}
